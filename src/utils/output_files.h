#pragma once
// Putting a finished output next to the user's files without ever replacing
// one: free-name searches, a rename that refuses a taken name, a copy into a
// new file, and the free space of an output folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// Something (a file, a folder, a link) stands at p.
bool path_taken(const std::filesystem::path& p);

// One file name (255 bytes at most) made of stem and then suffix, kept
// whole: a stem too long gives way at a character boundary and loses the
// points and blanks the cut leaves at its end.
inline constexpr size_t kMaxFileNameBytes = 255;
std::string fit_file_name(std::string_view stem, std::string_view suffix);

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

// Moves a finished temporary file to a free name: `next_name` proposes one,
// and is asked again when it turns out taken (at most `attempts` times).
// Rename without replacing (rename_no_replace of file_helpers); where that
// fails otherwise than on a taken name, a copy into a new file (then the
// temporary file is removed). Returns the path written;
// throws AppError (io), the temporary file then left to the caller.
std::filesystem::path publish_without_replacing(const std::filesystem::path& tmp,
                                                const std::function<std::filesystem::path()>& next_name,
                                                int attempts = 100);

// Same file (device and inode), both existing.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// What the volume of dir offers an unprivileged user (f_bavail × f_frsize);
// nothing when it cannot be asked.
std::optional<uint64_t> free_space_bytes(const std::filesystem::path& dir);

} // namespace vantrel
