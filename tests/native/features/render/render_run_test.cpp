/*
 * Drives render_combination and run_render_ffmpeg with real and fake ffmpeg programs and checks
 * what they leave behind: streams, file name, log, error text and temp folder. RealRender builds a
 * plan on generated clips and asks for a temp path for each render; probe reads the finished file
 * back through ffprobe. Where a test needs a failing encoder, a bad probe answer or no program, it
 * changes the lookup or an environment variable, and that object has to stay alive while the
 * render runs. The cancel and kill tests look for ffmpeg children of the current process, so no
 * other render may run in that process meanwhile.
 */
#include "features/render/render_service.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>

#include <nlohmann/json.hpp>

#include "features/render/render_test_support.h"
#include "sidecar/encoders.h"
#include "sidecar/process.h"
#include "sidecar/side_program_support.h"
#include "support/cancel_bound.h"
#include "support/errors.h"
#include "support/eventually.h"

using namespace vantrel;
using namespace vantrel::render;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// What ffprobe says of a rendered file.
struct Probed {
    // The defaults mean "not found": a file without a sound stream keeps an empty audio_codec and
    // zeros, so a comparison with real values fails. frame_rate stays the fraction ffprobe prints,
    // such as "30/1".
    std::string video_codec, audio_codec, frame_rate;
    int64_t width = 0, height = 0, frames = 0, sample_rate = 0, channels = 0;
    double video_seconds = 0, audio_seconds = 0, format_seconds = 0;
};

Probed probe(const fs::path& file) {
    sidecar::ProcessResult r = sidecar::run_capture(
        test::system_program("ffprobe"),
        {"-v", "error", "-show_entries",
         "format=duration:stream=codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels,nb_frames,"
         "duration",
         "-of", "json", file.string()});
    // A failed run is recorded but does not stop here. Parsing without exceptions then yields a
    // discarded value, and the caller gets the empty Probed instead of a throw.
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    Probed p;
    nlohmann::json j = nlohmann::json::parse(r.stdout_text, nullptr, false);
    if (j.is_discarded()) return p;
    // ffprobe writes durations as JSON strings, hence the stod; an absent key counts as 0.
    auto num = [](const nlohmann::json& v, const char* k) {
        return v.contains(k) ? std::stod(v[k].get<std::string>()) : 0.0;
    };
    for (const auto& s : j["streams"]) {
        if (s["codec_type"] == "video") {
            p.video_codec = s["codec_name"];
            p.width = s["width"];
            p.height = s["height"];
            p.frame_rate = s["r_frame_rate"];
            // nb_frames and sample_rate are strings in ffprobe's JSON too, while width, height and
            // channels are numbers. With several streams of one kind the last one wins.
            p.frames = std::stoll(s["nb_frames"].get<std::string>());
            p.video_seconds = num(s, "duration");
        } else if (s["codec_type"] == "audio") {
            p.audio_codec = s["codec_name"];
            p.sample_rate = std::stoll(s["sample_rate"].get<std::string>());
            p.channels = s["channels"];
            p.audio_seconds = num(s, "duration");
        }
    }
    p.format_seconds = num(j["format"], "duration");
    return p;
}

// Sorted because directory order is unspecified, so tests can compare whole lists. The error code
// makes a folder that cannot be opened read as empty instead of throwing.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The ffmpeg processes this test process has started and not yet reaped.
std::vector<pid_t> our_ffmpegs() {
    // Only direct children count, matched by parent pid. The parentheses belong to the name as
    // test::processes() gives it and keep longer names that merely contain "ffmpeg" out.
    std::vector<pid_t> out;
    for (const auto& p : test::processes())
        if (p.ppid == ::getpid() && p.name.find("(ffmpeg)") != std::string::npos && p.alive) out.push_back(p.pid);
    return out;
}

// A fixture whose materials are real clips, rendered at a small canvas.
struct RealRender : test::RenderFixture {
    // These paths are built from d, which the base class has constructed by then. Renders work in
    // root/temp/renders and deliver to out, so tests check the two folders separately for
    // leftovers.
    fs::path root = d / "root";
    fs::path out = d / "out";
    fs::path renders = d / "root" / "temp" / "renders";

