// What the page waits on in browser mode when it saves and loads a large
// project (materials with three tags each, 20 shot groups, plans of four
// shots with their diversity figures; by default 2,000/5,000, 4,000/10,000, 8,000/20,000 and
// 20,000/50,000 materials/plans): save_project, bootstrap_project and the
// page's own open and reload, bootstrap_fresh_project_session, sent to
// a real `vantrel --serve` over its WebSocket and timed to the last byte of
// the reply, next to bare sqlite3 statements that write and read the same
// rows in the same run. The save answers with the project as stored, so it
// stands next to a bare write and read. The loads' floor is the bare read
// (the page's load also next to bootstrap_project, which answers the same bytes);
// beside it, a bare Beast WebSocket server answering the same bytes shows
// what the transport alone costs. The served app's peak resident memory is
// shown after each size.
//
//   build/bench/save_load_bench [rounds=5] [MATERIALSxPLANS ...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "database/migrations.h"
#include "records/json_reader.h"
#include "support/bare_ws_server.h"
#include "support/bench_setup.h"
#include "support/bench_timing.h"
#include "support/big_project.h"
#include "support/served_app.h"

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

using bench::median;
using bench::ms_since;
using test::call_message;

// The snapshot an answer carries, or the error answered.
std::optional<records::ProjectSnapshot> answered(const std::string& reply, std::string& error) {
    nlohmann::json v = records::parse_json_value(reply);
    if (!v.contains("ok")) {
        error = v.contains("err") ? v["err"].dump() : reply.substr(0, 300);
        return std::nullopt;
    }
    return records::read_project_snapshot_value(v["ok"]);
}

records::ProjectSnapshot answered_snapshot(const std::string& reply, const char* what) {
    std::string error;
    auto s = answered(reply, error);
    if (!s) bench::fail(std::string(what) + " failed: " + error);
    return *s;
}

struct Size {
    int assets, plans;
};

