// The application stopped (SIGTERM) or killed (kill -9) while a tool job
// writes into the user's folder: on the way out, or at the latest at the next
// start, nothing hidden or half-written is left there, nor a watermark job's
// work folder in the app's own.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/wait.h>

#include "sidecar/side_program_support.h"
#include "support/eventually.h"
#include "support/served_app.h"
#include "utils/temp_outputs.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

using test::eventually;

// The clips, and an ffmpeg that reads its inputs at their own pace whenever it
// writes a job's output, so that every job is still running when the test
// sees its temporary output appear.
struct Media {
    test::TempDir d;
    // The same clip feeds the video jobs below; the longest span they name ends at 15000, well
    // before its end.
    fs::path video = test::make_video_clip(d / "clip.mp4", 20);
    // Ten seconds, to match the plain plan: two clips of 5000 ms and an audio_duration_ms of
    // 10000.
    fs::path song = test::make_clip(d / "song.wav", {"-f", "lavfi", "-i", "sine=f=440:d=10"});
    // 5.2 seconds, to match the beat plan: 13 clips of 400 ms make 5200 ms.
    fs::path beat_song = test::make_clip(d / "beat.wav", {"-f", "lavfi", "-i", "sine=f=440:d=5.2"});
    fs::path ffmpeg = d / "ffmpeg-paced";
    Media() {
        // The first loop leaves the output path in "last". If it looks like a job's temporary
        // output, the second loop rebuilds the argument list in its old order with -re before each
        // -i: "-y -i in out" becomes "-y -re -i in out". Other ffmpeg calls keep full speed. The
        // final exec keeps the process id, so a signal meant for the script reaches ffmpeg itself.
        test::write_text(ffmpeg,
                         "#!/bin/sh\n"
                         "for last; do :; done\n"
                         "case \"$last\" in\n"
                         "*/.*.tmp.*|*/.beat-render-*|*/watermark/*)\n"
                         "  for a; do shift; [ \"$a\" = -i ] && set -- \"$@\" -re; set -- \"$@\" \"$a\"; done ;;\n"
                         "esac\n"
                         "exec " +
                             test::system_program("ffmpeg").string() + " \"$@\"\n");
        fs::permissions(ffmpeg, fs::perms::owner_all);
    }
};

// Built on the first call and shared by the cases of this process, so the clips are encoded once.
// The job table calls it from inside its lambdas, which keeps that work out of static
// initialization.
const Media& media() {
    static Media m;
    return m;
}

// The end is derived from start and duration: clip 3 of the beat plan starts at 1200, lasts 400
// and ends at 1600.
json fixed_audio_clip(const fs::path& source, int64_t start, int64_t duration, int64_t order) {
    return {{"material_id", "m" + std::to_string(order)},
            {"source_path", source.string()},
            {"source_name", source.filename().string()},
            {"source_width", 160},
            {"source_height", 90},
            {"start_ms", start},
            {"end_ms", start + duration},
            {"duration_ms", duration},
            {"order", order}};
}

json fixed_audio_request(const fs::path& out, bool beat) {
    const Media& m = media();
    json clips = json::array();
    if (beat) {
        // Back to back without gaps: the last clip, i = 12, runs from 4800 to 5200, where the song
        // ends.
        for (int64_t i = 0; i < 13; ++i) clips.push_back(fixed_audio_clip(m.video, i * 400, 400, i));
    } else {
        clips = {fixed_audio_clip(m.video, 0, 5000, 0), fixed_audio_clip(m.video, 5000, 5000, 1)};
    }
    json r = {{"job_id", "job"},
              {"audio_path", (beat ? m.beat_song : m.song).string()},
              {"audio_duration_ms", beat ? 5200 : 10000},
              {"output_dir", out.string()},
              {"output_file_name", ""},
              {"aspect_ratio", "source"},
              {"fit_mode", "contain"},
              {"source_width", 160},
              {"source_height", 90},
              {"clips", clips}};
    // The plain plan leaves the key out altogether, so it also covers a request without a render
    // mode.
    if (beat) r["render_mode"] = "beat";
    return {{"request", r}};
}

json compress_convert_request(const fs::path& out, const char* mode) {
    // These values go by position. nlohmann makes an object of a brace list only when each element
    // is a pair that starts with a string; this one becomes an array, so a value added or dropped
    // in the middle shifts those after it.
    json compression = {"quality", 10, 1200, 23, "original", 1280, 720, "original", 30};
    json conversion = {"mp4", "h264", "aac", "standard", "original", 1280, 720, "original", 30};
    return {
        {"request", {"job", mode, {media().video.string()}, out.string(), "_c", false, 1, compression, conversion}}};
}

