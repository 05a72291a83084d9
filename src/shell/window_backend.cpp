#include "shell/window.h"

namespace vantrel::shell {

namespace {
std::unique_ptr<WindowBackend>& slot() {
    static std::unique_ptr<WindowBackend> backend;
    return backend;
}
} // namespace

void register_window_backend(WindowBackend backend) { slot() = std::make_unique<WindowBackend>(std::move(backend)); }

const WindowBackend* window_backend() { return slot().get(); }

} // namespace vantrel::shell
