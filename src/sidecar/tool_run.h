#pragma once
// A tool's ffmpeg run, the one way every tool runs ffmpeg for its work: its
// standard output read as "-progress pipe:1" lines while it runs (and not
// kept), its error output kept for the failure text, stopped through the
// cancel flag; and the one recipe from what a run has done to its percent.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sidecar/process.h"
#include "sidecar/progress.h"
#include "utils/cancel.h"

namespace vantrel::sidecar {

struct ToolRun {
    std::filesystem::path ffmpeg;
    std::vector<std::string> args{}; // they ask for "-progress pipe:1"
    CancelFlag cancel{};             // none: the run goes to its end
    // At most this many bytes of the error output are kept (see ProcessOptions).
    std::optional<size_t> stderr_limit{};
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

// How a tool turns what its run has done into the percent it reports: the
// done share of the whole, times `scale`, held within low..high. Each tool
// gives its own numbers.
struct PercentFormula {
    double scale = 100;
    double low = 1;
    double high = 99;
    // When set, a smaller whole counts as this much.
    std::optional<double> least_whole{};
};
// The percent; a share that is no finite number (a whole of 0 without
// least_whole) is handed back as it is, for the tool to judge.
double run_percent(double done, double whole, const PercentFormula& formula);

} // namespace vantrel::sidecar
