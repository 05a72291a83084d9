/*
 * Chooses names for output files and moves finished files to them. Names are cleaned, cut to a
 * byte limit and numbered until one looks free, but that look can be out of date by the time it is
 * used. So place_file relies on moves that themselves refuse a taken name, unless the policy is to
 * replace, and may ask for another name. It tries a rename, then a copy beside the target across
 * file systems, or an exclusive new file where no such rename works.
 */
#include "utils/output_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

#include "utils/app_error.h"
#include "utils/file_helpers.h"
#include "utils/utf8.h"
#include "utils/uuid.h"
#include "utils/work_files.h"

namespace fs = std::filesystem;

namespace vantrel {

std::string folder_not_writable_text(const fs::path& dir, const std::string& reason, FolderWords words) {
    if (words == FolderWords::English) return std::string(kFolderNotWritableEn) + path_text(dir) + " (" + reason + ")";
    return std::string(kFolderNotWritableZh) + path_text(dir) + "（" + reason + "）";
}

void require_folder_takes_files(const fs::path& dir, FolderWords words) {
    auto refuse = [&](int err) {
        throw AppError::message(folder_not_writable_text(dir, std::generic_category().message(err), words));
    };
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) refuse(ec.value());
    // Making a real file asks the file system itself; permission bits alone would not show a
    // read-only mount.
    const fs::path probe = dir / (".vantrel-probe-" + new_uuid_v4());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) refuse(errno);
    ::close(fd);
    remove_file_quietly(probe);
}

bool path_taken(const fs::path& p) {
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as taken, just as an exclusive create
    // would find it.
    return ::lstat(p.c_str(), &st) == 0;
}

std::string fit_file_name(std::string_view stem, std::string_view suffix) {
    // The suffix stays whole and the stem gives way: under a limit of 255, a suffix of 5 bytes
    // would leave 250. One at or over the limit leaves 0, where the unsigned subtraction would
    // otherwise wrap.
    const size_t room = suffix.size() < kMaxFileNameBytes ? kMaxFileNameBytes - suffix.size() : 0;
    std::string_view cut = cut_utf8_bytes(stem, room);
    if (cut.size() < stem.size())
        while (!cut.empty() && (cut.back() == '.' || cut.back() == ' ')) cut.remove_suffix(1);
    std::string name(cut);
    name += suffix;
    return name;
}

namespace {
template <class Pred>
void trim(std::u32string& s, Pred pred) {
    size_t a = 0, b = s.size();
    while (a < b && pred(s[a])) ++a;
    while (b > a && pred(s[b - 1])) --b;
    s = s.substr(a, b - a);
}
} // namespace

std::string sanitize_file_name(std::string_view text, std::string_view fallback) {
    std::u32string s = utf8_to_u32(text);
    // Done before the replacement, or a control character that counts as space would become an
    // underscore at the end of the name and stay.
    trim(s, is_unicode_space);
    for (char32_t& c : s) {
        bool forbidden = c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
                         c == '\\' || c == '|' || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
        if (forbidden) c = '_';
    }
    auto point_or_space = [](char32_t c) { return c == '.' || c == ' '; };
    // A name of points alone, such as "..", is emptied here and takes the fallback, which is
    // returned as given, without cleaning.
    trim(s, point_or_space);
    trim(s, is_unicode_space);
    if (s.empty()) return std::string(fallback);
    // This counts characters and fit_file_name counts bytes: 180 characters of 3 bytes make 540
    // bytes, so the byte limit is applied separately.
    if (s.size() > 180) s.resize(180);
    const std::string whole = u32_to_utf8(s);
    std::string out = fit_file_name(whole, "");
    if (out.size() < whole.size()) {
        // The byte cut may leave a blank or a point at the end again.
        std::u32string again = utf8_to_u32(out);
        trim(again, point_or_space);
        trim(again, is_unicode_space);
        if (again.empty()) return std::string(fallback);
        out = u32_to_utf8(again);
    }
    return out;
}

namespace {
fs::path fitted(const fs::path& dir, std::string_view stem, std::string_view kept, std::string_view tail,
                std::string_view ext) {
    // With kept "_x", tail "_2" and ext "mp4" the suffix is "_x_2.mp4", none of which is lost to
    // the cut.
    std::string suffix(kept);
    suffix.append(tail).append(".").append(ext);
    return dir / fit_file_name(stem, suffix);
}
} // namespace

fs::path free_output_path(const fs::path& dir, std::string_view stem, std::string_view ext,
                          const NumberedNames& numbers, std::string_view last_resort, std::string_view kept) {
    fs::path plain = fitted(dir, stem, kept, "", ext);
    if (!path_taken(plain)) return plain;
    return free_numbered_path(dir, stem, ext, numbers, last_resort, kept);
}

fs::path free_numbered_path(const fs::path& dir, std::string_view stem, std::string_view ext,
                            const NumberedNames& numbers, std::string_view last_resort, std::string_view kept) {
    for (int n = numbers.first; n <= numbers.last; ++n) {
        char num[24];
        // With digits 3, 7 becomes _007; a longer number is written in full.
        std::snprintf(num, sizeof num, "_%0*d", numbers.digits, n);
        fs::path candidate = fitted(dir, stem, kept, num, ext);
        if (!path_taken(candidate)) return candidate;
    }
    return fitted(dir, stem, kept, last_resort, ext);
}

