#include "app/folder_lock.h"

#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

#include "app/native_texts.h"

namespace fs = std::filesystem;

namespace vantrel {

fs::path data_folder_lock_file(const AppPaths& paths) { return paths.data_dir / "app.lock"; }

FolderLock lock_data_folder(const AppPaths& paths) noexcept {
    static std::mutex mutex;
    static std::map<fs::path, int> held; // kept open: the lock lasts as long as the process
    try {
        const fs::path file = data_folder_lock_file(paths);
        std::lock_guard lock(mutex);
        if (held.count(file)) return FolderLock::Held;
        std::error_code ec;
        fs::create_directories(paths.data_dir, ec);
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
        if (fd < 0) return FolderLock::Unavailable;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            ::close(fd);
            return busy ? FolderLock::HeldElsewhere : FolderLock::Unavailable;
        }
        held.emplace(file, fd);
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
