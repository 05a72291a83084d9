// The render engine alone (no queue, no store: queue_bench times the queue).
// Eight plans of 1080x1920 clips rendered through render_combination, next
// to bare ffmpeg runs of the same argument lists plus the same ffprobe check
// (what the render adds: locating, building the command, the runner, moving
// the file into place, reading the probe). Beside them a cached preview (one
// ffprobe run through render_preview) next to the bare ffprobe run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_paths.h"
#include "app/app_state.h"
#include "features/render/render_service.h"
#include "records/records.h"
#include "sidecar/locator.h"
#include "sidecar/probe.h"
#include "sidecar/process.h"
#include "support/alternating.h"
#include "support/bare_run.h"
#include "support/bench_setup.h"

namespace fs = std::filesystem;
using namespace vantrel;

namespace {

// Sets the number of plans built, the length of both render loops and the divisor in per_plan, so
// these stay in step.
constexpr int kPlans = 8;
constexpr int kClips = 4;

// Shared input for all four benchmarks. Members initialise in declaration order: the directory and
// the tool paths exist before the constructor body uses them, and the directory is destroyed last.
struct Corpus {
    bench::BenchDir dir{"render-bench"};
    fs::path ffmpeg = bench::require_on_path(sidecar::kFfmpeg);
    fs::path ffprobe = bench::require_on_path(sidecar::kFfprobe);
    AppState app;
    records::ProjectSnapshot snapshot;
    std::vector<records::CombinationPlanItem> plans;