    // The small defaults keep encoding cheap and the frame counts easy: at 10 fps a 2 s shot is 20
    // frames. A final render takes width and height as given, here 64 by 64, although the aspect
    // ratio says 9:16.
    RealRender(int64_t width = 64, int64_t height = 64, int64_t fps = 10) {
        fs::create_directories(out);
        fs::create_directories(renders);
        s.global_settings.aspect_ratio = "9:16";
        s.global_settings.width = width;
        s.global_settings.height = height;
        s.global_settings.fps = fps;
    }

    // An existing file is reused by name alone, whatever length or sound is asked for, so a name
    // has to encode both.
    fs::path clip(const std::string& name, double seconds, bool audio = true) {
        fs::path f = d / (name + ".mp4");
        if (!fs::exists(f)) test::make_video_clip(f, seconds, "25", audio);
        return f;
    }

    // An ordinary shot of its own group on a real clip.
    records::ShotGroup& real_shot(const std::string& name, double seconds, bool audio = true,
                                  const std::string& transition = "none", int64_t transition_ms = 400) {
        // 2.0 s with sound gives "clip-2000a" and without sound "clip-2000s"; shots that agree in
        // both share one file.
        std::string file_key = "clip-" + std::to_string(int(seconds * 1000)) + (audio ? "a" : "s");
        records::ShotGroup& g = simple_shot(name, int64_t(seconds * 1000), audio, clip(file_key, seconds, audio));
        g.transition_type = transition;
        g.transition_duration_ms = transition_ms;
        return s.shot_groups.back();
    }

    fs::path temp() const { return new_render_temp_path(renders, "render"); }

    // Takes a new temp path for each call. Failures come out as exceptions, which tests turn into
    // text with test::error_of.
    RenderResult render(const fs::path& final_path, RenderMode mode = RenderMode::Final, CancelFlag cancel = nullptr) {
        return render_combination(root, s, plan, final_path, temp(), cancel, mode);
    }
};

} // namespace

// The render tells how far it has come as ffmpeg goes: forward, within 1 to 99.
TEST(RenderCombination, ReportsItsProgressAsFfmpegGoes) {
    RealRender f(360, 640, 30);
    f.real_shot("a", 4.0, true);
    f.real_shot("b", 4.0, false);
    std::vector<double> told;
    // The listener appends to told without a lock; the vector is read only after the render has
    // returned.
    render_combination(f.root, f.s, f.plan, f.out / "told.mp4", f.temp(), nullptr, RenderMode::Final,
                       [&](double percent) { told.push_back(percent); });
    // Has to be an ASSERT: front() and back() on an empty vector are undefined.
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_GE(told.front(), 1.0);
    EXPECT_LE(told.back(), 99.0);
    EXPECT_GT(told.back(), 50.0) << "the last report comes near the end";
}

// One report a block of ffmpeg's progress, over the planned length; without
// a listener ffmpeg is not asked for its progress at all.
TEST(RenderRun, ReportsEachProgressBlockOverThePlannedLength) {
    test::TempDir d;
    test::FakeProgram fake(d / "bin", "ffmpeg");
    fake.answer("default", test::kSampleProgress);
    std::vector<double> told;
    run_render_ffmpeg(
        fake.path(), {"out.mp4"}, nullptr, [&](double percent) { told.push_back(percent); }, 1.0);
    // With 1.0 s planned, 25 means a quarter of a second rendered. The other values sit on the
    // bounds 1 and 99, and repeated values are reported again rather than dropped.
    EXPECT_EQ(told, (std::vector<double>{1, 1, 1, 25, 99}));
    run_render_ffmpeg(fake.path(), {"out.mp4"}, nullptr, {}, 1.0);
    // A planned length of 0 leaves nothing to measure against. The listener is then not called, so
    // told keeps its five entries, and -progress is left out just as without a listener.
    run_render_ffmpeg(
        fake.path(), {"out.mp4"}, nullptr, [&](double percent) { told.push_back(percent); }, 0);
    EXPECT_EQ(told.size(), 5u);
    EXPECT_EQ(fake.runs(),
              (std::vector<std::vector<std::string>>{{"-progress", "pipe:1", "out.mp4"}, {"out.mp4"}, {"out.mp4"}}));
}

