#include "shell/window.h"

namespace vantrel::shell {

namespace {
std::unique_ptr<WindowBackend>& slot() {
    static std::unique_ptr<WindowBackend> backend;
    return backend;
}
} // namespace

WindowEdge window_edge_at(double x, double y, int width, int height, int border, int corner) {
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return WindowEdge::None;
    const bool left = x < border, right = x >= width - border, top = y < border, bottom = y >= height - border;
    if (!left && !right && !top && !bottom) return WindowEdge::None;
    // Near a corner along either side counts as the corner, so it is easy to hit.
    const bool near_left = x < corner, near_right = x >= width - corner;
    const bool near_top = y < corner, near_bottom = y >= height - corner;
    if ((top && near_left) || (left && near_top)) return WindowEdge::NorthWest;
    if ((top && near_right) || (right && near_top)) return WindowEdge::NorthEast;
    if ((bottom && near_left) || (left && near_bottom)) return WindowEdge::SouthWest;
    if ((bottom && near_right) || (right && near_bottom)) return WindowEdge::SouthEast;
    if (top) return WindowEdge::North;
    if (bottom) return WindowEdge::South;
    return left ? WindowEdge::West : WindowEdge::East;
}

void register_window_backend(WindowBackend backend) { slot() = std::make_unique<WindowBackend>(std::move(backend)); }

const WindowBackend* window_backend() { return slot().get(); }

} // namespace vantrel::shell
