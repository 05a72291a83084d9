// Reading and writing a large project snapshot (1,000 materials, 1,000 plans)
// with the record engine, next to nlohmann::json parse/dump of the same text.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "records/project_snapshot.h"
#include "support/big_snapshot.h"

namespace {

using namespace vantrel::records;

// Every value set here comes from a loop index or a fixed string, so each run reads and writes the
// same text and timings can be compared. Groups come first, then assets with their links, then
// plans, because plans look up both by position.
ProjectSnapshot big_snapshot() {
    ProjectSnapshot s;
    s.project = new_project("3b0f5c1e-7a2d-4e8f-9c61-0d2b4a6e8f13", "2024-05-01T10:00:00Z");
    s.combination_rule_config = default_combination_rule_config();
    s.global_settings = default_global_settings(s.project.id);
    for (int g = 0; g < 8; ++g)
        s.shot_groups.push_back(new_shot_group("group-" + std::to_string(g), s.project.id, "镜头 " + std::to_string(g),
                                               g, "2024-05-01T10:00:00Z"));
    for (int i = 0; i < 1000; ++i) {
        // A quote in every path and two frame rates: the writers' escaping and numbers.
        Asset a = vantrel::test::big_asset(i, "2024-05-01T10:00:00Z");
        a.file_path = "/home/user/Videos/batch \"one\"/clip_" + std::to_string(i) + ".mp4";
        // A full-length hash made of one repeated hex digit; hashes recur every 16 assets, so they
        // are not unique.
        a.file_hash = std::string(64, "0123456789abcdef"[i % 16]);
        a.fps = i % 2 ? 29.97 : 30.0;
        s.assets.push_back(std::move(a));
        // The id is read back from the vector because `a` was moved from on the line before. Asset
        // i joins group i % 8.
        s.shot_asset_links.push_back(new_shot_asset_link("group-" + std::to_string(i % 8), s.assets.back().id));
    }
    for (int p = 0; p < 1000; ++p) {
        CombinationPlanItem plan;
        plan.id = "plan-" + std::to_string(p);
        plan.project_id = s.project.id;
        plan.sequence_number = p + 1;
        for (int g = 0; g < 8; ++g) {
            // Plan 0 takes assets 0 to 7, and plan 125 starts at 1000 % 1000 = 0 again. As 1000 is
            // a multiple of 8, asset index % 8 stays equal to g, so each shot uses an asset linked
            // to its own group; another asset count could break that.
            const Asset& a = s.assets[(p * 8 + g) % s.assets.size()];
            CombinationPlanShot shot{s.shot_groups[g].id, s.shot_groups[g].name, a.id, a.name, 0, {}, {}, {}};
            // One shot in eight carries a voiceover and segments, so both the empty and the filled
            // form of these fields are exercised. The segments add up to the voiceover: 2000 + 500
            // = 2500 ms.
            if (g == 3) {
                shot.voiceover_path = "/voice/旁白.mp3";
                shot.voiceover_duration_ms = 2500;
                shot.video_segments = {{a.id, a.name, 0, 2000}, {a.id, a.name, 0, 500}};
            }
            plan.shots.push_back(std::move(shot));
        }
        plan.title = "夏日标题 " + std::to_string(p);
        plan.music_name = "";
        plan.signature = std::string(64, 'e');
        plan.rule_check_status = "passed";
        plan.diversity_score = p % 100;
        // Derived from the same p % 100 as the score above, so the two fields agree.
        plan.diversity_level = std::string(diversity_level_for_score(p % 100));
        // The pressure is a multiple of 1/8, from 0 to 0.875, which a double holds exactly.
        plan.diversity_meta = nlohmann::json{
            {"factors", {"素材分散"}}, {"material_pressure", 0.125 * (p % 8)}, {"batch_balance_score", 88}};
        plan.created_at = plan.updated_at = "2024-05-01T10:00:00.000Z";
        s.combination_plans.push_back(std::move(plan));
    }
    return s;
}

// Built on the first call, then shared read-only by the benchmarks.
const ProjectSnapshot& snapshot() {
    static const ProjectSnapshot s = big_snapshot();
    return s;
}

// The single input text for both the record reader and nlohmann, so their byte rates compare
// directly.
const std::string& compact() {
    static const std::string t = write_project_snapshot_compact(snapshot());
    return t;
}

// Google Benchmark wants the total over the whole run, hence the multiplication; call it after the
// loop, when the iteration count is final.
void per_byte(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_RecordsReadText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(read_project_snapshot_json(compact()));
    per_byte(state, compact().size());
}

void BM_NlohmannParse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(compact()));
    per_byte(state, compact().size());
}

// Parsing happens before the loop, so only the step from JSON value to records is timed. The rate
// still uses the compact text's size, to line up with the text reader.
void BM_RecordsReadValue(benchmark::State& state) {
    const nlohmann::json v = nlohmann::json::parse(compact());
    for (auto _ : state) benchmark::DoNotOptimize(read_project_snapshot_value(v));
    per_byte(state, compact().size());
}

void BM_RecordsWriteCompact(benchmark::State& state) {
    for (auto _ : state) {
        // A new string each time, so growing the buffer is part of the cost.
        std::string out;
        write_project_snapshot_compact(out, snapshot());
        benchmark::DoNotOptimize(out);
    }
    per_byte(state, compact().size());
}

void BM_RecordsWritePretty(benchmark::State& state) {
    // Indented text differs in length from compact(), so its size is taken once, before timing.
    size_t bytes = write_project_snapshot_pretty(snapshot()).size();
    for (auto _ : state) {
        std::string out;
        write_project_snapshot_pretty(out, snapshot(), 0);
        benchmark::DoNotOptimize(out);
    }
    per_byte(state, bytes);
}

void BM_NlohmannDump(benchmark::State& state) {
    const nlohmann::json v = nlohmann::json::parse(compact());
    // nlohmann may order keys or format numbers differently from the record writer, so its rate
    // uses its own output size.
    size_t bytes = v.dump().size();
    for (auto _ : state) benchmark::DoNotOptimize(v.dump());
    per_byte(state, bytes);
}

BENCHMARK(BM_RecordsReadText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsReadValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsWriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsWritePretty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
