#pragma once
// One application per data folder: the first start holds an exclusive lock on
// the folder itself (and on the lock file in it, which older apps lock) for as
// long as it lives; a second start on the folder is told so before it opens or
// cleans up anything there.
#include <filesystem>
#include <string>

#include "app/app_paths.h"

namespace vantrel {

enum class FolderLock {
    Held,          // this process holds it (now or from an earlier call)
    HeldElsewhere, // another process holds it (the folder, or the file an older app locks)
    Unavailable,   // the folder cannot be made, opened or locked here
};

// The lock file, beside the database, that older apps lock.
std::filesystem::path data_folder_lock_file(const AppPaths& paths);

// Takes the lock when it is free and keeps it for the life of the process
// (flock on the folder's own descriptor: removing, replacing or making a
// folder of the lock file frees nothing, and it goes with the process however
// that ends). The lock file is locked too, checked to be the file at its name;
// it stands alone only where the file system locks no folders. Makes the data
// folder (0700) when it is missing and the lock file when it can; writes
// nothing else, and nothing at all when another process holds the folder.
FolderLock lock_data_folder(const AppPaths& paths) noexcept;
inline bool holds_data_folder_lock(const AppPaths& paths) noexcept {
    return lock_data_folder(paths) == FolderLock::Held;
}

// What a second start on `root` says, in the language of the user's locale.
std::string data_folder_in_use_text(const std::filesystem::path& root);
// The title of the window that says it.
std::string app_title_text();

} // namespace vantrel
