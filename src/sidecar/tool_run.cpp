/*
 * Runs ffmpeg through run_process and passes its progress lines to the caller's hooks, and
 * separately computes a clamped percent. Each line reaches the reader before any hook, so on_block
 * sees the values of the block being closed.
 */
#include "sidecar/tool_run.h"

#include <algorithm>
#include <cmath>
#include <sys/types.h>

namespace vantrel::sidecar {

ProcessResult run_tool(const ToolRun& run) {
    ProcessOptions o;
    o.program = run.ffmpeg;
    o.args = run.args;
    o.cancel = run.cancel;
    o.keep_stdout = false;
    o.stderr_limit = run.stderr_limit;
    ProgressReader reader;
    // Capturing locals by reference works because run_process calls back only before it returns,
    // on this same thread.
    o.on_stdout_line = [&](std::string_view line) {
        reader.feed_line(line);
        if (auto us = out_time_ms_line_value(line)) {
            if (run.on_out_time) run.on_out_time(*us);
            return;
        }
        if (run.on_block && line.starts_with("progress=")) run.on_block(reader);
        if (run.on_end && is_progress_end_line(line)) run.on_end();
    };
    if (run.on_started) o.on_started = [&](pid_t) { run.on_started(); };
    return run_process(o);
}

double run_percent(double done, double whole, const PercentFormula& formula) {
    if (formula.least_whole) whole = std::max(whole, *formula.least_whole);
    const double share = done / whole * formula.scale;
    // Checked before clamping, because clamp would turn an infinite share into `high`. With the
    // defaults, 30 of 120 gives 25, and 0 of 120 is lifted to 1.
    return std::isfinite(share) ? std::clamp(share, formula.low, formula.high) : share;
}

} // namespace vantrel::sidecar
