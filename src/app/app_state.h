#pragma once
// The one managed state every command can read; nothing in it changes after
// the setup hook.
#include <filesystem>
#include <optional>

#include "app/app_paths.h"

namespace vantrel {

struct AppState {
    AppPaths paths;
    std::filesystem::path root_dir;
    std::filesystem::path database_path;
    std::optional<std::filesystem::path> resource_dir;
};

AppState make_app_state(AppPaths paths, std::optional<std::filesystem::path> resource_dir);

} // namespace vantrel
