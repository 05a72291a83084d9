/*
 * Tests the export of MP3 files from batches of MP4 videos: naming, per-file failures, refused
 * requests, progress, stopping, and the folder scan that supplies the inputs. AudioBatch holds the
 * request, the job registry and a recording sink, and its run() sends them through the service.
 * One bad video is reported in its own entry while the batch goes on, whereas a bad request throws
 * before any work. The registry is shared with the stop test, where a sink signals the running job
 * from inside a progress event.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

#include "features/convert/conversion_test_support.h"
#include "features/convert/video_to_audio_service.h"
#include "sidecar/probe.h"
#include "utils/file_helpers.h"
#include "utils/utf8.h"

using namespace vantrel;
using vantrel::test::error_of;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

// The input order is the order of the video() calls, and the results come back in it, so files[i]
// belongs to the i-th video.
struct AudioBatch {
    test::TempDir d;
    test::RecordingSink sink;
    JobRegistry jobs;
    VideoToAudioBatchRequest request;
    AudioBatch() {
        request.job_id = "audio-1";
        request.output_dir = (d / "out").string();
    }
    // Makes the clip and also adds it to the request. The relative path may contain folders, which
    // allows two inputs with the same file name.
    fs::path video(const std::string& rel, bool audio = true, double seconds = 1) {
        fs::path p = test::make_video_clip(d / "in" / rel, seconds, "25", audio);
        request.input_paths.push_back(p.string());
        return p;
    }
    VideoToAudioBatchResult run(const RenameCall& rename = {}) {
        return process_video_to_audio_batch(request, d / "root", jobs, &sink, rename);
    }
    // Sorted because a directory is listed in no fixed order.
    Names outputs() {
        Names names;
        for (const auto& e : fs::directory_iterator(d / "out")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Asks about the first audio stream, where probe_entry looks at video. The output format leaves
// out keys and wrappers, so the bare value remains once the line end is cut.
std::string audio_entry(const fs::path& f, const std::string& entry) {
    auto r = sidecar::run_capture(test::system_program("ffprobe"),
                                  {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=" + entry, "-of",
                                   "default=nw=1:nk=1", f.string()});
    std::string s = r.stdout_text;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

} // namespace

TEST(VideoToAudio, SameNamesGetNumberedAndNothingIsOverwritten) {
    AudioBatch b;
    b.video("x/talk.mp4");
    b.video("y/talk.mp4");
    VideoToAudioBatchResult r = b.run();
    EXPECT_EQ(r.completed, 2u);
    EXPECT_EQ(r.files[0].output_path, (b.d / "out" / "talk.mp3").string());
    // Numbering starts at 2, since the file without a number counts as the first.
    EXPECT_EQ(r.files[1].output_path, (b.d / "out" / "talk_2.mp3").string());
    EXPECT_EQ(r.files[0].output_size, int64_t(fs::file_size(b.d / "out" / "talk.mp3")));
    EXPECT_EQ(audio_entry(b.d / "out" / "talk.mp3", "codec_name"), "mp3");
    EXPECT_EQ(audio_entry(b.d / "out" / "talk.mp3", "bit_rate"), "192000");

    // Keeps x/talk.mp4 alone. Both earlier names are now taken on disk, so the rerun has to go on
    // to 3 even though nothing in its own batch collides.
    b.request.input_paths.resize(1);
    r = b.run();
    EXPECT_EQ(r.files[0].output_path, (b.d / "out" / "talk_3.mp3").string());
    EXPECT_EQ(b.outputs(), (Names{"talk.mp3", "talk_2.mp3", "talk_3.mp3"}));
}

TEST(VideoToAudio, FailuresCarryTheirCodeAndTheBatchGoesOn) {
    AudioBatch b;
    b.video("silent.mp4", false);
    // This clip is made like the others, so it is the .mov extension that gets it refused.
    fs::path mov = b.video("lecture.mov");
    b.request.input_paths.push_back((b.d / "in" / "gone.mp4").string());
    b.video("voice.MP4");
    VideoToAudioBatchResult r = b.run();
    ASSERT_EQ(r.files.size(), 4u);
    EXPECT_EQ(r.files[0].error_code, "missing_audio");
    EXPECT_EQ(r.files[1].error_code, "invalid_file");
    EXPECT_EQ(r.files[1].input_path, mov.string());
    EXPECT_EQ(r.files[2].error_code, "invalid_file");
    EXPECT_EQ(r.files[3].status, "completed");
    EXPECT_EQ(r.failed, 3u);
    EXPECT_EQ(b.outputs(), (Names{"voice.mp3"}));
    auto events = b.sink.payloads(kVideoToAudioProgressEvent);
    // Failed files count as dealt with, so the batch reaches 100 although one of four succeeded.
    EXPECT_EQ(events.back()["overall_progress"], 100.0);
    // The first 49 characters are exactly the four counters, which pins their order without
    // comparing the rest of the text.
    EXPECT_EQ(write_video_to_audio_batch_result(r).substr(0, 49),
              "{\"total\":4,\"completed\":1,\"failed\":3,\"canceled\":0,");
}

TEST(VideoToAudio, RefusedBatches) {
    AudioBatch b;
    test::write_text(b.d / "file", "x");
    struct Case {
        std::function<void(VideoToAudioBatchRequest&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {[](auto& r) {
             // Both the id and the list are bad here, and the id is reported, so it is checked
             // first.
             r.job_id = " \t";
             r.input_paths.clear();
         },
         "Invalid audio export job"},
        {[](auto& r) { r.input_paths.clear(); }, "Select between 1 and 200 MP4 files"},
        {[](auto& r) {
             // Added to the one path already in the request, this makes 202 different files, above
             // the limit of 200.
             for (int i = 0; i < 201; ++i) r.input_paths.push_back("/v/" + std::to_string(i) + ".mp4");
         },
         "Select between 1 and 200 MP4 files"},
        {[](auto& r) { r.output_dir = "out"; }, "Invalid audio output folder"},
        {[&](auto& r) { r.output_dir = (b.d / "file").string(); }, "Invalid audio output folder"},
    };
    for (const Case& c : cases) {
        VideoToAudioBatchRequest r = b.request;
        // Set before the change is applied, so that a case can clear or extend the list.
        r.input_paths = {"/v/a.mp4"};
        c.change(r);
        EXPECT_EQ(error_of([&] { process_video_to_audio_batch(r, b.d / "root", b.jobs, &b.sink); }), c.expected);
    }
    // 250 paths of which 200 differ are fine.
    VideoToAudioBatchRequest r = b.request;
    // The index modulo 200 repeats the first 50 paths. The limit must therefore be applied after
    // duplicates are removed, or 250 would be refused. The files need not exist: a missing one
    // fails by itself and still counts in the total.
    for (int i = 0; i < 250; ++i) r.input_paths.push_back("/v/" + std::to_string(i % 200) + ".mp4");
    r.output_dir = (b.d / "new" / "deep").string();
    EXPECT_EQ(process_video_to_audio_batch(r, b.d / "root", b.jobs, nullptr).total, 200u);
    EXPECT_TRUE(fs::is_directory(b.d / "new" / "deep"));
    EXPECT_FALSE(b.jobs.contains(b.request.job_id));
}

TEST(VideoToAudio, AFolderThatTakesNoFileIsRefusedBeforeFfmpegRuns) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into every folder";
    AudioBatch b;
    b.video("a.mp4");
    test::LockedOutputFolder out(b.request.output_dir, b.d / "bin");
    // The folder is checked for the whole batch up front, so this is an error of the request and
    // not a failure noted for each file.
    EXPECT_EQ(out.error_of([&] { b.run(); }),
              "Output folder cannot be written: " + out.dir.string() + " (Permission denied)");
    EXPECT_TRUE(out.ffmpeg.runs().empty());
    EXPECT_TRUE(b.outputs().empty());
    EXPECT_FALSE(b.jobs.contains(b.request.job_id));
}

TEST(VideoToAudio, ProgressFollowsFfmpegsReportWithinTheVideo) {
    AudioBatch b;
    fs::path video = b.video("talk.mp4", true, 2);
    fs::path made = test::make_clip(b.d / "made.mp3", {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "libmp3lame"});
    // Read by probing and not taken as 2000, because an encoded clip can differ by some
    // milliseconds and the comparison below allows just 1e-9.
    const double length = double(sidecar::probe_video(video.string(), b.d / "root").duration_ms);
    test::ScopedEnv ffmpeg("VANTREL_FFMPEG", test::progress_ffmpeg(b.d / "bin", test::kSampleProgress, made).string());
    ASSERT_EQ(b.run().completed, 1u);
    // The exact time over the video's length, 98 for all of it, held within
    // 1..98, and nothing for the end line; once started, and once done.
    const std::vector<std::pair<double, std::string>> want = {
        {1, "processing"},  {1, "processing"},  {1, "processing"}, {249.6 / length * 98, "processing"},
        {98, "processing"}, {100, "completed"},
    };
    auto events = b.sink.payloads(kVideoToAudioProgressEvent);
    ASSERT_EQ(events.size(), want.size()) << nlohmann::json(events).dump();
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(events[i]["file_progress"].get<double>(), want[i].first, 1e-9) << i;
        // With a single video the batch progress equals the file progress, except in the first
        // event, where the file is already at 1 and the batch still at 0.
        EXPECT_NEAR(events[i]["overall_progress"].get<double>(), i == 0 ? 0 : want[i].first, 1e-9) << i;
        EXPECT_EQ(events[i]["status"], want[i].second) << i;
    }
}

namespace {
// Stops the batch as soon as the given video starts.
class StopAt : public test::RecordingSink {
public:
    StopAt(JobRegistry& jobs, std::string job, std::string input)
        : jobs_(jobs), job_(std::move(job)), input_(std::move(input)) {}
    // Records first, so the event that triggers the stop is kept too. sent_ takes the answer of
    // signal(): once it is true no further signal goes out, and while it is false the next
    // matching event tries again.
    void emit(const std::string& event, const std::string& payload) override {
        RecordingSink::emit(event, payload);
        auto p = nlohmann::json::parse(payload);
        if (p["input_path"] == input_ && p["status"] == "processing" && !sent_) sent_ = jobs_.signal(job_);
    }
    bool sent_ = false;

private:
    JobRegistry& jobs_;
    std::string job_, input_;
};
} // namespace

TEST(VideoToAudio, StopDuringTheThirdOfFiveKeepsWhatIsDone) {
    AudioBatch b;
    // The third video lasts 30 s, so that its conversion is still running when the stop arrives;
    // the others are short to keep the test quick.
    for (int i = 1; i <= 5; ++i) b.video("v" + std::to_string(i) + ".mp4", true, i == 3 ? 30 : 1);
    StopAt sink(b.jobs, b.request.job_id, b.request.input_paths[2]);
    VideoToAudioBatchResult r = process_video_to_audio_batch(b.request, b.d / "root", b.jobs, &sink);
    EXPECT_TRUE(sink.sent_);
    Names statuses;
    for (const auto& f : r.files) statuses.push_back(f.status);
    EXPECT_EQ(statuses, (Names{"completed", "completed", "canceled", "canceled", "canceled"}));
    EXPECT_EQ(r.canceled, 3u);
    Names finals;
    for (const auto& e : sink.payloads(kVideoToAudioProgressEvent)) {
        // Two of five videos are done, 2 / 5 * 100 = 40, and canceled ones add nothing to that.
        if (e["status"] == "canceled") {
            EXPECT_EQ(e["overall_progress"], 40.0);
        }
        if (e["status"] != "processing") finals.push_back(e["status"]);
    }
    // Each video gets exactly one closing event, in input order, including the two that never
    // started.
    EXPECT_EQ(finals, statuses);
    EXPECT_EQ(b.outputs(), (Names{"v1.mp3", "v2.mp3"}));
    EXPECT_FALSE(b.jobs.contains(b.request.job_id));
    // The job has left the registry, so there is nothing to cancel and the answer is false.
    EXPECT_FALSE(cancel_video_to_audio_job(b.jobs, b.request.job_id));
}

TEST(VideoToAudio, WithoutHardLinksTheMp3IsCopiedIntoANewFile) {
    AudioBatch b;
    b.video("talk.mp4");
    // Takes the first name, so that the copy too has to respect a file that is already there.
    test::write_text(b.d / "out" / "talk.mp3", "mine");
    int links = 0;
    // Stands in for a file system that refuses hard links by returning the error number. The count
    // of 1 below shows that the refused call is not repeated under another name before the copy is
    // made.
    auto no_links = [&](const fs::path&, const fs::path&) {
        ++links;
        return EPERM;
    };
    VideoToAudioBatchResult r = b.run(no_links);
    EXPECT_EQ(links, 1);
    EXPECT_EQ(r.files[0].output_path, (b.d / "out" / "talk_2.mp3").string());
    EXPECT_EQ(audio_entry(b.d / "out" / "talk_2.mp3", "codec_name"), "mp3");
    EXPECT_EQ(test::read_text(b.d / "out" / "talk.mp3"), "mine");
    EXPECT_EQ(b.outputs(), (Names{"talk.mp3", "talk_2.mp3"}));
}

TEST(VideoToAudio, NamesAndExtensions) {
    // Case does not matter, but the extension has to match as a whole, neither longer nor shorter.
    EXPECT_TRUE(has_mp4_extension("/v/lecture.MP4"));
    EXPECT_TRUE(has_mp4_extension("/v/CLIP.Mp4"));
    EXPECT_FALSE(has_mp4_extension("/v/clip.mp4v"));
    EXPECT_FALSE(has_mp4_extension("/v/clip.mp"));
    EXPECT_EQ(dedupe_input_paths({"/v/A.mp4", "/v/a.mp4", "/v/A.mp4"}), (Names{"/v/A.mp4", "/v/a.mp4"}));
    test::TempDir d;
    // Spellings of one file are one input, kept as first sent.
    test::write_text(d / "x" / "a.mp4", "");
    fs::create_symlink(d / "x" / "a.mp4", d / "x" / "link.mp4");
    const std::string x = (d / "x").native();
    // The first five all lead to x/a.mp4, one through a link and one through "..", and collapse
    // into the first spelling. Files that do not exist cannot be resolved but still match once the
    // doubled slash is reduced. Names that differ in case stay separate, as on a case-sensitive
    // file system.
    EXPECT_EQ(dedupe_input_paths({x + "//a.mp4", x + "/./a.mp4", x + "/a.mp4", x + "/link.mp4", x + "/../x/a.mp4",
                                  "/gone//b.mp4", "/gone/b.mp4", x + "/A.mp4"}),
              (Names{x + "//a.mp4", "/gone//b.mp4", x + "/A.mp4"}));
    // Nothing is left of this name once dots and spaces are stripped, so the fallback is used.
    EXPECT_EQ(reserve_mp3_output_path(d.path(), ". . "), d / "audio.mp3");
    EXPECT_EQ(unicode_lower("ÄBC/Ω"), "äbc/ω");
}

TEST(VideoToAudioFolder, ListsMp4FilesDirectlyInside) {
    test::TempDir d;
    for (const char* n : {"B.mp4", "a.MP4", "c.mov", "clip.mp4v"}) test::write_text(d / "f" / n, "x");
    // A folder with a matching name, which must not be listed as a video.
    fs::create_directories(d / "f" / "d.mp4");
    test::write_text(d / "f" / "sub" / "e.mp4", "x");
    // a.MP4 comes before B.mp4, so the order ignores case; by byte value the capital B would come
    // first. The file in the subfolder is left out because the scan does not descend.
    EXPECT_EQ(scan_mp4_folder((d / "f").string()), (Names{(d / "f" / "a.MP4").string(), (d / "f" / "B.mp4").string()}));
    test::write_text(d / "empty" / "x.txt", "x");
    EXPECT_TRUE(scan_mp4_folder((d / "empty").string()).empty());
    // A relative path, a file and a missing folder all give the same error.
    for (const std::string& bad : {std::string("f"), (d / "f" / "B.mp4").string(), (d / "missing").string()})
        EXPECT_EQ(error_of([&] { scan_mp4_folder(bad); }), "Invalid video folder") << bad;

    for (int i = 0; i < 200; ++i) test::write_text(d / "many" / (std::to_string(i) + ".mp4"), "");
    // Makes 201 entries in the folder, but other files do not count towards the limit of 200. One
    // more MP4 does, and the scan then throws instead of returning a shortened list.
    test::write_text(d / "many" / "other.txt", "");
    EXPECT_EQ(scan_mp4_folder((d / "many").string()).size(), 200u);
    test::write_text(d / "many" / "extra.mp4", "");
    EXPECT_EQ(error_of([&] { scan_mp4_folder((d / "many").string()); }), "Too many MP4 files in folder");
}
