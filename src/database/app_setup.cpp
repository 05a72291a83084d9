/*
 * Makes the application's state in a fixed order: folders resolved, leftover work files swept,
 * database migrated, and only then the AppState built on it.
 */
#include "database/app_setup.h"

#include "app/folder_lock.h"
#include "database/migrations.h"
#include "utils/work_files.h"

namespace vantrel {

std::shared_ptr<AppState> setup_app_state(const std::filesystem::path& exe_dir,
                                          std::optional<std::filesystem::path> resource_dir) {
    return setup_app_state(resolve_app_paths_in(exe_dir), std::move(resource_dir));
}

std::shared_ptr<AppState> setup_app_state(AppPaths paths, std::optional<std::filesystem::path> resource_dir) {
    // Another app's work files are live: only the folder's holder sweeps.
    if (holds_data_folder_lock(paths)) sweep_work_files(paths.temp_dir);
    // Has to run before the return, which moves paths into the state; a failed migration throws
    // and no state is made.
    run_migrations(paths.database_path, paths.backups_dir);
    return std::make_shared<AppState>(make_app_state(std::move(paths), std::move(resource_dir)));
}

} // namespace vantrel
