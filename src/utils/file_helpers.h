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

struct ExtensionList {
    std::vector<std::string> extensions;
    const char* message;
};
const ExtensionList& video_extensions(); // "不支持的视频格式"
const ExtensionList& audio_extensions(); // "不支持的音频格式"
const ExtensionList& image_extensions(); // "不支持的图片格式"

// A path text with a NUL byte would name a shorter path in every system
// call: refused with the io error, as a name no file can have.
void refuse_nul_in_path(const std::string& path);

inline constexpr const char* kInputNotRegularFile = "文件不是普通文件";
// Absolute, existing regular file with an allowed extension; returns the
// canonical path. Throws AppError: "文件不存在" for a folder, and for a
// device, pipe or socket kInputNotRegularFile.
std::filesystem::path validate_input_file(const std::string& path, const std::vector<std::string>& allowed,
                                          const std::string& message);
inline std::filesystem::path validate_input_file(const std::string& path, const ExtensionList& list) {
    return validate_input_file(path, list.extensions, list.message);
}

// Lowercased ASCII extension after the last point ("" when none).
std::string file_extension_lower(const std::filesystem::path& p);

// Forbidden characters replaced, trimmed, at most 180 characters and 255 bytes.
std::string sanitize_file_name(std::string_view text, std::string_view fallback);

struct ExportedFileInfo {
    std::string output_path;
    std::string sha256;
    uint64_t file_size = 0;
};
ExportedFileInfo exported_file_info(const std::filesystem::path& path);
std::string write_exported_file_info_compact(const ExportedFileInfo& info);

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

// Work in progress that must not outlive a killed app lives in the app's temp
// folder as "vantrel-work-<pid>-<32 hex><suffix>" (a library's own temporary
// beside it extends the name). Nothing else there is ours to sweep: renders
// and other subfolders are left alone.
inline constexpr std::string_view kWorkFilePrefix = "vantrel-work-";

// A new empty work file in temp_dir, made as a file of the user's (it may be
// moved into a folder the user chose). Throws AppError (io).
std::filesystem::path create_work_file(const std::filesystem::path& temp_dir, std::string_view suffix);

// Copies from to a hidden name in target's folder, flushed, and hands that
// name to `finish`, which moves it away and answers where to, or nothing when
// it did not (the copy then goes). A note in temp_dir names the copy while it
// stands, for sweep_work_files if the app dies meanwhile. `from` is kept.
// Throws AppError (io), leaving no copy. For a file placed from another file
// system (place_file of output_files).
std::optional<std::filesystem::path>
copy_beside(const std::filesystem::path& from, const std::filesystem::path& target,
            const std::filesystem::path& temp_dir,
            const std::function<std::optional<std::filesystem::path>(const std::filesystem::path& copy)>& finish);

// Flushes a file's data to the disk. Throws AppError (io).
void fsync_path(const std::filesystem::path& path);

// Renames only when nothing is at `to`: 0, or the errno (EEXIST when taken).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

// Removes the work files of processes that are gone, and the hidden copies
// their notes name; files of a live process and anything not named as a
// work file stay. Returns how many files went; never throws.
size_t sweep_work_files(const std::filesystem::path& temp_dir) noexcept;

// A descriptor for reading path, only when it names a regular file (links
// followed): a pipe, device or folder is refused by its status before any open
// that could wait. Throws AppError (message) not_regular, (io) when missing or
// unreadable. The caller closes the descriptor.
int open_regular_file(const std::filesystem::path& path, const char* not_regular);

// Whole contents of a regular file of at most max_bytes; a longer one is
// refused with too_large before it is read. Throws AppError as above.
std::string read_regular_file(const std::filesystem::path& path, uint64_t max_bytes, const char* not_regular,
                              const char* too_large);

// Hands the file to `sink` in blocks of at most block_size bytes; throws AppError (io).
void read_file_blocks(const std::filesystem::path& path, size_t block_size,
                      const std::function<void(const char*, size_t)>& sink);

} // namespace vantrel
