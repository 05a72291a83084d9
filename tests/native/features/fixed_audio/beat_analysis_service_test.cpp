#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "features/fixed_audio/beat_analysis_service.h"
#include "sidecar/side_program_support.h"
#include "support/errors.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::beat;

namespace {

void write_script(const fs::path& p, const std::string& body) {
    test::write_text(p, "#!/bin/sh\n" + body + "\n");
    // Replaces the whole mode, adding the owner's execute bit; without it the script could not be
    // started as a program.
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The result is pasted between single quotes in a shell script, so it must not contain one itself.
std::string probe_json(const std::string& seconds) {
    return R"({"streams":[{"codec_type":"audio","duration":")" + seconds + R"("}],"format":{"duration":")" + seconds +
           R"("}})";
}

// A root folder whose ffprobe answers `seconds`, and (when given) an ffmpeg
// running `ffmpeg_body`; nothing else is found.
struct FakeRoot {
    // Declared first because the members below build their paths from it; it is also destroyed
    // last.
    test::TempDir d;
    test::IsolatedLookup env{(d / "empty").string()};
    fs::path root = d / "root";
    fs::path input = d / "song.mp3";
    FakeRoot(const std::string& seconds, const std::optional<std::string>& ffmpeg_body) {
        write_script(root / "ffprobe", "printf '%s' '" + probe_json(seconds) + "'");
        // The script saves its arguments one per line before running the body, so they can be read
        // back even when the body fails.
        if (ffmpeg_body)
            write_script(root / "ffmpeg", "printf '%s\\n' \"$@\" > '" + (d / "args").string() + "'\n" + *ffmpeg_body);
        test::write_text(input, "not really audio");
    }
    // Gives the error text, or "<no error>" when the analysis succeeds, so both outcomes compare
    // as strings.
    std::string analyze() const {
        return test::error_of([&] { analyze_music_beats(input.string(), root); });
    }
};

// A click track: 15-ms 1500-Hz bursts at the tempo, as WAV.
fs::path click_wav(const fs::path& file, double bpm, int seconds) {
    // 120 BPM becomes "0.500000". The commas in the expression below are escaped so that ffmpeg
    // does not take them as separators between filters.
    const std::string period = std::to_string(60.0 / bpm);
    return test::make_clip(file, {"-f", "lavfi", "-i",
                                  "aevalsrc=exprs='if(lt(mod(t\\," + period +
                                      ")\\,0.015)\\,0.8*sin(2*PI*1500*t)\\,0)':s=44100:d=" + std::to_string(seconds)});
}

} // namespace

TEST(BeatAnalysis, ClickTracksThroughFfmpegReadOnTheTenMillisecondGrid) {
    test::TempDir d;
    struct Case {
        double bpm;
        double read;
    };
    // The read tempo is 6000 divided by a whole number of 10-ms frames: 90 BPM has 66.67 frames
    // per beat and reads as 6000/67 = 89.6, while 174 BPM has 34.48 and reads as 6000/35 = 171.4.
    const Case cases[] = {{60, 60.0}, {90, 89.6}, {120, 120.0}, {128, 127.7}, {174, 171.4}};
    for (const auto& c : cases) {
        const fs::path f = click_wav(d / ("click" + std::to_string(int(c.bpm)) + ".wav"), c.bpm, 20);
        const BeatAnalysis a = analyze_music_beats(f.string(), d.path());
        EXPECT_EQ(a.detection.bpm, c.read) << c.bpm << " BPM";
        EXPECT_EQ(a.duration_ms, 20000u);
        ASSERT_GE(a.detection.beat_ms.size(), 2u);
        if (c.bpm == 120) {
            for (size_t i = 1; i < a.detection.beat_ms.size(); ++i) {
                // The times are unsigned, so the cast turns a backward step into a negative gap
                // instead of a huge one.
                const auto gap = int64_t(a.detection.beat_ms[i] - a.detection.beat_ms[i - 1]);
                EXPECT_NEAR(gap, 500, 10) << "beat " << i;
            }
        }
        for (uint64_t t : a.detection.beat_ms) EXPECT_LT(t, a.duration_ms);
    }
}

