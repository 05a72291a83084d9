#pragma once
// One application per data folder: the first start holds an exclusive lock on
// a file in it for as long as it lives; a second start on the folder is told
// so before it opens or cleans up anything there.
#include <filesystem>
#include <string>

#include "app/app_paths.h"

namespace vantrel {

enum class FolderLock {
    Held,          // this process holds it (now or from an earlier call)
    HeldElsewhere, // another process holds it
    Unavailable,   // the lock file cannot be made or locked here
};

// The lock file, beside the database.
std::filesystem::path data_folder_lock_file(const AppPaths& paths);

// Takes the lock when it is free and keeps it for the life of the process
// (flock on an open file: it goes with the process, however that ends). Makes
// the data folder when it is missing and the lock file when it is missing;
// writes nothing else.
FolderLock lock_data_folder(const AppPaths& paths) noexcept;
inline bool holds_data_folder_lock(const AppPaths& paths) noexcept {
    return lock_data_folder(paths) == FolderLock::Held;
}

// What a second start on `root` says, in the language of the user's locale.
std::string data_folder_in_use_text(const std::filesystem::path& root);
// The title of the window that says it.
std::string app_title_text();

} // namespace vantrel
