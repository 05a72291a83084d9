#include "app/folder_lock.h"

#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "app/native_texts.h"
#include "utils/file_helpers.h"

namespace fs = std::filesystem;

namespace vantrel {

fs::path data_folder_lock_file(const AppPaths& paths) { return paths.data_dir / "app.lock"; }

namespace {
enum class FileLock { Taken, Busy, Failed };

// The lock file an older app locks. Taken only when the file locked is still
// the one at its name afterwards: a file swapped in meanwhile is tried again.
FileLock lock_file(const fs::path& file, int& out) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFileMode);
        if (fd < 0) return FileLock::Failed;
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            return FileLock::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            ::close(fd);
            return busy ? FileLock::Busy : FileLock::Failed;
        }
        if (::lstat(file.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            out = fd;
            return FileLock::Taken;
        }
        ::close(fd);
    }
    return FileLock::Failed;
}
} // namespace

FolderLock lock_data_folder(const AppPaths& paths) noexcept {
    static std::mutex mutex;
    static std::map<fs::path, std::pair<int, int>> held; // kept open: the locks last as long as the process
    try {
        std::lock_guard lock(mutex);
        if (held.count(paths.data_dir)) return FolderLock::Held;
        create_folder(paths.data_dir, kPrivateFolderMode);
        // The folder's own descriptor: whatever is removed or put in its place
        // inside it, the lock stays on the folder.
        int folder = ::open(paths.data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return FolderLock::Unavailable;
        bool folder_locked = ::flock(folder, LOCK_EX | LOCK_NB) == 0;
        if (!folder_locked && errno == EWOULDBLOCK) {
            ::close(folder);
            return FolderLock::HeldElsewhere;
        }
        // A file system that locks no folders (NFSv4 among them) leaves the
        // file's lock alone to stand for it.
        int file = -1;
        const FileLock f = lock_file(data_folder_lock_file(paths), file);
        if (f == FileLock::Busy || (f == FileLock::Failed && !folder_locked)) {
            ::close(folder);
            return f == FileLock::Busy ? FolderLock::HeldElsewhere : FolderLock::Unavailable;
        }
        held.emplace(paths.data_dir, std::pair{folder, file});
        return FolderLock::Held;
    } catch (...) {
        return FolderLock::Unavailable;
    }
}

std::string data_folder_in_use_text(const fs::path& root) {
    static const TextRow row{
        "Belquor Vantrel is already running with this data folder ({folder}). Switch to the open app, or close it "
        "and start again.",
        "BelquorVantrel 已在使用此数据文件夹（{folder}）。请切换到已打开的程序，或将其关闭后再启动。",
        "BelquorVantrel 已在使用此資料夾（{folder}）。請切換到已開啟的程式，或將其關閉後再啟動。",
    };
    std::string text = text_in(row, system_text_language());
    text.replace(text.find("{folder}"), 8, root.string());
    return text;
}

std::string app_title_text() {
    static const TextRow row{"Belquor Vantrel", "BelquorVantrel", "BelquorVantrel"};
    return text_in(row, system_text_language());
}

} // namespace vantrel
