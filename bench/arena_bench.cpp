// What calls with large arguments leave in a real `vantrel --serve`: 40
// render_preview calls over its WebSocket, each carrying a large project
// (2,000 materials, 5,000 plans) and a plan that its check refuses at once,
// so what stays is what reading the argument left in the allocator. The
// calls run on the command pool's threads. Printed: the app's resident size
// after start, after the first call and every tenth, next to the bare figure
// of the same run: what reading that argument once costs a bare process
// (this one: the JSON parsed and read into the records).
//
// Then the same app saves and loads a project of 20,000 materials and 50,000
// plans (save_project, then bootstrap_project): its resident size before, at
// the peak (sampled while the calls run) and 5 s after, next to the sizes of
// the message and the reply it carried.
//
//   build/bench/arena_bench [calls=40]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "records/json_reader.h"
#include "records/record_engine.h"
#include "support/bench_setup.h"
#include "support/bench_timing.h"
#include "support/big_project.h"
#include "support/served_app.h"

namespace {

using namespace vantrel;
using test::call_message;

// VmRSS of a process in MiB.
double rss_mib(pid_t pid) { return bench::process_mib(pid, "VmRSS:"); }

records::ProjectSnapshot answered_snapshot(const std::string& reply) {
    nlohmann::json v = records::parse_json_value(reply);
    if (!v.contains("ok")) bench::fail("bootstrap_project failed: " + reply.substr(0, 300));
    return records::read_project_snapshot_value(v["ok"]);
}

// The largest resident size of `pid` seen while it runs.
class PeakSampler {
public:
    explicit PeakSampler(pid_t pid)
        : thread_([this, pid] {
              while (!done_) {
                  peak_ = std::max(peak_.load(), rss_mib(pid));
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    double stop() {
        done_ = true;
        thread_.join();
        return peak_;
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<double> peak_{0};
    std::thread thread_;
};

void save_and_load(test::ServedHome& app, const records::ProjectSnapshot& base) {
    const pid_t pid = app.app->pid();
    const records::ProjectSnapshot big = bench::big_snapshot(base, 20000, 50000);
    const std::string save =
        call_message(3, "save_project", "{\"snapshot\":" + records::write_project_snapshot_compact(big) + "}");
    const std::string load = call_message(4, "bootstrap_project");
    std::printf("\nsave_project and bootstrap_project of 20000 materials and 50000 plans\n");
    std::printf("%-24s %10s %10s %10s %12s %12s\n", "", "before", "peak", "5 s after", "message MiB", "reply MiB");
    for (const auto& [what, message] : {std::pair{"save_project", &save}, std::pair{"bootstrap_project", &load}}) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double before = rss_mib(pid);
        PeakSampler sampler(pid);
        const std::string reply = app.page->round_trip(*message);
        const double peak = sampler.stop();
        if (reply.find("\"ok\"") == std::string::npos)
            bench::fail(std::string(what) + " failed: " + reply.substr(0, 300));
        const double reply_mib = double(reply.size()) / (1 << 20);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::printf("%-24s %10.1f %10.1f %10.1f %12.1f %12.1f\n", what, before, peak, rss_mib(pid),
                    double(message->size()) / (1 << 20), reply_mib);
    }
}

} // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 40;
    if (calls < 1) bench::fail("calls must be at least 1");

    test::ServedHome app;
    app.start();
    const pid_t pid = app.app->pid();
    const records::ProjectSnapshot base = answered_snapshot(app.page->round_trip(call_message(1, "bootstrap_project")));
    records::ProjectSnapshot big = bench::big_snapshot(base);
    // A plan without shots: refused before anything is rendered.
    records::CombinationPlanItem empty_plan = big.combination_plans.front();
    empty_plan.shots.clear();
    const std::string plan = records::compact_text(empty_plan);
    const std::string snapshot = records::write_project_snapshot_compact(big);
    const std::string message =
        call_message(2, "render_preview", "{\"request\":{\"snapshot\":" + snapshot + ",\"plan\":" + plan + "}}");

    // The bare figure: one reading of the same argument in this process.
    const double bare_before = rss_mib(::getpid());
    {
        nlohmann::json v = records::parse_json_value(message);
        records::ProjectSnapshot read = records::read_project_snapshot_value(v["args"]["request"]["snapshot"]);
        if (read.assets.size() != big.assets.size()) bench::fail("the snapshot read back with other rows");
        std::printf("argument %.1f MiB; bare reading of it once: +%.1f MiB resident\n",
                    double(message.size()) / (1 << 20), rss_mib(::getpid()) - bare_before);
    }

    const double start = rss_mib(pid);
    std::printf("%-6s %12s %12s\n", "calls", "app MiB", "growth MiB");
    std::printf("%-6d %12.1f %12s\n", 0, start, "-");
    for (int i = 1; i <= calls; ++i) {
        const std::string reply = app.page->round_trip(message);
        if (reply.find("\"err\"") == std::string::npos)
            bench::fail("render_preview was not refused: " + reply.substr(0, 300));
        if (i == 1 || i % 10 == 0 || i == calls)
            std::printf("%-6d %12.1f %12.1f\n", i, rss_mib(pid), rss_mib(pid) - start);
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::printf("%-6s %12.1f %12.1f\n", "+5 s", rss_mib(pid), rss_mib(pid) - start);
    save_and_load(app, base);
    return 0;
}
