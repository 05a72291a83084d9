/*
 * Lists a folder through one descriptor: the open itself settles the folder check and the link
 * rule, then readdir works on what was opened. A type the listing leaves out is asked for relative
 * to that same descriptor, so a folder renamed meanwhile is still the right one. Entries are
 * appended to the caller's vector, which is not cleared first.
 */
#include "utils/dir_entries.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

// The entry's own type, from the listing when it says so.
unsigned char entry_type(int dir_fd, const dirent* e, int& stat_error) {
    if (e->d_type != DT_UNKNOWN) return e->d_type;
    struct stat st {};
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        stat_error = errno;
        return DT_UNKNOWN;
    }
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISLNK(st.st_mode)) return DT_LNK;
    return DT_UNKNOWN;
}

} // namespace

int read_dir_entries(const std::string& dir, std::vector<DirEntry>& out, bool follow_link) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
    if (fd < 0) return errno;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        // Saved first, since close may change errno.
        int err = errno;
        ::close(fd);
        return err;
    }
    int err = 0;
    for (;;) {
        // readdir returns null both at the end and on failure, and errno alone tells them apart,
        // so a value left from the previous round must go.
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            err = errno;
            break;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        DirEntry entry{e->d_name, DT_UNKNOWN, 0};
        entry.type = entry_type(::dirfd(d), e, entry.stat_error);
        out.push_back(std::move(entry));
    }
    ::closedir(d);
    return err;
}

std::string join_dir_entry(const std::string& dir, const std::string& name) {
    std::string p = dir;
    if (p.empty() || p.back() != '/') p += '/';
    p += name;
    return p;
}

} // namespace vantrel