TEST(RenderCombination, TheExampleRendersFiveSecondsOfH264AndAac) {
    // 3 s and 2 s make 5 s, and at 30 fps 150 frames: the 400 ms dissolve does not shorten the
    // total. The second shot is silent, yet the file still carries a stereo track.
    RealRender f(1080, 1920, 30);
    f.real_shot("a", 3.0, true);
    f.real_shot("b", 2.0, false, "dissolve", 400);
    RenderResult r = f.render(f.out / "example.mp4");
    EXPECT_EQ(r.output_path, (f.out / "example.mp4").string());
    EXPECT_EQ(r.signature, "plan-signature");
    EXPECT_FALSE(r.cached);
    EXPECT_TRUE(r.ffmpeg_log.starts_with("encoder=libx264\nduration=5.000\nfilter=[0:v]trim=")) << r.ffmpeg_log;
    Probed p = probe(f.out / "example.mp4");
    EXPECT_EQ(p.video_codec, "h264");
    EXPECT_EQ(p.width, 1080);
    EXPECT_EQ(p.height, 1920);
    EXPECT_EQ(p.frame_rate, "30/1");
    EXPECT_EQ(p.frames, 150);
    EXPECT_EQ(p.audio_codec, "aac");
    EXPECT_EQ(p.sample_rate, 48000);
    EXPECT_EQ(p.channels, 2);
    // AAC comes in frames of 1024 samples, about 21 ms at 48000 Hz, so the container may run
    // slightly past the picture.
    EXPECT_NEAR(p.format_seconds, 5.0, 0.03);
    EXPECT_EQ(names_in(f.out), std::vector<std::string>{"example.mp4"});
    EXPECT_TRUE(names_in(f.renders).empty());
}

