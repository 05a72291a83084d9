/*
 * Checks the parts of a fixed-audio mix that come before rendering: the error text format, the
 * registry of running jobs, progress events, the request checks, the file and folder checks,
 * output names and frame sizes. Most tests compare the whole error text, so a changed code,
 * message or order of checks shows up here. The request table starts from a request that passes
 * and edits it for each case. The file tests work on real files in temporary folders, and the
 * naming test builds on the files it has already written, so its steps must keep their order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "features/fixed_audio/fixed_audio_mix_service.h"
#include "support/errors.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::fixed_audio;
using records::FixedAudioPlanClip;
using records::FixedAudioRenderRequest;

namespace {

// Leaves start_ms, shot_id and hold_tail_ms at the record's defaults, so a plan built from these
// clips counts as unordered until a test sets a shot_id. The end equals the duration.
FixedAudioPlanClip clip(int64_t duration, int64_t order) {
    FixedAudioPlanClip c;
    c.material_id = "m";
    c.source_path = "/v/a.mp4";
    c.source_name = "a.mp4";
    c.end_ms = duration;
    c.duration_ms = duration;
    c.order = order;
    return c;
}

// Two 1000-ms clips against 2000 ms of audio: passes every check.
FixedAudioRenderRequest valid_request() {
    // Render mode, transition, head skip, music and volume are not set, so the "valid" case also
    // shows that the record's defaults pass the checks.
    FixedAudioRenderRequest r;
    r.job_id = "job";
    r.audio_path = "/a/song.mp3";
    r.audio_duration_ms = 2000;
    r.output_dir = "/out";
    r.output_file_name = "固音混剪_001";
    r.aspect_ratio = "9:16";
    r.fit_mode = "cover";
    r.clips = {clip(1000, 0), clip(1000, 1)};
    return r;
}

// Gives the full error text, or "<no error>" when the request passes, so one comparison serves
// both kinds of case.
std::string check(const FixedAudioRenderRequest& r) {
    return test::error_of([&] { validate_fixed_audio_request(r); });
}

// Uses the service's own formatter, so the table pins codes and messages. The prefix and the
// separators are pinned by the literal strings in the FixedAudioError test.
std::string err(const char* code, const char* message) { return fixed_audio_error_text(code, message); }

} // namespace

TEST(FixedAudioError, TrimsThenKeeps1600Characters) {
    // This character takes three bytes in UTF-8, so the 1600 kept ones are 4800 bytes. A limit
    // counted in bytes would keep 533 of them and split the next.
    std::string wide;
    for (int i = 0; i < 2000; ++i) wide += "长";
    std::string kept;
    for (int i = 0; i < 1600; ++i) kept += "长";
    // Trimming has to come first. If the text were cut first, the leading space and newline would
    // use up two of the 1600 places.
    EXPECT_EQ(fixed_audio_error_text("render_failed", " \n" + wide + "\r\n "),
              "FIXED_AUDIO_ERROR::render_failed::" + kept);
    EXPECT_EQ(fixed_audio_error_text("cancelled", ""), "FIXED_AUDIO_ERROR::cancelled::");
    // U+3000 is the ideographic space, so trimming covers more than ASCII blanks, while the space
    // between a and b stays.
    EXPECT_EQ(fixed_audio_error_text("x", "\u3000 a b \n"), "FIXED_AUDIO_ERROR::x::a b");
}

TEST(FixedAudioJobs, OneEntryPerIdReleasedOnEveryPath) {
    const AppState state;
    const std::string dup = "FIXED_AUDIO_ERROR::request_invalid::job is already running";
    {
        RegisteredJob job = register_fixed_audio_job(state, "render-1");
        // The refused call must leave the first entry as it was, because the cancel further down
        // still has to find it.
        EXPECT_EQ(test::error_of([&] { register_fixed_audio_job(state, "render-1"); }), dup);
        // Ids are exact texts.
        RegisteredJob spaced = register_fixed_audio_job(state, " render-1");
        // Held at the same time as the first job, so a lookup that trimmed or folded case would be
        // refused here as a duplicate.
        RegisteredJob upper = register_fixed_audio_job(state, "RENDER-1");
        EXPECT_FALSE(job.cancelled());
        // The result tells whether an entry was found, not whether the flag changed: the repeated
        // cancel below gives true as well.
        EXPECT_TRUE(cancel_fixed_audio_job(state, "render-1"));
        EXPECT_TRUE(job.cancelled());
        EXPECT_FALSE(spaced.cancelled());
        EXPECT_TRUE(cancel_fixed_audio_job(state, "render-1")); // still winding down
    }
    // The handles were destroyed at the brace above, and that alone took the entries out. There is
    // no separate release call to forget.
    EXPECT_FALSE(cancel_fixed_audio_job(state, "render-1"));
    EXPECT_FALSE(cancel_fixed_audio_job(state, "never-ran"));
    // A job that ends by throwing leaves no entry behind.
    EXPECT_THROW(
        {
            RegisteredJob job = register_fixed_audio_job(state, "render-2");
            throw std::runtime_error("failed mid-way");
        },
        std::runtime_error);
    // This would throw if the failed job had left its entry, and the new handle has to start with
    // a clear flag.
    RegisteredJob again = register_fixed_audio_job(state, "render-2");
    EXPECT_FALSE(again.cancelled());
}

TEST(FixedAudioProgressEvent, SentCompactOrNotAtAll) {
    struct Sink : EventSink {
        std::string event, payload;
        void emit(const std::string& e, const std::string& p) override { event = e, payload = p; }
    } sink;
    // The comparison is on text, so key order and the lack of spaces count too. Progress 99 is
    // written as 99.0, while the time stays an integer.
    emit_fixed_audio_progress(&sink, "t1", 99, 2500);
    EXPECT_EQ(sink.event, "fixed-audio-progress");
    EXPECT_EQ(sink.payload, R"({"job_id":"t1","progress":99.0,"out_time_ms":2500})");
    // A null sink means that nobody listens; the call has to return without using it.
    emit_fixed_audio_progress(nullptr, "t1", 50, 0);
    struct Failing : EventSink {
        // Progress is a side matter: an exception from the sink must stay inside
        // emit_fixed_audio_progress, or a vanished page would end the render.
        void emit(const std::string&, const std::string&) override { throw std::runtime_error("page gone"); }
    } failing;
    EXPECT_NO_THROW(emit_fixed_audio_progress(&failing, "t1", 50, 0));
}

// The number at the start of a case name is the place of its check in the sequence. Several checks
// share one message, so the name tells which one a failing case was aimed at.
TEST(FixedAudioRequestChecks, EachCheckAtItsBounds) {
    using Edit = std::function<void(FixedAudioRenderRequest&)>;
    const std::string ok = "<no error>";
    const std::string transition = err("request_invalid", "ordered transition settings are invalid");
    // An empty path is refused, while no path at all and a path of spaces pass here. NaN compares
    // false with both volume bounds, so a test for "below 0 or above 1" would let it through; the
    // check has to demand a value inside the range.
    const std::string music = err("request_invalid", "background music settings are invalid");
    const std::string timing = err("plan_invalid", "clip timing is invalid");
    // This minimum and the ordered one give way when the whole soundtrack is shorter: a single 299
    // ms clip against 299 ms of audio passes in beat mode, and 499 ms against 499 ms passes for an
    // ordered clip.
    const std::string beat_min = err("plan_invalid", "beat clips must display for at least 300 ms");
    const std::string ordered_min =
        err("plan_invalid", "ordered clips must display for at least 500 ms; regenerate the plan");
    const std::string mismatch = err("plan_duration_mismatch", "planned video duration does not match audio");
    const std::string order = err("plan_invalid", "clip order is invalid");
    auto beat = [](FixedAudioRenderRequest& r) { r.render_mode = "beat"; };
    // Replaces the clips with one for each length, ordered from 0, and sets the audio length. The
    // inner lambda must copy its captures, since it runs after this call has returned.
    auto durations = [](std::vector<int64_t> ds, int64_t audio) {
        return [=](FixedAudioRenderRequest& r) {
            r.clips.clear();
            for (size_t i = 0; i < ds.size(); ++i) r.clips.push_back(clip(ds[i], int64_t(i)));
            r.audio_duration_ms = audio;
        };
    };
    struct Case {
        const char* name;
        Edit edit;
        std::string error;
    };
    // Planned clips may differ from the audio by 50 ms either way: 2000 ms of clips pass against
    // 1950 and 2050 ms and fail against 1949 and 2051. The 501 clips of 4 ms add up to exactly
    // their 2004 ms of audio, so the count alone is refused. The largest int64 plus 2 overflows a
    // plain sum, and the answer still has to be a mismatch.
    const Case cases[] = {
        {"valid", [](auto&) {}, ok},
        {"1 blank job id", [](auto& r) { r.job_id = " \t"; }, err("request_invalid", "job id is empty")},
        {"2 audio 0 ms", [](auto& r) { r.audio_duration_ms = 0; }, err("audio_invalid", "audio duration is invalid")},
        {"3 mode Beat", [](auto& r) { r.render_mode = "Beat"; }, err("request_invalid", "render mode is invalid")},
        {"3 mode fixed-audio", [](auto& r) { r.render_mode = "fixed-audio"; }, ok},
        {"4 transition fade", [](auto& r) { r.ordered_transition_type = "fade"; }, transition},
        {"4 transition none", [](auto& r) { r.ordered_transition_type = "none"; }, ok},
        {"5 dissolve 99", [](auto& r) { r.ordered_transition_duration_ms = 99; }, transition},
        {"5 dissolve 100", [](auto& r) { r.ordered_transition_duration_ms = 100; }, ok},
        {"5 dissolve 600", [](auto& r) { r.ordered_transition_duration_ms = 600; }, ok},
        {"5 dissolve 601", [](auto& r) { r.ordered_transition_duration_ms = 601; }, transition},
        {"6 head skip -1", [](auto& r) { r.head_skip_ms = -1; }, transition},
        {"7 music path empty", [](auto& r) { r.background_music_path = ""; }, music},
        {"7 music path of spaces", [](auto& r) { r.background_music_path = "  "; }, ok},
        {"8 beat with music", [&](auto& r) { beat(r), r.background_music_path = "/a/b.mp3"; }, music},
        {"9 volume 1.01", [](auto& r) { r.background_music_volume = 1.01; }, music},
        {"9 volume -0.0001", [](auto& r) { r.background_music_volume = -0.0001; }, music},
        {"9 volume NaN", [](auto& r) { r.background_music_volume = std::nan(""); }, music},
        {"9 volume 0", [](auto& r) { r.background_music_volume = 0.0; }, ok},
        {"9 volume 1", [](auto& r) { r.background_music_volume = 1.0; }, ok},
        {"10 no clips", [](auto& r) { r.clips.clear(); }, err("plan_invalid", "clip count is invalid")},
        {"10 501 clips", durations(std::vector<int64_t>(501, 4), 2004), err("plan_invalid", "clip count is invalid")},
        {"10 500 clips", durations(std::vector<int64_t>(500, 4), 2000), ok},
        {"11 duration 0", durations({0, 2000}, 2000), timing},
        {"11 hold tail = duration", [](auto& r) { r.clips[0].hold_tail_ms = 1000; }, timing},
        {"11 hold tail -1", [](auto& r) { r.clips[0].hold_tail_ms = -1; }, timing},
        {"11 hold tail 999", [](auto& r) { r.clips[0].hold_tail_ms = 999; }, ok},
        {"12 beat 299 ms",
         [&](auto& r) {
             // The lengths still add up to 2000 ms, so the short clip is the one thing wrong.
             durations({299, 1701}, 2000)(r), beat(r);
         },
         beat_min},
        {"12 beat 300 ms",
         [&](auto& r) {
             durations({300, 1700}, 2000)(r), beat(r);
         },
         ok},
        {"12 beat, audio 299 ms", [&](auto& r) { durations({299}, 299)(r), beat(r); }, ok},
        {"13 ordered 499 ms",
         [&](auto& r) {
             // An empty shot_id still counts as set and makes the clip an ordered one. The same
             // lengths without a shot_id pass in "13 unordered 499 ms".
             durations({499, 1501}, 2000)(r), r.clips[0].shot_id = "";
         },
         ordered_min},
        {"13 ordered, audio 499 ms", [&](auto& r) { durations({499}, 499)(r), r.clips[0].shot_id = "s"; }, ok},
        {"13 unordered 499 ms", durations({499, 1501}, 2000), ok},
        {"13 beat ordered 499 ms",
         [&](auto& r) {
             // Beat mode lifts the ordered minimum: 499 ms is under 500 but above beat's own 300.
             durations({499, 1501}, 2000)(r), beat(r), r.clips[0].shot_id = "s";
         },
         ok},
        {"14 aspect 4:3", [](auto& r) { r.aspect_ratio = "4:3"; }, err("request_invalid", "aspect ratio is invalid")},
        {"15 fit fill", [](auto& r) { r.fit_mode = "fill"; }, err("request_invalid", "fit mode is invalid")},
        {"16 2050 passes", durations({1000, 1000}, 2050), ok},
        {"16 2051 fails", durations({1000, 1000}, 2051), mismatch},
        {"16 1950 passes", durations({1000, 1000}, 1950), ok},
        {"16 1949 fails", durations({1000, 1000}, 1949), mismatch},
        {"16 sum past 64 bits", durations({std::numeric_limits<int64_t>::max(), 2}, 1000), mismatch},
        {"17 orders 1 0 2",
         [&](auto& r) {
             // The list need not be sorted by order; 1, 0, 2 uses each place from 0 to 2 once.
             durations({500, 500, 1000}, 2000)(r), r.clips[0].order = 1, r.clips[1].order = 0;
         },
         ok},
        {"17 orders 0 0 2",
         [&](auto& r) {
             // Gives 0, 0, 2: one place is used twice and place 1 is missing.
             durations({500, 500, 1000}, 2000)(r), r.clips[1].order = 0;
         },
         order},
        {"17 orders 1 2 3",
         [&](auto& r) {
             // Gives 3, 1, 2: no duplicate, but three clips have only the places 0 to 2.
             durations({500, 500, 1000}, 2000)(r), r.clips[0].order = 3;
         },
         order},
        {"17 a negative order", [&](auto& r) { r.clips[0].order = -1; }, order},
        // The first failing check wins.
        {"1 before 2", [](auto& r) { r.job_id = "", r.audio_duration_ms = 0; },
         err("request_invalid", "job id is empty")},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so no edit carries over into the next.
        FixedAudioRenderRequest r = valid_request();
        c.edit(r);
        EXPECT_EQ(check(r), c.error) << c.name;
    }
}

TEST(FixedAudioFiles, AudioMusicAndOutputFolderChecks) {
    test::TempDir d;
    test::write_text(d / "song.MP3", "x");
    test::write_text(d / "clip.mp4", "x");
    // The upper-case extension is accepted, and the answer is the resolved path. The expected
    // value is resolved as well, since the temporary folder itself may be reached through a link.
    EXPECT_EQ(checked_audio_path((d / "song.MP3").string()), fs::canonical(d / "song.MP3"));
    EXPECT_EQ(test::error_of([&] { checked_audio_path((d / "clip.mp4").string()); }),
              "FIXED_AUDIO_ERROR::audio_missing::不支持的音频格式");
    // The extension is a good one, so the relative path is what gets refused.
    EXPECT_EQ(test::error_of([] { checked_audio_path("song.mp3"); }),
              "FIXED_AUDIO_ERROR::audio_missing::文件路径必须是绝对路径");
    EXPECT_EQ(check_background_music_path(std::nullopt), std::nullopt);
    EXPECT_EQ(test::error_of([&] { check_background_music_path((d / "gone.mp3").string()); }),
              "FIXED_AUDIO_ERROR::background_music_missing::io error: No such file or directory (os error 2)");

    // Neither folder exists yet, and that is no error.
    EXPECT_EQ(validate_fixed_audio_output_dir((d / "new" / "deeper").string()), d / "new" / "deeper");
    EXPECT_EQ(test::error_of([] { validate_fixed_audio_output_dir("out"); }),
              "FIXED_AUDIO_ERROR::output_invalid::output directory is not absolute");
    EXPECT_EQ(test::error_of([&] { validate_fixed_audio_output_dir((d / "clip.mp4").string()); }),
              "FIXED_AUDIO_ERROR::output_invalid::output directory is not a folder");
}

TEST(FixedAudioFiles, OutputNames) {
    test::TempDir d;
    struct Case {
        const char* wanted;
        const char* name;
    };
    // Names are trimmed and lose a final ".MP4", but "clip.Mp4" keeps its mixed-case ending and
    // gains another. A name of dots leaves nothing and falls back to the default stem, and a slash
    // or colon becomes an underscore.
    const Case cases[] = {
        {"  节拍混剪_002.MP4 ", "节拍混剪_002.mp4"},
        {"clip.Mp4", "clip.Mp4.mp4"},
        {"...", "固音混剪.mp4"},
        {"a/b:c", "a_b_c.mp4"},
    };
    // No file has been written yet, so none of these names needs a number.
    for (const auto& c : cases) EXPECT_EQ(fixed_audio_output_path(d.path(), c.wanted), d / c.name) << c.wanted;

    test::write_text(d / "固音混剪.mp4", "x");
    EXPECT_EQ(fixed_audio_output_path(d.path(), ""), d / "固音混剪_001.mp4");
    fs::create_directories(d / "固音混剪_001.mp4"); // a folder takes the name too
    EXPECT_EQ(fixed_audio_output_path(d.path(), ""), d / "固音混剪_002.mp4");
    for (int n = 2; n <= 999; ++n) {
        std::string number = std::to_string(n);
        // Pads to three digits, 2 becoming "002". The subtraction is unsigned, so the loop must
        // not go past 999.
        number.insert(0, 3 - number.size(), '0');
        test::write_text(d / ("固音混剪_" + number + ".mp4"), "");
    }
    // With 001 to 999 taken, the number grows to four digits instead of failing or starting over.
    EXPECT_EQ(fixed_audio_output_path(d.path(), ""), d / "固音混剪_1000.mp4");

    // A long stem is cut on a character boundary so each variant still fits a name.
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "长";
    test::TempDir w;
    fs::path first = fixed_audio_output_path(w.path(), wide);
    // The stem is 300 bytes, and common Linux file systems allow 255 to a name. Taking 4 for
    // ".mp4" leaves 251, which rounds down to 249, or 83 whole characters.
    EXPECT_EQ(first.filename().native(), wide.substr(0, 249) + ".mp4");
    test::write_text(first, "");
    // The suffix "_001.mp4" takes 8 bytes, leaving 247, so the stem is cut again to 246 bytes, or
    // 82 characters.
    EXPECT_EQ(fixed_audio_output_path(w.path(), wide).filename().native(), wide.substr(0, 246) + "_001.mp4");
}

TEST(FixedAudioFrames, SizesPerAspectRatio) {
    struct Case {
        const char* aspect;
        int64_t w, h;
        std::pair<int64_t, int64_t> size;
    };
    // With "source" each side is rounded down to an even number and is at least 2: 1081 gives 1080
    // and 1 gives 2. Rounding comes before the upper limit, so 8193 still passes as 8192 and 8194
    // is the first even size refused.
    const Case cases[] = {
        {"1:1", 5, 5, {1080, 1080}},          {"9:16", 0, 0, {1080, 1920}},
        {"16:9", 0, 0, {1920, 1080}},         {"source", 1, 1081, {2, 1080}},
        {"source", 1921, 1080, {1920, 1080}}, {"source", 2, 1, {2, 2}},
        {"source", 8193, 8192, {8192, 8192}}, {"source", 1, 1, {2, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(output_frame_size(c.aspect, c.w, c.h), c.size) << c.aspect << " " << c.w;
    const std::string invalid = "FIXED_AUDIO_ERROR::request_invalid::aspect ratio is invalid";
    EXPECT_EQ(test::error_of([] { output_frame_size("4:3", 1080, 1080); }), invalid);
    // A source larger than the encoder takes is named as such, not as a ratio.
    for (auto [w, h] : std::vector<std::pair<int64_t, int64_t>>{
             {8194, 1080}, {1080, 9000}, {100000, 100000}, {int64_t(1) << 31, 1080}, {INT64_MAX, INT64_MAX}})
        EXPECT_EQ(test::error_of([&] { output_frame_size("source", w, h); }),
                  "FIXED_AUDIO_ERROR::request_invalid::source size is too large")
            << w << "x" << h;
    // A source of no size is refused, not drawn 2 pixels wide.
    for (auto [w, h] : std::vector<std::pair<int64_t, int64_t>>{{-1, 1080}, {0, 1080}, {1920, 0}, {1920, -1}})
        EXPECT_EQ(test::error_of([&] { output_frame_size("source", w, h); }),
                  "FIXED_AUDIO_ERROR::request_invalid::source size must be positive")
            << w << "x" << h;
    // A fixed ratio has its own frame size, so even an impossible source size does not matter.
    EXPECT_EQ(output_frame_size("1:1", -1, 0), (std::pair<int64_t, int64_t>{1080, 1080}));
}
