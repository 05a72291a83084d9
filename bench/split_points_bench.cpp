// The split tool's ffmpeg runs next to the same runs made bare (posix_spawn,
// both pipes read to their end, waitpid), interleaved, medians of each:
//   scene detection over a 128 s 640x360 clip with 31 cuts,
//   silence detection over a 600 s track with 60 silences,
//   a split batch of 10 segments, one recompose plan.
// Arguments: the number of rounds (7), and a word that picks the rows whose
// name holds it.
// What ours adds is the locator, the input check, the line-by-line reading of
// the log and, for the batches, the hidden temporary file and its move.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "features/split/split_extract_service.h"
#include "sidecar/process.h"
#include "support/bare_run.h"
#include "support/bench_setup.h"
#include "support/bench_timing.h"

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::split;

namespace {

fs::path g_ffmpeg;

void make(const std::vector<std::string>& args) { bench::make_media(g_ffmpeg, args); }

using bench::median;

struct Pair {
    const char* name;
    std::function<void()> ours;
    std::function<void()> bare;
};

void compare(const Pair& p, int rounds) {
    std::vector<double> ours, bare;
    auto run_ours = [&] { ours.push_back(bench::timed_ms(p.ours)); };
    auto run_bare = [&] { bare.push_back(bench::timed_ms(p.bare)); };
    // Each side goes first as often as the other.
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) run_ours(), run_bare();
        else run_bare(), run_ours();
    }
    double a = median(ours), b = median(bare);
    std::printf("%-34s ours %9.1f ms   bare ffmpeg %9.1f ms   ratio %.3f\n", p.name, a, b, a / b);
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const bench::BenchDir dir("split-bench");
    g_ffmpeg = bench::require_on_path(sidecar::kFfmpeg);

    std::printf("making the media in %s...\n", dir.c_str());
    // 32 flat colours of 4 s each, joined without re-encoding: 31 hard cuts.
    const char* colours[] = {"red", "blue", "green", "yellow", "purple", "white", "black", "orange"};
    std::ofstream list(dir / "list.txt");
    for (int i = 0; i < 32; ++i) {
        fs::path part = dir / ("part" + std::to_string(i) + ".mp4");
        make({"-f", "lavfi", "-i", std::string("color=c=") + colours[i % 8] + ":s=640x360:r=25:d=4", "-c:v", "libx264",
              "-preset", "ultrafast", "-pix_fmt", "yuv420p", part.native()});
        list << "file '" << part.native() << "'\n";
    }
    list.close();
    fs::path scenes = dir / "scenes.mp4";
    make({"-f", "concat", "-safe", "0", "-i", (dir / "list.txt").native(), "-c", "copy", scenes.native()});
    // 8 s of tone, 2 s of silence, 60 times.
    fs::path track = dir / "track.mp4";
    make({"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*440*t)*lt(mod(t\\,10)\\,8):s=44100:d=600", "-c:a", "aac",
          track.native()});
    fs::path source = dir / "source.mp4";
    make({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=20", "-f", "lavfi", "-i", "sine=d=20", "-c:v", "libx264",
          "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", source.native()});

    const SplitAnalysisRequest scene{scenes.native(), "scene", "standard", 0.5, 0, 128000};
    const SplitAnalysisRequest silence{track.native(), "silence", "standard", 0.5, 0, 600000};
    std::printf("scene points %zu, silence points %zu\n\n", analyze_split_points(dir, scene).size(),
                analyze_split_points(dir, silence).size());

    auto bare_analysis = [&](const SplitAnalysisRequest& r) {
        return [&, r] { bench::bare_run(g_ffmpeg, split_analysis_args(r, fs::canonical(r.input_path).native())); };
    };

    SplitFilePlan plan{source.native(), "source.mp4", {}};
    for (int i = 0; i < 10; ++i) plan.segments.push_back({i * 2000, (i + 1) * 2000});
    const SplitBatchRequest batch{"bench", (dir / "split").native(), {plan}, "video_audio", "mp3", "precise", "single"};
    auto clear = [&](const fs::path& d) {
        std::error_code ec;
        fs::remove_all(d, ec);
        fs::create_directories(d);
    };

    RecomposePlan recompose{1, 12000, 12000, {}};
    for (int i = 0; i < 4; ++i)
        recompose.clips.push_back({source.native(), "source.mp4", i * 4000, i * 4000 + 3000, 3000, true});
    const RecomposeBatchRequest remix{"bench", (dir / "remix").native(), {recompose}, "9:16", 0, 0, false, {}, 0.35};

    const std::vector<Pair> pairs = {
        {"scene detection (128 s, 31 cuts)", [&] { analyze_split_points(dir, scene); }, bare_analysis(scene)},
        {"silence detection (600 s, 60)", [&] { analyze_split_points(dir, silence); }, bare_analysis(silence)},
        {"split batch (10 segments)",
         [&] {
             clear(dir / "split");
             process_split_batch(dir, batch, nullptr);
         },
         [&] {
             clear(dir / "bare-split");
             for (size_t i = 0; i < plan.segments.size(); ++i) {
                 fs::path out = dir / "bare-split" / ("source_" + std::to_string(i + 1) + ".mp4");
                 bench::bare_run(g_ffmpeg, split_segment_args(batch, plan.segments[i], source.native(), out.native()));
             }
         }},
        {"recompose plan (4 clips, 9:16)",
         [&] {
             clear(dir / "remix");
             process_recompose_batch(dir, remix, nullptr);
         },
         [&] {
             clear(dir / "bare-remix");
             std::vector<std::string> args = recompose_plan_args(recompose, {1080, 1920}, false, std::nullopt, 0.35);
             args.push_back((dir / "bare-remix/out.mp4").native());
             bench::bare_run(g_ffmpeg, args);
         }},
    };
    std::printf("%d interleaved rounds, medians:\n", rounds);
    const std::string only = argc > 2 ? argv[2] : "";
    for (const Pair& p : pairs)
        if (std::string(p.name).find(only) != std::string::npos) compare(p, rounds);
    return 0;
}
