#pragma once
// Putting a finished output next to the user's files without ever replacing
// one: free-name searches, a rename that refuses a taken name, a copy into a
// new file, and the free space of an output folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantrel {

// Something (a file, a folder, a link) stands at p.
bool path_taken(const std::filesystem::path& p);

// dir / (stem + "_" + n + "." + ext) for n = first..last, n written with at
// least `digits` digits; the first name not taken, or nothing.
std::optional<std::filesystem::path> first_free_numbered(const std::filesystem::path& dir, const std::string& stem,
                                                         const std::string& ext, int first, int last, int digits);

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