void run_size(test::ServedHome& app, const records::ProjectSnapshot& base, Size size, int rounds) {
    records::ProjectSnapshot big = bench::big_snapshot(base, size.assets, size.plans);
    const std::string save =
        call_message(2, "save_project", "{\"snapshot\":" + records::write_project_snapshot_compact(big) + "}");
    const std::string load = call_message(3, "bootstrap_project");
    // The session was begun at the start, as the page's first open begins it: this is a reload's.
    const std::string session = call_message(3, "bootstrap_fresh_project_session");
    std::printf("%d materials, %d plans; save message %.1f MiB\n", size.assets, size.plans,
                double(save.size()) / (1 << 20));
    // The first save inserts; the timed ones write over the stored project, as the page's do.
    std::string error;
    std::optional<records::ProjectSnapshot> stored = answered(app.page->round_trip(save), error);
    if (!stored) {
        std::printf("  save_project FAILS: %s\n\n", error.c_str());
        return;
    }
    if (stored->assets.size() != big.assets.size() || stored->combination_plans.size() != big.combination_plans.size())
        bench::fail("the saved project came back with other rows");
    const std::string loaded = app.page->round_trip(load);
    if (answered_snapshot(loaded, "bootstrap_project").combination_plans.size() != big.combination_plans.size())
        bench::fail("bootstrap_project loaded another project");
    if (app.page->round_trip(session) != loaded)
        bench::fail("bootstrap_fresh_project_session answered other bytes than bootstrap_project");

    const std::filesystem::path bare_db = app.home / ("bare-" + std::to_string(size.plans) + "/data/app.db");
    run_migrations(bare_db, bare_db.parent_path().parent_path() / "backups");
    bench::BareProject bare(bare_db, *stored);
    bare.write();
    const size_t bare_bytes = bare.read();

    bench::BareWsServer echo([&loaded](const std::string&) -> const std::string& { return loaded; });
    if (echo.round_trip(load) != loaded) bench::fail("the bare echo answered other bytes");

    std::printf("  load reply %.1f MiB, bare read %.1f MiB\n", double(loaded.size()) / (1 << 20),
                double(bare_bytes) / (1 << 20));
    std::printf("  %-6s %10s %10s %7s %10s %10s %7s %10s %10s %7s\n", "round", "save ms", "bare ms", "ratio", "load ms",
                "bare ms", "ratio", "echo ms", "page ms", "ratio");

    std::vector<double> saves, bare_saves, save_ratios, loads, bare_loads, load_ratios, echoes, sessions,
        session_ratios, session_load_ratios;
    size_t save_reply = 0, load_reply = 0, session_reply = 0;
    for (int r = 0; r < rounds; ++r) {
        auto ours_save = [&] {
            auto t = Clock::now();
            save_reply = app.page->round_trip(save).size();
            saves.push_back(ms_since(t));
        };
        auto bare_save = [&] {
            auto t = Clock::now();
            bare.write();
            if (bare.read() != bare_bytes) bench::fail("the bare rows changed");
            bare_saves.push_back(ms_since(t));
        };
        auto ours_load = [&] {
            auto t = Clock::now();
            load_reply = app.page->round_trip(load).size();
            loads.push_back(ms_since(t));
        };
        auto bare_load = [&] {
            auto t = Clock::now();
            if (bare.read() != bare_bytes) bench::fail("the bare rows changed");
            bare_loads.push_back(ms_since(t));
        };
        auto ours_session = [&] {
            auto t = Clock::now();
            session_reply = app.page->round_trip(session).size();
            sessions.push_back(ms_since(t));
        };
        auto bare_echo = [&] {
            auto t = Clock::now();
            if (echo.round_trip(load).size() != loaded.size()) bench::fail("the bare echo changed size");
            echoes.push_back(ms_since(t));
        };
        // Alternate who goes first, so neither always meets a warm or a cold cache.
        if (r % 2 == 0) ours_save(), bare_save(), ours_load(), ours_session(), bare_load(), bare_echo();
        else bare_save(), ours_save(), bare_echo(), bare_load(), ours_session(), ours_load();
        if (load_reply != loaded.size() || session_reply != loaded.size() || save_reply < loaded.size())
            bench::fail("a reply changed size");
        save_ratios.push_back(saves.back() / bare_saves.back());
        load_ratios.push_back(loads.back() / bare_loads.back());
        session_ratios.push_back(sessions.back() / bare_loads.back());
        session_load_ratios.push_back(sessions.back() / loads.back());
        std::printf("  %-6d %10.1f %10.1f %7.2f %10.1f %10.1f %7.2f %10.1f %10.1f %7.2f\n", r + 1, saves.back(),
                    bare_saves.back(), save_ratios.back(), loads.back(), bare_loads.back(), load_ratios.back(),
                    echoes.back(), sessions.back(), session_ratios.back());
    }
    std::printf("  median save_project: ours %.1f ms, bare sqlite3 write + read %.1f ms, ratio %.2f (target <= 2)\n",
                median(saves), median(bare_saves), median(save_ratios));
    std::printf("  median bootstrap_project: ours %.1f ms, bare sqlite3 read %.1f ms, ratio %.2f (target <= 2)\n",
                median(loads), median(bare_loads), median(load_ratios));
    std::printf("  median bootstrap_fresh_project_session (the page's reload): ours %.1f ms, %.2f× bootstrap_project, "
                "%.2f× the bare sqlite3 read\n",
                median(sessions), median(session_load_ratios), median(session_ratios));
    std::printf("  median bare echo of the reply's bytes over a WebSocket %.1f ms; ours beyond it %.1f ms\n",
                median(echoes), median(loads) - median(echoes));
    std::printf("  served app's peak resident memory so far: %.0f MiB\n\n",
                bench::process_mib(app.app->pid(), "VmHWM:"));
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) bench::fail("rounds must be at least 1");
    std::vector<Size> sizes;
    for (int i = 2; i < argc; ++i) {
        Size s{};
        if (std::sscanf(argv[i], "%dx%d", &s.assets, &s.plans) != 2 || s.assets < 1 || s.plans < 0)
            bench::fail(std::string("not MATERIALSxPLANS: ") + argv[i]);
        sizes.push_back(s);
    }
    if (sizes.empty()) sizes = {{2000, 5000}, {4000, 10000}, {8000, 20000}, {20000, 50000}};

    test::ServedHome app;
    app.start();
    std::printf("load average %s\n\n", bench::load_average().c_str());
    // The page's first open begins the session (emptying the project); every later call is a reload's.
    records::ProjectSnapshot base = answered_snapshot(
        app.page->round_trip(call_message(1, "bootstrap_fresh_project_session")), "bootstrap_fresh_project_session");
    for (Size s : sizes) run_size(app, base, s, rounds);
    std::printf("load average %s\n", bench::load_average().c_str());
    return 0;
}
