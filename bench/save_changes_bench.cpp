// What a save costs when little changed: a stored project (by default 20,000
// materials with three tags each, 20 shot groups, 50,000 plans of four shots
// with their diversity figures) saved again with one plan's title changed,
// and the same project's first save (its materials, groups, links and plans
// cleared first with clear_project_workspace, untimed), each sent as
// save_project to a real `vantrel --serve` over its WebSocket and timed to the
// last byte of the reply. Their floor is bootstrap_project of the same
// project: a save still reads the whole message and answers with the whole
// project as stored, so reading the project and writing that reply is what
// it cannot go below. Beside it, a bare Beast WebSocket server that takes the
// save's message and answers a reply of its size shows what carrying them
// costs, and the message's snapshot read into records is timed once. Ours and
// each floor run in alternating order.
//
//   build/bench/save_changes_bench [--size MATERIALSxPLANS] [--benchmark_repetitions=N] [--benchmark_filter=...]
//   VANTREL_EXE=<another build's vantrel> runs the same against that build.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "records/json_reader.h"
#include "records/record_engine.h"
#include "support/alternating.h"
#include "support/bare_ws_server.h"
#include "support/bench_setup.h"
#include "support/bench_timing.h"
#include "support/big_project.h"
#include "support/served_app.h"

namespace {

using namespace vantrel;
using test::call_message;

struct Size {
    int assets = 20000, plans = 50000;
};

// Takes "--size AxP" out of argv.
Size take_size(int& argc, char** argv) {
    Size s;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--size") && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &s.assets, &s.plans) != 2 || s.assets < 1 || s.plans < 1)
                bench::fail(std::string("not MATERIALSxPLANS: ") + argv[i]);
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    argv[argc] = nullptr;
    return s;
}

// The answer's snapshot; an error answered ends the bench.
records::ProjectSnapshot answered(const std::string& reply, const char* what) {
    nlohmann::json v = records::parse_json_value(reply);
    if (!v.contains("ok")) bench::fail(std::string(what) + " failed: " + reply.substr(0, 300));
    return records::read_project_snapshot_value(v["ok"]);
}

// The served app holding the big project, and the messages the page sends.
struct Project {
    test::ServedHome app;
    std::string full_save, load, clear;
    // Two saves of the stored project, each with the same plan's title changed
    // to one of two texts: sent in turn, every one changes one row.
    std::string one_title[2];
    int turn = 0;
    size_t load_reply = 0;
    // The transport alone: the save's message in and a reply of its size out.
    std::unique_ptr<bench::BareWsServer> bare;
    std::string bare_reply;

    explicit Project(Size size) {
        app.start();
        records::ProjectSnapshot base = answered(app.page->round_trip(call_message(1, "bootstrap_project")), "boot");
        records::ProjectSnapshot big = bench::big_snapshot(base, size.assets, size.plans);
        auto save_of = [](const records::ProjectSnapshot& s) {
            return call_message(2, "save_project", "{\"snapshot\":" + records::write_project_snapshot_compact(s) + "}");
        };
        // Three titles of one length, so every load answers the same number of bytes.
        records::CombinationPlanItem& plan = big.combination_plans[big.combination_plans.size() / 2];
        const std::string title = plan.title;
        plan.title = title + " 初";
        full_save = save_of(big);
        for (int i = 0; i < 2; ++i) {
            plan.title = title + (i ? " 改" : " 新");
            one_title[i] = save_of(big);
        }
        load = call_message(3, "bootstrap_project");
        clear = call_message(4, "clear_project_workspace",
                             "{\"projectId\":" + nlohmann::json(base.project.id).dump() + "}");
        std::printf("%d materials, %d plans; save message %.1f MiB\n", size.assets, size.plans,
                    double(full_save.size()) / (1 << 20));
        // Cleared first, as before every first save timed: the default project's own groups go too.
        answered(app.page->round_trip(clear), "clear_project_workspace");
        const records::ProjectSnapshot stored = answered(app.page->round_trip(full_save), "the first save");
        if (stored.combination_plans.size() != big.combination_plans.size() ||
            stored.assets.size() != big.assets.size())
            bench::fail("the saved project came back with other rows");
        load_reply = app.page->round_trip(load).size();
        bare_reply = app.page->round_trip(one_title[1]);
        bare = std::make_unique<bench::BareWsServer>(
            [this](const std::string&) -> const std::string& { return bare_reply; });
        // What the save does before it writes: the message's snapshot read into records (as the command reads it).
        std::vector<double> reads;
        const std::string snapshot_text = records::write_project_snapshot_compact(big);
        for (int i = 0; i < 3; ++i)
            reads.push_back(
                bench::timed_ms([&] { records::read_whole_text<records::ProjectSnapshot>(snapshot_text); }));
        std::printf("load reply %.1f MiB; the message's snapshot read into records in %.1f ms (median of 3); load %s\n",
                    double(load_reply) / (1 << 20), bench::median(reads), bench::load_average().c_str());
    }

    // The reply of a save, checked to be the whole project.
    void save(benchmark::State& state, const std::string& message) {
        const std::string reply = app.page->round_trip(message);
        if (reply.size() < load_reply || reply.find("\"ok\"") == std::string::npos) {
            state.SkipWithError(("save_project failed: " + reply.substr(0, 300)).c_str());
            return;
        }
        state.counters["reply_MiB"] = double(reply.size()) / (1 << 20);
    }
};

std::unique_ptr<Project> project;

void one_title_changed(benchmark::State& state) {
    for (auto _ : state) project->save(state, project->one_title[project->turn++ % 2]);
}

void first_save(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        if (project->app.page->round_trip(project->clear).find("\"ok\"") == std::string::npos)
            bench::fail("clear_project_workspace failed");
        state.ResumeTiming();
        project->save(state, project->full_save);
    }
}

void bare_transport(benchmark::State& state) {
    for (auto _ : state)
        if (project->bare->round_trip(project->one_title[0]).size() != project->bare_reply.size())
            state.SkipWithError("the bare server answered another size");
}

void bootstrap(benchmark::State& state) {
    for (auto _ : state)
        if (project->app.page->round_trip(project->load).size() != project->load_reply)
            state.SkipWithError("bootstrap_project answered another size");
}

} // namespace

int main(int argc, char** argv) {
    const Size size = take_size(argc, argv);
    project = std::make_unique<Project>(size);
    const int status = bench::alternating_main(
        argc, argv,
        {{"save_project, one plan's title changed", "save_one_title_changed", "bootstrap_project_floor_a",
          one_title_changed, bootstrap},
         {"save_project, one title, beside the bare WebSocket", "save_one_title_changed_c", "bare_websocket_floor_c",
          one_title_changed, bare_transport},
         {"save_project, the project's first save", "save_first", "bootstrap_project_floor_b", first_save, bootstrap}},
        5);
    project.reset();
    return status;
}
