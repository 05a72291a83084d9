// probe_video over 100 files next to 100 bare ffprobe runs of the same
// arguments (posix_spawn, stdout read to its end, waitpid): what the locator,
// the runner's threads and the JSON reading add to process start.
// Beside them, the runner's own cost against a trivial program: 100 runs of
// /bin/true through run_process next to 100 bare fork + exec and posix_spawn
// starts of it. And the environment report next to its five side-program
// calls made bare, one after another and all at once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <thread>

#include "app/app_paths.h"
#include "app/app_state.h"
#include "features/system/environment_service.h"
#include "sidecar/locator.h"
#include "sidecar/probe.h"
#include "sidecar/process.h"
#include "support/bare_run.h"
#include "support/bench_setup.h"

namespace fs = std::filesystem;
using namespace vantrel::sidecar;

namespace {

constexpr int kFiles = 100;

struct Corpus {
    vantrel::bench::BenchDir dir{"probe-bench"};
    fs::path ffmpeg = vantrel::bench::require_on_path(kFfmpeg);
    fs::path ffprobe = vantrel::bench::require_on_path(kFfprobe);
    std::vector<std::string> files;

    Corpus() {
        // Four kinds of clip, copied to 100 names.
        const std::vector<std::vector<std::string>> kinds = {
            {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=1", "-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"},
            {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30000/1001:d=2"},
            {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=1", "-f", "lavfi", "-i", "sine=d=1", "-shortest"},
            {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=24:d=1.5"},
        };
        std::vector<fs::path> made;
        for (size_t k = 0; k < kinds.size(); ++k) {
            std::vector<std::string> args = kinds[k];
            made.push_back(dir / ("kind" + std::to_string(k) + ".mp4"));
            args.push_back(made.back().string());
            vantrel::bench::make_media(ffmpeg, args);
        }
        for (int i = 0; i < kFiles; ++i) {
            fs::path f = dir / ("clip " + std::to_string(i) + ".mp4");
            fs::copy_file(made[size_t(i) % made.size()], f, fs::copy_options::overwrite_existing);
            files.push_back(fs::canonical(f).string());
        }
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

void BM_ProbeVideo100Files(benchmark::State& state) {
    Corpus& c = corpus();
    for (auto _ : state)
        for (const auto& f : c.files) benchmark::DoNotOptimize(probe_video(f, c.dir));
    state.counters["s_per_file"] = benchmark::Counter(double(kFiles) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BareFfprobe100Runs(benchmark::State& state) {
    Corpus& c = corpus();
    for (auto _ : state)
        for (const auto& f : c.files)
            benchmark::DoNotOptimize(vantrel::bench::bare_run(c.ffprobe, probe_video_args(f)).out);
    state.counters["s_per_file"] = benchmark::Counter(double(kFiles) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr int kRuns = 100;
const fs::path kTrue = "/bin/true";

void per_run(benchmark::State& state) {
    state.counters["s_per_run"] = benchmark::Counter(double(kRuns) * double(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RunProcessTrue100Runs(benchmark::State& state) {
    for (auto _ : state)
        for (int i = 0; i < kRuns; ++i)
            if (!run_capture(kTrue, {}).success()) state.SkipWithError("/bin/true failed");
    per_run(state);
}

void BM_BareForkExecTrue100Runs(benchmark::State& state) {
    for (auto _ : state)
        for (int i = 0; i < kRuns; ++i)
            if (!vantrel::bench::bare_fork_run(kTrue, {}).ok) state.SkipWithError("/bin/true failed");
    per_run(state);
}

void BM_BarePosixSpawnTrue100Runs(benchmark::State& state) {
    for (auto _ : state)
        for (int i = 0; i < kRuns; ++i)
            if (!vantrel::bench::bare_run(kTrue, {}).ok) state.SkipWithError("/bin/true failed");
    per_run(state);
}

// The environment report's five calls: ffmpeg and ffprobe -version twice each, the encoder listing.
std::vector<std::pair<fs::path, std::vector<std::string>>> environment_calls(const Corpus& c) {
    return {{c.ffmpeg, {"-version"}},
            {c.ffprobe, {"-version"}},
            {c.ffmpeg, {"-version"}},
            {c.ffprobe, {"-version"}},
            {c.ffmpeg, {"-hide_banner", "-encoders"}}};
}

void BM_EnvironmentReport(benchmark::State& state) {
    Corpus& c = corpus();
    // ffmpeg and ffprobe found on PATH, as in the bare runs.
    vantrel::AppState app = vantrel::make_app_state(vantrel::derive_app_paths(c.dir / "root", false), std::nullopt);
    vantrel::create_app_folders(app.paths);
    for (auto _ : state) benchmark::DoNotOptimize(vantrel::check_environment(app));
}

void BM_BareEnvironmentCallsInSequence(benchmark::State& state) {
    Corpus& c = corpus();
    for (auto _ : state)
        for (const auto& [program, args] : environment_calls(c))
            benchmark::DoNotOptimize(vantrel::bench::bare_fork_run(program, args).out);
}

void BM_BareEnvironmentCallsAtOnce(benchmark::State& state) {
    Corpus& c = corpus();
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (const auto& [program, args] : environment_calls(c))
            threads.emplace_back(
                [&, program, args] { benchmark::DoNotOptimize(vantrel::bench::bare_fork_run(program, args).out); });
        for (auto& t : threads) t.join();
    }
}

// Run with --benchmark_enable_random_interleaving=true so drift in the
// machine's load falls on both alike.
BENCHMARK(BM_BareFfprobe100Runs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_ProbeVideo100Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_BareForkExecTrue100Runs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_BarePosixSpawnTrue100Runs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_RunProcessTrue100Runs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_BareEnvironmentCallsInSequence)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(5);
BENCHMARK(BM_BareEnvironmentCallsAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);
BENCHMARK(BM_EnvironmentReport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);

} // namespace

BENCHMARK_MAIN();
