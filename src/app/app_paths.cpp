/*
 * Works out where the program keeps its data and makes those folders ready at start. A root is
 * picked first: the executable's folder if it holds the portable flag, else a folder below the
 * per-user data directory. The other paths are then derived from that root without touching the
 * disk. Creation and the write test come last and only through resolve_app_paths_in, so
 * locate_app_paths_in can be called to ask for the root without changing anything.
 */
#include "app/app_paths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "app/crash.h"
#include "utils/file_helpers.h"

namespace fs = std::filesystem;

namespace vantrel {

AppPaths derive_app_paths(const fs::path& root, bool portable) {
    AppPaths p;
    p.root_dir = root;
    p.data_dir = root / "data";
    p.database_path = p.data_dir / "app.db";
    p.projects_dir = root / "projects";
    p.cache_dir = root / "cache";
    p.thumbnails_dir = p.cache_dir / "thumbnails";
    p.previews_dir = p.cache_dir / "previews";
    p.temp_dir = root / "temp";
    p.renders_dir = p.temp_dir / "renders";
    p.logs_dir = root / "logs";
    p.backups_dir = root / "backups";
    p.updates_dir = root / "updates";
    p.portable = portable;
    return p;
}

fs::path executable_dir() {
    auto dir = running_executable_dir();
    if (!dir) throw AppError::message("无法确定可执行文件目录");
    return *dir;
}

std::optional<fs::path> local_app_data_dir() {
    // An empty variable counts as unset for all three names. Taken as it is, it would give an
    // empty base and so a root relative to the working directory.
    auto non_empty = [](const char* name) -> const char* {
        const char* v = std::getenv(name);
        return (v && *v) ? v : nullptr;
    };
    if (const char* v = non_empty("LOCALAPPDATA")) return fs::path(v);
    if (const char* v = non_empty("XDG_DATA_HOME")) return fs::path(v);
    if (const char* home = non_empty("HOME")) return fs::path(home) / ".local" / "share";
    return std::nullopt;
}

namespace {
// Looks at the entry itself without following links, so a dangling symlink counts as present, and
// an error gives an answer instead of an exception.
bool path_names_anything(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Missing parents too are made 0700, as a per-user data folder's are.
void create_dir(const fs::path& p) { create_folder(p, kPrivateFolderMode); }
} // namespace

void restrict_to_owner(const fs::path& dir) {
    // Best effort: a folder of another owner keeps its mode, and the start goes on.
    (void)::chmod(dir.c_str(), kPrivateFolderMode);
}

void create_app_folders(const AppPaths& p) {
    // The list holds pointers so that the portable root is told apart by its address, not by
    // comparing path text.
    for (const fs::path* dir :
         {&p.root_dir, &p.data_dir, &p.projects_dir, &p.cache_dir, &p.thumbnails_dir, &p.previews_dir, &p.temp_dir,
          &p.renders_dir, &p.logs_dir, &p.backups_dir, &p.updates_dir}) {
        create_dir(*dir);
        // A portable root is the user's own folder, the one the program sits in.
        if (!(p.portable && dir == &p.root_dir)) restrict_to_owner(*dir);
    }
    ensure_log_folders(p.logs_dir);
}

void check_portable_writable(const AppPaths& p) {
    fs::path probe = p.root_dir / ".write-test";
    // Really writing a file also catches a read-only mount or a full disk, which permission bits
    // would not show. O_TRUNC lets a leftover probe be reused.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
    int err = 0;
    if (fd < 0) {
        err = errno;
    } else {
        if (::write(fd, "ok", 2) != 2) err = errno ? errno : EIO;
        // A failed close counts too, but it must not replace an earlier write error.
        if (::close(fd) != 0 && err == 0) err = errno;
    }
    if (err != 0)
        throw AppError::message("当前 Portable 目录不可写，请移动到普通文件夹或切换到 AppData 模式：" +
                                io_error_from_errno(err).detail());
    std::error_code ec;
    fs::remove(probe, ec); // a stale probe is harmless
}

AppPaths locate_app_paths_in(const fs::path& exe_dir) {
    bool portable = !exe_dir.empty() && path_names_anything(exe_dir / "portable.flag");
    fs::path root;
    if (portable) {
        root = exe_dir;
    } else {
        auto base = local_app_data_dir();
        if (!base) throw AppError::message("无法读取 LOCALAPPDATA");
        fs::path fresh = *base / "FendrimVantrel";
        fs::path legacy = *base / "Vantrel";
        // The new folder wins when both exist. The legacy one is used only while the new one is
        // absent, so an existing user's data is still found.
        if (path_names_anything(fresh)) root = fresh;
        else if (path_names_anything(legacy)) root = legacy;
        else root = fresh;
    }
    return derive_app_paths(root, portable);
}

AppPaths resolve_app_paths_in(const fs::path& exe_dir) {
    AppPaths paths = locate_app_paths_in(exe_dir);
    create_app_folders(paths);
    if (paths.portable) check_portable_writable(paths);
    return paths;
}

} // namespace vantrel
