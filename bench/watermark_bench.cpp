// The watermark renders on a 10 s 1080x1920 clip through the services (one
// image and one text layer; blur over two regions), each next to bare ffmpeg
// running the same argument list. The page probes a video when it is picked,
// so a render normally finds its probe kept; the Cold runs give the clip a new
// modification time first, so they pay the two ffprobe runs as well. What
// the service adds beyond that: the input check, the text file, the runner,
// the progress events and moving the file into place.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_paths.h"
#include "app/app_state.h"
#include "features/watermark/watermark_service.h"
#include "sidecar/locator.h"
#include "sidecar/process.h"
#include "support/alternating.h"
#include "support/bare_run.h"
#include "support/bench_setup.h"

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::watermark;

namespace {

using bench::CountingSink;

struct Corpus {
    bench::BenchDir dir{"watermark-bench"};
    fs::path ffmpeg = bench::require_on_path(sidecar::kFfmpeg);
    AppState app;
    std::vector<AddWatermarkRequest> layers;
    RemoveWatermarkRequest removal;

    Corpus() {
        bench::require_on_path(sidecar::kFfprobe); // the service probes its input
        app = make_app_state(derive_app_paths(dir / "root", false), std::nullopt);
        create_app_folders(app.paths);
        const fs::path clip = dir / "clip.mp4", logo = dir / "logo.png";
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-y",         "-hide_banner", "-loglevel", "error",
                                       "-f",         "lavfi",        "-i",        "testsrc2=s=1080x1920:r=30:d=10",
                                       "-f",         "lavfi",        "-i",        "sine=d=10",
                                       "-c:v",       "libx264",      "-preset",   "ultrafast",
                                       "-pix_fmt",   "yuv420p",      "-c:a",      "aac",
                                       clip.string()},
              std::vector<std::string>{"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                       "testsrc=s=256x128", "-frames:v", "1", logo.string()}})
            if (!sidecar::run_capture(ffmpeg, args).success()) {
                std::fprintf(stderr, "could not make the media\n");
                std::exit(1);
            }
        AddWatermarkRequest image{"bench",
                                  clip.string(),
                                  (dir / "out").string(),
                                  "clip_wm",
                                  "image",
                                  logo.string(),
                                  "",
                                  0,
                                  "",
                                  0.8,
                                  60,
                                  80,
                                  320,
                                  "static",
                                  0};
        AddWatermarkRequest text{"bench",
                                 clip.string(),
                                 (dir / "out").string(),
                                 "clip_wm",
                                 "text",
                                 "",
                                 "限时 50% off",
                                 64,
                                 "#FFFFFF",
                                 0.9,
                                 100,
                                 1500,
                                 0,
                                 "moving",
                                 240};
        layers = {image, text};
        removal = {"bench",      clip.string(), (dir / "out").string(),
                   "clip_clean", "blur",        {{40, 40, 300, 120}, {700, 1700, 340, 180}}};
        clip_path = clip;
        probe_watermark_video(app, clip.string());
    }
    fs::path clip_path;
    // A new version of the clip as far as any kept probe is concerned.
    void touch_clip() const {
        std::error_code ec;
        fs::last_write_time(clip_path, fs::last_write_time(clip_path) + std::chrono::seconds(1), ec);
    }
    void clear_outputs() const {
        std::error_code ec;
        fs::remove_all(dir / "out", ec);
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

void BM_RenderAddWatermarks(benchmark::State& state) {
    Corpus& c = corpus();
    CountingSink sink;
    for (auto _ : state) {
        benchmark::DoNotOptimize(render_add_watermarks(c.app, c.layers, &sink).file_size);
        c.clear_outputs();
    }
    state.counters["events"] = double(sink.events) / double(state.iterations());
}

void BM_RenderRemoveWatermarkBlur(benchmark::State& state) {
    Corpus& c = corpus();
    CountingSink sink;
    for (auto _ : state) {
        benchmark::DoNotOptimize(render_remove_watermark(c.app, c.removal, &sink).file_size);
        c.clear_outputs();
    }
}

// Each render finds a clip its kept probe does not answer for.
template <class Render>
void cold(benchmark::State& state, Render render) {
    Corpus& c = corpus();
    for (auto _ : state) {
        state.PauseTiming();
        c.touch_clip();
        state.ResumeTiming();
        benchmark::DoNotOptimize(render(c).file_size);
        c.clear_outputs();
    }
}

void BM_RenderAddWatermarksCold(benchmark::State& state) {
    cold(state, [](Corpus& c) { return render_add_watermarks(c.app, c.layers, nullptr); });
}
void BM_RenderRemoveWatermarkBlurCold(benchmark::State& state) {
    cold(state, [](Corpus& c) { return render_remove_watermark(c.app, c.removal, nullptr); });
}

// The same argument list, prepared once before the clock starts.
void bare(benchmark::State& state, const PreparedRender& p) {
    for (auto _ : state)
        if (!bench::bare_run(p.ffmpeg, p.args).ok) state.SkipWithError("ffmpeg failed");
    std::error_code ec;
    fs::remove_all(p.work_dir, ec);
}

void BM_BareFfmpegAddArgs(benchmark::State& state) { bare(state, prepare_add(corpus().app, corpus().layers)); }
void BM_BareFfmpegRemoveArgs(benchmark::State& state) { bare(state, prepare_removal(corpus().app, corpus().removal)); }

} // namespace

// Ours and bare ffmpeg in alternating order, --benchmark_repetitions runs of each (3).
int main(int argc, char** argv) {
    return bench::alternating_main(
        argc, argv,
        {
            {"add: image + text layer", "RenderAddWatermarks", "BareFfmpegAddArgs", BM_RenderAddWatermarks,
             BM_BareFfmpegAddArgs},
            {"remove: blur over two regions", "RenderRemoveWatermarkBlur", "BareFfmpegRemoveArgs",
             BM_RenderRemoveWatermarkBlur, BM_BareFfmpegRemoveArgs},
            {"add, probes not kept", "RenderAddWatermarksCold", "BareFfmpegAddArgs", BM_RenderAddWatermarksCold,
             BM_BareFfmpegAddArgs},
            {"remove, probes not kept", "RenderRemoveWatermarkBlurCold", "BareFfmpegRemoveArgs",
             BM_RenderRemoveWatermarkBlurCold, BM_BareFfmpegRemoveArgs},
        },
        3);
}
