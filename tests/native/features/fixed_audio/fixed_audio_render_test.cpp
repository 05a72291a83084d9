/*
 * Renders small plans from start to end with real ffmpeg and ffprobe, and checks the result, the
 * progress events, cancelling and what is left on disk. A render registers its job, checks the
 * request, audio and clips, renders in one pass or in chunks, measures the result and then gives
 * it a free name; the tests stop it at several of these points. Logging scripts put in front of
 * the programs show how often and in which form they ran. Frame counts are the main proof, worked
 * out at 30 frames a second. The last tests call the output check, the frame counter, the progress
 * sum and the ffmpeg runner directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_paths.h"
#include "app/app_state.h"
#include "features/convert/conversion_test_support.h"
#include "features/fixed_audio/commands.h"
#include "features/fixed_audio/fixed_audio_mix_service.h"
#include "features/fixed_audio/fixed_audio_render.h"
#include "features/split/split_extract_service.h"
#include "sidecar/kept_probes.h"
#include "sidecar/probe.h"
#include "sidecar/side_program_support.h"
#include "support/cancel_bound.h"
#include "support/command_harness.h"
#include "support/errors.h"
#include "support/temp_dir.h"
#include "utils/file_helpers.h"
#include "utils/output_files.h"

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::fixed_audio;
using records::FixedAudioPlanClip;
using records::FixedAudioRenderRequest;
using Clock = std::chrono::steady_clock;

namespace {

struct Event {
    double progress;
    int64_t out_time_ms;
};

// Keeps every progress event; `on_event` runs inside the job's thread.
struct RecordingSink : EventSink {
    std::mutex m;
    std::vector<Event> events;
    std::function<void(const Event&)> on_event;
    void emit(const std::string& name, const std::string& payload) override {
        // An event of another name fails the test, even though it would be parsed like the rest.
        EXPECT_EQ(name, "fixed-audio-progress");
        const auto j = nlohmann::json::parse(payload);
        Event e{j.at("progress").get<double>(), j.at("out_time_ms").get<int64_t>()};
        {
            // The lock covers the list alone. The callback runs after it is released, so it may
            // take the same mutex without a deadlock.
            std::lock_guard<std::mutex> lock(m);
            events.push_back(e);
        }
        if (on_event) on_event(e);
    }
};

struct RenderEnv {
    // Declared first, since state and out are built from its path.
    test::TempDir d;
    AppState state = make_app_state(derive_app_paths(d / "root", false), std::nullopt);
    // Two levels that do not exist yet: a render has to create them, and a refused one must leave
    // them missing.
    fs::path out = d / "out" / "made";
    RenderEnv() { create_app_folders(state.paths); }

    fs::path song(int64_t ms, const std::string& name = "song.wav") {
        // The length goes to ffmpeg in seconds, so 5200 becomes "5.200000".
        return test::make_clip(d / name, {"-f", "lavfi", "-i", "sine=f=440:d=" + std::to_string(double(ms) / 1000)});
    }
    fs::path video(const std::string& name, double seconds) {
        return test::make_video_clip(d / name, seconds, "30", false);
    }

    // The empty file name makes the service fall back to 固音混剪, and "source" with 160 by 90 keeps
    // the rendered frames small. Render mode, transition and music stay at the record's defaults,
    // so tests set just what they are about.
    FixedAudioRenderRequest request(const fs::path& audio, int64_t audio_ms, std::vector<FixedAudioPlanClip> clips) {
        FixedAudioRenderRequest r;
        r.job_id = "job-" + std::to_string(::getpid());
        r.audio_path = audio.string();
        r.audio_duration_ms = audio_ms;
        r.output_dir = out.string();
        r.output_file_name = "";
        r.aspect_ratio = "source";
        r.fit_mode = "contain";
        r.source_width = 160;
        r.source_height = 90;
        r.clips = std::move(clips);
        return r;
    }

    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code form, a folder that does not exist gives an empty list instead of an
        // exception.
        for (const auto& e : fs::directory_iterator(out, ec)) names.push_back(e.path().filename().string());
        // Directory entries come in no fixed order, so they are sorted before a test compares
        // them.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The order also names the material, and the source size is stated rather than read from the file.
// No shot_id is set, so the clip is unordered until a test sets one.
FixedAudioPlanClip clip(const fs::path& source, int64_t start, int64_t duration, int64_t order) {
    FixedAudioPlanClip c;
    c.material_id = "m" + std::to_string(order);
    c.source_path = source.string();
    c.source_name = source.filename().string();
    c.source_width = 160;
    c.source_height = 90;
    c.start_ms = start;
    c.duration_ms = duration;
    // A page could send any end; past the int64 range it stays at the top.
    if (__builtin_add_overflow(start, duration, &c.end_ms)) c.end_ms = std::numeric_limits<int64_t>::max();
    c.order = order;
    return c;
}

// Decoded, so the job's own count (of packets) is checked against the frames themselves.
int64_t frames_in(const fs::path& file) { return std::stoll(test::probe_entry(file, "nb_read_frames", true)); }

// A stand-in side program that logs each run's arguments, then runs the real one.
struct LoggingFfmpeg {
    // The order of members matters: env is initialised last because it hands the script's path to
    // the environment variable, which stays set as long as this object lives.
    fs::path script, log;
    test::ScopedEnv env;
    explicit LoggingFfmpeg(const fs::path& dir, const std::string& name = "ffmpeg",
                           const char* variable = "VANTREL_FFMPEG")
        : script(dir / (name + "-logged")), log(dir / (name + ".log")), env(variable, script.string()) {
        // Each run writes its arguments on one line. The exec then replaces the shell with the
        // real program, so the process the service started is ffmpeg itself, and stopping it
        // leaves no shell or grandchild behind.
        test::write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log.string() + "'\nexec " +
                                     test::system_program(name).string() + " \"$@\"\n");
        fs::permissions(script, fs::perms::owner_all);
    }
    // Counts runs whose arguments contain the text; a text that occurs twice in one run still
    // counts once.
    size_t runs_with(const std::string& part) const {
        size_t n = 0;
        std::istringstream in(test::read_text(log));
        for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
        return n;
    }
};

// Looks at direct children of the test process. The logging script is covered too, because its
// exec keeps the process and changes the program.
bool has_live_ffmpeg_child() {
    for (const auto& p : test::processes())
        if (p.ppid == ::getpid() && p.alive && p.name.find("ffmpeg") != std::string::npos) return true;
    return false;
}

} // namespace

TEST(FixedAudioRender, TheCommandRendersThePlanAndNeverReplacesAFile) {
    test::CommandHarness h(register_fixed_audio_commands, false);
    const fs::path audio = test::make_clip(h.d / "song.wav", {"-f", "lavfi", "-i", "sine=f=440:d=2.5"});
    const fs::path a = test::make_video_clip(h.d / "a.mp4", 2, "25", false);
    const fs::path b = test::make_video_clip(h.d / "b.mp4", 3, "30", true);
    const fs::path out = h.d / "new" / "folder";
    // The name " .MP4" is trimmed and loses its ending, which leaves nothing, so the default stem
    // is used. A null shot_id and the unknown "extra" field must both be accepted. The clips last
    // 1000 and 1500 ms, matching the 2500 ms of audio.
    nlohmann::json req = {{"job_id", "cmd-job"},
                          {"audio_path", audio.string()},
                          {"audio_duration_ms", 2500},
                          {"output_dir", out.string()},
                          {"output_file_name", " .MP4"},
                          {"aspect_ratio", "9:16"},
                          {"fit_mode", "contain"},
                          {"source_width", 160},
                          {"source_height", 90},
                          {"clips",
                           {{{"material_id", "a"},
                             {"source_path", a.string()},
                             {"source_name", "a.mp4"},
                             {"source_width", 160},
                             {"source_height", 90},
                             {"start_ms", 0},
                             {"end_ms", 1000},
                             {"duration_ms", 1000},
                             {"order", 0}},
                            {{"material_id", "b"},
                             {"source_path", b.string()},
                             {"source_name", "b.mp4"},
                             {"source_width", 160},
                             {"source_height", 90},
                             {"start_ms", 500},
                             {"end_ms", 2000},
                             {"duration_ms", 1500},
                             {"order", 1},
                             {"shot_id", nullptr},
                             {"extra", true}}}}};
    const CommandReply first = h.call("render_fixed_audio_plan", {{"request", req}});
    ASSERT_TRUE(first.ok) << first.text;
    const fs::path made = out / "固音混剪.mp4";
    EXPECT_EQ(first.text.substr(0, 15), "{\"output_path\":");
    const auto reply = nlohmann::json::parse(first.text);
    EXPECT_EQ(reply.at("output_path"), made.string());
    // The file's length comes from whole video frames and audio packets, so it need not match the
    // plan to the millisecond.
    EXPECT_NEAR(reply.at("duration_ms").get<int64_t>(), 2500, 40);
    EXPECT_EQ(reply.at("file_size").get<uint64_t>(), file_size_or_zero(made));
    // The order of keys is read from the raw text, because nlohmann::json sorts its keys and the
    // parsed reply could not show it.
    const size_t path_at = first.text.find("\"output_path\""), duration_at = first.text.find("\"duration_ms\""),
                 size_at = first.text.find("\"file_size\"");
    EXPECT_TRUE(path_at < duration_at && duration_at < size_at) << first.text;
    // 2500 ms at 30 frames a second are 75 frames.
    EXPECT_EQ(frames_in(made), 75);
    const auto probe = sidecar::probe_video(made.string(), h.d.path());
    EXPECT_EQ(probe.width, 1080);
    EXPECT_EQ(probe.height, 1920);
    EXPECT_EQ(probe.audio_codec, "aac");

    // The same request, job id included, is accepted again because the first job has ended. The
    // first file is kept and the new one is numbered.
    const CommandReply second = h.call("render_fixed_audio_plan", {{"request", req}});
    ASSERT_TRUE(second.ok) << second.text;
    EXPECT_EQ(nlohmann::json::parse(second.text).at("output_path"), (out / "固音混剪_001.mp4").string());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"固音混剪.mp4", "固音混剪_001.mp4"})) << "no temporary left";

    // An unreadable request never reaches the job.
    req["clips"][0]["start_ms"] = 1200.0;
    const CommandReply bad = h.call("render_fixed_audio_plan", {{"request", req}});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.text.find("expected i64"), std::string::npos) << bad.text;
}

TEST(FixedAudioRender, ADissolveRendersThePlannedFrames) {
    RenderEnv env;
    const fs::path audio = env.song(6000);
    const fs::path a = env.video("a.mp4", 4), b = env.video("b.mp4", 6);
    // Two clips of 3000 ms fill the 6000 ms of audio. The second starts at 2000 ms in its source,
    // which leaves material in front of it for the dissolve.
    auto r = env.request(audio, 6000, {clip(a, 0, 3000, 0), clip(b, 2000, 3000, 1)});
    r.clips[0].shot_id = "s1";
    r.clips[1].shot_id = "s2";
    r.ordered_transition_type = "dissolve";
    r.head_skip_ms = 500;
    const PreparedFixedAudio p = prepare_fixed_audio_render(env.state, r);
    // The second clip is planned from 2000 ms for 3000 ms. Its input starts 300 ms earlier and
    // lasts 300 ms longer, so the overlap is taken from extra source and not from the planned
    // time.
    const std::vector<std::string> want = {"-ss", "1.700", "-t", "3.300", "-i", fs::canonical(b).string()};
    EXPECT_NE(std::search(p.single_pass_args.begin(), p.single_pass_args.end(), want.begin(), want.end()),
              p.single_pass_args.end());
    // The beat pass in the next test does carry -shortest; a dissolve pass must not.
    EXPECT_EQ(std::find(p.single_pass_args.begin(), p.single_pass_args.end(), "-shortest"), p.single_pass_args.end());

    RecordingSink sink;
    const records::OutputFileResult got = run_fixed_audio_render(env.state, r, &sink);
    // 6000 ms at 30 frames a second. A dissolve that ate into the clips would give fewer than 180.
    EXPECT_EQ(frames_in(got.output_path), 180);
    ASSERT_FALSE(sink.events.empty());
    // The last event alone says 100, and it carries the length of the finished file; earlier ones
    // stay between 1 and 99.
    EXPECT_EQ(sink.events.back().progress, 100.0);
    EXPECT_EQ(sink.events.back().out_time_ms, got.duration_ms);
    // Written as i + 1 < size so that the last event is left out without subtracting from an
    // unsigned size.
    for (size_t i = 0; i + 1 < sink.events.size(); ++i) {
        EXPECT_GE(sink.events[i].progress, 1.0);
        EXPECT_LE(sink.events[i].progress, 99.0);
    }
}

TEST(FixedAudioRender, BeatPlansRenderInOnePassUpToTwelveClipsAndInChunksBeyond) {
    RenderEnv env;
    LoggingFfmpeg ffmpeg(env.d.path());
    const fs::path source = env.video("src.mp4", 7);
    const fs::path audio13 = env.song(5200), audio12 = env.song(4800, "song12.wav");
    // Clips of 400 ms taken one after another from the source, so 12 of them need 4800 ms of audio
    // and 13 need 5200. The plan must have at least four clips, because the fourth gets a hold
    // tail.
    auto plan = [&](size_t n) {
        std::vector<FixedAudioPlanClip> clips;
        for (size_t i = 0; i < n; ++i) clips.push_back(clip(source, int64_t(i) * 400, 400, int64_t(i)));
        clips[3].hold_tail_ms = 100; // needs only 300 ms of source
        return clips;
    };

    auto twelve = env.request(audio12, 4800, plan(12));
    twelve.render_mode = "beat";
    twelve.output_file_name = "节拍混剪_001";
    const auto one_pass = run_fixed_audio_render(env.state, twelve, nullptr);
    // 4800 ms at 30 frames a second; the held tail still counts towards the 400 ms shown.
    EXPECT_EQ(frames_in(one_pass.output_path), 144);
    // In the log, -shortest marks the single pass and "-f concat" would mark the joining of
    // chunks.
    EXPECT_EQ(ffmpeg.runs_with("-shortest"), 1u);
    EXPECT_EQ(ffmpeg.runs_with("-f concat"), 0u);

    auto thirteen = env.request(audio13, 5200, plan(13));
    thirteen.render_mode = "beat";
    thirteen.job_id = "beat-13";
    RecordingSink sink;
    const auto chunked = run_fixed_audio_render(env.state, thirteen, &sink);
    // 5200 ms at 30 frames a second, so cutting the work into chunks neither loses nor repeats a
    // frame.
    EXPECT_EQ(frames_in(chunked.output_path), 156);
    // Thirteen clips are split into a chunk of twelve and a chunk of one, each run a single time.
    EXPECT_EQ(ffmpeg.runs_with("concat=n=12:v=1:a=0[vout]"), 1u);
    EXPECT_EQ(ffmpeg.runs_with("concat=n=1:v=1:a=0[vout]"), 1u);
    EXPECT_EQ(ffmpeg.runs_with("-safe"), 0u);
    ASSERT_EQ(sink.events.size(), 4u);
    // Chunks fill the range up to 90 by frames done: 144 of 156 frames times 90 gives 83.08. The
    // second chunk reaches 90, and the last two events are 99 and 100.
    EXPECT_NEAR(sink.events[0].progress, 83.08, 0.005);
    // 144 frames at 30 a second are 4800 ms, the end of the twelfth clip.
    EXPECT_EQ(sink.events[0].out_time_ms, 144 * 1000 / 30);
    EXPECT_EQ(sink.events[1].progress, 90.0);
    EXPECT_EQ(sink.events[2].progress, 99.0);
    EXPECT_EQ(sink.events[2].out_time_ms, 5200);
    EXPECT_EQ(sink.events[3].progress, 100.0);
    EXPECT_EQ(env.listing(), (std::vector<std::string>{"固音混剪.mp4", "节拍混剪_001.mp4"})) << "no work folder left";
}

TEST(FixedAudioRender, CancelStopsThePassOrTheNextChunkAndLeavesNothing) {
    RenderEnv env;
    LoggingFfmpeg ffmpeg(env.d.path());
    // Has to be longer than 10 seconds, because the first case takes 10000 ms from its start.
    const fs::path source = env.video("src.mp4", 11);
    struct Case {
        const char* what;
        bool beat;
        size_t clips;
        int64_t clip_ms;
        const char* aspect;
    } cases[] = {
        {"in the pass", false, 3, 10000, "9:16"},
        {"between chunks", true, 13, 400, "source"},
    };
    for (const Case& c : cases) {
        // The audio is made to match the clips: 3 times 10000 ms in the first case, 13 times 400
        // ms in the second.
        const fs::path audio = env.song(int64_t(c.clips) * c.clip_ms, std::string(c.what) + ".wav");
        std::vector<FixedAudioPlanClip> clips;
        for (size_t i = 0; i < c.clips; ++i) clips.push_back(clip(source, 0, c.clip_ms, int64_t(i)));
        auto r = env.request(audio, int64_t(c.clips) * c.clip_ms, clips);
        r.job_id = c.what;
        r.aspect_ratio = c.aspect;
        if (c.beat) r.render_mode = "beat";
        RecordingSink sink;
        std::optional<Clock::time_point> cancelled_at;
        // Runs inside the render and cancels at the first event; later events return at once, so
        // the measured time starts at the first request. It holds references to locals, which is
        // fine because the render ends before they do.
        sink.on_event = [&](const Event&) {
            if (cancelled_at) return;
            cancelled_at = Clock::now();
            EXPECT_TRUE(cancel_fixed_audio_job(env.state, c.what));
        };
        // The log keeps growing over both cases, so just the difference counts. Runs with "-map
        // [vout] -an" make a chunk of video without sound.
        const size_t chunks_before = ffmpeg.runs_with("-map [vout] -an");
        const std::string e = test::error_of([&] { run_fixed_audio_render(env.state, r, &sink); });
        // Taken before the checks below, so that their own time is not added to the answer's.
        const auto answered = Clock::now();
        EXPECT_EQ(e, fixed_audio_error_text("cancelled", "render cancelled by user")) << c.what;
        // Must come before the subtraction, which reads the optional: if no event arrived there is
        // no time to compare.
        ASSERT_TRUE(cancelled_at) << c.what;
        EXPECT_LT(answered - *cancelled_at, test::kCancelAnswered) << c.what;
        // A folder that was never made and an empty one both pass here.
        EXPECT_TRUE(env.listing().empty()) << c.what << ": no temporary and no work folder";
        EXPECT_FALSE(has_live_ffmpeg_child()) << c.what;
        EXPECT_FALSE(cancel_fixed_audio_job(env.state, c.what)) << "the job has left the registry";
        if (c.beat) {
            // The first event of a chunked render comes after its first chunk, so cancelling there
            // must leave the count at one.
            EXPECT_EQ(ffmpeg.runs_with("-map [vout] -an") - chunks_before, 1u) << "no second chunk started";
        }
    }
}

TEST(FixedAudioRender, RefusalsBeforeRendering) {
    RenderEnv env;
    const fs::path audio = env.song(2000);
    const fs::path source = env.video("a.mp4", 2);
    // The expected texts below quote 2000 ms, so the fixture's real length is settled first.
    const auto measured = sidecar::measure_decoded_audio_ms(audio.string(), env.state.root_dir);
    ASSERT_EQ(measured, 2000);

    // A running id is refused before any file is looked at.
    {
        // Held until the end of the block, so the id stays taken while the second render is tried.
        const RegisteredJob busy = register_fixed_audio_job(env.state, "busy");
        auto r = env.request(audio, 2000, {clip(source, 0, 2000, 0)});
        r.job_id = "busy";
        EXPECT_EQ(test::error_of([&] { run_fixed_audio_render(env.state, r, nullptr); }),
                  fixed_audio_error_text("request_invalid", "job is already running"));
        EXPECT_FALSE(fs::exists(env.out));
        // The refused render must not touch the flag of the job that holds the id.
        EXPECT_FALSE(busy.cancelled());
    }
    // 51 ms is the first value past the 50 ms tolerance; the test of the tolerances renders at 50.
    // In the audio cases the clip is as long as the planned audio, so the request checks pass and
    // the measured length decides. In the source case 51 + 2000 is 2051 against a 2000 ms source.
    struct Case {
        const char* what;
        int64_t audio_ms;
        int64_t start_ms;
        int64_t duration_ms;
        std::string error;
    } cases[] = {
        {"audio 51 ms longer", 2051, 0, 2051,
         fixed_audio_error_text("audio_changed",
                                "planned audio 2051 ms but source decodes to 2000 ms; reimport and regenerate")},
        {"audio 51 ms shorter", 1949, 0, 1949,
         fixed_audio_error_text("audio_changed",
                                "planned audio 1949 ms but source decodes to 2000 ms; reimport and regenerate")},
        {"source 51 ms short", 2000, 51, 2000,
         fixed_audio_error_text("source_too_short", "a.mp4 no longer covers the planned interval")},
        // start + length would wrap below the source's end.
        {"start past any source", 2000, std::numeric_limits<int64_t>::max() - 1000, 2000,
         fixed_audio_error_text("source_too_short", "a.mp4 no longer covers the planned interval")},
    };
    for (const Case& c : cases) {
        auto r = env.request(audio, c.audio_ms, {clip(source, c.start_ms, c.duration_ms, 0)});
        EXPECT_EQ(test::error_of([&] { run_fixed_audio_render(env.state, r, nullptr); }), c.error) << c.what;
        // These refusals come before the output folder is created.
        EXPECT_FALSE(fs::exists(env.out)) << c.what;
    }
    auto missing = env.request(audio, 2000, {clip(env.d / "gone.mp4", 0, 2000, 0)});
    // Finding the prefix at position 0 means the text starts with it; the system's own wording
    // after it is left open.
    EXPECT_EQ(test::error_of([&] {
                  run_fixed_audio_render(env.state, missing, nullptr);
              }).rfind("FIXED_AUDIO_ERROR::source_missing::io error: ", 0),
              0u);
    // The checks are told in step order, clip by clip: an earlier clip's
    // shortfall before a later clip's missing file, the audio before both.
    auto both = env.request(audio, 2000, {clip(source, 1500, 1000, 0), clip(env.d / "gone.mp4", 0, 1000, 1)});
    EXPECT_EQ(test::error_of([&] { run_fixed_audio_render(env.state, both, nullptr); }),
              fixed_audio_error_text("source_too_short", "a.mp4 no longer covers the planned interval"));
    both.audio_duration_ms = 2051;
    // Makes the clips add up to 2051 again. Without it the request check would answer first, with
    // a duration mismatch.
    both.clips[1].duration_ms = 1051;
    EXPECT_EQ(test::error_of([&] {
                  run_fixed_audio_render(env.state, both, nullptr);
              }).rfind("FIXED_AUDIO_ERROR::audio_changed::", 0),
              0u);
}

TEST(FixedAudioRender, AFolderThatTakesNoFileIsRefusedBeforeFfmpegRuns) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into every folder";
    RenderEnv env;
    const fs::path audio = env.song(2000);
    const fs::path source = env.video("a.mp4", 2);
    test::LockedOutputFolder out(env.out, env.d / "bin");
    // The soundtrack as the page measured it when it was picked: the render asks ffmpeg nothing more.
    out.ffmpeg.answer("0:a:0", "out_time_us=2000000\nprogress=end\n");
    // Fills the kept measurement, so the render can take the length from there without another
    // run.
    ASSERT_EQ(sidecar::measure_decoded_audio_ms_kept(audio.string(), env.state.root_dir), 2000);
    // The baseline: this one run is the measurement above, and the count must not have grown after
    // the render.
    ASSERT_EQ(out.ffmpeg.runs().size(), 1u);
    const auto r = env.request(audio, 2000, {clip(source, 0, 2000, 0)});
    // The folder is named, not the temporary file of ours inside it.
    EXPECT_EQ(out.error_of([&] { run_fixed_audio_render(env.state, r, nullptr); }),
              "Output folder cannot be written: " + env.out.string() + " (Permission denied)");
    EXPECT_EQ(out.ffmpeg.runs().size(), 1u);
    EXPECT_TRUE(fs::is_empty(out.dir));
}

TEST(FixedAudioRender, TolerancesAtTheirEdgesStillRender) {
    RenderEnv env;
    const fs::path audio = env.song(2000);
    const fs::path source = env.video("a.mp4", 2);
    // Audio planned 50 ms longer than it decodes, the clip reaching 50 ms past its source.
    auto r = env.request(audio, 2050, {clip(source, 0, 2050, 0)});
    const auto got = run_fixed_audio_render(env.state, r, nullptr);
    // 2050 ms are 61.5 frames, counted as 62. The source has just 60, so the end has to be filled
    // for the count to come out.
    EXPECT_EQ(frames_in(got.output_path), 62);
}

TEST(FixedAudioRender, BeatModeMeasuresTheDecodedLengthOfAHeaderlessVbrMp3) {
    RenderEnv env;
    // Loud noise first, then silence: the first frames' rate makes the
    // container claim far less than the stream decodes to.
    const fs::path mp3 = test::make_clip(env.d / "vbr.mp3", {"-f", "lavfi", "-i", "anoisesrc=d=1:a=0.5,apad=pad_dur=3",
                                                             "-c:a", "libmp3lame", "-q:a", "4", "-write_xing", "0"});
    const int64_t reported = sidecar::probe_audio_duration_ms(mp3.string(), env.state.root_dir);
    const int64_t decoded = probe_fixed_audio_file(env.state, mp3.string()).duration_ms;
    // A gap of more than 500 ms is far past the 50 ms tolerance, so a render that trusted the
    // container would be refused as changed audio.
    ASSERT_LT(reported + 500, decoded) << "the fixture must mislead the container probe";
    const fs::path source = env.video("a.mp4", 3);
    const int64_t half = decoded / 2;
    // The second clip takes what is left after the halving, so an odd length still adds up
    // exactly.
    auto r = env.request(mp3, decoded, {clip(source, 0, half, 0), clip(source, 0, decoded - half, 1)});
    r.render_mode = "beat";
    const auto got = run_fixed_audio_render(env.state, r, nullptr);
    // The decoded length depends on the encoder, so the expected count is computed from it and not
    // written as a number.
    EXPECT_EQ(frames_in(got.output_path), frames_of_ms(decoded));
}

TEST(FixedAudioRender, AfterThePageProbesOnlyTheResultIsProbed) {
    RenderEnv env;
    const fs::path audio = env.song(2000);
    const fs::path source = env.video("a.mp4", 2);
    // Created after the clips, so the log starts with the probes this test asks for.
    LoggingFfmpeg ffmpeg(env.d.path());
    LoggingFfmpeg ffprobe(env.d.path(), "ffprobe", "VANTREL_FFPROBE");
    // What the page asks when the clips are added and the soundtrack picked.
    split::probe_split_extract_inputs(env.state.root_dir, {source.string()}, records::ProgressEmitter{});
    probe_fixed_audio_file(env.state, audio.string());
    // The path followed by "-map 0:a:0" marks a measuring run. Probing also makes a preview, and
    // that run must not be counted.
    const size_t measures = ffmpeg.runs_with(audio.string() + " -map 0:a:0");
    ASSERT_EQ(measures, 1u);
    ASSERT_EQ(ffprobe.runs_with(source.string()), 1u);

    // Uses the same files unchanged, so both kept answers still hold.
    const auto got = run_fixed_audio_render(env.state, env.request(audio, 2000, {clip(source, 0, 2000, 0)}), nullptr);
    EXPECT_EQ(frames_in(got.output_path), 60);
    EXPECT_EQ(ffmpeg.runs_with(audio.string() + " -map 0:a:0"), measures) << "the soundtrack is not measured again";
    EXPECT_EQ(ffprobe.runs_with(source.string()), 1u) << "the clip is not probed again";
    EXPECT_EQ(ffprobe.runs_with(".tmp.mp4"), 2u) << "the result is probed and counted";

    // A clip rewritten since is probed afresh: a shorter one no longer covers the plan.
    env.video("a.mp4", 1);
    EXPECT_EQ(test::error_of([&] {
                  run_fixed_audio_render(env.state, env.request(audio, 2000, {clip(source, 0, 2000, 0)}), nullptr);
              }),
              fixed_audio_error_text("source_too_short", "a.mp4 no longer covers the planned interval"));
}

TEST(FixedAudioRender, TwoJobsWantingOneNameGetTwoFiles) {
    RenderEnv env;
    const fs::path audio = env.song(1500);
    const fs::path source = env.video("a.mp4", 2);
    // Each thread writes to its own slot, and the slots are read after both have joined, so no
    // lock is needed.
    std::string answers[2], errors[2];
    std::vector<std::thread> jobs;
    for (int i = 0; i < 2; ++i)
        jobs.emplace_back([&, i] {
            auto r = env.request(audio, 1500, {clip(source, 0, 1500, 0)});
            // The ids must differ, or the second job would be refused as already running.
            r.job_id = "twin-" + std::to_string(i);
            // The error is caught inside the thread, because an exception that leaves a thread's
            // function ends the whole program.
            errors[i] = test::error_of([&] { answers[i] = run_fixed_audio_render(env.state, r, nullptr).output_path; });
        });
    for (auto& t : jobs) t.join();
    EXPECT_EQ(errors[0], "<no error>");
    EXPECT_EQ(errors[1], "<no error>");
    EXPECT_NE(answers[0], answers[1]);
    // Which job gets the plain name is left open; what counts is that both files exist and nothing
    // else does.
    EXPECT_EQ(env.listing(), (std::vector<std::string>{"固音混剪.mp4", "固音混剪_001.mp4"}));
}

TEST(FixedAudioRender, DeliveryTakesTheNextNameWhenTheChosenOneGotTaken) {
    test::TempDir d;
    fs::create_directories(d / "out");
    test::write_text(d / "out" / ".tmp.mp4", "rendered");
    // Stands for a file that appeared after the name had been chosen. The call below is still
    // given that name as its target.
    test::write_text(d / "out" / "固音混剪.mp4", "someone else's");
    const std::optional<fs::path> placed =
        place_file(d / "out" / ".tmp.mp4", d / "out" / "固音混剪.mp4",
                   {WhenTaken::NextName, [&] { return fixed_audio_output_path(d / "out", "固音混剪"); }, d.path(), {}});
    // The callback is asked for a new name once the target turns out to be taken, and it finds
    // _001 as the next free one.
    ASSERT_EQ(placed, d / "out" / "固音混剪_001.mp4");
    EXPECT_EQ(test::read_text(*placed), "rendered");
    EXPECT_EQ(test::read_text(d / "out" / "固音混剪.mp4"), "someone else's");
    // The rendered file is moved and not copied, so no temporary stays behind.
    EXPECT_FALSE(fs::exists(d / "out" / ".tmp.mp4"));
}

TEST(FixedAudioVerify, TolerancesAgainstThePlan) {
    struct Case {
        bool beat;
        int64_t frames, audio_ms, video_ms;
        std::string error; // "" passes
    };
    // Planned 300 frames, measured audio 10,000 ms, planned audio 10,000 ms.
    const std::string few = "; a source may have no decodable frames in its selected interval";
    // Frames may differ by 2 either way; too many is an invalid output, too few points to a short
    // source. Audio may fall 45 ms short in both modes, but 46 is truncated. The upper limit of
    // 180 ms on audio applies outside beat mode, where 15000 ms still passes. The video length
    // must be within 180 ms of the planned 10000 in either mode.
    const Case cases[] = {
        {false, 302, 10000, 10000, ""},
        {false, 298, 10000, 10000, ""},
        {false, 303, 10000, 10000,
         fixed_audio_error_text("output_invalid", "expected 300 video frames but rendered 303" + few)},
        {false, 297, 10000, 10000,
         fixed_audio_error_text("source_too_short", "expected 300 video frames but rendered 297" + few)},
        {false, 300, 9955, 10000, ""},
        {true, 300, 9955, 10000, ""},
        {false, 300, 9954, 10000,
         fixed_audio_error_text("audio_truncated", "source audio 10000 ms but rendered audio 9954 ms")},
        {true, 300, 9954, 10000,
         fixed_audio_error_text("audio_truncated", "source audio 10000 ms but rendered audio 9954 ms")},
        {false, 300, 10180, 10000, ""},
        {false, 300, 10181, 10000,
         fixed_audio_error_text("duration_mismatch", "source audio 10000 ms but rendered audio 10181 ms")},
        {true, 300, 15000, 10000, ""},
        {false, 300, 10000, 10180, ""},
        {false, 300, 10000, 9820, ""},
        {true, 300, 10000, 10181,
         fixed_audio_error_text("duration_mismatch", "expected 10000 ms but rendered 10181 ms")},
        {false, 300, 10000, 9819,
         fixed_audio_error_text("duration_mismatch", "expected 10000 ms but rendered 9819 ms")},
    };
    for (const Case& c : cases) {
        const std::string got = test::error_of([&] {
            // The measures are given as video, audio, frames, unlike the order in Case. The two
            // lengths have the same type, so swapping them would compile.
            check_rendered_output(c.beat, 300, {c.video_ms, c.audio_ms, c.frames}, 10000, 10000);
        });
        EXPECT_EQ(got, c.error.empty() ? "<no error>" : c.error)
            << c.beat << " " << c.frames << " " << c.audio_ms << " " << c.video_ms;
    }
}

TEST(FixedAudioVerify, FrameCountsFromFfprobe) {
    test::TempDir d;
    test::FakeProgram probe(d / "bin", "ffprobe");
    const fs::path file = d / "x.mp4";
    // Blanks around the number and a leading plus are accepted, but the text as a whole must be a
    // number, so "75 frames" is refused. When the program fails, its own message is passed on
    // instead.
    struct Case {
        std::string out, err;
        int exit;
        std::string want;
    } cases[] = {
        {" 75\n", "", 0, "75"},
        {"+75", "", 0, "75"},
        {"N/A\n", "", 0, fixed_audio_error_text("output_invalid", "could not count rendered video frames")},
        {"", "", 0, fixed_audio_error_text("output_invalid", "could not count rendered video frames")},
        {"75 frames", "", 0, fixed_audio_error_text("output_invalid", "could not count rendered video frames")},
        {"", "x.mp4: Invalid data\n", 1, fixed_audio_error_text("output_invalid", "x.mp4: Invalid data")},
    };
    for (const Case& c : cases) {
        probe.answer("-count_frames", c.out, c.err, c.exit);
        std::string got;
        const std::string e = test::error_of([&] { got = std::to_string(count_rendered_frames(probe.path(), file)); });
        // On success the error text is "<no error>" and the count is compared; otherwise the error
        // is, so one column serves both.
        EXPECT_EQ(e == "<no error>" ? got : e, c.want) << c.out;
    }
    const auto runs = probe.runs();
    ASSERT_FALSE(runs.empty());
    // Ties the frame counter to count_frames_args, so the arguments are pinned as well as the
    // reading of the answer.
    EXPECT_EQ(runs[0], count_frames_args(file.string()));
}

// A copy of an output whose packets are all there but some cannot be decoded: the
// count is of decoded frames, so the check refuses the copy and passes the original.
TEST(FixedAudioVerify, AnUndecodableFrameCountsAsMissing) {
    test::TempDir d;
    const fs::path ffprobe = test::system_program("ffprobe");
    const fs::path good = test::make_video_clip(d / "good.mp4", 2, "30", false);
    const fs::path bad = d / "bad.mp4";
    std::string bytes = test::read_text(good);
    // In an MP4 file "mdat" is the type name of the box that holds the media data, and the data
    // starts right after these four letters.
    const size_t mdat = bytes.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    // The size runs to the end of the file, so it includes whatever follows the media data. The
    // overwritten part lies between 3/8 and 5/8 of it, away from both ends.
    const size_t start = mdat + 4, size = bytes.size() - start;
    // A quarter of the media data in its middle overwritten: lengths and slices become garbage.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(start + size * 3 / 8), size / 4, '\xff');
    test::write_text(bad, bytes);

    // The lengths are given as a perfect 2000 ms in both measures, so the frame count alone
    // decides the outcome.
    const RenderedMeasures whole{2000, 2000, count_rendered_frames(ffprobe, good)};
    EXPECT_EQ(whole.frames, 60);
    EXPECT_EQ(test::error_of([&] { check_rendered_output(false, 60, whole, 2000, 2000); }), "<no error>");
    const RenderedMeasures broken{2000, 2000, count_rendered_frames(ffprobe, bad)};
    // 58 is the lowest count that passes for 60 planned frames, so the damage has to cost more
    // than the tolerance of 2.
    EXPECT_LT(broken.frames, 58);
    EXPECT_NE(test::error_of([&] { check_rendered_output(false, 60, broken, 2000, 2000); }).find("source_too_short"),
              std::string::npos);
}

TEST(FixedAudioRunner, ProgressPoints) {
    // Progress is the time reached over the total, times 99, kept between 1 and 99: 1500 of 3000
    // ms gives 49.5, and 9000 of 3000 stops at 99. Microseconds are cut to whole milliseconds, so
    // 1500999 counts as 1500. The time is passed on unclamped, even as -2.
    struct Case {
        int64_t out_time_us;
        int64_t total;
        double progress;
        int64_t out_ms;
    } cases[] = {
        {1500000, 3000, 49.5, 1500}, {1500999, 3000, 49.5, 1500}, {9000000, 3000, 99.0, 9000},
        {0, 3000, 1.0, 0},           {-2000, 3000, 1.0, -2},      {1000, 0, 99.0, 1}, // the total is at least 1 ms
    };
    for (const Case& c : cases) {
        const ProgressPoint got = progress_point(c.out_time_us, c.total);
        EXPECT_DOUBLE_EQ(got.progress, c.progress) << c.out_time_us;
        EXPECT_EQ(got.out_time_ms, c.out_ms) << c.out_time_us;
    }
}

TEST(FixedAudioRunner, FailuresKeepABoundedMessage) {
    test::TempDir d;
    const fs::path quiet = d / "quiet", chatty = d / "chatty";
    test::write_text(quiet, "#!/bin/sh\nexit 1\n");
    // 20,000 lines would fill the pipe many times over if it were not drained.
    test::write_text(chatty, "#!/bin/sh\nseq 1 20000 >&2\nexit 3\n");
    for (const auto& p : {quiet, chatty}) fs::permissions(p, fs::perms::owner_all);
    // Never set in this test, so both runs end by their own exit code and not by a cancel.
    auto flag = make_cancel_flag();
    // A program that fails without a word still gives the code, with an empty message after it.
    EXPECT_EQ(test::error_of([&] { run_fixed_audio_ffmpeg(quiet, {}, flag); }), "FIXED_AUDIO_ERROR::render_failed::");
    const std::string e = test::error_of([&] { run_fixed_audio_ffmpeg(chatty, {}, flag); });
    // The message keeps the start of the output and not its end.
    const std::string head = "FIXED_AUDIO_ERROR::render_failed::1\n2\n3\n";
    EXPECT_EQ(e.substr(0, head.size()), head);
    // The digits and line breaks are one byte each, so the size in bytes equals the 1600
    // characters kept.
    EXPECT_EQ(e.size(), std::string("FIXED_AUDIO_ERROR::render_failed::").size() + 1600);
}
