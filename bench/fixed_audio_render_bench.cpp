// A fixed-audio render of 10 clips × 3 s at 1080x1920 (ten 4-s sources, a
// 30-s soundtrack) through the whole job, next to bare ffmpeg (posix_spawn,
// both pipes read to their end, waitpid) running the job's own argument list,
// interleaved, medians of each. What the job adds: the request checks, the
// decode measure of the soundtrack and one probe per source (kept from the
// page's probes when the clips were added and the soundtrack picked; also
// shown with nothing kept), the progress events, and the checks of the result
// (a probe, a decode measure and a count of decoded frames) before it is moved
// to a free name. The output has to be decoded once to be checked, so the
// floor for the job is bare ffmpeg plus the bare decode count (the job's own
// ffprobe argument list), both shown; the count is also shown on its own.
// Arguments: the number of rounds (3).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/app_paths.h"
#include "app/app_state.h"
#include "features/fixed_audio/fixed_audio_mix_service.h"
#include "features/fixed_audio/fixed_audio_render.h"
#include "features/split/split_extract_service.h"
#include "sidecar/kept_probes.h"
#include "sidecar/locator.h"
#include "sidecar/process.h"
#include "support/bare_run.h"
#include "support/bench_setup.h"
#include "support/bench_timing.h"

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::fixed_audio;

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const bench::FfmpegTools tools = bench::require_ffmpeg_tools();
    auto make = [&](const std::vector<std::string>& args) { bench::make_media(tools.ffmpeg, args); };
    const bench::BenchDir dir("fixed-audio-bench");
    AppState app = make_app_state(derive_app_paths(dir / "root", false), std::nullopt);
    create_app_folders(app.paths);

    std::printf("making the media in %s...\n", dir.c_str());
    const fs::path song = dir / "song.wav";
    make({"-f", "lavfi", "-i", "sine=f=330:d=30", song.native()});
    records::FixedAudioRenderRequest r;
    r.job_id = "bench";
    r.audio_path = song.native();
    r.audio_duration_ms = 30000;
    r.output_dir = (dir / "out").native();
    r.output_file_name = "bench";
    r.aspect_ratio = "9:16";
    r.fit_mode = "cover";
    for (int i = 0; i < 10; ++i) {
        const fs::path source = dir / ("src" + std::to_string(i) + ".mp4");
        make({"-f", "lavfi", "-i", "testsrc2=s=1080x1920:r=30:d=4", "-c:v", "libx264", "-preset", "ultrafast",
              "-pix_fmt", "yuv420p", source.native()});
        records::FixedAudioPlanClip c;
        c.material_id = "m" + std::to_string(i);
        c.source_path = source.native();
        c.source_name = source.filename().native();
        c.source_width = 1080;
        c.source_height = 1920;
        c.start_ms = 500;
        c.duration_ms = 3000;
        c.end_ms = 3500;
        c.order = i;
        r.clips.push_back(c);
    }

    const PreparedFixedAudio p = prepare_fixed_audio_render(app, r);
    const fs::path counted = dir / "counted.mp4";
    auto clear_out = [&] {
        std::error_code ec;
        fs::remove_all(dir / "out", ec);
    };
    bench::CountingSink sink;
    std::vector<std::string> sources;
    for (const auto& c : r.clips) sources.push_back(c.source_path);
    // What the page asks before a render: the clips' probe and the soundtrack's.
    auto page_probes = [&] {
        split::probe_split_extract_inputs(app.root_dir, sources, records::ProgressEmitter{});
        probe_fixed_audio_file(app, r.audio_path);
    };
    std::vector<double> ours, cold, bare, count_ours, count_bare;
    std::printf("%d interleaved rounds, medians (load average %s):\n", rounds, bench::load_average().c_str());
    for (int i = 0; i < rounds; ++i) {
        auto run_cold = [&] {
            sidecar::forget_kept_probes();
            cold.push_back(bench::timed_ms([&] { run_fixed_audio_render(app, r, &sink); }));
            clear_out();
        };
        auto run_ours = [&] {
            sidecar::forget_kept_probes();
            page_probes();
            ours.push_back(bench::timed_ms([&] {
                const records::OutputFileResult out = run_fixed_audio_render(app, r, &sink);
                if (i == 0) fs::copy_file(out.output_path, counted, fs::copy_options::overwrite_existing);
            }));
            clear_out();
        };
        auto run_bare = [&] {
            fs::create_directories(dir / "out");
            bare.push_back(bench::timed_ms([&] {
                if (!bench::bare_run(tools.ffmpeg, p.single_pass_args).ok) std::exit(2);
            }));
            clear_out();
        };
        // Each side goes first as often as the other.
        if (i % 2 == 0) run_cold(), run_ours(), run_bare();
        else run_bare(), run_ours(), run_cold();
        count_ours.push_back(bench::timed_ms([&] { count_rendered_frames(tools.ffprobe, counted); }));
        count_bare.push_back(
            bench::timed_ms([&] { bench::bare_run(tools.ffprobe, count_frames_args(counted.native())); }));
    }
    const double a = bench::median(ours), b = bench::median(bare), d = bench::median(count_bare);
    std::printf("%-40s ours %9.1f ms   bare ffmpeg  %9.1f ms + bare decode count %7.1f ms   ratio %.3f "
                "(target <= 1.20)\n",
                "whole job after the page's probes", a, b, d, a / (b + d));
    const double e = bench::median(cold);
    std::printf("%-40s ours %9.1f ms   bare ffmpeg  %9.1f ms + bare decode count %7.1f ms   ratio %.3f\n",
                "whole job, nothing kept", e, b, d, e / (b + d));
    const double c = bench::median(count_ours);
    std::printf("%-40s ours %9.1f ms   bare ffprobe %9.1f ms   ratio %.3f\n", "frame count (decoded)", c, d, c / d);
    std::printf("progress events per job: %.1f\n", double(sink.events) / (2 * rounds));
    return 0;
}