TEST(RenderCombination, EveryPatternOfCutsAndDissolvesLastsItsPlannedLength) {
    // 2 to 5 clips of 2 s joined in every way by cuts and dissolves (30
    // patterns), and the patterns of up to 3 clips with a first material of
    // 0.3 s that its clip holds for 0.5 s: picture and sound both last the
    // sum of the clips.
    struct Pattern {
        double first;
        int clips;
        unsigned mask;
    };
    // Bit k-1 of mask tells how clip k is joined to the one before: with 3 clips, mask 2 is a cut
    // and then a dissolve. Clips of 2 s give 2+4+8+16 = 30 patterns and the short first clip 2+4 =
    // 6.
    std::vector<Pattern> patterns;
    for (double first : {2.0, 0.3})
        for (int n = 2; n <= (first == 2.0 ? 5 : 3); ++n)
            for (unsigned mask = 0; mask < (1u << (n - 1)); ++mask) patterns.push_back({first, n, mask});
    ASSERT_EQ(patterns.size(), 36u);

    // Both clips are made before the threads start, because clip() checks for the file and then
    // writes it, which two workers could do at once. The workers only read them.
    RealRender shared;
    shared.clip("clip-2000a", 2.0);
    shared.clip("clip-300a", 0.3);
    // The counter hands each index to one worker, and each worker writes only to faults[i] of a
    // vector that never grows, so no lock is needed.
    std::atomic<size_t> next{0};
    std::vector<std::string> faults(patterns.size());
    auto worker = [&] {
        for (size_t i; (i = next++) < patterns.size();) {
            const Pattern& pt = patterns[i];
            // A fixture for each pattern keeps the output and temp folders of parallel renders
            // apart.
            RealRender f;
            for (int k = 0; k < pt.clips; ++k) {
                double seconds = k == 0 ? pt.first : 2.0;
                bool dissolve = k > 0 && (pt.mask >> (k - 1) & 1);
                fs::path file = shared.d / (seconds == 2.0 ? "clip-2000a.mp4" : "clip-300a.mp4");
                records::ShotGroup& g = f.simple_shot("c" + std::to_string(k), int64_t(seconds * 1000), true, file);
                g.transition_type = dissolve ? "dissolve" : "none";
            }
            std::string label = std::to_string(pt.clips) + " clips, first " + std::to_string(pt.first) + " s, mask " +
                                std::to_string(pt.mask);
            // An exception leaving a thread function would end the whole test program, so an
            // AppError is stored as this pattern's fault.
            try {
                f.render(f.out / "o.mp4");
            } catch (const AppError& e) {
                faults[i] = label + ": " + e.display();
                continue;
            }
            // The 0.3 s material counts as 0.5 s. With 3 clips that plans 0.5 + 4.0 = 4.5 s, which
            // is 45 frames at 10 fps. Frames have to match exactly; sound may differ by 0.05 s
            // because AAC frames have a fixed size.
            const double planned = (pt.first == 2.0 ? 2.0 : 0.5) + 2.0 * (pt.clips - 1);
            Probed p = probe(f.out / "o.mp4");
            if (p.frames != int64_t(std::lround(planned * 10)) || std::fabs(p.audio_seconds - planned) > 0.05)
                faults[i] = label + ": " + std::to_string(p.frames) + " frames, " + std::to_string(p.audio_seconds) +
                            " s of sound, planned " + std::to_string(planned) + " s";
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    // Checked on the main thread after the joins; an empty string means the pattern passed.
    for (const std::string& fault : faults) EXPECT_EQ(fault, "");
}

TEST(RenderCombination, AFailingHardwareEncoderIsRetriedWithLibx264) {
    // Debian's ffmpeg lists the GPU encoders; without a GPU they fail at once.
    test::TempDir probe_root;
    auto listed = sidecar::list_h264_encoders(probe_root.path());
    // If the choice is libx264 already, there is no hardware attempt to fall back from and the
    // test would prove nothing.
    if (pick_video_encoder(listed, true) == "libx264") GTEST_SKIP() << "this ffmpeg lists no hardware encoder";
    RealRender f;
    f.s.global_settings.hardware_accel = true;
    f.real_shot("a", 2.0);
    RenderResult r = f.render(f.out / "hw.mp4");
    // The log belongs to the successful second attempt alone: it opens with libx264 and holds no
    // trace of the hardware encoder's name.
    EXPECT_TRUE(r.ffmpeg_log.starts_with("encoder=libx264\n")) << r.ffmpeg_log;
    EXPECT_EQ(r.ffmpeg_log.find("nvenc"), std::string::npos) << r.ffmpeg_log;
    EXPECT_EQ(r.ffmpeg_log.find("qsv"), std::string::npos) << r.ffmpeg_log;
    EXPECT_EQ(probe(f.out / "hw.mp4").width, 64);
}

TEST(RenderCombination, BothAttemptsFailingAnswerTheSecondOutput) {
    RealRender f;
    test::FakeProgram fake(f.d / "bin", "ffmpeg");
    // The fake picks its answer by a text found among the arguments. One render therefore makes
    // three runs: the encoder listing, the h264_nvenc attempt with exit code 1, and the libx264
    // attempt with exit code 1. The error text quotes only the last.
    fake.answer("-encoders", " V....D h264_nvenc           NVIDIA NVENC H.264 encoder\n")
        .answer("h264_nvenc", "", "first attempt output\n", 1)
        .answer("libx264", "", "second attempt output\n", 1);
    test::IsolatedLookup lookup((f.d / "bin").string());
    f.s.global_settings.hardware_accel = true;
    f.simple_shot("a", 2000);
    EXPECT_EQ(test::error_of([&] { f.render(f.out / "x.mp4"); }), "FFmpeg 渲染失败：second attempt output\n");
    auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"-hide_banner", "-encoders"}));
    EXPECT_NE(std::find(runs[1].begin(), runs[1].end(), "h264_nvenc"), runs[1].end());
    EXPECT_NE(std::find(runs[2].begin(), runs[2].end(), "libx264"), runs[2].end());
    EXPECT_TRUE(names_in(f.renders).empty());
    EXPECT_TRUE(names_in(f.out).empty());

    // With libx264 from the start there is no retry; without the hardware
    // switch the encoders are not listed.
    test::FakeProgram plain(f.d / "bin2", "ffmpeg");
    plain.answer("libx264", "", "only attempt\n", 1);
    // Takes precedence over the first lookup, which is still alive, so this render reaches the
    // second fake. Its single run shows that neither a listing nor a retry took place.
    test::IsolatedLookup lookup2((f.d / "bin2").string());
    f.s.global_settings.hardware_accel = false;
    EXPECT_EQ(test::error_of([&] { f.render(f.out / "x.mp4"); }), "FFmpeg 渲染失败：only attempt\n");
    EXPECT_EQ(plain.runs().size(), 1u);
}

