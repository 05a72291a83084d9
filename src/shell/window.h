#pragma once
// The seam between the shell and the desktop window, which is built only when
// GTK3 + WebKitGTK 4.1 are there. window_gtk.cpp registers itself at start-up;
// without it the shell has only the browser mode.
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
    // Runs the setup hook on the loop thread; ends the process when it fails.
    std::function<void()> run_setup;
    // Runs a closure on the task runtime.
    std::function<void(std::function<void()>)> spawn;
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
};

// Where a press on the frameless window resizes it: within `border` pixels of
// an edge, a corner within `corner` pixels of a corner.
enum class WindowEdge { None, NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };
inline constexpr int kResizeBorder = 5;
inline constexpr int kResizeCorner = 16;
WindowEdge window_edge_at(double x, double y, int width, int height, int border = kResizeBorder,
                          int corner = kResizeCorner);

void register_window_backend(WindowBackend backend);
// nullptr when the window isn't built.
const WindowBackend* window_backend();

} // namespace vantrel::shell
