#include "sidecar/tool_run.h"

#include <sys/types.h>

namespace vantrel::ffmpeg {

ProcessResult run_tool(const ToolRun& run) {
    ProcessOptions o;
    o.program = run.ffmpeg;
    o.args = run.args;
    o.cancel = run.cancel;
    o.keep_stdout = false;
    ProgressReader reader;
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

} // namespace vantrel::ffmpeg
