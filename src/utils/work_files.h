#pragma once
// Work files in the app's temp folder that no killed run leaves behind, and
// the hidden copy a placing across file systems makes beside its target.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vantrel {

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

// Removes the work files of processes that are gone, and the hidden copies
// their notes name; files of a live process and anything not named as a
// work file stay. Returns how many files went; never throws.
size_t sweep_work_files(const std::filesystem::path& temp_dir) noexcept;

} // namespace vantrel