TEST(RenderCombination, ACancelStopsTheRunAtOnceAndLeavesNothing) {
    // Raised before the start: no ffmpeg runs at all.
    {
        RealRender f;
        test::FakeProgram fake(f.d / "bin", "ffmpeg");
        test::IsolatedLookup lookup((f.d / "bin").string());
        f.simple_shot("a", 2000);
        CancelFlag flag = make_cancel_flag();
        // Set before the render is called, so the empty run list shows that the flag is looked at
        // before a program starts.
        flag->store(true);
        EXPECT_EQ(test::error_of([&] { f.render(f.out / "x.mp4", RenderMode::Final, flag); }), "RENDER_CANCELLED");
        EXPECT_TRUE(fake.runs().empty());
    }
    // Raised while ffmpeg renders a long plan.
    RealRender f(720, 1280, 30);
    records::ShotGroup& g = f.real_shot("a", 2.0);
    g.speed = 0.25; // 8 s of output
    CancelFlag flag = make_cancel_flag();
    fs::path final_path = f.out / "x.mp4";
    // The render blocks, so it runs on a second thread, and error_of turns its exception into the
    // future's value. The future is declared after f and flag: its destructor waits for the
    // render, so both outlive it even when an ASSERT leaves the test early.
    auto running = std::async(std::launch::async,
                              [&] { return test::error_of([&] { f.render(final_path, RenderMode::Final, flag); }); });
    // Waits for the process and for a file in the temp folder, so the cancel hits a render in
    // progress and there is something to remove.
    ASSERT_TRUE(test::eventually([&] { return !our_ffmpegs().empty() && !names_in(f.renders).empty(); }));
    const auto raised = Clock::now();
    flag->store(true);
    // The 10 s only keep a stuck render from being waited for here without end; the real limit is
    // kCancelAnswered below.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto took = Clock::now() - raised;
    EXPECT_EQ(running.get(), "RENDER_CANCELLED");
    EXPECT_LT(took, test::kCancelAnswered);
    // Checked without waiting: once the render has returned, its ffmpeg has to be gone and its
    // temp file removed.
    EXPECT_TRUE(our_ffmpegs().empty());
    EXPECT_TRUE(names_in(f.renders).empty());
    EXPECT_TRUE(names_in(f.out).empty());
}

TEST(RenderCombination, AFinalRenderNeverReplacesAFileAndAPreviewReplacesItsOwn) {
    RealRender f;
    f.real_shot("a", 2.0);
    test::write_text(f.out / "x.mp4", "someone else's");
    test::write_text(f.out / "x_001.mp4", "taken too");
    // x.mp4 and x_001.mp4 are taken, so the result moves on to x_002.mp4. Callers have to use
    // output_path, since it can differ from the path they asked for.
    RenderResult r = f.render(f.out / "x.mp4");
    EXPECT_EQ(r.output_path, (f.out / "x_002.mp4").string());
    EXPECT_EQ(test::read_text(f.out / "x.mp4"), "someone else's");
    EXPECT_EQ(test::read_text(f.out / "x_001.mp4"), "taken too");
    EXPECT_EQ(probe(f.out / "x_002.mp4").frames, 20);

    fs::path cache = f.out / "cache.mp4";
    test::write_text(cache, "stale preview");
    RenderResult p = f.render(cache, RenderMode::Preview);
    EXPECT_EQ(p.output_path, cache.string());
    // A preview does not use the 64 pixel canvas of the settings: it comes out 720 wide. It also
    // keeps the exact path given and replaces the stale file there.
    EXPECT_EQ(probe(cache).width, 720);
    EXPECT_TRUE(p.ffmpeg_log.find("-preset") == std::string::npos);
}