bool copy_to_new_file(const fs::path& from, const fs::path& to) {
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kUserFileMode);
    if (out < 0) {
        // The name was taken and nothing was created, so there is nothing to remove.
        if (errno == EEXIST) return false;
        throw io_error_from_errno(errno);
    }
    // The error number comes in as an argument, so it is read before close and unlink can change
    // errno.
    auto fail = [&](int e) {
        ::close(out);
        ::unlink(to.c_str());
        throw io_error_from_errno(e);
    };
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) fail(errno);
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(in);
            fail(e);
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                int e = errno;
                ::close(in);
                fail(e);
            }
            done += w;
        }
    }
    ::close(in);
    // place_file unlinks the source afterwards, so the copy has to be on the disk first.
    if (::fsync(out) != 0) fail(errno);
    if (::close(out) != 0) {
        // fail would close the descriptor a second time, when its number may already belong to a
        // file opened by another thread.
        int e = errno;
        ::unlink(to.c_str());
        throw io_error_from_errno(e);
    }
    return true;
}

namespace {

// Enough for names lost to other writers in between; a search that keeps
// answering taken names is not worth following further.
constexpr int kPlaceAttempts = 100;

int system_rename(const fs::path& from, const fs::path& to, bool replace) {
    if (!replace) return rename_no_replace(from, to);
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// After a taken name: false when the policy takes no other.
bool another_name(const Placement& how, fs::path& target, int& tries) {
    // Taken names are counted under NextName alone. The 100th ends the search, so how.next() is
    // asked at most 99 times.
    if (how.when_taken != WhenTaken::NextName || ++tries >= kPlaceAttempts) return false;
    target = how.next();
    return true;
}

// The hidden copy beside target renamed under the policy.
std::optional<fs::path> place_copy(const fs::path& copy, fs::path target, const Placement& how, int tries) {
    const bool replace = how.when_taken == WhenTaken::Replace;
    for (;;) {
        int err = system_rename(copy, target, replace);
        if (err == 0) return target;
        if (err != EEXIST || replace) throw io_error_from_errno(err);
        if (!another_name(how, target, tries)) return std::nullopt;
    }
}

std::optional<fs::path> move_under(const fs::path& from, fs::path target, const Placement& how) {
    const bool replace = how.when_taken == WhenTaken::Replace;
    // Flushed before the rename, so the final name does not come to stand for data a crash could
    // still lose.
    fsync_path(from);
    for (int tries = 0;;) {
        // A rename supplied in how must answer as system_rename does, with 0 or an errno, since
        // the branches below depend on it.
        int err = how.rename ? how.rename(from, target) : system_rename(from, target, replace);
        if (err == 0) return target;
        if (err == EEXIST && !replace) {
            if (!another_name(how, target, tries)) return std::nullopt;
            continue;
        }
        if (err == EXDEV && how.notes_dir.empty()) throw io_error_from_errno(err);
        // tries goes along into place_copy, so names lost before the copy still count towards the
        // limit.
        if (err == EXDEV)
            return copy_beside(from, target, how.notes_dir,
                               [&](const fs::path& copy) { return place_copy(copy, target, how, tries); });
        // Under Replace a failed rename is final: the exclusive create below would refuse the very
        // file that is to be replaced.
        if (replace) throw io_error_from_errno(err);
        // No rename that refuses a taken name here (no hard links either):
        // a new file is just as exclusive.
        if (copy_to_new_file(from, target)) return target;
        if (!another_name(how, target, tries)) return std::nullopt;
    }
}

} // namespace

std::optional<fs::path> place_file(const fs::path& from, const fs::path& target, const Placement& how) {
    // Whatever the outcome the source goes: gone already when it was renamed,
    // the source of a copy, or a file no name was found for.
    struct RemoveSource {
        const fs::path& path;
        ~RemoveSource() { ::unlink(path.c_str()); }
    } source{from};
    return move_under(from, target, how);
}

std::optional<fs::path> place_file(TempOutput& temp, const fs::path& target, const Placement& how) {
    std::optional<fs::path> placed;
    try {
        // The call has unlinked the source by the time it returns or throws; temp is then told
        // once, whichever way it ended.
        placed = place_file(temp.path(), target, how);
    } catch (...) {
        temp.remove();
        throw;
    }
    if (placed) temp.placed();
    else temp.remove();
    return placed;
}

fs::path placed_or_taken(const std::optional<fs::path>& placed) {
    if (!placed) throw io_error_from_errno(EEXIST);
    return *placed;
}

bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {
    }, sb{};
    // Device and inode together identify a file, so a link and its target compare equal; a path
    // that can't be read gives false.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::optional<uint64_t> free_space_bytes(const fs::path& dir) {
    struct statvfs v {};
    if (::statvfs(dir.c_str(), &v) != 0) return std::nullopt;
    // f_bavail leaves out blocks reserved for root and counts in units of f_frsize: 1000 blocks of
    // 4096 make 4096000 bytes.
    return uint64_t(v.f_bavail) * uint64_t(v.f_frsize);
}

} // namespace vantrel
