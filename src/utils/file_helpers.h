#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vantrel {

uint64_t file_size_or_zero(const std::filesystem::path& path);

// What the app makes for itself (the data folder and all under it) is its
// user's alone, whatever the umask. What it makes in a folder the user chose
// is made as any program there makes it: the user's umask takes from these.
inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kUserFolderMode = 0777;
inline constexpr mode_t kUserFileMode = 0666;

// Creates the folder and its missing parents, each with `mode` (nothing for
// an empty path or a folder already there). Throws AppError (io).
void create_folder(const std::filesystem::path& dir, mode_t mode = kPrivateFolderMode);

// Removes one file (never a folder), ignoring every failure.
void remove_file_quietly(const std::filesystem::path& p);
// Removes a file or a folder with all it holds, ignoring every failure.
void remove_tree_quietly(const std::filesystem::path& p);

// The running executable and its folder, when the system can name them.
std::optional<std::filesystem::path> running_executable();
std::optional<std::filesystem::path> running_executable_dir();

// Creates path (which must not exist) with `mode`, writes data and flushes
// it; removes it again on failure. Throws AppError (io).
void write_new_file(const std::filesystem::path& path, std::string_view data, mode_t mode = kPrivateFileMode);

// Writes data to a temporary file beside target and renames it into place.
// Throws AppError (io).
void write_file_atomic(const std::filesystem::path& target, std::string_view data, mode_t mode = kPrivateFileMode);

// Whole file contents; throws AppError (io).
std::string read_file(const std::filesystem::path& path);

// Flushes a file's data to the disk. Throws AppError (io).
void fsync_path(const std::filesystem::path& path);

// Renames only when nothing is at `to`: 0, or the errno (EEXIST when taken).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

// A descriptor for reading path, only when it names a regular file (links
// followed): a pipe, device or folder is refused by its status before any open
// that could wait. Throws AppError (message) not_regular, (io) when missing or
// unreadable. The caller closes the descriptor.
int open_regular_file(const std::filesystem::path& path, const char* not_regular);

// Whole contents of a regular file of at most max_bytes; a longer one is
// refused with too_large before it is read. Throws AppError as above.
std::string read_regular_file(const std::filesystem::path& path, uint64_t max_bytes, const char* not_regular,
                              const char* too_large);

// Closes a descriptor when it goes.
struct FdCloser {
    int fd;
    ~FdCloser();
};

// Reads fd to its end, handing each block to sink; throws AppError (io).
void read_fd_blocks(int fd, size_t block_size, const std::function<void(const char*, size_t)>& sink);

// Hands the file to `sink` in blocks of at most block_size bytes; throws AppError (io).
void read_file_blocks(const std::filesystem::path& path, size_t block_size,
                      const std::function<void(const char*, size_t)>& sink);

} // namespace vantrel
