#pragma once
// The seam between the shell and the desktop window, which is built only when
// GTK3 + WebKitGTK 4.1 are there. The window lives in a library of its own
// beside the executable, loaded when a window or a native dialog opens, so the
// browser mode never loads GTK and WebKit; without it the shell has only the
// browser mode.
#include <functional>
#include <memory>
#include <string>

#include "shell/bridge.h"
#include "shell/config.h"
#include "shell/dialogs.h"

namespace vantrel::shell {

struct WindowRunContext {
    const AppConfig& config;
    std::shared_ptr<Bridge> bridge;
    // Called on the loop thread before the loop runs: starts the setup hooks
    // (ending the process when one fails); `to_loop` runs a closure where the
    // page's commands run, in their order, once the loop runs.
    std::function<void(const LoopPoster& to_loop)> run_setup;
    // Runs a closure on the task runtime.
    std::function<void(std::function<void()>)> spawn;
    // The commands that run at once on the window's thread (the command table's
    // at-once rows), never behind a synchronous one; none when empty.
    std::function<bool(const std::string&)> runs_at_once{};
};

struct WindowResult {
    enum class Kind { Closed, Unavailable, Failed };
    Kind kind = Kind::Closed;
    int exit_code = 0;
    std::string error; // Unavailable / Failed
};

struct WindowBackend {
    // Owns the loop until the window closes.
    std::function<WindowResult(WindowRunContext&)> run;
    // A native file dialog usable in browser mode when a display is there.
    DialogOpener native_dialog;
    // A small error dialog shown alone, before any window: returns once it is
    // closed; false when the display can't be opened.
    std::function<bool(const std::string& title, const std::string& text)> message;
};

// Where a press on the frameless window resizes it: within `border` pixels of
// an edge, a corner within `corner` pixels of a corner.
enum class WindowEdge { None, NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };
inline constexpr int kResizeBorder = 5;
inline constexpr int kResizeCorner = 16;
WindowEdge window_edge_at(double x, double y, int width, int height, int border = kResizeBorder,
                          int corner = kResizeCorner);

// How the window opens on a monitor whose work area is `area_width` x `area_height`:
// its configured size, no larger than the work area and no smaller than its minimum.
// On a work area smaller than the minimum it opens maximised, and its minimum shrinks
// to the work area, so that the maximised window fits it.
struct WindowFit {
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool maximized = false;
};
WindowFit fit_window(const WindowConfig& config, int area_width, int area_height);

inline constexpr const char* kWindowLibrary = "vantrel-window.so";

// Loads the window on first use; nullptr when it isn't built or can't be loaded.
const WindowBackend* window_backend();
// Whether this build has the window, without loading it.
bool window_backend_built();
// The native file dialog, loading the window's library on its first use.
DialogOpener lazy_native_dialog();

} // namespace vantrel::shell

// The window library's entry point (also linked straight into the window's tests).
extern "C" const vantrel::shell::WindowBackend* vantrel_window_backend();
