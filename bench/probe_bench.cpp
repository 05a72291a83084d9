// probe_video over 100 files next to 100 bare ffprobe runs of the same
// arguments (posix_spawn, stdout read to its end, waitpid): what the locator,
// the runner's threads and the JSON reading add to process start.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bare_run.h"
#include "ffmpeg/locator.h"
#include "ffmpeg/probe.h"
#include "ffmpeg/process.h"

namespace fs = std::filesystem;
using namespace vantrel::ffmpeg;

namespace {

constexpr int kFiles = 100;

struct Corpus {
    fs::path dir;
    fs::path ffprobe;
    std::vector<std::string> files;

    Corpus() {
        std::string tmpl = (fs::temp_directory_path() / "vantrel-probe-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        auto ffmpeg = locate_side_program(dir, kFfmpeg);
        auto probe = locate_side_program(dir, kFfprobe);
        if (!ffmpeg || !probe) {
            std::fprintf(stderr, "ffmpeg and ffprobe must be on PATH\n");
            std::exit(1);
        }
        ffprobe = *probe;
        // Four kinds of clip, copied to 100 names.
        const std::vector<std::vector<std::string>> kinds = {
            {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=1", "-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"},
            {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30000/1001:d=2"},
            {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=1", "-f", "lavfi", "-i", "sine=d=1", "-shortest"},
            {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=24:d=1.5"},
        };
        std::vector<fs::path> made;
        for (size_t k = 0; k < kinds.size(); ++k) {
            std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error"};
            args.insert(args.end(), kinds[k].begin(), kinds[k].end());
            made.push_back(dir / ("kind" + std::to_string(k) + ".mp4"));
            args.push_back(made.back().string());
            if (!run_capture(*ffmpeg, args).success()) {
                std::fprintf(stderr, "could not make the clips\n");
                std::exit(1);
            }
        }
        for (int i = 0; i < kFiles; ++i) {
            fs::path f = dir / ("clip " + std::to_string(i) + ".mp4");
            fs::copy_file(made[size_t(i) % made.size()], f, fs::copy_options::overwrite_existing);
            files.push_back(fs::canonical(f).string());
        }
    }
    ~Corpus() {
        std::error_code ec;
        fs::remove_all(dir, ec);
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
    state.counters["s_per_file"] =
        benchmark::Counter(double(kFiles) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BareFfprobe100Runs(benchmark::State& state) {
    Corpus& c = corpus();
    for (auto _ : state)
        for (const auto& f : c.files) benchmark::DoNotOptimize(vantrel::bench::bare_run(c.ffprobe, probe_video_args(f)).out);
    state.counters["s_per_file"] =
        benchmark::Counter(double(kFiles) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Run with --benchmark_enable_random_interleaving=true so drift in the
// machine's load falls on both alike.
BENCHMARK(BM_BareFfprobe100Runs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_ProbeVideo100Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

} // namespace

BENCHMARK_MAIN();