struct JobKind {
    const char* name;
    const char* command;
    // A function and not a ready request, because the output folder is known only inside the test
    // and building the request may have to encode the clips first.
    std::function<json(const fs::path& out)> args;
    bool in_work_folder = false; // the watermark job writes in the app's temp folder first
};

// GoogleTest finds this by argument-dependent lookup and prints the job's name in failures;
// without it the parameter would be shown as raw bytes.
void PrintTo(const JobKind& k, std::ostream* os) { *os << k.name; }

// A command appears twice where its request picks another way of working, such as "flat" and
// "per_source" for the split. The ten entries are combined with two signals below, so a new entry
// adds two tests.
const JobKind kJobs[] = {
    {"FixedAudio", "render_fixed_audio_plan", [](const fs::path& out) { return fixed_audio_request(out, false); }},
    {"BeatInChunks", "render_fixed_audio_plan", [](const fs::path& out) { return fixed_audio_request(out, true); }},
    {"Split", "process_split_batch",
     [](const fs::path& out) {
         json plan = {media().video.string(), "clip.mp4", {{0, 15000}}};
         return json{{"request", {"job", out.string(), {plan}, "video_audio", "mp3", "precise", "flat"}}};
     }},
    {"SplitPerSource", "process_split_batch",
     [](const fs::path& out) {
         json plan = {media().video.string(), "clip.mp4", {{0, 15000}}};
         return json{{"request", {"job", out.string(), {plan}, "video_audio", "mp3", "precise", "per_source"}}};
     }},
    {"Recompose", "process_recompose_batch",
     [](const fs::path& out) {
         json clip = {media().video.string(), "clip.mp4", 0, 10000, 10000, true};
         json plan = {1, 10000, 10000, {clip}};
         return json{{"request", {"job", out.string(), {plan}, "source", 160, 90, false, json::array(), 0.35}}};
     }},
    {"Compress", "process_compress_convert_batch",
     [](const fs::path& out) { return compress_convert_request(out, "compress"); }},
    {"Convert", "process_compress_convert_batch",
     [](const fs::path& out) { return compress_convert_request(out, "convert"); }},
    {"Gif", "convert_video_to_gif",
     [](const fs::path& out) {
         return json{{"request",
                      {{"job_id", "job"},
                       {"input_path", media().video.string()},
                       {"output_dir", out.string()},
                       {"output_file_name", "clip"},
                       {"start_time_ms", 0},
                       {"end_time_ms", 15000},
                       {"fps", 10},
                       {"output_width", 160}}}};
     }},
    {"VideoToAudio", "process_video_to_audio_batch",
     [](const fs::path& out) {
         return json{
             {"request", {{"job_id", "job"}, {"input_paths", {media().video.string()}}, {"output_dir", out.string()}}}};
     }},
    {"Watermark", "render_add_watermark",
     [](const fs::path& out) {
         // The text stands for something the user typed; after the restart the test expects no
         // file in the work folder that could still hold it.
         return json{{"request",
                      {{"job_id", "job"},
                       {"input_path", media().video.string()},
                       {"output_dir", out.string()},
                       {"output_file_name", "clip_wm"},
                       {"kind", "text"},
                       {"image_path", ""},
                       {"text", "private words"},
                       {"font_size", 16},
                       {"color", "#FFFFFF"},
                       {"opacity", 0.5},
                       {"x", 4},
                       {"y", 4},
                       {"width", 0},
                       {"motion", "static"},
                       {"speed", 0}}}};
     },
     true},
};

// Every file under dir, and every hidden entry: what a job must not leave.
std::vector<std::string> leftovers_in(const fs::path& dir) {
    // Calls that take an error code are used because the job may add or remove entries during the
    // walk, and the folder may not exist. An error ends the walk with what was found so far, so a
    // missing folder or an empty path gives an empty list. A visible folder is not reported, only
    // the files in it.
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory() || it->path().filename().native().starts_with("."))
            out.push_back(fs::relative(it->path(), dir).string());
    return out;
}

