/*
 * Checks the way from ffprobe's JSON and ffmpeg's progress text to durations, sizes, frame rates
 * and codecs. The tests follow the data: number texts first, then the strict JSON readers, then
 * the choice of streams and durations, and last the whole call including lookup, arguments and
 * errors. The whole calls run twice over, with the installed programs on clips made on the spot,
 * and with fakes for outputs and failures that those would not produce. Errors are compared by the
 * text they show.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/json_core.h"
#include "sidecar/probe.h"
#include "sidecar/side_program_support.h"
#include "support/comma_locale.h"
#include "utils/app_error.h"

using namespace vantrel;
using vantrel::test::error_of;
using namespace vantrel::sidecar;
namespace fs = std::filesystem;

namespace {

// Width, height and frame rate stay unset, so a test that needs them fills them in afterwards.
FfprobeStream stream(const char* type, std::optional<std::string> duration = std::nullopt,
                     std::optional<std::string> codec = std::nullopt) {
    FfprobeStream s;
    s.codec_type = type;
    s.duration = std::move(duration);
    s.codec_name = std::move(codec);
    return s;
}

// The format record is present even when it has no duration. A default FfprobeOutput, used below
// for "no streams at all", is a different case.
FfprobeOutput output(std::vector<FfprobeStream> streams, std::optional<std::string> format_duration = std::nullopt) {
    FfprobeOutput o;
    o.streams = std::move(streams);
    o.format = FfprobeFormat{std::move(format_duration)};
    return o;
}

// A fake ffprobe (and ffmpeg) in base, found by the lookup alone.
struct FakeSetup {
    // The folder comes first because the members after it are built from its path, and it is
    // destroyed last. PATH points to a folder that is not created, so an installed ffprobe can't
    // slip in through it.
    test::TempDir d;
    test::IsolatedLookup env{(d / "empty").string()};
    test::FakeProgram ffprobe{d / "base", "ffprobe"};
    test::FakeProgram ffmpeg{d / "base", "ffmpeg"};
    fs::path base() const { return d / "base"; }
};

} // namespace

TEST(ParseFrameRate, Table) {
    struct Case {
        const char* text;
        double expected;
    };
    // An unreadable numerator gives 0, but an unreadable or missing denominator counts as 1, so
    // "30/x" is 30. A third part is ignored: "50/2/9" is 25. A denominator of 0 or one very close
    // to it gives 0 instead of a huge rate; 1e-300 is too close, 2.3e-16 is still divided by.
    const Case cases[] = {
        {"30000/1001", 29.97002997002997},
        {"25/1", 25},
        {"0/0", 0},
        {"25", 25},
        {"abc/2", 0},
        {"30/x", 30},
        {"0/1", 0},
        {"50/2/9", 25},
        {" 25/1", 0},
        {"1e1/2", 5},
        {"-30/1", -30},
        {"", 0},
        {"30/1e-300", 0},
        {"1/2.3e-16", 4347826086956521.5},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(parse_frame_rate(c.text), c.expected) << c.text;
    // EXPECT_DOUBLE_EQ allows a few units in the last place; this asks for exactly the quotient of
    // the two numbers.
    EXPECT_EQ(parse_frame_rate("30000/1001"), 30000.0 / 1001.0);
}

TEST(ParseF64Text, StrictDecimalForms) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // The whole text has to be a number: spaces, a second sign, hex and an exponent without digits
    // are refused. A number too large for a double is not refused but becomes infinity.
    const Case cases[] = {
        {"12.345000", 12.345},
        {"+1.5", 1.5},
        {"-3", -3},
        {".5", 0.5},
        {"5.", 5},
        {"1e3", 1000},
        {"1E-3", 0.001},
        {"inf", inf},
        {"-Infinity", -inf},
        {"1e400", inf},
        {"N/A", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e", std::nullopt},
        {"0x10", std::nullopt},
        {"nan(1)", std::nullopt},
        {"+-1", std::nullopt},
        {"++1", std::nullopt},
        {".", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_f64_text(c.text), c.expected) << c.text;
    // NaN is not equal to itself, so it can't be a row of the table.
    auto nan = parse_f64_text("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(ParseF64Text, OutOfRangeTextsIgnoreTheUserLocale) {
    vantrel::test::TempDir dir;
    locale_t comma = vantrel::test::comma_numeric_locale(dir);
    if (!comma) GTEST_SKIP() << "no locale with a comma decimal point, and localedef could not make one";
    // The locale changes for this thread only. A parser that obeys it would stop at the point and
    // read "1.5e400" as 1.
    locale_t before = ::uselocale(comma);
    // Both texts lie outside the range of a double, one above and one below. The results are only
    // stored here and checked once the usual locale is back, which also has to happen before the
    // comma locale is freed.
    std::optional<double> huge = parse_f64_text("1.5e400"), tiny = parse_f64_text("2.5e-400");
    ::uselocale(before);
    ::freelocale(comma);
    EXPECT_EQ(huge, std::numeric_limits<double>::infinity());
    EXPECT_EQ(tiny, 0.0);
}

TEST(SecondsToMs, RoundsHalvesAwayFromZeroAndSaturates) {
    // 10.0005 s is 10000.5 ms, and the half goes up to 10001.
    EXPECT_EQ(seconds_to_ms(10.0005), 10001);
    EXPECT_EQ(seconds_to_ms(10.0004), 10000);
    EXPECT_EQ(seconds_to_ms(-1.5), -1500);
    // -0.5 ms goes to -1 and not to 0: halves move away from zero on both sides.
    EXPECT_EQ(seconds_to_ms(-0.0005), -1);
    // NaN has no nearest integer and gives 0, while values beyond int64_t stop at its ends.
    EXPECT_EQ(seconds_to_ms(std::nan("")), 0);
    EXPECT_EQ(seconds_to_ms(1e300), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(seconds_to_ms(-std::numeric_limits<double>::infinity()), std::numeric_limits<int64_t>::min());
}

TEST(ReadFfprobeOutput, StrictRecords) {
    FfprobeOutput o = read_ffprobe_output(
        R"({"programs":[],"streams":[{"index":0,"codec_type":"video","width":160,"height":90,"r_frame_rate":"25/1",)"
        R"("tags":{"a":1},"duration":"1.000000"},{"codec_type":"audio","codec_name":null}],)"
        R"("format":{"duration":"1.02","size":"4"}}  )");
    // Members the reader has no use for, such as programs and tags, are skipped, a null codec_name
    // counts as absent, and the spaces after the closing brace are allowed.
    ASSERT_TRUE(o.streams);
    ASSERT_EQ(o.streams->size(), 2u);
    EXPECT_EQ((*o.streams)[0].width, 160);
    EXPECT_EQ((*o.streams)[0].codec_name, std::nullopt);
    EXPECT_EQ((*o.streams)[1].codec_type, "audio");
    EXPECT_EQ(o.format->duration, "1.02");
    // A missing streams member is accepted here and left unset; the choice of streams later
    // reports it as no video or no audio.
    EXPECT_FALSE(read_ffprobe_output("{}").streams);

    const char* bad[] = {
        R"({"streams":[{"width":1920.0}]})",              // integer with a fraction
        R"({"streams":[{"width":9223372036854775808}]})", // beyond i64
        R"({"streams":[{"duration":12.5}]})",             // number where ffprobe writes a string
        R"({"format":{"duration":"1"},"format":{}})",     // duplicated member
        R"({"streams":[{"codec_type":"video","codec_type":"audio"}]})",
        R"({"streams":{}})",
        "{} x",                                 // trailing text
        "{\"format\":{\"duration\":\"\xff\"}}", // not UTF-8 inside a string
        "",
    };
    for (const char* text : bad) EXPECT_THROW(read_ffprobe_output(text), records::ReadError) << text;
    try {
        // The same text already had to throw in the loop above, so only the wording is checked
        // here. It shows the number as it was written and the type that was wanted.
        read_ffprobe_output(R"({"streams":[{"width":1920.0}]})");
    } catch (const records::ReadError& e) {
        EXPECT_NE(std::string(e.what()).find("invalid type: floating point `1920.0`, expected i64"), std::string::npos)
            << e.what();
    }
}

TEST(ReadRotationProbe, StreamsAreRequiredAndTypesStrict) {
    // Rotation comes in two forms with different types: the rotate tag is a string, the side data
    // entry a number. Entries without a rotation keep their place in the list.
    RotationProbe p = read_rotation_probe(
        R"({"streams":[{"tags":{"rotate":"90","x":"y"},"side_data_list":[{"side_data_type":"x"},{"rotation":-90}]}]})");
    ASSERT_EQ(p.streams.size(), 1u);
    EXPECT_EQ(p.streams[0].tags->rotate, "90");
    ASSERT_EQ(p.streams[0].side_data_list->size(), 2u);
    EXPECT_EQ((*p.streams[0].side_data_list)[0].rotation, std::nullopt);
    EXPECT_EQ((*p.streams[0].side_data_list)[1].rotation, -90.0);
    EXPECT_TRUE(read_rotation_probe(R"({"streams":[]})").streams.empty());
    // Unlike the reader above, this one refuses a missing or null streams member. The last two
    // texts swap the types of the two rotation forms.
    for (const char* text : {"{}", R"({"streams":null})", R"({"streams":[{"tags":{"rotate":90}}]})",
                             R"({"streams":[{"side_data_list":[{"rotation":"-90"}]}]})"})
        EXPECT_THROW(read_rotation_probe(text), records::ReadError) << text;
}

TEST(VideoProbeFromOutput, Table) {
    struct Case {
        const char* name;
        FfprobeOutput out;
        int64_t duration_ms;
    };
    // The container's duration is used only when the stream has none. A stream duration of "N/A"
    // is present but unreadable, so the result is 0 even though the container says 12.5.
    const Case cases[] = {
        {"stream duration, halves away from zero", output({stream("video", "10.0005")}, "99"), 10001},
        {"stream duration below the half", output({stream("video", "10.0004")}), 10000},
        {"container duration when the stream has none", output({stream("video")}, "12.5"), 12500},
        {"unreadable stream duration does not fall back", output({stream("video", "N/A")}, "12.5"), 0},
        {"no duration anywhere", output({stream("video")}), 0},
        {"negative text stays negative", output({stream("video", "-2")}), -2000},
    };
    for (const auto& c : cases) EXPECT_EQ(video_probe_from_output(c.out).duration_ms, c.duration_ms) << c.name;

    // Audio first, video second: facts from the video stream, codec from the audio one.
    FfprobeOutput o = output({stream("audio", "3", "aac"), stream("video", "2", "h264"), stream("video", "9", "vp9"),
                              stream("audio", "1", "mp3")});
    (*o.streams)[1].width = 1920;
    (*o.streams)[1].height = 1080;
    (*o.streams)[1].r_frame_rate = "30000/1001";
    // The first stream of each kind counts: the vp9 stream with its 9 s and the mp3 stream after
    // it change nothing.
    VideoProbe p = video_probe_from_output(o);
    EXPECT_EQ(p.duration_ms, 2000);
    EXPECT_EQ(p.width, 1920);
    EXPECT_EQ(p.height, 1080);
    EXPECT_DOUBLE_EQ(p.fps, 29.97002997002997);
    EXPECT_EQ(p.video_codec, "h264");
    EXPECT_EQ(p.audio_codec, "aac");
    EXPECT_TRUE(p.has_audio);

    // Sound is judged by the stream being there and not by its codec, so has_audio is true with an
    // empty audio_codec.
    VideoProbe bare = video_probe_from_output(output({stream("video"), stream("audio")}));
    EXPECT_EQ(bare.width, 0);
    EXPECT_EQ(bare.fps, 0);
    EXPECT_EQ(bare.video_codec, "");
    EXPECT_TRUE(bare.has_audio);
    EXPECT_EQ(bare.audio_codec, "");
    EXPECT_FALSE(video_probe_from_output(output({stream("video")})).has_audio);

    // The type is compared case-sensitively, so "Video" is not a video stream.
    EXPECT_EQ(error_of([] {
                  video_probe_from_output(output({stream("audio"), stream("Video")}));
              }),
              "没有检测到视频流");
    EXPECT_EQ(error_of([] { video_probe_from_output(FfprobeOutput{}); }), "没有检测到视频流");
}

TEST(AudioDurationFromOutput, Table) {
    struct Case {
        const char* name;
        FfprobeOutput out;
        int64_t expected;
    };
    // The longest usable value wins, among the audio streams and the container: 61.2, 59.9 and
    // 61.0 give 61200. Texts that are not a number, negative values and infinity are left out, and
    // with nothing left the result is 0.
    const Case cases[] = {
        {"longest of streams and container", output({stream("audio", "61.2"), stream("audio", "59.9")}, "61.0"), 61200},
        {"container longer", output({stream("audio", "1")}, "2.5"), 2500},
        {"N/A and zero give 0", output({stream("audio", "N/A")}, "0"), 0},
        {"negative and infinite container ignored", output({stream("audio", "4")}, "-3"), 4000},
        {"infinite container ignored", output({stream("audio", "4")}, "inf"), 4000},
        {"video streams do not count", output({stream("video", "9"), stream("audio", "1")}), 1000},
    };
    for (const auto& c : cases) EXPECT_EQ(audio_duration_ms_from_output(c.out), c.expected) << c.name;
    // The container's 3 s can't stand in for a missing audio stream: that is an error and not a
    // duration.
    EXPECT_EQ(error_of([] { audio_duration_ms_from_output(output({stream("video", "3")}, "3")); }), "没有检测到音频流");
    EXPECT_EQ(error_of([] { audio_duration_ms_from_output(FfprobeOutput{}); }), "没有检测到音频流");
}

TEST(MediaPathArgument, AlwaysAbsoluteSoNeverAnOptionOrProtocol) {
    test::TempDir d;
    test::write_text(d / "real.mp4", "x");
    fs::create_symlink(d / "real.mp4", d / "link.mp4");
    const std::string root = fs::canonical(d.path()).string();
    // An existing file is resolved through its symbolic link to the real name.
    EXPECT_EQ(media_path_argument((d / "link.mp4").string()), root + "/real.mp4");
    // The folder sub does not exist, so the file system can't resolve this path; the ".." is
    // worked out from the text alone.
    EXPECT_EQ(media_path_argument((d / "sub/../real.mp4").string()), (d / "real.mp4").string());
    const std::string cwd = fs::current_path().string();
    // Handed over as it is, "-version" would be read as an option. With the working folder in
    // front it can only be a file name.
    EXPECT_EQ(media_path_argument("-version"), cwd + "/-version");
    // Tidying the path turns the double slash into one, and what was a URL becomes a local path.
    EXPECT_EQ(media_path_argument("http://example.com/a.mp4"), cwd + "/http:/example.com/a.mp4");
    EXPECT_EQ(media_path_argument("pipe:0"), cwd + "/pipe:0");
}

// ---- with the real programs, on clips made here ----

TEST(ProbeWithFfprobe, VideoWithSound) {
    test::TempDir d;
    test::IsolatedLookup env(test::system_program("ffprobe").parent_path().string());
    fs::path clip = test::make_video_clip(d / "clip.mp4", 2, "30000/1001");
    VideoProbe p = probe_video(clip.string(), d.path());
    // A clip ends on whole frames, so its length only comes near the 2 s asked for: 60 frames at
    // 30000/1001, for example, last 2002 ms.
    EXPECT_NEAR(double(p.duration_ms), 2000, 60);
    EXPECT_EQ(p.width, 160);
    EXPECT_EQ(p.height, 90);
    EXPECT_DOUBLE_EQ(p.fps, 29.97002997002997);
    EXPECT_EQ(p.video_codec, "h264");
    EXPECT_EQ(p.audio_codec, "aac");
    EXPECT_TRUE(p.has_audio);
    EXPECT_NEAR(double(probe_audio_duration_ms(clip.string(), d.path())), 2000, 60);
}

TEST(ProbeWithFfprobe, SilentVideoAndSoundOnly) {
    test::TempDir d;
    test::IsolatedLookup env(test::system_program("ffprobe").parent_path().string());
    fs::path silent = test::make_video_clip(d / "silent.mp4", 1, "25", false);
    fs::path song = test::make_clip(d / "song.m4a", {"-f", "lavfi", "-i", "sine=d=1.5", "-c:a", "aac"});
    VideoProbe p = probe_video(silent.string(), d.path());
    EXPECT_FALSE(p.has_audio);
    EXPECT_EQ(p.audio_codec, "");
    // The rate was given as "25" and survives exactly, so no tolerance is needed here.
    EXPECT_EQ(p.fps, 25);
    EXPECT_EQ(error_of([&] { probe_video(song.string(), d.path()); }), "没有检测到视频流");
    EXPECT_EQ(error_of([&] { probe_audio_duration_ms(silent.string(), d.path()); }), "没有检测到音频流");
    EXPECT_NEAR(double(probe_audio_duration_ms(song.string(), d.path())), 1500, 60);
}

TEST(ProbeWithFfprobe, MissingFileFailsWithFfprobesOwnLine) {
    test::TempDir d;
    test::IsolatedLookup env(test::system_program("ffprobe").parent_path().string());
    std::string msg = error_of([&] { probe_video((d / "missing.mp4").string(), d.path()); });
    // Only the end of the line is looked for, because ffprobe puts the full path of the temporary
    // folder in front.
    EXPECT_NE(msg.find("missing.mp4: No such file or directory"), std::string::npos) << msg;
}

TEST(MeasureDecodedAudio, CountsTheSamplesThatDecode) {
    test::TempDir d;
    test::IsolatedLookup env(test::system_program("ffmpeg").parent_path().string());
    fs::path wav = test::make_clip(d / "tone.wav", {"-f", "lavfi", "-i", "sine=d=1.25:sample_rate=48000"});
    // Exact, unlike the lengths above: 1.25 s at 48000 samples a second is 60000 whole samples,
    // and the wav file adds no padding.
    EXPECT_EQ(measure_decoded_audio_ms(wav.string(), d.path()), 1250);
    fs::path silent = test::make_video_clip(d / "silent.mp4", 1, "25", false);
    std::string msg = error_of([&] { measure_decoded_audio_ms(silent.string(), d.path()); });
    // error_of gives this text when nothing was thrown, so a quiet success is told apart from a
    // wrong message.
    EXPECT_NE(msg, "<no error>");
    EXPECT_NE(msg.find("matches no streams"), std::string::npos) << msg;
}

// ---- with fakes, for outputs the real programs can't give ----

TEST(ProbeWithFakes, ArgumentsAndOddOutputs) {
    FakeSetup f;
    test::write_text(f.d / "clip.mp4", "x");
    f.ffprobe.answer("default", R"({"streams":[{"codec_type":"video","codec_name":"h264","width":1920,"height":1080,)"
                                R"("r_frame_rate":"0/0","duration":"10.0005"}],"format":{"duration":"10.1"}})");
    const fs::path cwd = fs::current_path();
    // A relative name is used on purpose, to see it turned into an absolute one. The working
    // folder goes back right after the call, before the checks.
    fs::current_path(f.d.path());
    VideoProbe p = probe_video("clip.mp4", f.base());
    fs::current_path(cwd);
    // The stream's 10.0005 s is taken and not the container's 10.1 s.
    EXPECT_EQ(p.duration_ms, 10001);
    EXPECT_EQ(p.fps, 0);
    EXPECT_EQ(p.width, 1920);
    auto runs = f.ffprobe.runs();
    ASSERT_EQ(runs.size(), 1u);
    // The fake records what it was really given, so this ties the argument builder to the call:
    // the same list, with the resolved path.
    EXPECT_EQ(runs[0], probe_video_args(fs::canonical(f.d / "clip.mp4").string()));
    EXPECT_EQ(runs[0].front(), "-v");
    // The path comes last and starts with a slash, so ffprobe can't take it for an option.
    EXPECT_EQ(runs[0].back()[0], '/');
}

TEST(ProbeWithFakes, FailuresMapToTheirErrorKinds) {
    FakeSetup f;
    struct Case {
        const char* name;
        std::string out, err;
        int exit_code;
        std::string expected;
    };
    // After a failed run the message is the program's stderr, unchanged but for bytes that are not
    // UTF-8; \xff becomes U+FFFD, written here as its three bytes. Empty stderr gives an empty
    // message. The last two rows exit with 0, so the fault is in the output and shows as a JSON
    // error.
    const Case cases[] = {
        {"stderr as it is, bad bytes replaced", "", "line one\nbad \xff\n", 1, "line one\nbad \xEF\xBF\xBD\n"},
        {"empty stderr", "", "", 2, ""},
        {"not JSON", "not json", "", 0, "json error: "},
        {"fraction in width", R"({"streams":[{"codec_type":"video","width":1920.0}]})", "", 0, "json error: "},
    };
    for (const auto& c : cases) {
        f.ffprobe.answer("default", c.out, c.err, c.exit_code);
        std::string msg = error_of([&] { probe_video("/x.mp4", f.base()); });
        // Only the prefix is fixed, since the rest is the JSON reader's own wording.
        if (c.expected == "json error: ") EXPECT_EQ(msg.rfind("json error: ", 0), 0u) << c.name << ": " << msg;
        else EXPECT_EQ(msg, c.expected) << c.name;
    }
}

TEST(ProbeWithFakes, APathWithANulByteProbesNothing) {
    FakeSetup f;
    test::write_text(f.d / "clip.mp4", "x");
    // Both fakes have good answers ready for all three calls, so an error can only come from the
    // path itself.
    f.ffprobe.answer("default", R"({"streams":[{"codec_type":"video"},{"codec_type":"audio","duration":"1"}]})");
    f.ffmpeg.answer("default", "out_time_us=1000\nprogress=end\n");
    // Cut at the NUL, the path would name clip.mp4.
    const std::string path = (f.d / "clip.mp4").string() + std::string("\0.txt", 5);
    // The path was built with an explicit length of 5, because a plain literal would end at the
    // NUL and add nothing.
    const std::string invalid = "io error: file name contained an unexpected NUL byte";
    EXPECT_EQ(error_of([&] { probe_video(path, f.base()); }), invalid);
    EXPECT_EQ(error_of([&] { probe_audio_duration_ms(path, f.base()); }), invalid);
    EXPECT_EQ(error_of([&] { measure_decoded_audio_ms(path, f.base()); }), invalid);
    // No run was recorded, so the path is refused before a program is started.
    EXPECT_TRUE(f.ffprobe.runs().empty());
    EXPECT_TRUE(f.ffmpeg.runs().empty());
}

TEST(ProbeWithFakes, OverrideVariableChoosesTheProgram) {
    FakeSetup f;
    test::FakeProgram other(f.d / "other", "my-probe");
    other.answer("default", R"({"streams":[{"codec_type":"audio","duration":"3.5"}]})");
    f.ffprobe.answer("default", R"({"streams":[{"codec_type":"audio","duration":"1"}]})");
    test::ScopedEnv over("VANTREL_FFPROBE", other.path().string());
    // The two programs give different lengths: 3500 can only come from the override, while the one
    // in the base folder would give 1000.
    EXPECT_EQ(probe_audio_duration_ms("/song.mp3", f.base()), 3500);
    EXPECT_EQ(other.runs().size(), 1u);
    EXPECT_TRUE(f.ffprobe.runs().empty());
}

TEST(ProbeWithFakes, DecodedAudioNeedsAProperEnd) {
    FakeSetup f;
    struct Case {
        const char* name;
        std::string progress;
        std::optional<int64_t> expected;
    };
    // The last out_time_us counts, and only when progress=end follows: 61234567 µs is 61234.567 ms
    // and rounds to 61235. An N/A after a good value is not replaced by the earlier 1000. Lines
    // may end in \r\n.
    const Case cases[] = {
        {"finished run", "out_time_us=500000\r\nprogress=continue\r\nout_time_us=61234567\r\nprogress=end\r\n", 61235},
        {"no end line", "out_time_us=61234567\nprogress=continue\n", std::nullopt},
        {"N/A at the end", "out_time_us=1000\nout_time_us=N/A\nprogress=end\n", std::nullopt},
    };
    for (const auto& c : cases) {
        f.ffmpeg.answer("default", c.progress);
        if (c.expected) {
            EXPECT_EQ(measure_decoded_audio_ms("/song.wav", f.base()), *c.expected) << c.name;
        } else {
            EXPECT_EQ(error_of([&] { measure_decoded_audio_ms("/song.wav", f.base()); }),
                      "无法读取实际可解码的音频时长")
                << c.name;
        }
    }
    // An absolute path to a file that does not exist is passed on unchanged, so the recorded
    // arguments can be compared directly.
    EXPECT_EQ(f.ffmpeg.runs().back(), measure_decoded_audio_args("/song.wav"));
}
