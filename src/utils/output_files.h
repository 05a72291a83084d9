#pragma once
// Putting a finished output next to the user's files without ever replacing
// one: its name made safe and fitted, free-name searches, the one placing of
// a finished file, a copy into a new file, and the free space of an output
// folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "utils/temp_outputs.h"

namespace vantrel {

// Something (a file, a folder, a link) stands at p.
bool path_taken(const std::filesystem::path& p);

// One file name (255 bytes at most) made of stem and then suffix, kept
// whole: a stem too long gives way at a character boundary and loses the
// points and blanks the cut leaves at its end.
inline constexpr size_t kMaxFileNameBytes = 255;
std::string fit_file_name(std::string_view stem, std::string_view suffix);

// Forbidden characters replaced, trimmed, at most 180 characters and 255 bytes.
std::string sanitize_file_name(std::string_view text, std::string_view fallback);

// How a tool numbers a name that is taken: "_" + n for n = first..last, n
// written with at least `digits` digits.
struct NumberedNames {
    int first = 1;
    int last = 9999;
    int digits = 3;
};

// dir / stem + kept + "." + ext when nothing (a dangling link included) is
// there; else free_numbered_path. Each name is fitted (fit_file_name): the
// stem gives way, the rest stays whole. Only looks; reserves nothing.
std::filesystem::path free_output_path(const std::filesystem::path& dir, std::string_view stem, std::string_view ext,
                                       const NumberedNames& numbers, std::string_view last_resort,
                                       std::string_view kept = "");
// The first free stem + kept + "_" + n + "." + ext; else
// stem + kept + last_resort + "." + ext, taken without looking.
std::filesystem::path free_numbered_path(const std::filesystem::path& dir, std::string_view stem, std::string_view ext,
                                         const NumberedNames& numbers, std::string_view last_resort,
                                         std::string_view kept = "");

// Copies from into a new file at to (created exclusively), in 8 KiB blocks,
// flushed to disk. False when to is taken; any other failure removes the
// partial copy and throws AppError (io).
bool copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to);

// What placing a finished file does when something (a file, a folder, a
// dangling link) holds the name it tries.
enum class WhenTaken {
    NextName, // asks Placement::next for another name
    Refuse,   // places nothing
    Replace,  // replaces it: only for a file of ours (a cache entry) or one
              // the user chose to have replaced
};

// A rename of the finished file (0, or the errno); tests stand in for it to
// reach the copy roads.
using RenameCall = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;

struct Placement {
    WhenTaken when_taken = WhenTaken::NextName;
    // NextName: the next name to try, asked each time one turns out taken
    // (a bounded number of times).
    std::function<std::filesystem::path()> next;
    // The app's temp folder, for the note of a copy made from another file
    // system (copy_beside of file_helpers).
    std::filesystem::path notes_dir;
    RenameCall rename;
};

// Moves the finished file `from` to target, flushed first, by a rename
// (rename_no_replace unless Replace). From another file system it is copied
// to a hidden name beside target and that copy renamed the same way; where
// the file system cannot rename without replacing, it is copied into a new
// file (copy_to_new_file). Answers the path written, or nothing when no name
// could be taken (Refuse: target was taken; NextName: every name asked for
// was). Nothing is placed on any other way out, no copy stays, and `from` is
// deleted: on success it has moved, else it is removed.
// Throws AppError (io).
std::optional<std::filesystem::path> place_file(const std::filesystem::path& from, const std::filesystem::path& target,
                                                const Placement& how);
// The same for a temporary output: placed() when it got a name, else removed.
std::optional<std::filesystem::path> place_file(TempOutput& temp, const std::filesystem::path& target,
                                                const Placement& how);
// What place_file answered, or the io error of a taken name (EEXIST).
std::filesystem::path placed_or_taken(const std::optional<std::filesystem::path>& placed);

// How a folder that takes no new file is refused, in the words of the tool
// that asks: "输出目录无法写入：<path>（<reason>）" or
// "Output folder cannot be written: <path> (<reason>)".
enum class FolderWords { Chinese, English };
inline constexpr std::string_view kFolderNotWritableZh = "输出目录无法写入：";
inline constexpr std::string_view kFolderNotWritableEn = "Output folder cannot be written: ";
std::string folder_not_writable_text(const std::filesystem::path& dir, const std::string& reason, FolderWords words);

// Makes dir when it is missing, then creates a hidden probe file of ours
// there (exclusively) and removes it: a folder that refuses writes (read-only,
// immutable, another owner's) fails before any work rather than after it.
// Throws AppError (message) naming dir and the system's reason.
void require_folder_takes_files(const std::filesystem::path& dir, FolderWords words = FolderWords::Chinese);

// Same file (device and inode), both existing.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// What the volume of dir offers an unprivileged user (f_bavail × f_frsize);
// nothing when it cannot be asked.
std::optional<uint64_t> free_space_bytes(const std::filesystem::path& dir);

} // namespace vantrel
