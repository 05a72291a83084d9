#pragma once
#include <filesystem>
#include <memory>
#include <optional>

#include "app/app_state.h"

namespace vantrel {

// Folders, database, resource folder, then the one AppState. Throws AppError.
std::shared_ptr<AppState> setup_app_state(const std::filesystem::path& exe_dir,
                                          std::optional<std::filesystem::path> resource_dir);

} // namespace vantrel
