/*
 * Bundles the resolved paths into the shared state; both copies must precede the move that empties
 * paths.
 */
#include "app/app_state.h"

namespace vantrel {

AppState make_app_state(AppPaths paths, std::optional<std::filesystem::path> resource_dir) {
    AppState s;
    s.root_dir = paths.root_dir;
    s.database_path = paths.database_path;
    s.paths = std::move(paths);
    s.resource_dir = std::move(resource_dir);
    return s;
}

} // namespace vantrel