// The test calls start() twice on one home, so the second run meets whatever the first left on
// disk. Both runs get the paced ffmpeg.
struct ServedTools : test::ServedHome {
    void start() { ServedHome::start({{"VANTREL_FFMPEG", media().ffmpeg.string()}}); }
    // The first folder named `name` under the app's own folders whose parent is `parent`.
    fs::path app_folder(const std::string& parent, const std::string& name) const {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(home / "local", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename() == name && it->path().parent_path().filename() == parent) return it->path();
        return {};
    }
    // Empty until the app has made the folder, which the test checks before it looks inside.
    fs::path watermark_work() const { return app_folder("temp", "watermark"); }
    // Searched for by name, so the test does not depend on where under "local" the app keeps it;
    // an empty path means there is none.
    fs::path journal() const {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(home / "local", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename() == kTempOutputJournalFile) return it->path();
        return {};
    }
    // A process counts only if its command line names this test's home, so an ffmpeg of another
    // test running beside it is not mistaken for one of this app's.
    bool ffmpeg_running() const {
        for (const test::ProcessEntry& p : test::processes())
            if (p.alive &&
                test::proc_text(fs::path("/proc") / std::to_string(p.pid) / "cmdline").find(home.path().string()) !=
                    std::string::npos &&
                p.name.find("ffmpeg") != std::string::npos)
                return true;
        return false;
    }
};

class ToolJobLeftovers : public testing::TestWithParam<std::tuple<JobKind, int>> {};

// Runs in four steps: get the job to mid-output, end the app by signal, look at what is left, then
// start again on the same home and look once more.
TEST_P(ToolJobLeftovers, NothingStaysAfterTheAppEndsMidJob) {
    const auto& [job, sig] = GetParam();
    ServedTools s;
    const fs::path out = s.home / "out";
    fs::create_directories(out);
    s.start();
    s.page->send(job.command, job.args(out));
    // Mid-run: its temporary output exists and ffmpeg still writes it.
    ASSERT_TRUE(eventually(
        [&] {
            // Both signs are needed: an output without a running ffmpeg may already be finished,
            // and a running ffmpeg may not have opened its output yet.
            if (!s.ffmpeg_running()) return false;
            if (!job.in_work_folder) return !leftovers_in(out).empty();
            const fs::path work = s.watermark_work();
            return !work.empty() && !leftovers_in(work).empty();
        },
        60s))
        << "the job never got under way";

    ::kill(s.app->pid(), sig);
    const int status = s.app->wait_for_exit();
    ASSERT_NE(status, -1) << "the app did not end";
    EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status));
    // The ffmpeg processes are separate from the app, and after SIGKILL the app cannot stop them
    // itself. They must be gone before the folder is inspected, or one could still write into it
    // after the check.
    EXPECT_TRUE(eventually([&] { return !s.ffmpeg_running(); }, 20s)) << "an ffmpeg outlived the app";
    s.page.reset();
    s.app.reset();
    // SIGTERM leaves the app time to clean up; SIGKILL cannot be handled, so there the files must
    // survive until the next start.
    if (sig == SIGTERM) {
        EXPECT_EQ(leftovers_in(out), std::vector<std::string>{}) << "removed on the way out";
        // Stricter than the line above, which does not report an empty folder with a visible name.
        EXPECT_TRUE(fs::is_empty(out)) << "and the folders the job made for its outputs";
    } else if (!job.in_work_folder) {
        // Shows that the restart really has something to remove. The watermark job is left out, as
        // it may not have written to the output folder yet.
        EXPECT_FALSE(leftovers_in(out).empty()) << "a kill -9 leaves it to the next start";
    }

    s.start();
    // Checked at once, without polling: the cleanup has to be complete by the time start()
    // returns.
    EXPECT_EQ(leftovers_in(out), std::vector<std::string>{});
    EXPECT_EQ(leftovers_in(s.watermark_work()), std::vector<std::string>{}) << "the user's text is gone too";
    // The journal must still exist but hold no entries: it is emptied, not deleted.
    ASSERT_FALSE(s.journal().empty());
    EXPECT_EQ(test::read_text(s.journal()), "");
}

// GoogleTest allows only letters, digits and underscores in these names; the parts join to, for
// example, "GifKill9".
std::string case_name(const testing::TestParamInfo<std::tuple<JobKind, int>>& info) {
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == SIGTERM ? "Sigterm" : "Kill9");
}

INSTANTIATE_TEST_SUITE_P(EachJob, ToolJobLeftovers,
                         testing::Combine(testing::ValuesIn(kJobs), testing::Values(SIGTERM, SIGKILL)), case_name);

} // namespace
} // namespace vantrel
