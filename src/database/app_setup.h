#pragma once
#include <filesystem>
#include <memory>
#include <optional>

#include "app/app_paths.h"
#include "app/app_state.h"

namespace vantrel {

// Folders, database, resource folder, then the one AppState. Throws AppError.
std::shared_ptr<AppState> setup_app_state(const std::filesystem::path& exe_dir,
                                          std::optional<std::filesystem::path> resource_dir);
// The same with the folders already made (resolve_app_paths_in): the work
// files swept and the database migrated.
std::shared_ptr<AppState> setup_app_state(AppPaths paths, std::optional<std::filesystem::path> resource_dir);

} // namespace vantrel
