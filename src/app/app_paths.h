#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

#include "utils/app_error.h"
#include "utils/file_helpers.h"

namespace vantrel {

// Every folder of the installation, derived once from one root.
struct AppPaths {
    std::filesystem::path root_dir;
    std::filesystem::path data_dir;
    std::filesystem::path database_path;
    std::filesystem::path projects_dir;
    std::filesystem::path cache_dir;
    std::filesystem::path thumbnails_dir;
    std::filesystem::path previews_dir;
    std::filesystem::path temp_dir;
    std::filesystem::path renders_dir;
    std::filesystem::path logs_dir;
    std::filesystem::path backups_dir;
    std::filesystem::path updates_dir;
    bool portable = false;
};

AppPaths derive_app_paths(const std::filesystem::path& root, bool portable);

// The executable's folder (throws AppError "无法确定可执行文件目录").
std::filesystem::path executable_dir();

// "Local application data": $LOCALAPPDATA when set and not empty, else
// $XDG_DATA_HOME, else ~/.local/share; nullopt when none resolves.
std::optional<std::filesystem::path> local_app_data_dir();

// The root the folder rules name (portable beside the executable, else the
// per-user folder or its legacy name), resolved without creating anything.
// An empty exe_dir is never portable. Throws "无法读取 LOCALAPPDATA".
AppPaths locate_app_paths_in(const std::filesystem::path& exe_dir);

// Resolves the root (portable or per user), creates every folder, and in
// portable mode checks that the root is writable. Throws AppError.
AppPaths resolve_app_paths_in(const std::filesystem::path& exe_dir);

// chmod 0700, ignoring a folder the user does not own.
void restrict_to_owner(const std::filesystem::path& dir);

// Creates every folder 0700; a portable root (the user's own folder) keeps its mode.
void create_app_folders(const AppPaths& paths);
void check_portable_writable(const AppPaths& paths);

} // namespace vantrel
