/*
 * Finds the desktop window's backend, either linked into the program or loaded from a shared
 * library beside the executable, and keeps the answer for the whole run. Callers get a null
 * pointer when there is no backend, and the dialog opener then falls back to another one. The two
 * geometry functions use no toolkit: one maps a pointer position to a resize edge, the other fits
 * the configured size to a work area.
 */
#include "shell/window.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "utils/file_helpers.h"

// Defined only where the window is linked in; else the library is loaded.
extern "C" const vantrel::shell::WindowBackend* vantrel_window_backend() __attribute__((weak));

namespace vantrel::shell {

namespace {
std::filesystem::path window_library() {
    auto dir = running_executable_dir();
    return dir ? *dir / kWindowLibrary : std::filesystem::path();
}

const WindowBackend* load_window_backend() {
    // An undefined weak symbol has a null address, so this tests whether the function was linked
    // in before calling it.
    if (vantrel_window_backend) return vantrel_window_backend();
    const std::filesystem::path lib = window_library();
    std::error_code ec;
    // With the error code, a failed lookup reads as "not there" instead of throwing.
    if (lib.empty() || !std::filesystem::exists(lib, ec)) return nullptr;
    // Never unloaded: GTK can't be.
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "vantrel: cannot load the desktop window: %s\n", dlerror());
        return nullptr;
    }
    using Entry = const WindowBackend* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "vantrel_window_backend"));
    if (!entry) {
        std::fprintf(stderr, "vantrel: %s has no window entry point\n", lib.c_str());
        return nullptr;
    }
    return entry();
}
} // namespace

WindowEdge window_edge_at(double x, double y, int width, int height, int border, int corner) {
    // The far sides are exclusive: in a window 800 wide, x = 799 is inside and x = 800 is not.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return WindowEdge::None;
    const bool left = x < border, right = x >= width - border, top = y < border, bottom = y >= height - border;
    if (!left && !right && !top && !bottom) return WindowEdge::None;
    // Near a corner along either side counts as the corner, so it is easy to hit.
    const bool near_left = x < corner, near_right = x >= width - corner;
    const bool near_top = y < corner, near_bottom = y >= height - corner;
    // Corners go before plain sides. With border 5 and corner 16, (2, 12) is NorthWest, while (12,
    // 12) touches no border and was None above.
    if ((top && near_left) || (left && near_top)) return WindowEdge::NorthWest;
    if ((top && near_right) || (right && near_top)) return WindowEdge::NorthEast;
    if ((bottom && near_left) || (left && near_bottom)) return WindowEdge::SouthWest;
    if ((bottom && near_right) || (right && near_bottom)) return WindowEdge::SouthEast;
    if (top) return WindowEdge::North;
    if (bottom) return WindowEdge::South;
    return left ? WindowEdge::West : WindowEdge::East;
}

WindowFit fit_window(const WindowConfig& config, int area_width, int area_height) {
    WindowFit fit{config.width, config.height, config.min_width, config.min_height, config.maximized};
    // An unknown work area leaves the window as configured.
    if (area_width <= 0 || area_height <= 0) return fit;
    // A minimum of 900x600 on an 800x700 area becomes 800x600, maximized; std::clamp needs its
    // lower bound no higher than its upper.
    if (area_width < config.min_width || area_height < config.min_height) {
        fit.maximized = true;
        fit.min_width = std::min(config.min_width, area_width);
        fit.min_height = std::min(config.min_height, area_height);
    }
    // The minimum is no larger than the work area by now.
    fit.width = std::clamp(config.width, fit.min_width, area_width);
    fit.height = std::clamp(config.height, fit.min_height, area_height);
    return fit;
}

const WindowBackend* window_backend() {
    // Runs once, even with several threads calling; a null result is kept too, so a failed load is
    // not retried.
    static const WindowBackend* const backend = load_window_backend();
    return backend;
}

bool window_backend_built() {
    std::error_code ec;
    // Looks only for the file and loads nothing, so window_backend() can still return null after a
    // true here.
    return vantrel_window_backend || std::filesystem::exists(window_library(), ec);
}

DialogOpener lazy_native_dialog() {
    return [](const DialogOptions& options, std::function<void(CommandReply)> done) {
        // Looked up when a dialog opens, so creating the opener does not load the library.
        const WindowBackend* backend = window_backend();
        if (backend && backend->native_dialog) backend->native_dialog(options, std::move(done));
        else make_dialog_opener({})(options, std::move(done));
    };
}

} // namespace vantrel::shell
