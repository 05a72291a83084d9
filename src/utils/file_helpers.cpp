#include "utils/file_helpers.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "records/record_engine.h"
#include "utils/app_error.h"
#include "utils/hash.h"
#include "utils/output_files.h"
#include "utils/temp_outputs.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "utils/uuid.h"

namespace fs = std::filesystem;

namespace vantrel::records {
VANTREL_RECORD_TABLE(ExportedFileInfo)

template <>
const RecordTable<ExportedFileInfo>& record_table<ExportedFileInfo>() {
    using R = ExportedFileInfo;
    static const RecordTable<R> t{"ExportedFileInfo",
                                  {
                                      field<&R::output_path>("output_path"),
                                      field<&R::sha256>("sha256"),
                                      field<&R::file_size>("file_size"),
                                  }};
    return t;
}
} // namespace vantrel::records

namespace vantrel {

const ExtensionList& video_extensions() {
    static const ExtensionList l{{"mp4", "mov", "m4v", "avi", "mkv", "webm", "flv", "wmv"}, "不支持的视频格式"};
    return l;
}
const ExtensionList& audio_extensions() {
    static const ExtensionList l{{"mp3", "wav", "aac", "m4a", "flac", "ogg", "wma"}, "不支持的音频格式"};
    return l;
}
const ExtensionList& image_extensions() {
    static const ExtensionList l{{"png", "jpg", "jpeg", "webp", "bmp"}, "不支持的图片格式"};
    return l;
}

std::string file_extension_lower(const fs::path& p) {
    std::string name = p.filename().native();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return "";
    return ascii_lower(ext);
}

void refuse_nul_in_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw AppError::io("file name contained an unexpected NUL byte");
}

fs::path validate_input_file(const std::string& path, const std::vector<std::string>& allowed,
                             const std::string& message) {
    if (path.empty() || path[0] != '/') throw AppError::message("文件路径必须是绝对路径");
    refuse_nul_in_path(path);
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) throw io_error_from_errno(errno);
    fs::path canonical(buf);
    struct stat st {};
    if (::stat(buf, &st) != 0 || S_ISDIR(st.st_mode)) throw AppError::message("文件不存在");
    // A device, pipe or socket is there, but holds no media to read.
    if (!S_ISREG(st.st_mode)) throw AppError::message(kInputNotRegularFile);
    std::string ext = file_extension_lower(canonical);
    for (const auto& a : allowed)
        if (a == ext) return canonical;
    throw AppError::message(message);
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
    trim(s, is_unicode_space);
    for (char32_t& c : s) {
        bool forbidden = c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
                         c == '\\' || c == '|' || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
        if (forbidden) c = '_';
    }
    auto point_or_space = [](char32_t c) { return c == '.' || c == ' '; };
    trim(s, point_or_space);
    trim(s, is_unicode_space);
    if (s.empty()) return std::string(fallback);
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

uint64_t file_size_or_zero(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return uint64_t(st.st_size);
}

void create_folder(const fs::path& dir, mode_t mode) {
    std::error_code ec;
    if (dir.empty() || fs::is_directory(dir, ec)) return;
    // A parent that is there, folder or not, is left to the mkdir below to judge.
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir && !fs::exists(fs::symlink_status(parent, ec))) create_folder(parent, mode);
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) throw io_error_from_errno(errno);
    if (!fs::is_directory(dir, ec)) throw io_error_from_errno(EEXIST);
}

void remove_file_quietly(const fs::path& p) { ::unlink(p.c_str()); }

void remove_tree_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

std::optional<fs::path> running_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

std::optional<fs::path> running_executable_dir() {
    auto exe = running_executable();
    if (!exe || !exe->has_parent_path() || exe->parent_path() == *exe) return std::nullopt;
    return exe->parent_path();
}

