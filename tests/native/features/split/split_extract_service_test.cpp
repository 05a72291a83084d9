/*
 * Tests splitting videos at cut points and joining clips into new ones, with most file and ffmpeg
 * work done for real in a temporary folder per test. Pure helpers are checked by exact values:
 * argument lists, filter graphs, names and log parsing. Whole runs are checked by their result, by
 * the progress events a recording app gathers, and by what is left on disk. Where a test must
 * count, delay or break ffmpeg or ffprobe, it writes a small shell script and points
 * VANTREL_FFMPEG or VANTREL_FFPROBE at it for its scope. Errors are compared by their display
 * text, so a changed message or a changed order of checks fails here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <future>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "features/library/library_test_support.h"
#include "features/split/commands.h"
#include "features/split/split_extract_service.h"
#include "sidecar/probe.h"
#include "support/comma_locale.h"
#include "utils/c_number.h"
#include "utils/dir_entries.h"
#include "utils/hash.h"

using namespace vantrel;
using namespace vantrel::split;
namespace fs = std::filesystem;

namespace {

// Makes missing parent folders first, since an ofstream cannot create them. An existing file is
// emptied and rewritten, so calling this on a real clip would destroy it. The stream is a
// temporary, closed at the end of its statement, so the text is on disk when the next line reads
// it.
void touch(const fs::path& p, const std::string& text = "") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// The sub-folders of dir in the order the file system lists them.
std::vector<std::string> listed_folders(const fs::path& dir) {
    // The order is kept as read and not sorted, because the folder walk test derives its expected
    // order from it. A failed read is reported as a test failure and yields whatever entries were
    // filled in.
    std::vector<DirEntry> entries;
    EXPECT_EQ(read_dir_entries(dir.native(), entries), 0);
    std::vector<std::string> out;
    for (const auto& e : entries)
        if (e.type == DT_DIR) out.push_back(e.name);
    return out;
}

// Strips the folders, so lists can be compared without the temporary folder's path. Order and
// duplicates stay, so a file collected twice still shows up as a mismatch.
std::vector<std::string> names_of(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(fs::path(p).filename().native());
    return out;
}

// A script standing in for ffmpeg or ffprobe: counts its runs in <path>.runs,
// then runs the body.
fs::path counting_wrapper(const fs::path& path, const std::string& body) {
    // The count is written before the body, so a body that ends in exec or in a failing exit is
    // still counted. Appending gives one line per start, which runs_of counts. The path stands in
    // single quotes, so it must not hold one itself.
    std::ofstream(path) << "#!/bin/sh\necho run >> '" << path.native() << ".runs'\n" << body << "\n";
    // A file made through a stream has no execute bit, and without it the script could not be
    // started as a program.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// A wrapper that was not started has no .runs file. The stream then fails to open, the loop ends
// at once and the result is 0, so "not run" needs no special case.
int runs_of(const fs::path& wrapper) {
    std::ifstream in(wrapper.native() + ".runs");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// Keeps the order in which the app recorded the events, which the progress tests rely on. A
// payload that is not valid JSON makes parse throw and so fails the calling test.
std::vector<nlohmann::json> payloads(const test::RecordingApp& app, const std::string& event) {
    std::vector<nlohmann::json> out;
    for (const auto& e : app.events())
        if (e.name == event) out.push_back(nlohmann::json::parse(e.payload));
    return out;
}

// Turns the outcome of a call into text, so one comparison covers both "it failed" and "with this
// message". Another exception type is not caught here and fails the test by itself. A call that
// returns normally gives the marker text "(no error)", not an empty string.
std::string error_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const AppError& e) {
        return e.display();
    }
    return "(no error)";
}

const fs::path kFfmpeg = "/usr/bin/ffmpeg";

} // namespace

// ---------------------------------------------------------------------------
// Probing the inputs

TEST(SplitProbe, FolderWalkTakesVideosFolderByFolderLastListedFirst) {
    // The extension matches in either case, so a.MP4 is taken while b.txt is not. The files of a
    // folder come before those of its sub-folders, as a.MP4 before c.mkv shows.
    test::TempDir d;
    touch(d / "in/a.MP4");
    touch(d / "in/b.txt");
    touch(d / "in/sub/c.mkv");
    touch(d / "in/.mp4"); // a name of only an extension has none
    std::vector<std::string> list;
    collect_video_files((d / "in").native(), list);
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"a.MP4", "c.mkv"}));

    // Sub-folders: the one listed last is walked first, whole.
    touch(d / "tree/x/x1.mp4");
    touch(d / "tree/x/deep/x2.mp4");
    touch(d / "tree/y/y1.mp4");
    touch(d / "tree/z/z1.mp4");
    touch(d / "tree/top.mov");
    // File systems list folders in different orders, so the expectation is built from the listing
    // of this very tree. If it lists y, x, z, the walk must give top.mov, z1.mp4, x1.mp4, x2.mp4,
    // y1.mp4.
    std::vector<std::string> order = listed_folders(d / "tree");
    std::vector<std::string> expected = {"top.mov"};
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        // The folder x holds a nested folder, so x2.mp4 must follow x1.mp4 directly. A walk that
        // went level by level would put x2.mp4 after the files of y and z.
        if (*it == "x") expected.insert(expected.end(), {"x1.mp4", "x2.mp4"});
        else expected.push_back(*it + "1.mp4");
    }
    list.clear();
    collect_video_files((d / "tree").native(), list);
    EXPECT_EQ(names_of(list), expected);
}

TEST(SplitProbe, LinksInsideAreSkippedALinkGivenIsWalked) {
    test::TempDir d;
    touch(d / "real/r.mp4");
    touch(d / "in/own.mp4");
    fs::create_directory_symlink(d / "real", d / "in/linked");
    fs::create_symlink(d / "real/r.mp4", d / "in/file-link.mp4");
    std::vector<std::string> list;
    collect_video_files((d / "in").native(), list);
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"own.mp4"}));

    fs::create_directory_symlink(d / "real", d / "given");
    list.clear();
    collect_video_files((d / "given").native(), list);
    EXPECT_EQ(list, (std::vector<std::string>{(d / "given/r.mp4").native()}));
}

TEST(SplitProbe, UnreadableFolderFailsWithTheIoText) {
    // Permission bits do not stop root from reading a folder, so the expected failure would not
    // happen and the test is skipped.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    test::TempDir d;
    touch(d / "in/locked/x.mp4");
    fs::permissions(d / "in/locked", fs::perms::none);
    std::vector<std::string> list;
    std::string err = error_text([&] { collect_video_files((d / "in").native(), list); });
    // The rights come back before the check, so the folder can be read and removed again whether
    // or not the text matches.
    fs::permissions(d / "in/locked", fs::perms::owner_all);
    EXPECT_EQ(err, "io error: Permission denied (os error 13)");
}

TEST(SplitProbe, TenThousandLimitsFailBeforeAnyProbe) {
    test::TempDir d;
    fs::create_directories(d / "v");
    for (int i = 0; i < 10000; ++i)
        ::close(::open((d / ("v/" + std::to_string(i) + ".mp4")).c_str(), O_CREAT | O_WRONLY, 0644));
    // This ffprobe would fail if started, but its real use is the count: a count of 0 at the end
    // shows that the limits are checked before a probe starts.
    fs::path probe = counting_wrapper(d / "ffprobe", "exit 1");
    test::ScopedEnv env("VANTREL_FFPROBE", probe.native());
    records::ProgressEmitter none;

    // Exactly 10000 from a folder are collected; one plain path more is refused.
    std::vector<std::string> list;
    // The limit itself is allowed: 10000 files pass and the next one fails. Calling the walk
    // directly shows that the refusal below comes from the added path and not from the folder.
    collect_video_files((d / "v").native(), list);
    EXPECT_EQ(list.size(), 10000u);
    // The folder gives 10000 paths and /x.mp4 makes 10001. That file need not exist, since the
    // count is refused before the probing.
    EXPECT_EQ(error_text([&] {
                  probe_split_extract_inputs(d.path(), {(d / "v").native(), "/x.mp4"}, none);
              }),
              kTooManyPaths);
    // The extra file lies in a sub-folder, so the limit counts the whole tree under the given
    // folder. Passing the limit inside one folder has its own message, other than the one for too
    // many paths in total.
    touch(d / "v/sub/extra.mp4");
    EXPECT_EQ(error_text([&] { probe_split_extract_inputs(d.path(), {(d / "v").native()}, none); }), kTooManyInFolder);
    EXPECT_EQ(runs_of(probe), 0);
}

// Six paths give two results. Three of them lead to the same canonical a.mp4: the plain path, the
// one with "./" and the link. The text file and the relative path are left out without an error,
// and A.mp4 is a file of its own because names are compared by case.
TEST(SplitProbe, ProbesEachCanonicalFileOnceWithProgress) {
    test::TempDir d;
    fs::create_directories(d / "v");
    test::make_video_clip(d / "v/a.mp4", 0.5);
    test::make_video_clip(d / "v/A.mp4", 0.5, "25", false);
    touch(d / "v/notes.txt");
    fs::create_symlink(d / "v/a.mp4", d / "v/link.mp4");
    auto app = std::make_shared<test::RecordingApp>();
    std::vector<std::string> paths = {(d / "v/a.mp4").native(),   (d / "v/notes.txt").native(),
                                      (d / "v/./a.mp4").native(), (d / "v/link.mp4").native(),
                                      (d / "v/A.mp4").native(),   "relative.mp4"};
    std::vector<SplitVideoInfo> got =
        probe_split_extract_inputs(d.path(), paths, records::progress_emitter(app.get(), std::string("p1")));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].file_path, fs::canonical(d / "v/a.mp4").native());
    EXPECT_EQ(got[0].file_name, "a.mp4");
    EXPECT_EQ(got[0].width, 160);
    EXPECT_EQ(got[0].height, 90);
    EXPECT_TRUE(got[0].has_audio);
    EXPECT_NEAR(got[0].fps, 25.0, 0.01);
    EXPECT_EQ(got[1].file_name, "A.mp4"); // another file, however alike its name
    EXPECT_FALSE(got[1].has_audio);

    std::vector<nlohmann::json> events = payloads(*app, "material-import-progress");
    // There is one event per input path, also for the ones left out or repeated, and a closing one
    // with an empty path. Six paths therefore give seven events, running from 0 of 6 to 6 of 6, so
    // the count reaches the total whatever was skipped.
    ASSERT_EQ(events.size(), paths.size() + 1);
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(events[i], test::progress_event("p1", i, paths.size(), paths[i]));
    }
    EXPECT_EQ(events.back(), test::progress_event("p1", paths.size(), paths.size(), ""));

    // A damaged file fails the whole call.
    touch(d / "v/broken.mp4", "not a video");
    // The first file is good, yet no partial list comes back. That differs from notes.txt above,
    // which is skipped by its extension, while broken.mp4 has a video's extension and fails when
    // it is probed.
    std::string err = error_text([&] {
        probe_split_extract_inputs(d.path(), {(d / "v/a.mp4").native(), (d / "v/broken.mp4").native()}, {});
    });
    EXPECT_NE(err, "(no error)");
}

// ---------------------------------------------------------------------------
// Cut points

TEST(SplitPoints, ArgumentsOfBothMethods) {
    // The range 500 to 750 becomes a start of 0.500 and a length of 0.250, not an end time. The
    // minimum silence of 0.5 leaves no trace in the scene filter.
    SplitAnalysisRequest r{"/v/a.mp4", "scene", "standard", 0.5, 500, 750};
    EXPECT_EQ(split_analysis_args(r, "/v/a.mp4"),
              (std::vector<std::string>{"-hide_banner", "-ss", "0.500", "-t", "0.250", "-i", "/v/a.mp4", "-vf",
                                        "select='gt(scene,0.32)',showinfo", "-an", "-f", "null", "-"}));
    struct Case {
        std::string method, sensitivity;
        double min_silence;
        std::string filter;
    };
    // Method names match exactly: "Scene" with a capital, like "fixed", falls through to silence
    // detection. An unknown sensitivity such as "x" gets the same -35dB as "standard". The minimum
    // silence has a floor of 0.1 s, which 0.05 and NaN both end up at, so NaN does not reach the
    // filter text.
    for (const Case& c : std::vector<Case>{
             {"scene", "high", 0.5, "select='gt(scene,0.22)',showinfo"},
             {"scene", "low", 0.5, "select='gt(scene,0.45)',showinfo"},
             {"Scene", "standard", 0.5, "silencedetect=noise=-35dB:d=0.500"},
             {"silence", "high", 0.05, "silencedetect=noise=-25dB:d=0.100"},
             {"fixed", "low", 1.2345, "silencedetect=noise=-45dB:d=1.234"},
             {"silence", "x", std::nan(""), "silencedetect=noise=-35dB:d=0.100"},
         }) {
        SplitAnalysisRequest q{"/a.mp4", c.method, c.sensitivity, c.min_silence, 0, 1000};
        std::vector<std::string> a = split_analysis_args(q, "/a.mp4");
        // Position 8 holds the filter text and 9 the flag that drops the stream not needed: sound
        // for scenes, pictures for silence. An argument added in front shifts both, and these
        // indexes with it.
        EXPECT_EQ(a[8], c.filter) << c.method << " " << c.sensitivity;
        EXPECT_EQ(a[9], c.filter.rfind("select", 0) == 0 ? "-an" : "-vn");
    }
    // Written with a point whatever the locale says.
    test::TempDir d;
    // The check is left out where no such locale can be made. With a decimal comma, 1.5 would be
    // written "1,500", which ffmpeg does not read as a number and which would split the filter, as
    // the comma separates filters there.
    if (locale_t comma = test::comma_numeric_locale(d)) {
        // uselocale changes the calling thread alone. The old locale is put back before the new
        // one is freed, because freeing a locale still in use is undefined, and before the checks,
        // so nothing after them runs under the comma.
        locale_t old = ::uselocale(comma);
        SplitAnalysisRequest q{"/a.mp4", "silence", "high", 0.75, 1500, 2250};
        std::vector<std::string> a = split_analysis_args(q, "/a.mp4");
        ::uselocale(old);
        ::freelocale(comma);
        EXPECT_EQ(a[2], "1.500");
        EXPECT_EQ(a[8], "silencedetect=noise=-25dB:d=0.750");
    }
}

TEST(SplitPoints, RangeChecksComeFirst) {
    // Zero length and a reversed range are refused, and so are two ranges whose length does not
    // fit in 64 bits. From -1 to INT64_MAX is one more than the largest value, so a plain
    // subtraction would overflow before a test for a positive length could catch it.
    for (auto [start, end] : std::vector<std::pair<int64_t, int64_t>>{
             {3000, 3000}, {3000, 2000}, {INT64_MIN, INT64_MAX}, {-1, INT64_MAX}}) {
        SplitAnalysisRequest r{"/a.mp4", "scene", "standard", 0.5, start, end};
        EXPECT_EQ(error_text([&] { split_analysis_args(r, "/a.mp4"); }), kAnalysisRangeInvalid) << start << " " << end;
    }
}

TEST(SplitPoints, LogLinesToPoints) {
    struct Case {
        bool scene;
        std::vector<std::string> lines;
        std::vector<int64_t> points;
    };
    // A point is the range start plus the seconds of the line, rounded to milliseconds. With a
    // start of 500, 0.0625 s is 62.5 ms, rounds to 63 and gives 563. Points come back sorted and
    // without repeats: 0.5, 0.2, 0.5004 and 0.2 give 1000, 700, 1000 and 700, hence {700, 1000}.
    // Both ends of the range are excluded, so 500 and 1500 are dropped.
    const std::vector<Case> cases = {
        {true, {"[Parsed_showinfo_1 @ 0x1] n:   0 pts:   1 pts_time:0.0625 duration:1"}, {563}},
        {true, {"[Parsed_showinfo_1 @ 0x1] n:0 pts:0 pts_time:0 pos:1"}, {}},
        {true, {"pts_time:", "pts_time:abc", "pts_time:   ", "no marker here"}, {}},
        {true, {"pts_time:0.5 x", "pts_time:0.2", "pts_time:0.5004", "pts_time:0.2\r"}, {700, 1000}},
        {true, {"pts_time:9999", "pts_time:-0.1"}, {}}, // outside the range
        {true, {"pts_time:pts_time:1"}, {}},            // nothing before the second marker
        {false, {"[silencedetect @ 0x1] silence_end: 0.25 | silence_duration: 0.8"}, {750}},
        {false, {"silence_start: 0.1", "silence_end:0.3", "pts_time:0.4"}, {}},
        {false, {"silence_end: 1e0", "silence_end: \t0.0004"}, {}}, // the range end; then 500 itself
    };
    for (const Case& c : cases) {
        // The flag picks the marker looked for: pts_time for scenes, silence_end for silence. A
        // line of the other kind is ignored, as is silence_end without a blank after the colon.
        SplitPointCollector col(c.scene, 500, 1500);
        for (const auto& l : c.lines) col.feed_line(l);
        EXPECT_EQ(col.points(), c.points) << c.lines[0];
    }
    SplitPointCollector col(true, 0, INT64_MAX);
    // The values run through 1 to 7, so 10000 accepted lines leave seven distinct points. Asking
    // for the points does not reset the count: the next line is number 10001 and throws, although
    // its value of 5 is already known. The limit thus bounds what is stored, not just the result.
    for (int i = 1; i <= 10000; ++i) col.feed_line("pts_time:" + std::to_string(i % 7 + 1));
    EXPECT_EQ(col.points().size(), 7u); // duplicates count toward the limit, then go
    EXPECT_EQ(error_text([&] { col.feed_line("pts_time:5"); }), kTooManyPoints);
}

// Gives the media tests a temporary folder and a clip with known cuts. GoogleTest builds a new
// fixture object for each test, so the folder, the clip and the fake programs in it are not shared
// between tests.
class SplitMedia : public ::testing::Test {
protected:
    test::TempDir d;
    // Joins 2 s of red, 3 s of blue and 2 s of green, so the picture changes at 2000 and 5000 ms
    // and the clip ends at 7000. The file is made on the first call and reused within the test.
    // Flat colours leave no other change that could count as a scene.
    std::string colours() {
        fs::path p = d / "colours.mp4";
        if (!fs::exists(p))
            test::make_clip(p, {"-f",
                                "lavfi",
                                "-i",
                                "color=c=red:s=160x90:r=25:d=2",
                                "-f",
                                "lavfi",
                                "-i",
                                "color=c=blue:s=160x90:r=25:d=3",
                                "-f",
                                "lavfi",
                                "-i",
                                "color=c=green:s=160x90:r=25:d=2",
                                "-filter_complex",
                                "[0:v][1:v][2:v]concat=n=3:v=1",
                                "-c:v",
                                "libx264",
                                "-preset",
                                "ultrafast",
                                "-pix_fmt",
                                "yuv420p"});
        return p.native();
    }
};

TEST_F(SplitMedia, AnalysisFindsScenesAndSilenceEnds) {
    std::string video = colours();
    // The second call starts at 1000, so ffmpeg sees the cuts at 1 s and 4 s on its own clock.
    // Adding the start back gives 2000 and 5000 again. Without that addition the same cuts would
    // move with the chosen range.
    EXPECT_EQ(analyze_split_points(d.path(), {video, "scene", "standard", 0.5, 0, 7000}),
              (std::vector<int64_t>{2000, 5000}));
    // The range shifts ffmpeg's clock; points stay on the source's timeline.
    EXPECT_EQ(analyze_split_points(d.path(), {video, "scene", "standard", 0.5, 1000, 7000}),
              (std::vector<int64_t>{2000, 5000}));

    // The sound is 1 s of tone, 1.5 s of silence and 1 s of tone, so the silence ends at 1000 +
    // 1500 = 2500 ms.
    fs::path tone = test::make_clip(d / "tone.mp4",
                                    {"-f", "lavfi", "-i", "color=c=black:s=64x36:r=10:d=3.5", "-f", "lavfi", "-i",
                                     "sine=f=440:d=1,apad=pad_dur=1.5[a];sine=f=440:d=1[b];[a][b]concat=n=2:v=0:a=1",
                                     "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"});
    std::vector<int64_t> ends = analyze_split_points(d.path(), {tone.native(), "silence", "standard", 0.5, 0, 3500});
    ASSERT_EQ(ends.size(), 1u);
    // AAC codes sound in blocks of samples, so the edge of the silence can move by some
    // milliseconds, and an exact comparison would be brittle.
    EXPECT_NEAR(double(ends[0]), 2500.0, 40.0);

    // A video without a sound track has no silence to end: no points.
    EXPECT_EQ(analyze_split_points(d.path(), {video, "silence", "standard", 0.5, 0, 7000}), std::vector<int64_t>{});
    // A source ffmpeg can't read still fails, with the end of its log.
    test::write_text(d / "broken.mp4", "no video in here");
    for (const char* method : {"silence", "scene"}) {
        std::string err = error_text([&] {
            analyze_split_points(d.path(), {(d / "broken.mp4").native(), method, "standard", 0.5, 0, 7000});
        });
        // rfind with position 0 can match at the start alone, so this is a starts-with check. The
        // rest of the message comes from ffmpeg's log, of which just the telling words are
        // compared.
        EXPECT_EQ(err.rfind(kAnalysisFailed, 0), 0u) << method << ": " << err;
        EXPECT_NE(err.find("Invalid data"), std::string::npos) << method << ": " << err;
    }
}

TEST_F(SplitMedia, AnalysisStopsFfmpegAtThePointPastTheLimit) {
    touch(d / "a.mp4");
    // The loop sends 10001 points to stderr, the stream the analysis reads, and the script then
    // sleeps. Through exec the sleep takes over the script's process, so ending that process ends
    // the sleep too and leaves no child holding the pipe open.
    fs::path fake = counting_wrapper(
        d / "ffmpeg", "i=1; while [ $i -le 10001 ]; do echo \"pts_time:$i\"; i=$((i+1)); done >&2; exec sleep 60");
    test::ScopedEnv env("VANTREL_FFMPEG", fake.native());
    auto began = std::chrono::steady_clock::now();
    std::string err = error_text([&] {
        analyze_split_points(d.path(), {(d / "a.mp4").native(), "scene", "high", 0.5, 0, INT64_MAX});
    });
    EXPECT_EQ(err, kTooManyPoints);
    // The fake would stay for 60 s, so returning within 30 s proves that the process was stopped
    // and not waited for. The steady clock is not moved by changes to the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
}

TEST_F(SplitMedia, LateFailureKeepsThePointsFound) {
    touch(d / "a.mp4");
    // The point is printed before the exit code of 1. The code alone must not throw it away, so
    // the result is 1250 and not an error.
    fs::path fake = counting_wrapper(d / "ffmpeg", "echo 'pts_time:1.25' >&2; echo 'broken frame' >&2; exit 1");
    test::ScopedEnv env("VANTREL_FFMPEG", fake.native());
    EXPECT_EQ(analyze_split_points(d.path(), {(d / "a.mp4").native(), "scene", "high", 0.5, 0, 5000}),
              (std::vector<int64_t>{1250}));
    // With no point found the same exit code is a failure, and the log becomes the message. White
    // space is trimmed at the two ends of the whole text, not line by line, so the indent before
    // "last words" stays.
    fs::path none = counting_wrapper(d / "ffmpeg2", "printf '  first\\n  last words  \\n' >&2; exit 1");
    test::ScopedEnv env2("VANTREL_FFMPEG", none.native());
    EXPECT_EQ(error_text([&] {
                  analyze_split_points(d.path(), {(d / "a.mp4").native(), "scene", "high", 0.5, 0, 5000});
              }),
              std::string(kAnalysisFailed) + "first\n  last words");
}

// ---------------------------------------------------------------------------
// Preview copies

TEST_F(SplitMedia, PreviewIsMadeOnceUnderItsDigestName) {
    fs::path src = test::make_clip(d / "big.mp4", {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=10:d=0.3", "-c:v",
                                                   "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    // Hands its arguments on to the real ffmpeg, so the previews are genuine while the starts are
    // counted. It is put in place after the source clip is made, so making the clip cannot add to
    // the count.
    fs::path wrapper = counting_wrapper(d / "ffmpeg", "exec /usr/bin/ffmpeg \"$@\"");
    test::ScopedEnv env("VANTREL_FFMPEG", wrapper.native());
    fs::path cache = d / "cache";
    struct stat st {};
    ASSERT_EQ(::stat(src.c_str(), &st), 0);
    // The name is the digest of path, size and modification time in whole seconds, joined by
    // colons. A source that changes in size or time gets another name, so its old preview is not
    // handed out for it. The test builds the key by hand to pin this format.
    const std::string key =
        fs::canonical(src).native() + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec);

    // Two at once: one run, one answer.
    auto a =
        std::async(std::launch::async, [&] { return prepare_split_extract_preview(cache, d.path(), src.native()); });
    // The async launch policy gives both calls their own thread, so they can really overlap. With
    // the default policy the second could be put off until get and run after the first, which
    // would not test the sharing.
    auto b =
        std::async(std::launch::async, [&] { return prepare_split_extract_preview(cache, d.path(), src.native()); });
    fs::path pa = a.get(), pb = b.get();
    EXPECT_EQ(pa, pb);
    EXPECT_EQ(pa, cache / kSplitPreviewFolder / (md5_hex(key) + ".mp4"));
    // One run for two callers: whichever comes second must wait for the first or find its finished
    // file. Two runs would mean two writers for the same name.
    EXPECT_EQ(runs_of(wrapper), 1);
    // The preview has half the width and height of the 1920x1080 source. Its content is probed
    // too, because a file of the right name could still be an unscaled copy.
    sidecar::VideoProbe p = sidecar::probe_video(pa.native(), d.path());
    EXPECT_EQ(p.width, 960);
    EXPECT_EQ(p.height, 540);
    EXPECT_EQ(p.video_codec, "h264");
    EXPECT_FALSE(p.has_audio);

    // A call after the first has finished returns the same path, and the unchanged count shows
    // that it came from the folder without a new run.
    EXPECT_EQ(prepare_split_extract_preview(cache, d.path(), src.native()), pa);
    EXPECT_EQ(runs_of(wrapper), 1);

    // A damaged source: the error, and nothing left in the folder.
    touch(d / "broken.mp4", "garbage");
    std::string err = error_text([&] { prepare_split_extract_preview(cache, d.path(), (d / "broken.mp4").native()); });
    EXPECT_EQ(err.rfind("生成视频预览失败：", 0), 0u) << err;
    std::vector<std::string> left;
    // Lists the whole folder and not just the expected name, so a half-written file under some
    // temporary name would show up here.
    for (const auto& e : fs::directory_iterator(cache / kSplitPreviewFolder)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{pa.filename().native()});

    // A folder at the preview's name: the placement fails and takes its temporary file with it.
    fs::path other = test::make_clip(d / "other.mp4", {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=10:d=0.3", "-c:v",
                                                       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    ASSERT_EQ(::stat(other.c_str(), &st), 0);
    // Works out the name the call will choose, from the same key helpers and a fresh stat of the
    // other clip. If the clip were changed after this stat, its key would change and the folder
    // made below would no longer be in the way.
    fs::path blocked = cache / kSplitPreviewFolder /
                       split_preview_name(split_preview_key(fs::canonical(other).native(), uint64_t(st.st_size),
                                                            int64_t(st.st_mtim.tv_sec)));
    // A file cannot take the place of a folder, so ffmpeg can finish its work and just the last
    // step fails. That is the one point where a complete temporary file exists and still has to be
    // removed.
    fs::create_directories(blocked / "inside");
    EXPECT_FALSE(error_text([&] { prepare_split_extract_preview(cache, d.path(), other.native()); }).empty());
    left.clear();
    for (const auto& e : fs::directory_iterator(cache / kSplitPreviewFolder)) left.push_back(e.path().filename());
    // A folder iterator promises no order, so both lists are sorted before they are compared.
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {pa.filename().native(), blocked.filename().native()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

TEST(SplitPreview, PruningKeepsTheNewestAndTheCurrent) {
    test::TempDir d;
    fs::path f = d / "previews";
    // The times are set after the write, since writing moves the modification time to now. The
    // first entry is the access time, the second the modification time, and both get the same
    // value so that the test controls the age fully.
    auto at = [&](const std::string& name, int64_t seconds) {
        touch(f / name, "x");
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, (f / name).c_str(), times, 0);
    };
    // Thirteen previews compete, twelve numbered ones and the current one, and twelve remain. The
    // current file is the oldest by time, yet p0.mp4 with time 1000 goes in its place. Without
    // that exception the preview just made could be deleted before it is used.
    for (int i = 0; i < 12; ++i) at("p" + std::to_string(i) + ".mp4", 1000 + i);
    at("current.mp4", 10); // older than all of them, but just made
    // These three have the oldest times of all, so they would be the first to go if they counted.
    // They stay because pruning looks at names ending in a lower-case .mp4 with something before
    // it, which is stricter than the folder walk.
    at("notes.txt", 1);
    at("CLIP.MP4", 1);
    at(".mp4", 1);
    prune_split_previews(f, f / "current.mp4", kSplitPreviewKeep);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(f)) left.insert(e.path().filename());
    std::set<std::string> expected = {"current.mp4", "notes.txt", "CLIP.MP4", ".mp4"};
    for (int i = 1; i < 12; ++i) expected.insert("p" + std::to_string(i) + ".mp4");
    EXPECT_EQ(left, expected);
}

// ---------------------------------------------------------------------------
// Split batch

TEST(SplitBatch, OutputNamesAndTheFolderRule) {
    test::TempDir d;
    // The plain name is used while it is free. After that a second number is added and raised
    // until a name is free: 001 is taken by a folder and 002 by a link, so 003 is the answer.
    EXPECT_EQ(split_output_path(d.path(), "clip_001", "mp4"), d / "clip_001.mp4");
    touch(d / "clip_001.mp4");
    EXPECT_EQ(split_output_path(d.path(), "clip_001", "mp4"), d / "clip_001_001.mp4");
    fs::create_directory(d / "clip_001_001.mp4");
    // A check that follows links would call this name free, since the target does not exist.
    // Looking at the entry itself keeps the output from being written through the link.
    fs::create_symlink(d / "nowhere", d / "clip_001_002.mp4"); // a dangling link is taken too
    EXPECT_EQ(split_output_path(d.path(), "clip_001", "mp4"), d / "clip_001_003.mp4");
    EXPECT_EQ(error_text([] { validate_split_output_dir("out/x"); }), "输出目录必须是绝对路径");
    EXPECT_EQ(error_text([] { validate_split_output_dir(""); }), "输出目录必须是绝对路径");
}

TEST(SplitBatch, ArgumentsPerKind) {
    struct Case {
        std::string content, format, mode;
        std::vector<std::string> tail;
        std::string ext;
    };
    // Sound takes its settings from the format and ignores the mode, while video ignores the sound
    // format and ends in mp4. The format flac has no branch of its own: it gets the MP3 coder but
    // keeps its extension. Modes match exactly, so "Fast" encodes like "precise" where "fast"
    // copies, and an unknown content such as "x" means picture and sound.
    const std::vector<Case> cases = {
        {"audio_only", "wav", "fast", {"-vn", "-c:a", "pcm_s16le", "-f", "wav"}, "wav"},
        {"audio_only", "aac", "precise", {"-vn", "-c:a", "aac", "-b:a", "192k", "-f", "adts"}, "aac"},
        {"audio_only", "flac", "precise", {"-vn", "-c:a", "libmp3lame", "-b:a", "192k", "-f", "mp3"}, "flac"},
        {"video_only", "mp3", "fast", {"-c", "copy", "-an"}, "mp4"},
        {"video_audio", "mp3", "fast", {"-c", "copy"}, "mp4"},
        {"video_only",
         "mp3",
         "precise",
         {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-an"},
         "mp4"},
        {"x",
         "mp3",
         "Fast",
         {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "160k"},
         "mp4"},
    };
    for (const Case& c : cases) {
        SplitBatchRequest r{"j", "/o", {}, c.content, c.format, c.mode, "single"};
        // The segment 5000 to 12345 gives a start of 5.000 and a length of 12345 - 5000 = 7345 ms.
        // Both stand before -i, which makes them input options: ffmpeg seeks in the source and
        // does not decode and discard what lies before the start.
        std::vector<std::string> expected = {"-y",    "-hide_banner", "-loglevel", "error", "-ss",
                                             "5.000", "-t",           "7.345",     "-i",    "/v/clip.mp4"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        expected.push_back("/o/out");
        EXPECT_EQ(split_segment_args(r, {5000, 12345}, "/v/clip.mp4", "/o/out"), expected) << c.content << c.format;
        EXPECT_EQ(split_output_extension(r), c.ext);
    }
    SplitBatchRequest r{"j", "/o", {}, "video_audio", "mp3", "fast", "single"};
    for (auto [s, e] : std::vector<std::pair<int64_t, int64_t>>{{3000, 3000}, {3000, 1}, {INT64_MIN, INT64_MAX}})
        EXPECT_EQ(error_text([&] { split_segment_args(r, {s, e}, "/a", "/b"); }), kSegmentTimeInvalid);
}

// Fixture for whole runs: source clips in their own src folder, apart from the outputs, and an app
// that records events. Both are new for each test, so events of one test cannot be seen in
// another.
class SplitRun : public ::testing::Test {
protected:
    test::TempDir d;
    std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
    // The file is made once per name. A later call in the same test with the same name but another
    // length returns the first clip unchanged, so a test that needs two lengths must use two
    // names.
    std::string clip(const std::string& name = "clip.mp4", double seconds = 12.345) {
        fs::path p = d / "src" / name;
        if (!fs::exists(p)) {
            fs::create_directories(p.parent_path());
            test::make_clip(p, {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=" + std::to_string(seconds), "-f",
                                "lavfi", "-i", "sine=f=440:d=" + std::to_string(seconds), "-c:v", "libx264", "-preset",
                                "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
        }
        return p.native();
    }
    // Reduces the progress events to count and status, in the order sent, so a whole run can be
    // compared as one list.
    std::vector<std::pair<uint64_t, std::string>> statuses() const {
        std::vector<std::pair<uint64_t, std::string>> out;
        for (const auto& p : payloads(*app, kSplitExtractProgressEvent))
            out.push_back({p["completed"].get<uint64_t>(), p["status"].get<std::string>()});
        return out;
    }
};

// The name of the source, without its extension, serves twice under "per_source": as the folder
// and as the start of each file name. The number is the segment's place in the list, beginning at
// 1.
TEST_F(SplitRun, SegmentsOfOneSourceInItsFolder) {
    SplitBatchRequest r{
        "job",     (d / "out").native(), {{clip(), "clip.mp4", {{0, 5000}, {5000, 12345}}}}, "video_audio", "mp3",
        "precise", "per_source"};
    SplitBatchResult res = process_split_batch(d.path(), r, app.get());
    EXPECT_EQ(res.completed, 2u);
    EXPECT_EQ(res.failed, 0u);
    ASSERT_EQ(res.output_paths.size(), 2u);
    EXPECT_EQ(res.output_paths[0], (d / "out/clip/clip_001.mp4").native());
    EXPECT_EQ(res.output_paths[1], (d / "out/clip/clip_002.mp4").native());
    // The lengths are compared with some room, since a cut falls on a whole frame, which is 40 ms
    // long at 25 frames per second, and sound is coded in blocks.
    EXPECT_NEAR(double(sidecar::probe_video(res.output_paths[0], d.path()).duration_ms), 5000, 80);
    EXPECT_NEAR(double(sidecar::probe_video(res.output_paths[1], d.path()).duration_ms), 7345, 80);

    std::vector<nlohmann::json> events = payloads(*app, kSplitExtractProgressEvent);
    // One event opens the batch, two belong to each of the two segments, and one closes the
    // source: 1 + 2 * 2 + 1 = 6. Just the first carries the general text in place of a file name.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0], (nlohmann::json{{"job_id", "job"},
                                         {"completed", 0},
                                         {"total", 2},
                                         {"current_file", kPreparingSplit},
                                         {"status", "处理中"}}));
    EXPECT_EQ(statuses(),
              (std::vector<std::pair<uint64_t, std::string>>{
                  {0, "处理中"}, {0, "处理中"}, {1, "片段完成"}, {1, "处理中"}, {2, "片段完成"}, {2, "完成"}}));
    for (size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i]["current_file"], "clip.mp4");
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(d / "out/clip")) files.insert(e.path().filename());
    EXPECT_EQ(files, (std::set<std::string>{"clip_001.mp4", "clip_002.mp4"})); // no temporary left
}

TEST_F(SplitRun, FailuresAreCountedAndTheBatchGoesOn) {
    std::string c = clip("clip.mp4", 2);
    // The second source is missing; the third has a segment of no length.
    SplitBatchRequest r{"job",
                        (d / "out").native(),
                        {{c, "one.mp4", {{0, 500}, {500, 1000}}},
                         {(d / "missing.mp4").native(), "missing.mp4", {{0, 500}, {500, 1000}}},
                         {c, "three.mp4", {{0, 500}, {3000, 3000}}}},
                        "video_audio",
                        "mp3",
                        "fast",
                        "single"};
    SplitBatchResult res = process_split_batch(d.path(), r, app.get());
    // Six segments are asked for. The first source gives two, the missing one loses both, and the
    // third gives one and loses one, so 3 + 3 = 6. A source that cannot be opened counts with all
    // its segments but adds a single error, which is why there are two errors for three failures.
    EXPECT_EQ(res.completed, 3u);
    EXPECT_EQ(res.failed, 3u);
    EXPECT_EQ(res.errors, (std::vector<std::string>{"io error: No such file or directory (os error 2)",
                                                    "three.mp4：片段时间无效"}));
    // The count in an event covers finished segments, failed ones included. The missing source
    // therefore jumps from 2 to 4 in one event. The last event of a source that was opened sums it
    // up: "完成" if its segments all worked, "失败" if one did not, so the third source ends with two
    // "失败" at 6.
    EXPECT_EQ(statuses(), (std::vector<std::pair<uint64_t, std::string>>{{0, "处理中"},
                                                                         {0, "处理中"},
                                                                         {1, "片段完成"},
                                                                         {1, "处理中"},
                                                                         {2, "片段完成"},
                                                                         {2, "完成"},
                                                                         {4, "失败"},
                                                                         {4, "处理中"},
                                                                         {5, "片段完成"},
                                                                         {5, "处理中"},
                                                                         {6, "失败"},
                                                                         {6, "失败"}}));
}

TEST(SplitBatch, CutsBeforeZeroOrPastWhatFfmpegCountsAreRefused) {
    SplitBatchRequest r{"j", "/o", {}, "video_audio", "mp3", "fast", "single"};
    // The division gives the last millisecond whose value in microseconds still fits, so latest
    // passes and latest + 1 is refused. Checking the length alone would not do: INT64_MAX - 10 to
    // INT64_MAX is just 10 ms long, but its end is out of reach.
    const int64_t latest = INT64_MAX / 1000; // ffmpeg counts microseconds in 64 bits
    for (auto [s, e] : std::vector<std::pair<int64_t, int64_t>>{
             {-1, 500}, {-5000, -1000}, {0, INT64_MAX}, {0, latest + 1}, {INT64_MAX - 10, INT64_MAX}})
        EXPECT_EQ(error_text([&] { split_segment_args(r, {s, e}, "/a", "/b"); }), kSegmentTimeInvalid) << s << " " << e;
    // Position 7 is the length after -t. The start is 0, so length and end are equal here and the
    // largest allowed value appears in the arguments.
    EXPECT_EQ(split_segment_args(r, {0, latest}, "/a", "/b")[7], ms_as_seconds_text(latest));
}

TEST_F(SplitRun, AFolderThatTakesNoFileIsRefusedBeforeAnySegment) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into every folder";
    const fs::path out = d / "out";
    fs::create_directories(out);
    // Reading and entering stay allowed, so the folder looks fine to a mere existence check. An
    // attempt to write is what reveals the problem.
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
    SplitBatchRequest r{"job",  out.native(), {{clip(), "clip.mp4", {{0, 5000}}}}, "video_audio", "mp3",
                        "fast", "per_source"};
    std::string err = error_text([&] { process_split_batch(d.path(), r, app.get()); });
    // The rights are given back before the checks, because the folder must be listed below and
    // removed at the end.
    fs::permissions(out, fs::perms::owner_all);
    EXPECT_EQ(err, "输出目录无法写入：" + out.string() + "（Permission denied）");
    // Not even the opening event was sent, so the app sees a refused batch as one that did not
    // start, and not as one that stopped halfway.
    EXPECT_TRUE(payloads(*app, kSplitExtractProgressEvent).empty());
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(SplitRun, SegmentsBeyondTheMaterialAreRefusedBeforeFfmpegRuns) {
    std::string c = clip("clip.mp4", 2);
    SplitBatchRequest r{"job",
                        (d / "out").native(),
                        {{c, "one.mp4", {{1000, 2000}, {0, 5000}, {2100, 2400}, {1500, 2400}}}},
                        "video_audio",
                        "mp3",
                        "fast",
                        "single"};
    SplitBatchResult res = process_split_batch(d.path(), r, nullptr);
    EXPECT_EQ(res.completed, 2u);
    EXPECT_EQ(res.errors, (std::vector<std::string>{"one.mp4：片段超出视频时长", "one.mp4：片段超出视频时长"}));
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(d / "out")) files.insert(e.path().filename());
    // The numbers follow the place in the request and not the count of successes. The refused
    // segments leave a gap at 002 and 003, so a file can still be matched to its segment.
    EXPECT_EQ(files, (std::set<std::string>{"one_001.mp4", "one_004.mp4"}));
}

TEST_F(SplitRun, ALongSourceNameKeepsEachSegmentsNumber) {
    std::string stem;
    // The source name fits the usual limit of 255 bytes, but 249 bytes plus "_001.mp4" make 257.
    // The stem has to give way, not the number: cutting the end of the full name would remove what
    // tells the segments apart.
    for (int i = 0; i < 83; ++i) stem += "中"; // 249 bytes: a 253-byte file name with ".mp4"
    std::string c = clip("clip.mp4", 1);
    // The mode also names the output folder, so the two layouts do not meet and each starts with
    // free names.
    for (const char* mode : {"single", "per_source"}) {
        SplitBatchRequest r{
            "job", (d / mode).native(), {{c, stem + ".mp4", {{0, 400}, {400, 800}}}}, "video_audio", "mp3", "fast",
            mode};
        // The second round finds the names of the first taken and needs "_001_001.mp4", four bytes
        // more, so the stem must be shortened again. Both numbers must survive, otherwise the
        // search for a free name could not get past the first.
        for (int round = 0; round < 2; ++round) {
            SplitBatchResult res = process_split_batch(d.path(), r, nullptr);
            ASSERT_EQ(res.completed, 2u) << (res.errors.empty() ? "" : res.errors[0]);
            for (const std::string& p : res.output_paths) EXPECT_LE(fs::path(p).filename().native().size(), 255u);
            const std::string first = fs::path(res.output_paths[0]).filename(),
                              second = fs::path(res.output_paths[1]).filename();
            EXPECT_TRUE(first.starts_with("中中"));
            EXPECT_TRUE(first.ends_with(round ? "_001_001.mp4" : "_001.mp4")) << first;
            EXPECT_TRUE(second.ends_with(round ? "_002_001.mp4" : "_002.mp4")) << second;
        }
    }
}

TEST_F(SplitRun, AudioKindsHoldTheCodecTheirFormatNames) {
    std::string c = clip("clip.mp4", 1);
    struct Case {
        std::string format, codec;
    };
    // The codec is read back from the finished file, as an extension proves nothing about the
    // content. For flac the two differ: the file is named .flac and holds mp3.
    for (const Case& k : std::vector<Case>{{"wav", "pcm_s16le"}, {"aac", "aac"}, {"mp3", "mp3"}, {"flac", "mp3"}}) {
        SplitBatchRequest r{"j",     (d / "a").native(), {{c, "clip.mp4", {{0, 500}}}}, "audio_only", k.format, "fast",
                            "single"};
        SplitBatchResult res = process_split_batch(d.path(), r, nullptr);
        ASSERT_EQ(res.completed, 1u) << k.format << ": " << (res.errors.empty() ? "" : res.errors[0]);
        EXPECT_EQ(res.output_paths[0], (d / ("a/clip_001." + k.format)).native());
        sidecar::ProcessResult p =
            sidecar::run_capture(test::system_program("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_name",
                                                                   "-of", "csv=p=0", res.output_paths[0]});
        EXPECT_EQ(p.stdout_text, k.codec + "\n") << k.format;
    }
    // The format becomes the file's extension, so it must not carry a path. Empty text, a slash,
    // dots, a trailing blank and a word of 17 letters are refused. The app is passed here so that
    // the check after the loop can show that no event was sent.
    for (std::string bad : {"", "a/b", "..", "mp3 ", "abcdefghijklmnopq"}) {
        SplitBatchRequest r{"j",     (d / "a").native(), {{c, "clip.mp4", {{0, 500}}}}, "audio_only", bad, "fast",
                            "single"};
        EXPECT_EQ(error_text([&] { process_split_batch(d.path(), r, app.get()); }), kAudioFormatInvalid) << bad;
    }
    EXPECT_TRUE(payloads(*app, kSplitExtractProgressEvent).empty());
}

TEST_F(SplitRun, AFailedRunLeavesNothingBehind) {
    // H.264 with PCM sound cannot be copied into MP4.
    fs::create_directories(d / "src");
    fs::path mkv = test::make_clip(d / "src/pcm.mkv",
                                   {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=1", "-f", "lavfi", "-i", "sine=d=1",
                                    "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le", "-shortest"});
    // The source's own folder the run made goes too; one that was there stays.
    fs::create_directories(d / "kept/pcm");
    // The name "kept" is not a layout: it stands for "per_source" with the folder kept/pcm already
    // there. The first two rounds check that the run clears away what it made, the third that it
    // leaves alone what it found.
    for (const char* mode : {"single", "per_source", "kept"}) {
        // Comparing with a std::string compares the text. Two char pointers would be compared by
        // address, which need not match for equal literals.
        const bool kept = mode == std::string("kept");
        const fs::path out = d / mode;
        SplitBatchRequest r{"j",
                            out.native(),
                            {{mkv.native(), "pcm.mkv", {{0, 500}}}},
                            "video_audio",
                            "mp3",
                            "fast",
                            kept ? "per_source" : mode};
        SplitBatchResult res = process_split_batch(d.path(), r, nullptr);
        EXPECT_EQ(res.failed, 1u) << mode;
        ASSERT_EQ(res.errors.size(), 1u) << mode;
        EXPECT_EQ(res.errors[0].rfind("pcm.mkv：", 0), 0u) << mode;
        // A run may remove just the folders it created itself. Deleting a folder because it is
        // empty would also take one the user had made beforehand.
        if (kept) EXPECT_TRUE(fs::is_directory(out / "pcm") && fs::is_empty(out / "pcm"));
        else EXPECT_TRUE(fs::is_empty(out)) << mode;
    }
}

TEST_F(SplitRun, TwoBatchesIntoOneFolderKeepBothSets) {
    std::string c = clip("clip.mp4", 1);
    SplitBatchRequest r{"j",
                        (d / "out").native(),
                        {{c, "clip.mp4", {{0, 300}, {300, 600}, {600, 900}}}},
                        "video_audio",
                        "mp3",
                        "fast",
                        "single"};
    // Both runs want clip_001 to clip_003 at the same time. Choosing a free name and taking it
    // must be one step, since with a gap between them both could pick the same name and one file
    // would replace the other.
    auto a = std::async(std::launch::async, [&] { return process_split_batch(d.path(), r, nullptr); });
    auto b = std::async(std::launch::async, [&] { return process_split_batch(d.path(), r, nullptr); });
    SplitBatchResult ra = a.get(), rb = b.get();
    std::set<std::string> written(ra.output_paths.begin(), ra.output_paths.end());
    written.insert(rb.output_paths.begin(), rb.output_paths.end());
    // A path handed out twice would collapse in the set and give fewer than 6. The loop below
    // checks the other direction: what lies in the folder was reported by one of the runs, so no
    // temporary file remains.
    EXPECT_EQ(written.size(), 6u);
    size_t on_disk = 0;
    for (const auto& e : fs::directory_iterator(d / "out")) {
        EXPECT_EQ(written.count(e.path().native()), 1u) << e.path();
        ++on_disk;
    }
    EXPECT_EQ(on_disk, 6u);
}

TEST_F(SplitRun, AFolderThatCannotBeMadeFailsOnlyItsSource) {
    std::string c = clip("clip.mp4", 1);
    // A plain file holds the name the source's folder would need, so making the folder fails. The
    // other source has another name and is not touched by this.
    touch(d / "out/clip", "a file where the folder would go");
    SplitBatchRequest r{"j",
                        (d / "out").native(),
                        {{c, "clip.mp4", {{0, 300}, {300, 600}}}, {c, "other.mp4", {{0, 300}}}},
                        "video_audio",
                        "mp3",
                        "fast",
                        "per_source"};
    SplitBatchResult res = process_split_batch(d.path(), r, app.get());
    EXPECT_EQ(res.completed, 1u);
    EXPECT_EQ(res.failed, 2u);
    ASSERT_EQ(res.errors.size(), 1u);
    EXPECT_EQ(res.errors[0].rfind("clip.mp4：io error: ", 0), 0u) << res.errors[0];
    EXPECT_EQ(res.output_paths, std::vector<std::string>{(d / "out/other/other_001.mp4").native()});
    // Both segments of the first source are written off in one event, from 0 to 2, before its work
    // begins. The last event says "完成" although the batch has failures, because it speaks for the
    // second source and not for the whole batch.
    EXPECT_EQ(statuses(), (std::vector<std::pair<uint64_t, std::string>>{
                              {0, "处理中"}, {2, "失败"}, {2, "处理中"}, {3, "片段完成"}, {3, "完成"}}));
}

// ---------------------------------------------------------------------------
// Recompose batch

TEST(Recompose, FrameSizes) {
    struct Case {
        std::string ratio;
        int64_t w, h;
        FrameSize frame;
    };
    // The three named ratios have fixed frames and ignore the source size. Otherwise each side is
    // rounded down to an even number but not below 2: 1081 gives 1080, 641 gives 640 and 1 gives
    // 2. Even sides matter because yuv420p stores colour for blocks of two by two pixels. The
    // ratio with a trailing blank is not recognised and takes the source size.
    for (const Case& c : std::vector<Case>{{"1:1", 7, 7, {1080, 1080}},
                                           {"9:16", 7, 7, {1080, 1920}},
                                           {"16:9", 7, 7, {1920, 1080}},
                                           {"source", 1081, 1, {1080, 2}},
                                           {"source", 1, 641, {2, 640}},
                                           {"16:9 ", 1280, 720, {1280, 720}}})
        EXPECT_EQ(recompose_frame_size(c.ratio, c.w, c.h), c.frame) << c.ratio << " " << c.w;
    // A source of no size is refused, not drawn 2 pixels wide.
    for (auto [w, h] : std::vector<std::pair<int64_t, int64_t>>{{-5, 641}, {0, 720}, {1280, 0}, {1280, -1}})
        EXPECT_EQ(error_text([&] { recompose_frame_size("source", w, h); }), "源视频尺寸必须大于 0") << w << "x" << h;
    // With a named ratio the source size is not read, so zeros pass here while they are refused
    // above.
    EXPECT_EQ(recompose_frame_size("1:1", 0, 0), (FrameSize{1080, 1080}));
}

TEST(Recompose, GraphOfEachSoundCase) {
    // One clip with sound, one without and one whose length is negative. The last counts as 0, so
    // the total is 1500 + 2250 + 0 = 3750 ms, which is where 3.750 in the music's trim comes from.
    std::vector<RecomposeClip> clips = {{"/a.mp4", "a.mp4", 0, 1500, 1500, true},
                                        {"/b.mp4", "b.mp4", 0, 2250, 2250, false},
                                        {"/c.mp4", "c.mp4", 0, 0, -4, true}};
    const std::string v = "[0:v]scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/"
                          "2,fps=30,setsar=1[v0]";
    const std::string v1 = "[1:v]scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/"
                           "2,fps=30,setsar=1[v1]";
    const std::string v2 = "[2:v]scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/"
                           "2,fps=30,setsar=1[v2]";
    const std::string a0 = "[0:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo[a0]";
    // concat needs the same streams from each part. A clip without sound therefore gets generated
    // silence of its own length, 2.250 s, in the same rate and channel layout as the others.
    const std::string a1 = "anullsrc=r=48000:cl=stereo:d=2.250[a1]";
    const std::string a2 = "[2:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo[a2]";
    // The music is the input after the clips, so with three clips it is number 3. It is cut to the
    // total length and its clock set back to zero.
    const std::string music = "[3:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,atrim=duration=3."
                              "750,asetpts=PTS-STARTPTS,"
                              "volume=0.35";
    FrameSize f{1080, 1920};
    struct Case {
        bool remove_audio, music;
        std::string graph;
        std::optional<std::string> label;
    };
    // The label names the stream to be mapped as sound. It is [a] straight from concat, [aout]
    // once music is involved, and empty when sound is removed and no music replaces it. Mixing
    // takes the first input's length, so the music cannot outlast the video.
    const std::vector<Case> cases = {
        {false, false,
         v + ";" + a0 + ";" + v1 + ";" + a1 + ";" + v2 + ";" + a2 + ";[v0][a0][v1][a1][v2][a2]concat=n=3:v=1:a=1[v][a]",
         "[a]"},
        {false, true,
         v + ";" + a0 + ";" + v1 + ";" + a1 + ";" + v2 + ";" + a2 +
             ";[v0][a0][v1][a1][v2][a2]concat=n=3:v=1:a=1[v][a];" + music +
             "[bgm];[a][bgm]amix=inputs=2:duration=first:dropout_transition=0,atrim=duration=3.750[aout]",
         "[aout]"},
        {true, true, v + ";" + v1 + ";" + v2 + ";[v0][v1][v2]concat=n=3:v=1:a=0[v];" + music + "[aout]", "[aout]"},
        {true, false, v + ";" + v1 + ";" + v2 + ";[v0][v1][v2]concat=n=3:v=1:a=0[v]", std::nullopt},
    };
    for (const Case& c : cases) {
        RecomposeGraph g = recompose_filter_graph(clips, f, c.remove_audio, c.music, 0.35);
        EXPECT_EQ(g.graph, c.graph) << c.remove_audio << c.music;
        EXPECT_EQ(g.audio_label, c.label);
    }
    EXPECT_EQ(concat_input_labels(2, false), "[v0][a0][v1][a1]");
    EXPECT_EQ(concat_input_labels(0, true), "");
    // INT64_MAX + 1 does not fit in the sum of lengths. Each clip alone has a valid length, so the
    // check must be made while adding.
    std::vector<RecomposeClip> huge = {{"/a", "a", 0, 0, INT64_MAX, true}, {"/b", "b", 0, 0, 1, true}};
    EXPECT_EQ(error_text([&] { recompose_filter_graph(huge, f, false, false, 1); }), kSegmentTimeInvalid);
}

TEST(Recompose, PlaylistIsSeededByTheJob) {
    auto names = [](const std::vector<std::optional<std::string>>& l) {
        std::string out;
        for (const auto& e : l) out += e ? *e : "-";
        return out;
    };
    // Seven picks from three files come in shuffled rounds: bac, bca, then c from a third. A full
    // round holds each file once. The same job id must give the same list again, so a change in
    // the shuffle or the seeding shows up as a different string.
    EXPECT_EQ(names(seeded_music_playlist({"a", "b", "c"}, 7, "job-1")), "bacbcac");
    // Without files the list still has the asked length, filled with empty entries, so a caller
    // can index it by plan.
    EXPECT_EQ(names(seeded_music_playlist({}, 3, "job-1")), "---");
    EXPECT_EQ(names(seeded_music_playlist({"x"}, 3, "job-1")), "xxx");
    // Never one file twice in a row, also where two rounds meet.
    for (std::string seed : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
        // With two files and no repeats the list must alternate strictly. Rounds are two long
        // here, so the place where they meet comes up as often as possible, and eight seeds make a
        // lucky shuffle unlikely.
        std::string l = names(seeded_music_playlist({"p", "q"}, 20, seed));
        for (size_t i = 1; i < l.size(); ++i) EXPECT_NE(l[i], l[i - 1]) << seed << " " << l;
    }
}

// Takes over the clip maker, the event recorder and the folder of the split runs, since both kinds
// of batch report through the same event.
class RecomposeRun : public SplitRun {};

TEST_F(RecomposeRun, PlansBecomeVideosNamedByIndex) {
    std::string c = clip("clip.mp4", 2);
    fs::path silent = d / "src/silent.mp4";
    test::make_clip(silent, {"-f", "lavfi", "-i", "testsrc2=s=80x60:r=25:d=2", "-c:v", "libx264", "-preset",
                             "ultrafast", "-pix_fmt", "yuv420p"});
    // The clips last 800 and 700 ms, which makes the 1500 ms the plan states and the finished
    // video is checked for. The second has no sound track, so this also runs the generated silence
    // through the real ffmpeg.
    RecomposeClip a{c, "clip.mp4", 0, 800, 800, true};
    RecomposeClip b{silent.native(), "silent.mp4", 500, 1200, 700, false};
    RecomposeClip gone{(d / "gone.mp4").native(), "gone.mp4", 0, 500, 500, true};
    RecomposeBatchRequest r{"job",
                            (d / "out").native(),
                            {{1, 1500, 1500, {a, b}}, {2, 500, 500, {gone}}, {1, 800, 800, {a}}},
                            "source",
                            81,
                            61,
                            false,
                            {},
                            0.35};
    SplitBatchResult res = process_recompose_batch(d.path(), r, app.get());
    EXPECT_EQ(res.completed, 2u);
    EXPECT_EQ(res.failed, 1u);
    EXPECT_EQ(res.output_paths, (std::vector<std::string>{(d / "out/重组视频_001.mp4").native(),
                                                          (d / "out/重组视频_001_001.mp4").native()}));
    EXPECT_EQ(res.errors, std::vector<std::string>{"计划002：io error: No such file or directory (os error 2)"});
    std::vector<nlohmann::json> events = payloads(*app, kSplitExtractProgressEvent);
    // A recompose batch sends one event per plan, after it is done, without an opening one. The
    // count includes the failed plan, so it runs from 1 to 3.
    ASSERT_EQ(events.size(), 3u);
    const char* expected[][2] = {{"计划001", "完成"}, {"计划002", "失败"}, {"计划001", "完成"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i], (nlohmann::json{{"job_id", "job"},
                                             {"completed", i + 1},
                                             {"total", 3},
                                             {"current_file", expected[i][0]},
                                             {"status", expected[i][1]}}));
    }
    sidecar::VideoProbe p = sidecar::probe_video(res.output_paths[0], d.path());
    // The source size of 81 by 61 is rounded down to even sides.
    EXPECT_EQ(p.width, 80);
    EXPECT_EQ(p.height, 60);
    EXPECT_TRUE(p.has_audio);
    EXPECT_NEAR(double(p.duration_ms), 1500, 80);
}

TEST_F(RecomposeRun, MusicAndCommandChecks) {
    std::string c = clip("clip.mp4", 1);
    fs::path song = test::make_clip(d / "src/song.mp3", {"-f", "lavfi", "-i", "sine=f=220:d=0.4"});
    RecomposeClip a{c, "clip.mp4", 0, 900, 900, true};
    RecomposeBatchRequest r{"job", (d / "out").native(), {{1, 900, 900, {a}}}, "1:1", 0, 0, true, {}, 1.5};
    // The range is 0 to 1. NaN fails each comparison, so a check written as "below 0 or above 1"
    // would let it through.
    for (double v : {1.5, -0.1, std::nan("")}) {
        r.music_volume = v;
        EXPECT_EQ(error_text([&] { process_recompose_batch(d.path(), r, app.get()); }), kMusicVolumeInvalid) << v;
    }
    r.music_volume = 0.5;
    r.aspect_ratio = "source";
    // The larger side is tested after it is made even: 8194 stays and is too large, while 8193
    // becomes 8192 and passes. The error then changes to the missing music file, which shows the
    // frame check was got past.
    r.source_width = 8194;
    r.source_height = 10;
    EXPECT_EQ(error_text([&] { process_recompose_batch(d.path(), r, app.get()); }), kFrameTooLarge);
    r.source_width = 8193; // 8192 once made even
    r.music_paths = {(d / "src/none.mp3").native()};
    EXPECT_EQ(error_text([&] { process_recompose_batch(d.path(), r, app.get()); }),
              "io error: No such file or directory (os error 2)");
    // The refusals above were all raised before the first plan, so none has sent an event.
    EXPECT_TRUE(payloads(*app, kSplitExtractProgressEvent).empty());

    // Sound removed, music looped under the whole clip.
    r.source_width = 64;
    r.source_height = 36;
    // One song under two spellings of its path.
    r.music_paths = {song.native(), (d / "src/./song.mp3").native()};
    SplitBatchResult res = process_recompose_batch(d.path(), r, app.get());
    ASSERT_EQ(res.completed, 1u) << (res.errors.empty() ? "" : res.errors[0]);
    sidecar::VideoProbe p = sidecar::probe_video(res.output_paths[0], d.path());
    EXPECT_TRUE(p.has_audio);
    // The song lasts 0.4 s and the clip 0.9 s. More than 700 ms of sound can come about only if
    // the song is repeated.
    EXPECT_EQ(sidecar::probe_audio_duration_ms(res.output_paths[0], d.path()) > 700, true);

    // No sound at all.
    r.music_paths.clear();
    res = process_recompose_batch(d.path(), r, nullptr);
    ASSERT_EQ(res.completed, 1u);
    EXPECT_FALSE(sidecar::probe_video(res.output_paths[0], d.path()).has_audio);
}

TEST_F(RecomposeRun, ClipsBeforeZeroOrBeyondTheirMaterialFailTheirPlan) {
    std::string c = clip("clip.mp4", 1);
    RecomposeBatchRequest r{"job",
                            (d / "out").native(),
                            {{1, 500, 500, {{c, "clip.mp4", -1, 499, 500, true}}},
                             {2, 1400, 1400, {{c, "clip.mp4", 600, 2000, 1400, true}}},
                             {3, 500, 500, {{c, "clip.mp4", 0, 500, INT64_MAX, true}}},
                             {4, 500, 500, {{c, "clip.mp4", 200, 700, 500, true}}}},
                            "1:1",
                            0,
                            0,
                            false,
                            {},
                            0.35};
    SplitBatchResult res = process_recompose_batch(d.path(), r, nullptr);
    EXPECT_EQ(res.errors, (std::vector<std::string>{"计划001：片段时间无效", "计划002：片段超出视频时长",
                                                    "计划003：片段时间无效"}));
    EXPECT_EQ(res.output_paths, std::vector<std::string>{(d / "out/重组视频_004.mp4").native()});
}

TEST_F(RecomposeRun, ClipsReachFfmpegByTheirCanonicalPath) {
    touch(d / "src/a.mp4");
    fs::create_symlink(d / "src/a.mp4", d / "src/link.mp4");
    // The fake records the arguments it is started with and makes no video, so the clip can be an
    // empty file.
    test::FakeProgram fake(d / "bin", "ffmpeg");
    test::ScopedEnv env("VANTREL_FFMPEG", fake.path().native());
    RecomposeBatchRequest r{"job",
                            (d / "out").native(),
                            {{1, 900, 900, {{(d / "src/./link.mp4").native(), "a.mp4", 0, 900, 900, true}}}},
                            "1:1",
                            0,
                            0,
                            true,
                            {},
                            0.35};
    process_recompose_batch(d.path(), r, nullptr);
    ASSERT_EQ(fake.runs().size(), 1u);
    std::vector<std::string> args = fake.runs()[0];
    // The first -i belongs to the first clip. The iterator is checked before it is read, since the
    // end of the list must not be dereferenced.
    auto at = std::find(args.begin(), args.end(), "-i");
    ASSERT_NE(at, args.end());
    // The request names the clip through "./" and a link, but ffmpeg gets the file behind them.
    EXPECT_EQ(*(at + 1), fs::canonical(d / "src/a.mp4").native());
    EXPECT_TRUE(fs::is_empty(d / "out")); // ffmpeg wrote nothing: nothing is placed
}

// ---------------------------------------------------------------------------
// The command rows

TEST(SplitCommands, RowsReadTheirRequestsAndAnswerJson) {
    test::CommandHarness h(register_split_commands);
    // A request may be an array with its fields in order. The range 5 to 5 is invalid as well, yet
    // the missing file is reported, so the path is resolved before the range is checked.
    CommandReply r = h.call("analyze_split_points", {{"request", {"/a.mp4", "scene", "high", 0.5, 5, 5}}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "io error: No such file or directory (os error 2)");
    // A request given as an object is read by field name, and a missing field is named in the
    // error instead of being filled with a default.
    r = h.call("process_split_batch", {{"request", {{"job_id", "j"}}}});
    EXPECT_EQ(r.text.find("missing field `output_dir`") != std::string::npos, true) << r.text;
    EXPECT_EQ(h.ok("probe_split_extract_inputs", {{"paths", nlohmann::json::array()}}), nlohmann::json::array());
    nlohmann::json reply =
        h.ok("process_split_batch",
             {{"request",
               {"j", (h.d / "out").native(), nlohmann::json::array(), "video_audio", "mp3", "precise", "single"}}});
    // A batch without sources is not an error. Both lists appear as empty arrays, so the receiver
    // can go through them without first testing for null.
    EXPECT_EQ(reply, (nlohmann::json{{"completed", 0},
                                     {"failed", 0},
                                     {"output_paths", nlohmann::json::array()},
                                     {"errors", nlohmann::json::array()}}));
}
