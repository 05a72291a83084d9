#pragma once
// The X tools the window tests drive their own virtual screen with.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sidecar/process.h"

namespace vantrel::test {

inline bool on_path(const std::string& program) {
    return sidecar::run_capture("/bin/sh", {"-c", "command -v " + program}).exit_code == 0;
}

// `tool` (xdotool, xprop, ...) on the given display; its standard output, or
// nullopt when it fails.
inline std::optional<std::string> x_tool(const std::string& display, const std::string& tool,
                                         const std::vector<std::string>& args) {
    sidecar::ProcessOptions o;
    o.program = "/usr/bin/env";
    o.args = {tool};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {{"DISPLAY", display}};
    o.timeout = std::chrono::seconds(60);
    sidecar::ProcessResult r = sidecar::run_process(o);
    if (!r.success()) return std::nullopt;
    return r.stdout_text;
}

} // namespace vantrel::test