    Corpus() {
        // The folders are created from the paths held in the app state, so the state has to be
        // made first.
        app = make_app_state(derive_app_paths(dir / "root", false), std::nullopt);
        create_app_folders(app.paths);
        fs::create_directories(dir / "out");

        snapshot.project.id = "p";
        snapshot.project.name = "bench";
        snapshot.global_settings = records::default_global_settings("p");
        snapshot.global_settings.aspect_ratio = "9:16";
        for (int k = 0; k < kClips; ++k) {
            fs::path clip = dir / ("clip" + std::to_string(k) + ".mp4");
            // One second of generated test picture at 30 fps with a sine tone; the clips differ
            // only in the tone: 300, 400, 500 and 600 Hz.
            bench::make_media(ffmpeg, {"-f", "lavfi", "-i", "testsrc2=s=1080x1920:r=30:d=1", "-f", "lavfi", "-i",
                                       "sine=f=" + std::to_string(300 + 100 * k) + ":d=1", "-c:v", "libx264", "-preset",
                                       "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip.string()});
            records::Asset a;
            a.id = "a" + std::to_string(k);
            a.name = a.id + ".mp4";
            // canonical() throws if the file does not exist, so this has to follow make_media.
            a.file_path = fs::canonical(clip).string();
            // Duration, size and audio flag are written by hand to match the ffmpeg arguments
            // above (d=1 gives 1000 ms); change both together.
            a.duration_ms = 1000;
            a.width = 1080;
            a.height = 1920;
            a.has_audio = true;
            snapshot.assets.push_back(a);
            records::ShotGroup g = records::new_shot_group("g" + std::to_string(k), "p", "G", k, "");
            // Groups 1 and 3 dissolve, 0 and 2 do not.
            g.transition_type = k % 2 ? "dissolve" : "none";
            snapshot.shot_groups.push_back(g);
        }
        for (int i = 0; i < kPlans; ++i) {
            records::CombinationPlanItem plan;
            plan.id = "plan" + std::to_string(i);
            // Plans 4 to 7 repeat the clips of plans 0 to 3, so the signature is taken from the id
            // to keep them distinct.
            plan.signature = plan.id;
            plan.sequence_number = i + 1;
            for (int j = 0; j < 2; ++j) {
                // Two neighbouring clips, wrapping round: plan 0 uses 0 and 1, plan 3 uses 3 and
                // 0. Neighbours differ in parity, so each plan joins one dissolve group with one
                // that has none.
                int k = (i + j) % kClips;
                records::CombinationPlanShot shot;
                shot.shot_group_id = "g" + std::to_string(k);
                shot.asset_id = "a" + std::to_string(k);
                plan.shots.push_back(shot);
            }
            plans.push_back(plan);
        }
    }
    // Both render benchmarks write to these same paths, so each removes its file before the other
    // runs.
    fs::path out(int i) const { return dir / "out" / ("plan" + std::to_string(i) + ".mp4"); }
};

// Built on the first call. The benchmarks fetch it before their timed loops, which keeps clip
// generation out of the figures.
Corpus& corpus() {
    static Corpus c;
    return c;
}

// kIsRate divides the plan count by the elapsed time and kInvert flips the result into seconds per
// plan: 3 iterations in 12 s are 24 plans, 2 per second, shown as 0.5.
void per_plan(benchmark::State& state) {
    state.counters["s_per_plan"] = benchmark::Counter(double(kPlans) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RenderCombination8Plans(benchmark::State& state) {
    Corpus& c = corpus();
    for (auto _ : state)
        for (int i = 0; i < kPlans; ++i) {
            // A new temporary path for each render, requested inside the loop and so counted as
            // part of our cost.
            fs::path temp = render::new_render_temp_path(c.app.paths.renders_dir, "render");
            render::render_combination(c.app.root_dir, c.snapshot, c.plans[size_t(i)], c.out(i), temp, nullptr,
                                       render::RenderMode::Final);
            fs::remove(c.out(i));
        }
    per_plan(state);
}

void BM_BareFfmpegAndFfprobe8Plans(benchmark::State& state) {
    Corpus& c = corpus();
    // Commands are built before timing, so the floor holds only the process runs and the file
    // removal. They write straight to the final path, with no temporary file to move.
    std::vector<std::vector<std::string>> commands;
    for (int i = 0; i < kPlans; ++i)
        commands.push_back(render::build_render_command(c.snapshot, c.plans[size_t(i)], c.out(i).string(), "libx264",
                                                        render::RenderMode::Final)
                               .args);
    for (auto _ : state)
        for (int i = 0; i < kPlans; ++i) {
            if (!bench::bare_run(c.ffmpeg, commands[size_t(i)]).ok) state.SkipWithError("ffmpeg failed");
            benchmark::DoNotOptimize(bench::bare_run(c.ffprobe, sidecar::probe_video_args(c.out(i).string())).out);
            fs::remove(c.out(i));
        }
    per_plan(state);
}

void BM_PreviewCacheHit(benchmark::State& state) {
    Corpus& c = corpus();
    render::PreviewRenderRequest request{c.snapshot, c.plans[0]};
    // This untimed call fills the cache, so the timed calls find the file there; a miss would time
    // a full render and is reported as an error.
    render::render_preview(c.app, request);
    for (auto _ : state)
        if (!render::render_preview(c.app, request).cached) state.SkipWithError("not a cache hit");
}

void BM_BareFfprobeOfTheCacheFile(benchmark::State& state) {
    Corpus& c = corpus();
    render::PreviewRenderRequest request{c.snapshot, c.plans[0]};
    // Asks for the same preview as BM_PreviewCacheHit, so ffprobe reads the same plan's file, and
    // this benchmark also works when run alone.
    std::string cache = render::render_preview(c.app, request).output_path;
    for (auto _ : state) benchmark::DoNotOptimize(bench::bare_run(c.ffprobe, sidecar::probe_video_args(cache)).out);
}

} // namespace

// Ours and the bare runs in alternating order, --benchmark_repetitions runs of each (5).
int main(int argc, char** argv) {
    // Each row pairs our benchmark with its floor, ours first; the order of names and functions
    // within a row must match.
    return bench::alternating_main(argc, argv,
                                   {
                                       {"render of 8 plans", "RenderCombination8Plans", "BareFfmpegAndFfprobe8Plans",
                                        BM_RenderCombination8Plans, BM_BareFfmpegAndFfprobe8Plans},
                                       {"cached preview", "PreviewCacheHit", "BareFfprobeOfTheCacheFile",
                                        BM_PreviewCacheHit, BM_BareFfprobeOfTheCacheFile, 20},
                                   },
                                   5);
}
