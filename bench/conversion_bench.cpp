// The conversion tools next to bare ffmpeg doing the same work in the same run:
//   gif       one 5 s clip of a 1280x720 video to a 480-wide GIF at 10 fps;
//   compress  8 files of 30 s 1080p, quality mode, four at a time;
//   audio     10 files of 5 minutes to MP3, one after another.
// The floor ("bare") is the same ffmpeg arguments plus the ffprobe runs our
// tools make (one per input; for audio one more per output). Runs alternate,
// ours then bare, and the medians are printed with their ratio, and the ratio
// against the ffmpeg runs alone. The GIF is also set beside the plain two-pass
// palette recipe: time, bytes and SSIM against the source at the same size and rate.
//
//   conversion_bench [--runs N] [--only gif|compress|audio]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "features/convert/compress_convert_service.h"
#include "features/convert/gif_service.h"
#include "features/convert/video_to_audio_service.h"
#include "sidecar/probe.h"
#include "support/bare_run.h"
#include "support/bench_setup.h"
#include "support/bench_timing.h"

namespace fs = std::filesystem;
using namespace vantrel;
using vantrel::bench::bare_run;
using vantrel::bench::median;
using vantrel::bench::must;
using vantrel::bench::seconds_since;
using Clock = std::chrono::steady_clock;