TEST(BeatAnalysis, SilenceAnswersTheEmptyResultWithTheKeysInOrder) {
    test::TempDir d;
    const fs::path f = test::make_clip(d / "quiet.WAV", {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "3"});
    EXPECT_EQ(
        write_beat_analysis_compact(analyze_music_beats(f.string(), d.path())),
        R"({"analyzer_version":1,"duration_ms":3000,"bpm":0.0,"confidence":0.0,"beat_ms":[],"downbeat_ms":[],"kick_ms":[]})");
    BeatAnalysis a;
    a.duration_ms = 9000;
    // Filled by position: beats, downbeats, kicks, then tempo and confidence, whereas the JSON
    // puts the two numbers before the lists.
    a.detection = {{500, 1000}, {500}, {1000}, 120.0, 0.5};
    EXPECT_EQ(
        write_beat_analysis_compact(a),
        R"({"analyzer_version":1,"duration_ms":9000,"bpm":120.0,"confidence":0.5,"beat_ms":[500,1000],"downbeat_ms":[500],"kick_ms":[1000]})");
}

TEST(BeatAnalysis, InputChecksAnswerAudioMissing) {
    FakeRoot fake("5", std::nullopt);
    test::write_text(fake.d / "voice.opus", "x");
    test::write_text(fake.d / "SONG.FLAC", "x");
    fs::create_directories(fake.d / "folder.mp3");
    struct Case {
        std::string path;
        std::string error;
    };
    // Apart from the relative path, each case gets past the check before it: voice.opus exists but
    // has the wrong extension, and folder.mp3 has a good extension but is a directory.
    const Case cases[] = {
        {"song.mp3", "BEAT_ERROR::audio_missing::文件路径必须是绝对路径"},
        {(fake.d / "voice.opus").string(), "BEAT_ERROR::audio_missing::不支持的音频格式"},
        {(fake.d / "folder.mp3").string(), "BEAT_ERROR::audio_missing::文件不存在"},
        {(fake.d / "gone.mp3").string(), "BEAT_ERROR::audio_missing::io error: No such file or directory (os error 2)"},
        // Passes the check (upper-case extension) and is stopped later, at the missing ffmpeg.
        {(fake.d / "SONG.FLAC").string(), "BEAT_ERROR::ffmpeg_missing::bundled FFmpeg was not found"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::error_of([&] { analyze_music_beats(c.path, fake.root); }), c.error) << c.path;
}

TEST(BeatAnalysis, DurationBoundsAreCheckedBeforeFfmpegIsLookedFor) {
    struct Case {
        const char* seconds;
        std::string error;
    };
    const Case cases[] = {
        {"0.999", "BEAT_ERROR::duration_limit::supported audio duration is 1 second to 30 minutes"},
        {"1800.001", "BEAT_ERROR::duration_limit::supported audio duration is 1 second to 30 minutes"},
        {"1.000", "BEAT_ERROR::ffmpeg_missing::bundled FFmpeg was not found"},
        {"1800.000", "BEAT_ERROR::ffmpeg_missing::bundled FFmpeg was not found"},
    };
    // The temporary FakeRoot lives until the end of the full expression, so its scripts still
    // exist while analyze() runs.
    for (const auto& c : cases) EXPECT_EQ(FakeRoot(c.seconds, std::nullopt).analyze(), c.error) << c.seconds;

    FakeRoot failing("5", std::nullopt);
    // Overwrites the working probe. The newline that echo adds stays in the expected message, so
    // the error output is passed on untrimmed.
    write_script(failing.root / "ffprobe", "echo 'Invalid data found when processing input' >&2; exit 1");
    EXPECT_EQ(failing.analyze(), "BEAT_ERROR::audio_invalid::Invalid data found when processing input\n");
}

TEST(BeatAnalysis, DecodesTheCanonicalPathWithABoundedLength) {
    // 40,001 bytes are 1.25 s at 16,000 two-byte samples a second, yet 2000 ms is expected below:
    // the reported duration comes from the probe.
    FakeRoot fake("2", "/usr/bin/head -c 40001 /dev/zero");
    const fs::path link = fake.d / "link.mp3";
    fs::create_symlink(fake.input, link);
    const BeatAnalysis a = analyze_music_beats(link.string(), fake.root);
    EXPECT_EQ(a.duration_ms, 2000u);
    EXPECT_EQ(a.detection, BeatDetection{}); // 20,000 samples of silence; the odd byte dropped
    // The link must be resolved to its target before ffmpeg sees it. The 1800.5 s bound lets half
    // a second past the limit through, so overlong audio can be told from audio of exactly 30
    // minutes.
    const std::string want = "-nostdin\n-hide_banner\n-loglevel\nerror\n-i\n" + fs::canonical(fake.input).string() +
                             "\n-vn\n-ac\n1\n-ar\n16000\n-f\ns16le\n-acodec\npcm_s16le\n-t\n1800.5\npipe:1\n";
    EXPECT_EQ(test::read_text(fake.d / "args"), want);
}

TEST(BeatAnalysis, DecodedAudioLongerThanThirtyMinutesIsRefused) {
    const std::string limit = "BEAT_ERROR::duration_limit::supported audio duration is 1 second to 30 minutes";
    // A decoder that never stops is killed at the cap.
    FakeRoot endless("60", "exec /usr/bin/cat /dev/zero");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(endless.analyze(), limit);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // 1,800,000 ms exactly is taken; one sample more is not.
    EXPECT_EQ(FakeRoot("60", "/usr/bin/head -c 57600000 /dev/zero").analyze(), "<no error>");
    // Two more bytes are 1/16 ms, which would vanish in whole milliseconds; the limit has to be
    // compared at sample precision.
    EXPECT_EQ(FakeRoot("60", "/usr/bin/head -c 57600002 /dev/zero").analyze(), limit);
}

TEST(BeatAnalysis, DecodeFailuresCarryTheFirst400CharactersOfTheErrorOutput) {
    std::string wide;
    for (int i = 0; i < 1000; ++i) wide += "错";
    FakeRoot fake("5", "printf '%s' '" + wide + "' >&2; exit 1");
    // The character takes three bytes in UTF-8, so 400 characters are 1200 bytes; a cut at 400
    // bytes would split one.
    EXPECT_EQ(fake.analyze(), "BEAT_ERROR::decode_failed::" + wide.substr(0, 400 * 3));
    // Far more error output than is kept never blocks the decoder.
    FakeRoot chatty("5", "i=0; while [ $i -lt 20000 ]; do echo \"line $i of noise\" >&2; i=$((i+1)); done; exit 1");
    const std::string e = chatty.analyze();
    EXPECT_EQ(e.rfind("BEAT_ERROR::decode_failed::line 0 of noise\nline 1 of noise\n", 0), 0u) << e.substr(0, 80);
    // The shell kills itself, so there is no exit code and nothing on the error output; only the
    // prefix is checked.
    FakeRoot killed("5", "kill -9 $$");
    EXPECT_EQ(killed.analyze().rfind("BEAT_ERROR::decode_failed::", 0), 0u);
}

TEST(BeatAnalysis, PcmConversion) {
    // A list of characters keeps the zero bytes, where a string literal would end at the first.
    // The ninth byte has no partner and gives no sample.
    const std::string bytes = {'\x00', '\x00', '\xff', '\x7f', '\x00', '\x80', '\x01', '\x00', '\x05'};
    const std::vector<float> s = pcm_s16le_to_f32(bytes);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0], 0.0f);
    EXPECT_EQ(s[1], 1.0f);
    // Dividing by 32767 maps the largest sample to exactly 1.0 and lets the smallest fall just
    // below -1.0.
    EXPECT_EQ(s[2], -32768.0f / 32767.0f);
    EXPECT_LT(s[2], -1.0f);
    EXPECT_EQ(s[3], 1.0f / 32767.0f);
    EXPECT_EQ(beat_error("code", "a::b"), "BEAT_ERROR::code::a::b");
}