ExportedFileInfo exported_file_info(const fs::path& path) {
    ExportedFileInfo info;
    info.file_size = file_size_or_zero(path);
    try {
        info.sha256 = sha256_file(path);
    } catch (...) {
        info.sha256.clear();
    }
    info.output_path = path_text(path);
    return info;
}

std::string write_exported_file_info_compact(const ExportedFileInfo& info) { return records::compact_text(info); }

void write_new_file(const fs::path& path, std::string_view data, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw io_error_from_errno(errno);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(path.c_str());
            throw io_error_from_errno(err);
        }
        done += size_t(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        throw io_error_from_errno(err);
    }
}

void write_file_atomic(const fs::path& target, std::string_view data, mode_t mode) {
    fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::random_device rd;
    // The hidden name gives way, never its tail, so it fits a file name
    // whatever the target's length.
    fs::path tmp = dir / fit_file_name("." + target.filename().native(),
                                       ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    write_new_file(tmp, data, mode);
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw io_error_from_errno(err);
    }
}

namespace {
struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// Reads fd to its end, handing each block to sink.
void read_fd_blocks(int fd, size_t block_size, const std::function<void(const char*, size_t)>& sink) {
    std::vector<char> buf(block_size);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw io_error_from_errno(errno);
        }
        if (n == 0) break;
        sink(buf.data(), size_t(n));
    }
}
} // namespace

void read_file_blocks(const fs::path& path, size_t block_size, const std::function<void(const char*, size_t)>& sink) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw io_error_from_errno(errno);
    FdCloser closer{fd};
    read_fd_blocks(fd, block_size, sink);
}

std::string read_file(const fs::path& path) {
    std::string out;
    read_file_blocks(path, 64 * 1024, [&](const char* d, size_t n) { out.append(d, n); });
    return out;
}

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
    for (; i < name.size() && i < 10 && name[i] >= '0' && name[i] <= '9'; ++i) pid = pid * 10 + (name[i] - '0');
    if (i == 0 || i == name.size() || name[i] != '-' || pid <= 0 || pid > INT_MAX) return 0;
    return pid_t(pid);
}

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

bool is_regular_entry(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

void fsync_path(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw io_error_from_errno(errno);
    FdCloser closer{fd};
    if (::fsync(fd) != 0) throw io_error_from_errno(errno);
}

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

int rename_no_replace(const fs::path& from, const fs::path& to) noexcept {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link is just as exclusive.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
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
        if (owner == 0 || process_alive(owner) || !is_regular_entry(p)) continue;
        if (name.ends_with(kNoteSuffix)) {
            try {
                fs::path copy = read_regular_file(p, 4096, "", "");
                if (is_part_copy(copy) && is_regular_entry(copy) && ::unlink(copy.c_str()) == 0) ++removed;
            } catch (...) {}
        }
        if (::unlink(p.c_str()) == 0) ++removed;
    }
    return removed;
}

int open_regular_file(const fs::path& path, const char* not_regular) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw io_error_from_errno(errno);
    if (!S_ISREG(st.st_mode)) throw AppError::message(not_regular);
    // The name may have been swapped since the stat: open without waiting and
    // check again what was opened.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw io_error_from_errno(errno);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw AppError::message(not_regular);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string read_regular_file(const fs::path& path, uint64_t max_bytes, const char* not_regular,
                              const char* too_large) {
    FdCloser closer{open_regular_file(path, not_regular)};
    struct stat st {};
    if (::fstat(closer.fd, &st) != 0) throw io_error_from_errno(errno);
    if (uint64_t(st.st_size) > max_bytes) throw AppError::message(too_large);
    std::string out;
    out.reserve(size_t(st.st_size));
    read_fd_blocks(closer.fd, 64 * 1024, [&](const char* d, size_t n) {
        // A file still growing stops at the limit too.
        if (out.size() + n > max_bytes) throw AppError::message(too_large);
        out.append(d, n);
    });
    return out;
}

} // namespace vantrel