namespace {

using Tools = bench::FfmpegTools;

// Appends the output path last, where ffmpeg expects it after the options that apply to it. `args`
// is taken by value, so the caller's list stays as it was.
void make(const Tools& t, std::vector<std::string> args, const fs::path& out) {
    args.push_back(out.string());
    bench::make_media(t.ffmpeg, args);
}

// Gives each run an empty output folder. It is called before the clock is read, so deleting the
// last run's files is not timed. The bare audio command depends on it: it passes -nostdin and no
// -y, so ffmpeg would refuse to write over an mp3 left by the run before.
void fresh_dir(const fs::path& d) {
    fs::remove_all(d);
    fs::create_directories(d);
}

std::vector<std::string> probe_args(const fs::path& f) { return sidecar::probe_video_args(f.string()); }

// Seconds, one entry per run in each list. `ffmpeg_only` is the part of the same run's `bare` time
// spent in ffmpeg, without the ffprobe calls.
struct Row {
    std::vector<double> ours, bare, ffmpeg_only;
};

// The ratios are taken between medians, not as the median of per-run ratios: medians of 2.2 s
// ours, 2.0 s bare and 1.6 s ffmpeg alone print 1.100 and 1.375. A zero median prints a ratio of 0
// instead of dividing by it.
void report(const char* name, const Row& r) {
    double o = median(r.ours), b = median(r.bare), f = median(r.ffmpeg_only);
    std::printf("%-9s ours %7.2f s   bare %7.2f s   ratio %.3f   (ffmpeg alone %7.2f s, ratio %.3f)\n", name, o, b,
                b > 0 ? o / b : 0, f, f > 0 ? o / f : 0);
}

// ---- GIF ----

void bench_gif(const Tools& t, const fs::path& work, int runs) {
    fs::path src = work / "gif-src.mp4";
    make(t,
         {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=6", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
          "yuv420p"},
         src);
    // The source lasts 6 s, so the 5000 ms clip ends inside it; at 10 fps that is about 50 frames.
    GifConvertRequest req{"bench", src.string(), (work / "gif-ours").string(), "clip", 0, 5000, 10, 480};
    Row row;
    for (int i = 0; i < runs; ++i) {
        fresh_dir(work / "gif-ours");
        auto t0 = Clock::now();
        convert_video_to_gif(req, work, nullptr);
        row.ours.push_back(seconds_since(t0));

        fresh_dir(work / "gif-bare");
        t0 = Clock::now();
        must(bare_run(t.ffprobe, probe_args(src)).ok, "ffprobe");
        auto t1 = Clock::now();
        // The arguments come from the same `req` through gif_ffmpeg_args, so the bare run does the
        // same conversion and only writes to another folder.
        must(bare_run(t.ffmpeg, gif_ffmpeg_args(req, src.string(), (work / "gif-bare" / "clip.gif").string())).ok,
             "gif ffmpeg");
        row.bare.push_back(seconds_since(t0));
        row.ffmpeg_only.push_back(seconds_since(t1));
    }
    report("gif", row);

    // Quality beside the plain two-pass recipe.
    const std::string chain = "fps=10,scale=480:-1:flags=lanczos";
    // The palette has to be written before the second pass, which reads it as its second input,
    // [1:v].
    fs::path pal = work / "palette.png", two = work / "two-pass.gif";
    auto t0 = Clock::now();
    must(bare_run(t.ffmpeg, {"-y", "-v", "error", "-ss", "0", "-t", "5", "-i", src.string(), "-vf",
                             chain + ",palettegen", pal.string()})
             .ok,
         "palettegen");
    must(bare_run(t.ffmpeg, {"-y", "-v", "error", "-ss", "0", "-t", "5", "-i", src.string(), "-i", pal.string(),
                             "-lavfi", chain + "[x];[x][1:v]paletteuse", two.string()})
             .ok,
         "paletteuse");
    // Covers both passes, but from a single run, while the figure printed beside it for ours is a
    // median.
    double two_time = seconds_since(t0);
    // The ssim filter needs two pictures of equal size, so the source is cut to 5 s, restarted at
    // time zero and sent through the same fps and scale chain as the GIF. The score is logged to
    // stderr at info level, hence "-v info". The last "All:" is the summary: from "All:0.953
    // (13.3)" atof starts after the four characters and stops at the space, giving 0.953. Without
    // that text the result is 0.
    auto ssim = [&](const fs::path& gif) {
        auto r = bare_run(t.ffmpeg, {"-v", "info", "-nostats", "-i", gif.string(), "-i", src.string(), "-lavfi",
                                     "[1:v]trim=0:5,setpts=PTS-STARTPTS," + chain +
                                         ",format=rgb24[ref];[0:v]format=rgb24[g];[g][ref]ssim",
                                     "-f", "null", "-"});
        size_t at = r.err.rfind("All:");
        return at == std::string::npos ? 0.0 : std::atof(r.err.c_str() + at + 4);
    };
    // The GIF left by the last timed run; fresh_dir empties the folder only at the start of a run.
    fs::path ours = work / "gif-ours" / "clip.gif";
    std::printf("gif quality: ours %.2f s, %ju bytes, SSIM %.3f   two-pass %.2f s, %ju bytes, SSIM %.3f\n",
                median(row.ours), uintmax_t(fs::file_size(ours)), ssim(ours), two_time, uintmax_t(fs::file_size(two)),
                ssim(two));
}

// ---- compress ----

void run_four_at_a_time(const std::vector<std::function<void()>>& jobs) {
    // Works in closed groups: 8 jobs run as 0-3, then 4-7, and the second group waits for the
    // slowest of the first. The list must be cleared after joining, since joining a finished
    // thread object again throws.
    std::vector<std::thread> running;
    for (size_t i = 0; i < jobs.size(); i += 4) {
        for (size_t k = i; k < std::min(i + 4, jobs.size()); ++k) running.emplace_back(jobs[k]);
        for (auto& th : running) th.join();
        running.clear();
    }
}

void bench_compress(const Tools& t, const fs::path& work, int runs) {
    fs::path one = work / "c0.mp4";
    make(t,
         {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=30", "-f", "lavfi", "-i", "sine=d=30", "-c:v", "libx264",
          "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
         one);
    CompressConvertBatchRequest req;
    req.job_id = "bench";
    req.mode = "compress";
    req.output_dir = (work / "c-ours").string();
    req.output_suffix = "_compressed";
    req.concurrency = 4;
    req.compression = {"quality", 10, 1200, 23, "original", 1280, 720, "original", 30};
    req.conversion = {"mp4", "h264", "aac", "standard", "original", 1280, 720, "original", 30};
    for (int i = 0; i < 8; ++i) {
        fs::path p = work / ("c" + std::to_string(i) + ".mp4");
        // c0.mp4 is the source itself and copying a file onto itself is an error, so copies start
        // at 1.
        if (i) fs::copy_file(one, p, fs::copy_options::overwrite_existing);
        req.input_paths.push_back(p.string());
    }
    // Probed and planned once, outside the timing. One plan fits all eight inputs because they are
    // copies with the same content and size.
    sidecar::VideoProbe probe = sidecar::probe_video(one.string(), work);
    CompressFfmpegPlan plan = build_compress_args(req, probe, fs::file_size(one));
    Row row;
    for (int r = 0; r < runs; ++r) {
        fresh_dir(work / "c-ours");
        auto t0 = Clock::now();
        CompressConvertBatchResult res = process_compress_convert_batch(req, work, nullptr);
        row.ours.push_back(seconds_since(t0));
        // A batch that dropped files would look faster than it is, so a run counts only if all
        // eight were completed.
        must(res.completed == 8, "our compress batch");

        fresh_dir(work / "c-bare");
        t0 = Clock::now();
        // All probes run one after another before the first encode, which lets `t1` mark the start
        // of the ffmpeg part.
        for (const auto& in : req.input_paths) must(bare_run(t.ffprobe, probe_args(in)).ok, "ffprobe");
        auto t1 = Clock::now();
        std::vector<std::function<void()>> jobs;
        for (size_t i = 0; i < req.input_paths.size(); ++i)
            jobs.push_back([&, i] {
                // `i` is captured by value because the job runs after the loop has ended; the rest
                // is captured by reference and outlives the joins.
                auto args = compress_ffmpeg_args(plan, req.input_paths[i],
                                                 (work / "c-bare" / ("." + std::to_string(i) + ".tmp.mp4")).string());
                must(bare_run(t.ffmpeg, args).ok, "compress ffmpeg");
            });
        run_four_at_a_time(jobs);
        row.bare.push_back(seconds_since(t0));
        row.ffmpeg_only.push_back(seconds_since(t1));
    }
    report("compress", row);
}

// ---- video to audio ----

void bench_audio(const Tools& t, const fs::path& work, int runs) {
    // The picture is tiny to keep the five-minute source cheap to make; the conversion drops it
    // with -vn.
    fs::path one = work / "a0.mp4";
    make(t,
         {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=5:d=300", "-f", "lavfi", "-i", "sine=f=440:d=300", "-c:v",
          "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
         one);
    VideoToAudioBatchRequest req{"bench", {}, (work / "a-ours").string()};
    for (int i = 0; i < 10; ++i) {
        fs::path p = work / ("a" + std::to_string(i) + ".mp4");
        if (i) fs::copy_file(one, p, fs::copy_options::overwrite_existing);
        req.input_paths.push_back(p.string());
    }
    JobRegistry jobs;
    Row row;
    for (int r = 0; r < runs; ++r) {
        fresh_dir(work / "a-ours");
        auto t0 = Clock::now();
        VideoToAudioBatchResult res = process_video_to_audio_batch(req, work, jobs, nullptr);
        row.ours.push_back(seconds_since(t0));
        must(res.completed == 10, "our audio batch");

        fresh_dir(work / "a-bare");
        // Summed file by file, because here the probes run between the ffmpeg calls and a single
        // start time would count them too.
        double ffmpeg_time = 0;
        t0 = Clock::now();
        for (size_t i = 0; i < req.input_paths.size(); ++i) {
            const std::string& in = req.input_paths[i];
            fs::path out = work / "a-bare" / ("a" + std::to_string(i) + ".mp3");
            must(bare_run(t.ffprobe, probe_args(in)).ok, "ffprobe");
            auto t1 = Clock::now();
            must(bare_run(t.ffmpeg, {"-nostdin", "-hide_banner", "-loglevel", "error", "-nostats", "-i", in, "-map",
                                     "0:a:0", "-vn", "-sn", "-dn", "-c:a", "libmp3lame", "-b:a", "192k", "-progress",
                                     "pipe:1", out.string()})
                     .ok,
                 "audio ffmpeg");
            ffmpeg_time += seconds_since(t1);
            // Checks the written mp3, inside the bare time but outside `ffmpeg_time`.
            must(bare_run(t.ffprobe, sidecar::probe_audio_args(out.string())).ok, "ffprobe check");
        }
        row.bare.push_back(seconds_since(t0));
        row.ffmpeg_only.push_back(ffmpeg_time);
    }
    report("audio", row);
}

} // namespace

// Without --only all three parts run, with compress last; a name that matches none of them runs
// nothing.
int main(int argc, char** argv) {
    const bench::BenchArgs args = bench::read_bench_args(argc, argv, 3);
    const bench::BenchDir work("conversion-bench");
    const Tools t = bench::require_ffmpeg_tools();
    std::printf("medians of %d interleaved runs\n", args.runs);
    if (args.wants("gif")) bench_gif(t, work, args.runs);
    if (args.wants("audio")) bench_audio(t, work, args.runs);
    if (args.wants("compress")) bench_compress(t, work, args.runs);
    return 0;
}
