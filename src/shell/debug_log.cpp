/*
 * Writes tagged lines to stderr, gated by one environment switch that is read once per process.
 */
#include "shell/debug_log.h"

#include <cstdio>
#include <cstdlib>

namespace vantrel::shell {

bool debug_enabled() {
    // Unset, empty and exactly "0" mean off; "00" or "false" still mean on.
    static const bool on = [] {
        const char* v = std::getenv("VANTREL_DEBUG");
        return v && *v && std::string_view(v) != "0";
    }();
    return on;
}

void debug_log(std::string_view line) {
    if (!debug_enabled()) return;
    std::fprintf(stderr, "[vantrel:shell] %.*s\n", static_cast<int>(line.size()), line.data());
}

} // namespace vantrel::shell
