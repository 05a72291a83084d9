#pragma once
// A tool's ffmpeg run that reports with "-progress pipe:1": its standard
// output read as progress while it runs (and not kept), its error output
// kept for the failure text, stopped through the cancel flag.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sidecar/process.h"
#include "sidecar/progress.h"
#include "utils/cancel.h"

namespace vantrel::ffmpeg {

struct ToolRun {
    std::filesystem::path ffmpeg;
    std::vector<std::string> args{}; // they ask for "-progress pipe:1"
    CancelFlag cancel{};             // none: the run goes to its end
    // Right after ffmpeg has started; never when it could not start.
    std::function<void()> on_started{};
    // Each "out_time_ms=" value as it comes (ffmpeg writes microseconds there),
    // negative ones too.
    std::function<void(int64_t out_time_us)> on_out_time{};
    // Each block's closing "progress=" line, with what the run reported so far.
    std::function<void(const ProgressReader& so_far)> on_block{};
    // The "progress=end" line: ffmpeg has written everything (after on_block).
    std::function<void()> on_end{};
};

// Runs ffmpeg to its end, or until cancelled; throws AppError (io) when it
// cannot start, as run_process does.
ProcessResult run_tool(const ToolRun& run);

} // namespace vantrel::ffmpeg
