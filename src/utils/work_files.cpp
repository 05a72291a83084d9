/*
 * Makes files named after the running process, copies a file to a hidden name in its target's
 * folder, and clears what dead processes left. The hidden copy lies in the target's folder, so
 * copy_beside first writes its path into a work file, the note; sweep_work_files knows the note by
 * its name, takes the pid from it and follows the path to the copy. The two sides agree only
 * through the name patterns, so a change to how names are built must be made in the parsers too.
 */
#include "utils/work_files.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/app_error.h"
#include "utils/file_helpers.h"
#include "utils/temp_outputs.h"
#include "utils/uuid.h"

namespace fs = std::filesystem;

namespace vantrel {

namespace {
constexpr std::string_view kPartMark = ".vantrel-part-";
constexpr std::string_view kNoteSuffix = ".moving";

void write_all(int fd, std::string_view data) {
    for (size_t done = 0; done < data.size();) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw io_error_from_errno(errno);
        }
        done += size_t(n);
    }
}

// Creates path exclusively; returns the descriptor. Throws AppError (io).
int create_exclusive(const fs::path& path, mode_t mode) {
    // The umask narrows the mode given to open but not the one given to fchmod, so the file starts
    // private and then gets exactly mode.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw io_error_from_errno(errno);
    ::fchmod(fd, mode);
    return fd;
}

bool ends_with_hex32(std::string_view name) {
    if (name.size() < 32) return false;
    for (char c : name.substr(name.size() - 32))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The hidden copies copy_beside makes, and nothing else.
bool is_part_copy(const fs::path& p) {
    std::string name = p.filename().native();
    // At least 1 + 14 + 32 = 47 bytes, which also keeps the substr below from starting before the
    // name does.
    if (!p.is_absolute() || name.size() < 1 + kPartMark.size() + 32 || name[0] != '.' || !ends_with_hex32(name))
        return false;
    return std::string_view(name).substr(name.size() - 32 - kPartMark.size(), kPartMark.size()) == kPartMark;
}

// The pid in a work file's name; 0 when the name is no work file's.
pid_t work_file_owner(std::string_view name) {
    if (!name.starts_with(kWorkFilePrefix)) return 0;
    name.remove_prefix(kWorkFilePrefix.size());
    long pid = 0;
    size_t i = 0;
    // Ten digits at most, so pid cannot overflow a 64-bit long: "4321-ab" gives 4321, while an
    // eleventh digit stands where '-' must be and gives 0.
    for (; i < name.size() && i < 10 && name[i] >= '0' && name[i] <= '9'; ++i) pid = pid * 10 + (name[i] - '0');
    if (i == 0 || i == name.size() || name[i] != '-' || pid <= 0 || pid > INT_MAX) return 0;
    return pid_t(pid);
}

// Signal 0 delivers nothing and only asks whether the process exists; EPERM means that it does but
// belongs to another user.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

bool is_regular_entry(const fs::path& p) {
    // lstat does not follow a symbolic link, so a link with a fitting name is not taken for a
    // file.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

fs::path create_work_file(const fs::path& temp_dir, std::string_view suffix) {
    fs::path path = temp_dir / (std::string(kWorkFilePrefix) + std::to_string(::getpid()) + "-" + new_uuid_v4_simple() +
                                std::string(suffix));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kUserFileMode);
    if (fd < 0) throw io_error_from_errno(errno);
    ::close(fd);
    return path;
}

std::optional<fs::path> copy_beside(const fs::path& from, const fs::path& target, const fs::path& temp_dir,
                                    const std::function<std::optional<fs::path>(const fs::path& copy)>& finish) {
    FdCloser in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) throw io_error_from_errno(errno);

    // The hidden name stays within the 255-byte limit whatever the target's.
    fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // With the dot, the 14-byte mark and 32 digits, 200 bytes of stem make at most 247.
    std::string stem = target.filename().native().substr(0, 200);
    fs::path copy = fs::absolute(dir) / ("." + stem + std::string(kPartMark) + new_uuid_v4_simple());

    // The note is written before the copy exists, so no moment leaves an
    // unnamed copy behind.
    fs::path note = create_work_file(temp_dir, kNoteSuffix);
    // Live from before it exists: an exit signal removes it like any other.
    TempOutput part(copy);
    bool made = false;
    try {
        {
            FdCloser n{::open(note.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
            if (n.fd < 0) throw io_error_from_errno(errno);
            write_all(n.fd, copy.native());
        }
        FdCloser out{create_exclusive(copy, st.st_mode & 07777)};
        made = true;
        read_fd_blocks(in.fd, 1 << 20, [&](const char* d, size_t len) { write_all(out.fd, {d, len}); });
        // Flushed before finish can move it, so that a crash does not leave the final name on
        // missing data.
        if (::fsync(out.fd) != 0) throw io_error_from_errno(errno);
        std::optional<fs::path> placed = finish(copy);
        if (placed) part.placed();
        ::unlink(note.c_str());
        return placed;
    } catch (...) {
        // A name that was taken is not ours to remove.
        if (!made) part.placed();
        ::unlink(note.c_str());
        throw;
    }
}

size_t sweep_work_files(const fs::path& temp_dir) noexcept {
    size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(temp_dir, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        std::string name = p.filename().native();
        pid_t owner = work_file_owner(name);
        // A zero owner must be caught before process_alive, since kill with pid 0 addresses the
        // caller's own process group.
        if (owner == 0 || process_alive(owner) || !is_regular_entry(p)) continue;
        if (name.ends_with(kNoteSuffix)) {
            try {
                // A note that cannot be read, or that names anything but a part copy, goes alone.
                fs::path copy = read_regular_file(p, 4096, "", "");
                if (is_part_copy(copy) && is_regular_entry(copy) && ::unlink(copy.c_str()) == 0) ++removed;
            } catch (...) {}
        }
        if (::unlink(p.c_str()) == 0) ++removed;
    }
    return removed;
}

} // namespace vantrel