TEST(RenderCombination, TheWatermarkIsReadAsThatOneFileWhateverItsNameHolds) {
    RealRender f;
    f.real_shot("a", 1.0);
    auto picture = [&](const std::string& name, const char* colour) {
        return test::make_clip(f.d / "pics" / name, {"-f", "lavfi", "-i", std::string("color=c=") + colour + ":s=32x32",
                                                     "-frames:v", "1", "-update", "1"});
    };
    // Decoys a pattern would pick.
    picture("logo1.png", "blue");
    picture("ab.png", "blue");
    // The colour at the middle of the watermark (a square of max(W/5, 96) at 24 from the bottom right).
    auto watermark_colour = [&](const fs::path& video) {
        Probed p = probe(video);
        const int64_t side = std::max<int64_t>(p.width / 5, 96);
        // The middle of the mark lies 24 + side/2 from the right and bottom edges. A 720 wide
        // preview has side 144 and x = 720 - 24 - 72 = 624. At 64 wide, side is 96 and 64 - 24 -
        // 48 is negative, so the sample is taken at 0.
        const int64_t x = std::max<int64_t>(0, p.width - 24 - side / 2),
                      y = std::max<int64_t>(0, p.height - 24 - side / 2);
        // Writes one pixel of one frame as raw rgb24 to standard output, hence exactly three
        // bytes.
        sidecar::ProcessResult r =
            sidecar::run_capture(test::system_program("ffmpeg"),
                                 {"-hide_banner", "-loglevel", "error", "-ss", "0.5", "-i", video.string(), "-frames:v",
                                  "1", "-vf", "format=rgb24,crop=1:1:" + std::to_string(x) + ":" + std::to_string(y),
                                  "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        EXPECT_EQ(r.stdout_text.size(), 3u) << r.stderr_text;
        // The padding keeps the three reads below in range when ffmpeg returned less.
        std::string rgb = r.stdout_text + std::string(3, '\0');
        // char may be signed, so a byte above 127 would otherwise compare as negative.
        auto c = [&](int i) { return int(static_cast<unsigned char>(rgb[size_t(i)])); };
        // The thresholds are wide because H.264 coding shifts pure colours a little. Another
        // colour is returned as numbers, so a failed comparison shows what was there.
        if (c(0) > 180 && c(1) < 80 && c(2) < 80) return std::string("red");
        if (c(2) > 180 && c(0) < 80 && c(1) < 80) return std::string("blue");
        return std::to_string(c(0)) + "," + std::to_string(c(1)) + "," + std::to_string(c(2));
    };
    int n = 0;
    // ffmpeg's image reader can take such names as patterns: logo%d.png would open logo1.png, and
    // a*.png or a?.png would match ab.png. The decoys are blue and the real files red, so the
    // sampled colour tells which file was read.
    for (const char* name : {"logo%d.png", "a*.png", "a?.png"}) {
        f.s.global_settings.watermark_path = picture(name, "red").string();
        fs::path out = f.out / ("final-" + std::to_string(++n) + ".mp4");
        f.render(out);
        EXPECT_EQ(watermark_colour(out), "red") << name;
        fs::path preview = f.out / ("preview-" + std::to_string(n) + ".mp4");
        f.render(preview, RenderMode::Preview);
        EXPECT_EQ(watermark_colour(preview), "red") << name << " (preview)";
    }
}

TEST(RenderCombination, AnOutputFolderOnAnotherFileSystemIsReachedByACopy) {
    struct stat a {
    }, b{};
    // A rename cannot cross file systems, so the copy is only exercised when the device numbers
    // differ.
    if (::stat(fs::temp_directory_path().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system";
    // mkdtemp writes the final name into this array, so it has to be writable, and the path is
    // built only after the call.
    char tmpl[] = "/dev/shm/vantrel-render-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    const fs::path other = tmpl;
    RealRender f;
    f.real_shot("a", 2.0);
    test::write_text(other / "x.mp4", "taken");
    RenderResult r = f.render(other / "x.mp4");
    EXPECT_EQ(r.output_path, (other / "x_001.mp4").string());
    EXPECT_EQ(probe(other / "x_001.mp4").frames, 20);
    // The exact list shows that the copy leaves no partial file beside the result and that the
    // rule for taken names holds here too.
    EXPECT_EQ(names_in(other), (std::vector<std::string>{"x.mp4", "x_001.mp4"}));
    EXPECT_TRUE(names_in(f.renders).empty());
    EXPECT_EQ(names_in(f.root / "temp"), std::vector<std::string>{"renders"});
    // This folder lies outside the fixture's own directory, so it is removed by hand.
    fs::remove_all(other);
}

TEST(RenderCombination, ChecksTheOutputAndDecodesTheLog) {
    {
        // ffprobe sees no picture: the file goes.
        RealRender f;
        f.real_shot("a", 2.0);
        test::FakeProgram ffprobe(f.d / "bin", "ffprobe");
        ffprobe.answer(
            "default",
            R"({"streams":[{"codec_type":"video","codec_name":"h264","width":0,"height":0,"r_frame_rate":"10/1"}],"format":{"duration":"2.0"}})");
        // ffmpeg comes from /usr/bin and really renders; only ffprobe is swapped, through its
        // environment variable. The reported size of 0 by 0 alone makes the render fail, and both
        // folders have to end up empty.
        test::IsolatedLookup lookup("/usr/bin");
        test::ScopedEnv probe_env("VANTREL_FFPROBE", ffprobe.path().string());
        EXPECT_EQ(test::error_of([&] { f.render(f.out / "x.mp4"); }), "预览视频生成失败：输出文件没有有效画面");
        EXPECT_TRUE(names_in(f.out).empty());
        EXPECT_TRUE(names_in(f.renders).empty());
    }
    {
        RealRender f;
        f.real_shot("a", 2.0);
        test::IsolatedLookup lookup("/usr/bin");
        test::ScopedEnv ffmpeg_env("VANTREL_FFMPEG", std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/noisy_ffmpeg.sh");
        RenderResult r = f.render(f.out / "x.mp4");
        // EF BF BD is U+FFFD in UTF-8, the usual replacement for bytes that cannot be decoded. The
        // rest of the line survives around the two of them.
        EXPECT_TRUE(r.ffmpeg_log.ends_with("\nwarn \xEF\xBF\xBD\xEF\xBF\xBD end\n")) << r.ffmpeg_log;
    }
    {
        RealRender f;
        f.real_shot("a", 2.0);
        // This folder is not created by the test, so the lookup finds no ffmpeg and the render
        // reports that instead of trying to start one.
        test::IsolatedLookup lookup((f.d / "empty").string());
        EXPECT_EQ(test::error_of([&] { f.render(f.out / "x.mp4"); }), "未找到内置 FFmpeg sidecar");
    }
    // Fixes the layout of the log: encoder, duration with three decimals (7.25 becomes 7.250) and
    // filter on a line each, then the output unchanged.
    EXPECT_EQ(render_log("libx264", 7.25, "[v0]null", "x"), "encoder=libx264\nduration=7.250\nfilter=[v0]null\nx");
}

namespace {
struct KilledApp : ::testing::Test {
    // The fast style forks and runs the statement in the child straight away, so child and parent
    // share the f and pid_file built before it. The threadsafe style would run the test again from
    // its start, and the child could end up with another directory.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};
} // namespace

TEST_F(KilledApp, LeavesNoFfmpegBehind) {
    RealRender f(720, 1280, 30);
    f.real_shot("a", 2.0).speed = 0.25;
    const fs::path pid_file = f.d / "ffmpeg.pid";
    // In the forked child getpid() is the child's, so our_ffmpegs finds the ffmpeg of this render.
    // The temporary ofstream closes at the end of its statement, so the pid is on disk before the
    // signal. SIGKILL runs no handlers or destructors, so the app's own cleanup cannot be what
    // ends ffmpeg.
    EXPECT_EXIT(
        {
            std::thread([&] {
                try {
                    f.render(f.out / "x.mp4");
                } catch (...) {}
            }).detach();
            (void)test::eventually([] { return !our_ffmpegs().empty(); });
            std::vector<pid_t> running = our_ffmpegs();
            std::ofstream(pid_file) << (running.empty() ? 0 : running[0]);
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    long pid = 0;
    std::ifstream(pid_file) >> pid;
    // The child writes 0 when it saw no ffmpeg, and an unreadable file also leaves 0. Stopping
    // here matters for the last line as well: kill with pid 0 signals the caller's whole process
    // group.
    ASSERT_GT(pid, 0);
    // ffmpeg was the dead child's process, not ours, so our_ffmpegs cannot see it and the search
    // goes by pid. The name is compared too, because the system may give the pid to another
    // program.
    auto gone = [&] {
        for (const auto& p : test::processes())
            if (p.pid == pid && p.alive && p.name.find("(ffmpeg)") != std::string::npos) return false;
        return true;
    };
    // The render would go on for seconds: the bound tells a death with the app from its end.
    EXPECT_TRUE(test::eventually(gone, test::kCancelAnswered));
    ::kill(pid_t(pid), SIGKILL);
}
