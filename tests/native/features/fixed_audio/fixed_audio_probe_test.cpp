/*
 * Runs the audio probe on generated tones, on fake ffmpeg and ffprobe scripts and on hand-made
 * folders, to fix what a picked file is answered with: its resolved path, its decoded length and a
 * cached .m4a preview. A single probe refuses bad paths before it needs any program, and it
 * refuses a container that claims far more than the decode yields. The batch probe first collects
 * and counts paths, then sorts and probes them, skipping unusable files but failing as a whole on
 * an unreliable one. Tests set file times by hand, because previews are renewed and pruned by
 * them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <utime.h>

#include "app/app_paths.h"
#include "app/app_state.h"
#include "features/fixed_audio/fixed_audio_mix_service.h"
#include "sidecar/side_program_support.h"
#include "support/errors.h"
#include "support/temp_dir.h"
#include "utils/file_helpers.h"

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::fixed_audio;

namespace {

// The temporary folder is declared first because the state is built from its path; it is also
// destroyed last.
struct ProbeEnv {
    test::TempDir d;
    AppState state = make_app_state(derive_app_paths(d / "root", false), std::nullopt);
    // Nothing here creates this folder, so its absence shows that no probe got as far as a
    // preview.
    fs::path previews() const { return state.paths.cache_dir / "fixed-audio-previews"; }
};

// Sets access and modification time in whole seconds. A failed ASSERT leaves just this helper: the
// test is marked as failed but runs on.
void set_mtime(const fs::path& p, time_t seconds) {
    struct utimbuf t {
        seconds, seconds
    };
    ASSERT_EQ(::utime(p.c_str(), &t), 0);
}

// The comparison is exact, so a file ending in ".M4A" is not counted.
size_t count_m4a(const fs::path& folder) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ".m4a";
    return n;
}

void write_script(const fs::path& p, const std::string& body) {
    test::write_text(p, "#!/bin/sh\n" + body + "\n");
    // The owner's execute right is needed for the script to be started as a program.
    fs::permissions(p, fs::perms::owner_all);
}

} // namespace

TEST(FixedAudioProbe, MeasuresTheDecodeAndMakesOnePreviewPerFileVersion) {
    ProbeEnv env;
    const fs::path song = test::make_clip(env.d / "Song.WAV", {"-f", "lavfi", "-i", "sine=f=440:d=2"});
    const auto first = probe_fixed_audio_file(env.state, song.string());
    EXPECT_EQ(first.file_path, fs::canonical(song).string());
    EXPECT_EQ(first.file_name, "Song.WAV");
    EXPECT_EQ(first.duration_ms, 2000);
    // The preview's own name is not pinned, just its folder and extension; later steps compare it
    // with other answers.
    const fs::path preview = first.preview_path;
    EXPECT_EQ(preview.parent_path(), env.previews());
    EXPECT_EQ(preview.extension(), ".m4a");
    ASSERT_GT(file_size_or_zero(preview), 0u);
    EXPECT_EQ(count_m4a(env.previews()), 1u) << "no temporary left";

    // Unchanged: the same preview, not made again.
    set_mtime(preview, 1000);
    EXPECT_EQ(probe_fixed_audio_file(env.state, song.string()).preview_path, first.preview_path);
    struct stat st {};
    ASSERT_EQ(::stat(preview.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000);

    // Touched: a new preview beside the old one; an empty preview is made again.
    set_mtime(song, 2000000000);
    const auto touched = probe_fixed_audio_file(env.state, song.string());
    EXPECT_NE(touched.preview_path, first.preview_path);
    EXPECT_EQ(count_m4a(env.previews()), 2u);
    test::write_text(touched.preview_path, "");
    EXPECT_GT(file_size_or_zero(probe_fixed_audio_file(env.state, song.string()).preview_path), 0u);

    EXPECT_EQ(preview_key("/a/b.mp3", 10, 1700000000), "/a/b.mp3:10:1700000000");
    // A time before the epoch is written as 0, so -5 and 0 share one key.
    EXPECT_EQ(preview_key("/a/b.mp3", 10, -5), "/a/b.mp3:10:0");
}

TEST(FixedAudioProbe, RefusalsBeforeAnyPreview) {
    ProbeEnv env;
    // The byte 0xff cannot occur in valid UTF-8. The extension is good, so the name itself is the
    // cause of the refusal.
    const std::string bad_name = (env.d / "bad\xff.mp3").string();
    test::write_text(bad_name, "x");
    test::write_text(env.d / "notes.txt", "x");
    // This and the next two refusals are bare texts, without the FIXED_AUDIO_ERROR prefix that the
    // missing ffmpeg gets.
    EXPECT_EQ(test::error_of([&] { probe_fixed_audio_file(env.state, bad_name); }),
              "文件路径包含无效的 UTF-8 字符，请重命名后再导入");
    EXPECT_EQ(test::error_of([&] { probe_fixed_audio_file(env.state, (env.d / "notes.txt").string()); }),
              "不支持的音频格式");
    EXPECT_EQ(test::error_of([&] { probe_fixed_audio_file(env.state, "a.mp3"); }), "文件路径必须是绝对路径");

    // Placed after the path checks, which have to answer without any side program. From here on
    // ffmpeg cannot be found.
    test::IsolatedLookup nothing((env.d / "empty").string());
    test::write_text(env.d / "a.mp3", "x");
    EXPECT_EQ(test::error_of([&] { probe_fixed_audio_file(env.state, (env.d / "a.mp3").string()); }),
              "FIXED_AUDIO_ERROR::ffmpeg_missing::FFmpeg is unavailable");
    EXPECT_FALSE(fs::exists(env.previews()));
}

TEST(FixedAudioProbe, ReportedLengthMayExceedTheDecodeByOneSecond) {
    struct Case {
        int64_t reported, decoded;
        bool ok;
    };
    // Only an excess counts: 61000 against 60000 is exactly 1000 ms over and passes, 61001 fails,
    // and a container that reports 0 passes. In the last pair, adding 1000 to the decoded value
    // would overflow, though the real difference is 10.
    const Case cases[] = {{61000, 60000, true},
                          {61001, 60000, false},
                          {0, 1, true},
                          {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() - 10, true}};
    for (const auto& c : cases)
        EXPECT_EQ(test::error_of([&] { check_reported_duration("a.mp3", c.reported, c.decoded); }) == "<no error>",
                  c.ok)
            << c.reported;
    EXPECT_EQ(test::error_of([] { check_reported_duration("歌.mp3", 61001, 60000); }),
              "FIXED_AUDIO_ERROR::audio_duration_unreliable::歌.mp3|reported=61001ms|decoded=60000ms");

    // Through the probe with fakes: the container claims 61.001 s, the decode reaches 60 s.
    ProbeEnv env;
    // Keeps installed programs out of the lookup, so the scripts put into the root folder are the
    // ones that run.
    test::IsolatedLookup lookup((env.d / "empty").string());
    write_script(
        env.state.root_dir / "ffprobe",
        R"(printf '%s' '{"streams":[{"codec_type":"audio","duration":"61.001"}],"format":{"duration":"61.001"}}')");
    // 60000000 microseconds are the 60000 ms in the expected text. The doubled backslash reaches
    // the script as \n, which the shell's printf turns into a line break.
    write_script(env.state.root_dir / "ffmpeg", "printf 'out_time_us=60000000\\nprogress=end\\n'");
    test::write_text(env.d / "long.mp3", "x");
    EXPECT_EQ(test::error_of([&] { probe_fixed_audio_file(env.state, (env.d / "long.mp3").string()); }),
              "FIXED_AUDIO_ERROR::audio_duration_unreliable::long.mp3|reported=61001ms|decoded=60000ms");
    // A decode that reaches nothing is refused, never answered as 0 ms.
    write_script(env.state.root_dir / "ffmpeg", "printf 'out_time_us=0\\nprogress=end\\n'");
    // Only the refusal is pinned here, not its wording.
    EXPECT_NE(test::error_of([&] { probe_fixed_audio_file(env.state, (env.d / "long.mp3").string()); }), "<no error>");
}

TEST(FixedAudioProbe, PruningKeepsTheCurrentAndTheNewestOthers) {
    test::TempDir d;
    // One second apart, so p0 is the oldest and p599 the newest.
    for (int i = 0; i < 600; ++i) {
        const fs::path p = d / ("p" + std::to_string(i) + ".m4a");
        test::write_text(p, "x");
        set_mtime(p, 1000000 + i);
    }
    // Older than all the others, yet it stays: pruning deals with names ending in exactly ".m4a",
    // and this file does not use up a place either.
    test::write_text(d / "UPPER.M4A", "x");
    set_mtime(d / "UPPER.M4A", 1);
    const fs::path current = d / "p0.m4a"; // the oldest, kept anyway
    // The 512 places include the current file. That leaves 511 for the others, p599 down to p89,
    // as 599 - 511 + 1 = 89.
    prune_preview_folder(d.path(), current, 512);
    EXPECT_EQ(count_m4a(d.path()), 512u);
    EXPECT_TRUE(fs::exists(current));
    EXPECT_TRUE(fs::exists(d / "UPPER.M4A"));
    EXPECT_TRUE(fs::exists(d / "p599.m4a"));
    EXPECT_TRUE(fs::exists(d / "p89.m4a")); // the 511th newest other
    EXPECT_FALSE(fs::exists(d / "p88.m4a"));
    prune_preview_folder(d / "missing", current, 512); // nothing to list: nothing happens
}

namespace {

struct Events : EventSink {
    std::vector<std::string> payloads;
    void emit(const std::string& event, const std::string& payload) override {
        // Other events are dropped, so the counts below are of import progress alone.
        if (event == "material-import-progress") payloads.push_back(payload);
    }
};

} // namespace

TEST(FixedAudioBatchProbe, WalksSortsAndProbesEachPathOnce) {
    ProbeEnv env;
    const fs::path music = env.d / "music";
    fs::create_directories(music);
    const fs::path tone = test::make_clip(music / "b.wav", {"-f", "lavfi", "-i", "sine=f=440:d=1"});
    fs::copy_file(tone, music / "A.wav");
    fs::copy_file(tone, music / "a.wav"); // another file: names are exact
    fs::create_directories(music / "sub" / "deeper");
    // WAV data under an .Mp3 name: the walk goes by the extension in any case, the probe by the
    // content.
    fs::copy_file(tone, music / "sub" / "deeper" / "deep.Mp3");
    test::write_text(music / "notes.txt", "x");
    fs::create_symlink(tone, music / "link.wav"); // links are not taken
    // Passes the extension check and fails in the probe, so it is counted in the progress but
    // missing from the results.
    test::write_text(env.d / "text.mp3", "not audio");

    Events events;
    const records::ProgressEmitter progress{&events, "req"};
    // The folder is given twice. Its files must be answered once, although both rounds are counted
    // in the total.
    const std::vector<std::string> inputs = {music.string(), (env.d / "text.mp3").string(),
                                             (env.d / "gone.mp3").string(), music.string()};
    const auto results = probe_fixed_audio_inputs(env.state, inputs, progress);
    std::vector<std::string> names;
    for (const auto& r : results) names.push_back(r.file_name);
    // Upper case sorts before lower case, and the nested file comes last because its path
    // continues with "sub".
    EXPECT_EQ(names, (std::vector<std::string>{"A.wav", "a.wav", "b.wav", "deep.Mp3"}));
    for (const auto& r : results) EXPECT_EQ(r.duration_ms, 1000);
    // Ten collected (the folder's four twice, two bad paths), sorted, then the end.
    ASSERT_EQ(events.payloads.size(), 11u);
    // The paths are sorted before probing, so gone.mp3 comes before the music folder and text.mp3
    // whatever the order of the input.
    EXPECT_EQ(events.payloads[0], R"({"request_id":"req","completed":0,"total":10,"current_file":")" +
                                      (env.d / "gone.mp3").string() + R"("})");
    // The closing event has completed equal to total and no current file.
    EXPECT_EQ(events.payloads[10], R"({"request_id":"req","completed":10,"total":10,"current_file":""})");

    // Without a progress id: the same answer, no events.
    EXPECT_EQ(probe_fixed_audio_inputs(env.state, inputs, records::ProgressEmitter{}), results);
}

TEST(FixedAudioBatchProbe, ThousandPathLimitAndFatalFailures) {
    ProbeEnv env;
    const fs::path many = env.d / "many";
    for (int i = 0; i < 1001; ++i) test::write_text(many / ("s" + std::to_string(i) + ".mp3"), "");
    Events events;
    const records::ProgressEmitter progress{&events, "req"};
    const std::string limit =
        "FIXED_AUDIO_ERROR::audio_count_limit::no more than 1000 audio files can be added at once";
    // The limit is checked on the collected paths before the first probe, which is why no event
    // has been sent either.
    EXPECT_EQ(test::error_of([&] { probe_fixed_audio_inputs(env.state, {many.string()}, progress); }), limit);
    EXPECT_TRUE(events.payloads.empty());

    // 1000 paths given directly pass with an empty folder, not with one more audio file.
    std::vector<std::string> direct;
    // These files do not exist, yet each counts towards the limit; probing them later gives no
    // result and no error.
    for (int i = 0; i < 1000; ++i) direct.push_back((env.d / ("missing" + std::to_string(i) + ".mp3")).string());
    fs::create_directories(env.d / "empty-folder");
    direct.push_back((env.d / "empty-folder").string());
    EXPECT_TRUE(probe_fixed_audio_inputs(env.state, direct, records::ProgressEmitter{}).empty());
    test::write_text(env.d / "one" / "x.wav", "");
    // The folder now holds one audio file, which makes 1001.
    direct.back() = (env.d / "one").string();
    EXPECT_EQ(test::error_of([&] { probe_fixed_audio_inputs(env.state, direct, records::ProgressEmitter{}); }), limit);

    // An unreadable sub-folder fails the walk with its path.
    if (::geteuid() != 0) {
        // Root can read a folder without rights, so the case would not fail for that user.
        fs::create_directories(env.d / "locked" / "inner");
        fs::permissions(env.d / "locked" / "inner", fs::perms::none);
        EXPECT_EQ(test::error_of([&] { probe_fixed_audio_inputs(env.state, {(env.d / "locked").string()}, {}); }),
                  "FIXED_AUDIO_ERROR::audio_invalid::IO error for operation on " +
                      (env.d / "locked" / "inner").string() + ": Permission denied (os error 13)");
        // Gives the rights back, since a folder that cannot be listed could also stop the removal
        // of the tree.
        fs::permissions(env.d / "locked" / "inner", fs::perms::owner_all);
    }

    // One unreliable file fails the whole batch with its name.
    test::IsolatedLookup lookup((env.d / "empty").string());
    // Claims 9 seconds for bad.mp3 and 1 second for other files. "format" is empty, so the length
    // has to come from the audio stream.
    write_script(
        env.state.root_dir / "ffprobe",
        R"(case "$*" in *bad.mp3*) d=9.0;; *) d=1.0;; esac; printf '{"streams":[{"codec_type":"audio","duration":"%s"}],"format":{}}' $d)");
    // Each run with -progress reaches 1 second and other runs fail. For bad.mp3 that is 9000 ms
    // against 1000 ms, far past the allowed second.
    write_script(env.state.root_dir / "ffmpeg",
                 "case \"$*\" in *-progress*) printf 'out_time_us=1000000\\nprogress=end\\n';; *) exit 1;; esac");
    test::write_text(env.d / "set" / "bad.mp3", "x");
    test::write_text(env.d / "set" / "good.mp3", "x");
    EXPECT_EQ(test::error_of([&] { probe_fixed_audio_inputs(env.state, {(env.d / "set").string()}, {}); }),
              "FIXED_AUDIO_ERROR::audio_duration_unreliable::bad.mp3|reported=9000ms|decoded=1000ms");
}
