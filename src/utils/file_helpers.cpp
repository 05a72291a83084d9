/*
 * Wraps POSIX file calls so that a failure becomes a thrown io error, a returned errno or nothing,
 * depending on the function. Writing rests on write_new_file, which creates exclusively and syncs;
 * write_file_atomic adds a rename on top. Reading rests on read_fd_blocks, shared by the plain and
 * the size-limited readers, while FdCloser closes the descriptor even when a sink throws.
 */
#include "utils/file_helpers.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "utils/app_error.h"
#include "utils/output_files.h"

namespace fs = std::filesystem;

namespace vantrel {

// Links are followed. A missing file and an empty one both give 0, so the result does not tell
// whether the path exists.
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
    // For /a/b/c with only /a there, the call for /a/b runs first. symlink_status does not follow
    // links, so a dangling link counts as there; parent != dir stops at the root, which is its own
    // parent.
    if (!parent.empty() && parent != dir && !fs::exists(fs::symlink_status(parent, ec))) create_folder(parent, mode);
    // EEXIST passes because another process may have made the folder since the check; the test
    // below then tells a folder from a file of that name.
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

void write_new_file(const fs::path& path, std::string_view data, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw io_error_from_errno(errno);
    size_t done = 0;
    while (done < data.size()) {
        // write may take fewer bytes than asked: with 4 of 10 written, the next round starts at
        // offset 4 and asks for 6.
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
    // A bare file name has no parent, so the current folder is used: the temporary file has to
    // share target's file system for the rename to work.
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

FdCloser::~FdCloser() { ::close(fd); }

void read_fd_blocks(int fd, size_t block_size, const std::function<void(const char*, size_t)>& sink) {
    // block_size must be above 0: a read into an empty buffer returns 0, which the loop takes for
    // the end of the file.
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

void fsync_path(const fs::path& path) {
    // Reading rights are enough here: fsync flushes the file's data, whichever descriptor wrote
    // it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw io_error_from_errno(errno);
    FdCloser closer{fd};
    if (::fsync(fd) != 0) throw io_error_from_errno(errno);
}

int rename_no_replace(const fs::path& from, const fs::path& to) noexcept {
    // The kernel refuses a taken name in the same step as the rename, so no other writer can get
    // in between a check and the move.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link is just as exclusive.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

int open_regular_file(const fs::path& path, const char* not_regular) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw io_error_from_errno(errno);
    if (!S_ISREG(st.st_mode)) throw AppError::message(not_regular);
    // The name may have been swapped since the stat: open without waiting and
    // check again what was opened.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw io_error_from_errno(errno);
    // fstat asks the descriptor and not the name, so its answer holds for the very file that will
    // be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw AppError::message(not_regular);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string read_regular_file(const fs::path& path, uint64_t max_bytes, const char* not_regular,
                              const char* too_large) {
    // The closer owns the descriptor from here on, so a throw from the size check or from inside
    // the sink still closes it.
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
