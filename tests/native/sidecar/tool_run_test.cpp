#include <gtest/gtest.h>

#include <cmath>

#include "sidecar/side_program_support.h"
#include "sidecar/tool_run.h"
#include "support/cancel_bound.h"

using namespace vantrel;
using vantrel::sidecar::ToolRun;
namespace fs = std::filesystem;

namespace {

// What the hooks were told, in order.
struct Trace {
    std::vector<std::string> steps;
    // The hooks capture this object by address, so it has to stay in place until the run is over.
    void hook_all(ToolRun& run) {
        run.on_started = [this] { steps.push_back("started"); };
        run.on_out_time = [this](int64_t us) { steps.push_back("time " + std::to_string(us)); };
        run.on_block = [this](const sidecar::ProgressReader& so_far) {
            // -1 stands for a block with no time to report.
            steps.push_back("block " + std::to_string(so_far.out_time_ms().value_or(-1)));
        };
        run.on_end = [this] { steps.push_back("end"); };
    }
};

} // namespace

TEST(ToolRun, ProgressLinesReachTheirHooksInOrder) {
    test::TempDir d;
    test::FakeProgram fake(d / "bin", "ffmpeg");
    // Both line endings, a block without a time, and lines a hook never sees.
    fake.answer("default",
                "frame=1\nout_time_us=1500\nout_time_ms=1500\r\nprogress=continue\r\n"
                "out_time_us=N/A\nout_time_ms=N/A\nprogress=continue\n"
                "out_time_us=-23\nout_time_ms=-23\nspeed=1x\nprogress=end\n",
                "written\n");
    ToolRun run{.ffmpeg = fake.path(), .args = {"-progress", "pipe:1", "out.mp4"}};
    Trace trace;
    trace.hook_all(run);
    sidecar::ProcessResult r = sidecar::run_tool(run);
    EXPECT_TRUE(r.success());
    // 1500 us is 1.5 ms, so the block reports 2. N/A gives no time step. -23 reaches the time hook
    // as it is, yet its block has no value. Each time is printed twice but told once.
    EXPECT_EQ(trace.steps,
              (std::vector<std::string>{"started", "time 1500", "block 2", "block -1", "time -23", "block -1", "end"}));
    // The progress is read, not kept; the error output is kept for the failure text.
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(r.stderr_text, "written\n");
    // One entry also shows that the program was started just once.
    EXPECT_EQ(fake.runs(), (std::vector<std::vector<std::string>>{{"-progress", "pipe:1", "out.mp4"}}));
}

TEST(ToolRun, HooksLeftOutAndAFailedRun) {
    test::TempDir d;
    test::FakeProgram fake(d / "bin", "ffmpeg");
    fake.answer("default", "out_time_ms=1000\nprogress=end\n", "broken\n", 3);
    // No hook is set, so progress lines must pass without one. Exit code 3 comes back in the
    // result, not as an exception.
    sidecar::ProcessResult r = sidecar::run_tool({.ffmpeg = fake.path()});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.stderr_text, "broken\n");
}

TEST(ToolRun, ARunThatCannotStartTellsNoHook) {
    test::TempDir d;
    ToolRun run{.ffmpeg = d / "missing-ffmpeg"};
    Trace trace;
    trace.hook_all(run);
    EXPECT_THROW(sidecar::run_tool(run), AppError);
    EXPECT_TRUE(trace.steps.empty());
}

TEST(ToolRun, TheCancelFlagStopsTheRun) {
    test::TempDir d;
    test::FakeProgram fake(d / "bin", "ffmpeg");
    // The 30 s sleep far outlasts the cancel bound, so a quick return can't be the program ending
    // by itself.
    fake.answer("default", "", "", 0, "30");
    ToolRun run{.ffmpeg = fake.path(), .cancel = make_cancel_flag()};
    std::chrono::steady_clock::time_point raised;
    run.on_started = [&] {
        raised = std::chrono::steady_clock::now();
        // Raised from the start hook, so the cancel meets a run already under way.
        run.cancel->store(true);
    };
    sidecar::ProcessResult r = sidecar::run_tool(run);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.success());
    EXPECT_LT(std::chrono::steady_clock::now() - raised, test::kCancelAnswered);
}

TEST(ToolRun, ThePercentOfEachToolsFormula) {
    // With file, 5 of 0 becomes 5 / 1 * 98 = 490, held to 99, and 0.25 of 0.5 becomes 0.25 / 1 *
    // 98 = 24.5.
    const sidecar::PercentFormula plain{}, file{.scale = 98, .low = 1, .high = 99, .least_whole = 1},
        whole_run{.scale = 100, .low = 0, .high = 100};
    struct Case {
        double done, whole;
        const sidecar::PercentFormula& formula;
        double percent;
    } cases[] = {
        {500, 1000, plain, 50},     {0, 1000, plain, 1},     {2000, 1000, plain, 99},      {500, 1000, file, 49},
        {5, 0, file, 99},           {0.25, 0.5, file, 24.5}, // a whole under 1 counts as 1
        {250, 1000, whole_run, 25}, {0, 1000, whole_run, 0}, {1000, 1000, whole_run, 100}, {-5, 1000, whole_run, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(sidecar::run_percent(c.done, c.whole, c.formula), c.percent) << c.done << "/" << c.whole;
    // Without a least whole, an empty one gives no number, left for the tool to judge.
    EXPECT_TRUE(std::isinf(sidecar::run_percent(5, 0, plain)));
    // Neither result is held to the 1 to 99 range, so callers can't rely on it when the whole is
    // 0.
    EXPECT_TRUE(std::isnan(sidecar::run_percent(0, 0, plain)));
}
