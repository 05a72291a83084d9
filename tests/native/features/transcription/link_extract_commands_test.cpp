// Link and local-file jobs through their commands, each call on a thread of
// its own as the task runtime runs them, with the stand-ins of tests/fakes
// for yt-dlp and whisper-cli.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "features/transcription/commands.h"
#include "features/transcription/link_extract_service.h"
#include "support/cancel_bound.h"
#include "support/command_harness.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

using namespace vantrel;
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Recorder = test::EventRecorder;

// Alive and not a zombie waiting to be reaped.
bool running(pid_t pid) {
    // /proc/<pid>/stat disappears once a process has been reaped, so a failed read means it is
    // gone. A killed child that its parent hasn't collected still has the file, with Z as its
    // state.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    // The program name stands in parentheses and may itself hold spaces or a ')', so the search
    // runs from the end. In "412 (sleep) S 1" the last ')' is at index 10 and the state letter is
    // at 12.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::string site_name(const std::string& url) {
    std::string out = url;
    for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return out;
}

struct Jobs {
    test::TempDir d;
    CommandTable table;
    std::shared_ptr<AppState> state;
    std::mutex threads_m;
    std::vector<std::thread> threads;
    Dispatcher dispatcher{table,
                          [this](std::function<void()> f) {
                              // Each dispatched call gets a new thread, kept here because
                              // destroying a std::thread that is still joinable terminates the
                              // program. The destructor joins them.
                              std::lock_guard lock(threads_m);
                              threads.emplace_back(std::move(f));
                          },
                          d / "crash"};
    std::shared_ptr<Recorder> app = std::make_shared<Recorder>();
    fs::path bin = d / "bin";
    // These variables name files that don't exist yet; the constructor body puts them in place
    // before a command can be dispatched.
    test::ScopedEnv yt{"VANTREL_YT_DLP", (d / "bin/yt-dlp").string()};
    test::ScopedEnv cli{"VANTREL_WHISPER", (d / "bin/whisper-cli").string()};
    test::ScopedEnv model{"VANTREL_WHISPER_MODEL", (d / "ggml-tiny.bin").string()};
    test::ScopedEnv runtime{"BELQUOR_ASR_RUNTIME_DIR", (d / "asr").string()};

    Jobs() {
        register_transcription_commands(table);
        state = std::make_shared<AppState>(make_app_state(derive_app_paths(d / "root", false), std::nullopt));
        create_app_folders(state->paths);
        dispatcher.set_state(state);
        fs::create_directories(bin);
        // Linked into this fixture's own bin folder, so that the answers, recorded arguments and
        // child pids kept beside the link belong to one Jobs object and not to the shared source
        // tree.
        fs::create_symlink(fs::path(VANTREL_SOURCE_DIR) / "tests/fakes/yt-dlp", bin / "yt-dlp");
        fs::create_symlink(fs::path(VANTREL_SOURCE_DIR) / "tests/fakes/whisper-cli", bin / "whisper-cli");
        test::write_text(d / "ggml-tiny.bin", "model");
    }
    // Waits for the job threads while the members they use are still alive. A test that leaves
    // early on a failed ASSERT therefore still waits here for its jobs to finish. The lock is held
    // during the joins, so a job thread must not dispatch another command at that point.
    ~Jobs() {
        std::lock_guard lock(threads_m);
        for (auto& t : threads) t.join();
    }

    // The fake's answer for one link's step.
    void answer(const std::string& url, const std::string& step, const std::string& file, const std::string& text) {
        test::write_text(bin / "yt-dlp.d" / site_name(url) / step / file, text);
    }
    // Makes a real sine-tone WAV with the ffmpeg found on PATH, so the job's own audio conversion
    // has valid input. VANTREL_FFMPEG plays no part in this call.
    void audio(const std::string& url, int seconds = 1) {
        fs::path dir = bin / "yt-dlp.d" / site_name(url) / "audio";
        // ffmpeg doesn't create missing folders for its output.
        fs::create_directories(dir);
        std::string cmd = "ffmpeg -v error -f lavfi -i sine=d=" + std::to_string(seconds) + " -c:a pcm_s16le -y '" +
                          (dir / "file.wav").string() + "'";
        // ASSERT leaves only this helper, not the test that called it: a failed ffmpeg is reported
        // and the test then runs on without the audio.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Unlike the yt-dlp answers these are not kept per link; one set serves each recognition run
    // of this Jobs object.
    void whisper(const std::string& file, const std::string& text) {
        test::write_text(bin / "whisper-cli.d" / file, text);
    }

    // Sends the command and returns at once with a future for its reply, so a test can cancel or
    // replace a job while it is still running.
    std::future<CommandReply> start(const std::string& name, json args) {
        // Shared because std::function needs a copyable callable and a promise can only be moved.
        // The callback's copy also keeps the promise alive after start has returned.
        auto done = std::make_shared<std::promise<CommandReply>>();
        auto answer = done->get_future();
        CommandCall c;
        c.name = name;
        c.args = std::move(args);
        c.app = app;
        // A promise takes one value and a second set_value throws, so a command has to reply
        // exactly once.
        c.reply = [done](CommandReply r) { done->set_value(std::move(r)); };
        EXPECT_TRUE(dispatcher.dispatch(std::move(c))) << name;
        return answer;
    }
    // Blocks until the reply comes, with no time limit; jobs that a test wants to interrupt go
    // through start or extract instead.
    CommandReply call(const std::string& name, json args) { return start(name, std::move(args)).get(); }
    // Fills in the four request fields. force_whisper is sent even when false, because a request
    // without it is rejected as malformed.
    std::future<CommandReply> extract(const std::string& id, const std::string& url, const std::string& lang = "en",
                                      bool force = false) {
        return start("extract_link_copy",
                     {{"request", {{"job_id", id}, {"url", url}, {"language", lang}, {"force_whisper", force}}}});
    }
    // True when a job was registered under the id and has been told to stop. An unknown or
    // finished id is still a successful call, with the text "false".
    bool cancel(const std::string& id) {
        CommandReply r = call("cancel_link_copy", {{"jobId", id}});
        EXPECT_TRUE(r.ok) << r.text;
        return r.text == "true";
    }
    fs::path link_folder() const { return state->paths.temp_dir / "link-extract"; }
    // The stages in the order they were emitted, filtered by id alone: two jobs run under the same
    // id end up in one list.
    std::vector<std::string> stages(const std::string& id) {
        std::vector<std::string> out;
        for (auto& p : app->of("link-extract-progress")) {
            EXPECT_EQ(p.size(), 2u) << p.dump(); // {job_id, stage} and nothing else
            if (p["job_id"] == id) out.push_back(p["stage"]);
        }
        return out;
    }
    // The log holds one JSON object per line. A log that was never written gives an empty list,
    // while a malformed line throws and fails the test.
    std::vector<json> log() {
        std::vector<json> out;
        std::ifstream in(state->paths.logs_dir / "link-extract" /
                         link::link_extract_log_file_name(std::chrono::system_clock::now()));
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }
    bool logged(const std::string& stage) {
        for (auto& r : log())
            if (r["stage"] == stage) return true;
        return false;
    }
};

// A missing folder counts as clean, since a job that stops early may never create it. The
// error_code overloads keep a folder that vanishes between the two calls from throwing.
bool empty_or_missing(const fs::path& p) {
    std::error_code ec;
    return !fs::exists(p, ec) || fs::is_empty(p, ec);
}

// Link errors are a single string of prefix, kind and message joined by "::". The tests compare
// the whole text, so a change of wording has to be made here too.
const std::string kCancelled = "LINK_EXTRACT_ERROR::cancelled::任务已取消";

} // namespace

// ---------------------------------------------------------------- roads

TEST(LinkCommands, EachRoadEmitsItsStagesAndLeavesNoFolder) {
    // One row per way a link job can go. The stages are compared as a complete list, so a missing,
    // repeated or reordered stage fails the row.
    struct Road {
        const char* name;
        std::function<void(Jobs&, const std::string&)> setup;
        bool force;
        std::vector<std::string> stages;
        std::string outcome; // the source on success, else the error text
    };
    const std::string meta = R"({"id":"v","title":"Clip","duration":1})";
    const std::vector<Road> roads{
        {"uploader subtitles",
         [&](Jobs& j, const std::string& u) {
             j.answer(u, "metadata", "stdout", R"({"id":"v","title":"Clip","subtitles":{"en":[{"ext":"vtt"}]}})");
             j.answer(u, "subs", "file.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n");
         },
         false,
         {"parsing_link", "manual_subtitle_found", "downloading_subtitle", "parsing_subtitle", "completed"},
         "manual_subtitle"},
        {"captions only",
         [&](Jobs& j, const std::string& u) {
             // The track is listed as en-US while the job asks for en, so a regional variant has
             // to be accepted for the plain language.
             j.answer(u, "metadata", "stdout",
                      R"({"id":"v","title":"Clip","automatic_captions":{"en-US":[{"ext":"json3"}]}})");
             j.answer(u, "auto", "file.json3",
                      R"({"events":[{"tStartMs":0,"dDurationMs":900,"segs":[{"utf8":"hi"}]}]})");
         },
         false,
         {"parsing_link", "automatic_subtitle_found", "downloading_subtitle", "parsing_subtitle", "completed"},
         "automatic_subtitle"},
        {"no subtitles: recognition",
         [&](Jobs& j, const std::string& u) {
             j.answer(u, "metadata", "stdout", meta);
             j.audio(u);
             j.whisper("txt", "spoken words");
         },
         false,
         {"parsing_link", "subtitle_not_found", "fetching_audio", "processing_audio", "local_recognizing", "completed"},
         "local_whisper"},
        {"forced recognition skips the subtitles",
         [&](Jobs& j, const std::string& u) {
             // A track is listed but no subs answer is given. With force set, the job emits
             // neither a subtitle-found nor a subtitle_not_found stage and goes straight to the
             // audio.
             j.answer(u, "metadata", "stdout", R"({"id":"v","title":"Clip","subtitles":{"en":[{"ext":"vtt"}]}})");
             j.audio(u);
             j.whisper("txt", "spoken words");
         },
         true,
         {"parsing_link", "fetching_audio", "processing_audio", "local_recognizing", "completed"},
         "local_whisper"},
        {"a track without text falls back to recognition",
         [&](Jobs& j, const std::string& u) {
             j.answer(u, "metadata", "stdout", R"({"id":"v","title":"Clip","subtitles":{"en":[{"ext":"srt"}]}})");
             // The one cue is a space inside markup, so no text remains after parsing. The job
             // then reports subtitle_not_found, although it had reported a track earlier, and goes
             // on to recognition.
             j.answer(u, "subs", "file.srt", "1\n00:00:00,000 --> 00:00:01,000\n<i> </i>\n");
             j.audio(u);
             j.whisper("txt", "spoken words");
         },
         false,
         {"parsing_link", "manual_subtitle_found", "downloading_subtitle", "parsing_subtitle", "subtitle_not_found",
          "fetching_audio", "processing_audio", "local_recognizing", "completed"},
         "local_whisper"},
        {"metadata refused by the site",
         [&](Jobs& j, const std::string& u) {
             // The exit code makes the step fail and the stderr text selects the error kind, here
             // "removed". No stage follows parsing_link.
             j.answer(u, "metadata", "stderr", "ERROR: Video unavailable\n");
             j.answer(u, "metadata", "exit", "1");
         },
         false,
         {"parsing_link"},
         "LINK_EXTRACT_ERROR::removed::视频不存在或已经被删除"},
        {"download left no media",
         [&](Jobs& j, const std::string& u) { j.answer(u, "metadata", "stdout", meta); },
         false,
         {"parsing_link", "subtitle_not_found", "fetching_audio"},
         "LINK_EXTRACT_ERROR::audio_failed::音频获取完成后没有找到可处理文件"},
        {"silence only",
         [&](Jobs& j, const std::string& u) {
             j.answer(u, "metadata", "stdout", meta);
             j.audio(u);
             // The recogniser runs and succeeds, but its output is just a marker for silence. That
             // has to count as no speech, not as text, so "completed" is never emitted.
             j.whisper("txt", "[BLANK_AUDIO]\n");
         },
         false,
         {"parsing_link", "subtitle_not_found", "fetching_audio", "processing_audio", "local_recognizing"},
         "LINK_EXTRACT_ERROR::no_speech::本地识别没有检测到有效语音"},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        // A new fixture for each road, so that the repeated job id and URL can't pick up events,
        // answers or folders from the previous one.
        Jobs j;
        const std::string url = "https://video.example/watch?v=1";
        road.setup(j, url);
        CommandReply r = j.extract("job-1", url, "en", road.force).get();
        // rfind with position 0 is a starts-with test; the form of the expected outcome decides
        // whether the row checks for an error or a source.
        if (std::string(road.outcome).rfind("LINK_EXTRACT_ERROR", 0) == 0) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.text, road.outcome);
        } else {
            ASSERT_TRUE(r.ok) << r.text;
            EXPECT_EQ(json::parse(r.text)["source"], road.outcome);
        }
        EXPECT_EQ(j.stages("job-1"), road.stages);
        // These checks run right after the reply without waiting, so a job must delete its folders
        // and drop its registration before it answers.
        EXPECT_TRUE(empty_or_missing(j.link_folder())) << "a work folder was left";
        EXPECT_TRUE(empty_or_missing(j.d / "asr/jobs"));
        EXPECT_FALSE(j.cancel("job-1")) << "the registration outlived the job";
    }
}

// ---------------------------------------------------------------- requests

TEST(LinkCommands, UnsafeIdsAreRefusedBeforeAnyFolderOrRegistration) {
    Jobs j;
    auto listing = [&] {
        // Paths of files and folders at any depth, so a new entry of whatever kind under root
        // shows up in the comparison.
        std::set<fs::path> all;
        for (auto& e : fs::recursive_directory_iterator(j.d / "root")) all.insert(e.path());
        return all;
    };
    const auto before = listing();
    for (const std::string& id :
         std::vector<std::string>{"", "   ", "..", "../escape", "a/b", std::string(65, 'a'), "job 1"}) {
        CommandReply r = j.extract(id, "https://video.example/x").get();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text.rfind("LINK_EXTRACT_ERROR::invalid_request::", 0), 0u) << id << ": " << r.text;
        // Cancel with such an id is an ordinary call that finds nothing; the helper also expects
        // it to succeed.
        EXPECT_FALSE(j.cancel(id)) << id;
    }
    // No folder was made anywhere, inside the jobs' folder or beside it.
    EXPECT_EQ(listing(), before);
    // Local-file jobs likewise, with a plain text.
    CommandReply r = j.call("extract_video_copy", {{"request", {{"job_id", "../x"}, {"input_path", "/nowhere.mp4"}}}});
    // The input file doesn't exist either, yet the id is what gets reported: it is checked first.
    EXPECT_EQ(r.text, "任务 ID 无效");
    EXPECT_EQ(listing(), before);
    // A malformed request never reaches the job.
    r = j.call("extract_link_copy", {{"request", {{"job_id", "a"}, {"url", "https://x"}, {"language", "en"}}}});
    // The request lacks force_whisper, so it fails while the arguments are decoded and the text
    // doesn't carry the LINK_EXTRACT_ERROR prefix.
    EXPECT_EQ(r.text.rfind("invalid args `request` for command `extract_link_copy`", 0), 0u) << r.text;
}

// ---------------------------------------------------------------- cancel

TEST(LinkCommands, CancelAtEachLongWaitAnswersAtOnceAndLeavesNothing) {
    // One row per step that can block for long. Each setup lets the earlier steps succeed and
    // makes the chosen one sleep for 30 s, far beyond the time allowed for a cancel.
    struct Point {
        const char* name;
        std::function<void(Jobs&, const std::string&)> setup;
        std::string children; // where the stand-in notes its sleeping child
        std::string last_stage;
    };
    const std::string meta = R"({"id":"v","title":"Clip"})";
    const std::vector<Point> points{
        {"metadata", [&](Jobs& j, const std::string& u) { j.answer(u, "metadata", "sleep", "30"); }, "yt-dlp.children",
         "parsing_link"},
        {"audio download",
         [&](Jobs& j, const std::string& u) {
             j.answer(u, "metadata", "stdout", meta);
             j.answer(u, "audio", "sleep", "30");
         },
         "yt-dlp.children", "fetching_audio"},
        {"audio extraction",
         [&](Jobs& j, const std::string& u) {
             j.answer(u, "metadata", "stdout", meta);
             j.audio(u);
             // An ffmpeg that takes its time, its helper in a child.
             test::write_text(j.bin / "ffmpeg", "#!/bin/sh\nsleep 30 &\necho $! > \"$0.children\"\nwait\n");
             // The script starts sleep as a child and waits for it, noting the pid in
             // "$0.children", which is bin/ffmpeg.children. Killing the shell alone would leave
             // the sleep running, so the cancel has to reach the child as well.
             fs::permissions(j.bin / "ffmpeg", fs::perms::owner_all);
         },
         "ffmpeg.children", "processing_audio"},
        {"recognition",
         [&](Jobs& j, const std::string& u) {
             j.answer(u, "metadata", "stdout", meta);
             j.audio(u);
             j.whisper("sleep", "30");
         },
         "whisper-cli.children", "local_recognizing"},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.name);
        Jobs j;
        // Set for each point, but only the audio extraction setup puts a file there. The
        // recognition point has to get through conversion without it.
        test::ScopedEnv ffmpeg("VANTREL_FFMPEG", (j.bin / "ffmpeg").string());
        const std::string url = "https://video.example/slow";
        point.setup(j, url);
        auto job = j.extract("job-1", url);
        pid_t child = 0;
        // Cancelling before the pid is written could hit an earlier step and prove nothing about
        // this one. The pid is also needed below to see that the child died.
        ASSERT_TRUE(test::written_pid(j.bin / point.children, child)) << "the long wait never began";
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(j.cancel("job-1"));
        // The bounded wait turns a job that ignores the cancel into a failure here, where get()
        // would block. The tighter limit on the answer is checked two lines down.
        ASSERT_EQ(job.wait_for(5s), std::future_status::ready);
        CommandReply r = job.get();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, test::kCancelAnswered);
        EXPECT_EQ(r.text, kCancelled);
        // A SIGKILL takes effect on its own time; a survivor would sleep on for 30 s.
        EXPECT_TRUE(test::eventually([&] { return !running(child); }, 10s)) << "a process of the job outlived it";
        // The last stage is the one that was interrupted: a cancelled job emits no closing stage.
        EXPECT_EQ(j.stages("job-1").back(), point.last_stage);
        EXPECT_TRUE(empty_or_missing(j.link_folder()));
        EXPECT_TRUE(empty_or_missing(j.d / "asr/jobs"));
        EXPECT_FALSE(j.cancel("job-1")) << "cancel after the end answers false";
    }
}

TEST(LinkCommands, ANewJobUnderARunningIdStopsTheOlderOneAndKeepsItsOwnRegistration) {
    Jobs j;
    const std::string slow = "https://video.example/first", second = "https://video.example/second";
    j.answer(slow, "metadata", "sleep", "30");
    // The second job's metadata takes a while, so the first ends while it runs.
    j.answer(second, "metadata", "sleep", "2");
    j.answer(second, "metadata", "stdout", R"({"id":"v","title":"Second","subtitles":{"en":[{"ext":"vtt"}]}})");
    j.answer(second, "subs", "file.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nkept\n");

    auto first = j.extract("job-1", slow);
    // The first job has to be inside its metadata wait before the id is reused; otherwise the
    // second might register first.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(j.bin / "yt-dlp.children"); }));
    auto t0 = std::chrono::steady_clock::now();
    auto next = j.extract("job-1", second);
    // Registering the id again told the first job to stop.
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, test::kCancelAnswered);
    EXPECT_EQ(first.get().text, kCancelled);
    // The first job's way out took neither the second's registration nor its
    // files. The second registers before it makes its folder: its metadata
    // run shows the folder is made.
    ASSERT_TRUE(
        test::eventually([&] { return test::read_text(j.bin / "yt-dlp.argv").find(second) != std::string::npos; }));
    // Shows that the second job is still in its 2 s metadata wait. Without this the folder check
    // below would say nothing about whether the first job's cleanup spared the folder.
    EXPECT_EQ(next.wait_for(0s), std::future_status::timeout);
    EXPECT_FALSE(empty_or_missing(j.link_folder()));
    CommandReply r = next.get();
    ASSERT_TRUE(r.ok) << r.text;
    // The text comes from the second link's subtitle file, so the job carried on in its own folder
    // after the first had ended.
    EXPECT_EQ(json::parse(r.text)["text"], "kept");
    EXPECT_FALSE(j.cancel("job-1"));
    EXPECT_TRUE(empty_or_missing(j.link_folder()));
}

TEST(LinkCommands, CancelReachesTheNewerJobAfterTheOlderOneEnded) {
    Jobs j;
    const std::string slow = "https://video.example/first", second = "https://video.example/second";
    j.answer(slow, "metadata", "sleep", "30");
    // Metadata answers at once and the download sleeps, which holds the second job in
    // fetching_audio until it is cancelled.
    j.answer(second, "audio", "sleep", "30");
    j.answer(second, "metadata", "stdout", R"({"id":"v","title":"Second"})");
    auto first = j.extract("job-1", slow);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(j.bin / "yt-dlp.children"); }));
    auto next = j.extract("job-1", second);
    EXPECT_EQ(first.get().text, kCancelled);
    // The newer job is still registered under the id, so Cancel reaches it.
    ASSERT_TRUE(test::eventually([&] {
        // Both jobs share the id, so the list mixes their stages. The first never got past
        // metadata, so fetching_audio can only come from the second.
        auto stages = j.stages("job-1");
        return !stages.empty() && stages.back() == "fetching_audio";
    }));
    EXPECT_TRUE(j.cancel("job-1"));
    ASSERT_EQ(next.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(next.get().text, kCancelled);
}

// ---------------------------------------------------------------- subtitle files

TEST(LinkSubtitleFiles, OverThirtyTwoMebibytesIsRefusedUnread) {
    // The uploader track is too big, the caption track just fits.
    Jobs j;
    const std::string url = "https://video.example/big";
    // Ends inside a NOTE block, which WebVTT treats as a comment. The padding adds bytes but no
    // text, so the result is still "fits".
    const std::string cue = "WEBVTT\n\n00:00.000 --> 00:01.000\nfits\n\nNOTE ";
    // Builds a file of exactly size bytes; the 1 is the closing newline. The cue is 43 bytes, so
    // for 100 it adds 56 x's and the newline. A size below 44 would wrap around.
    auto padded = [&](uint64_t size) { return cue + std::string(size - cue.size() - 1, 'x') + "\n"; };
    j.answer(url, "metadata", "stdout", R"({"id":"v","title":"t","subtitles":{"en":[{"ext":"vtt"}]},
        "automatic_captions":{"en":[{"ext":"vtt"}]}})");
    // One byte over the limit against exactly the limit, which pins the bound as inclusive.
    j.answer(url, "subs", "file.vtt", padded(link::kMaxSubtitleBytes + 1));
    j.answer(url, "auto", "file.vtt", padded(link::kMaxSubtitleBytes));
    CommandReply r = j.extract("job-1", url).get();
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(json::parse(r.text)["source"], "automatic_subtitle");
    EXPECT_EQ(json::parse(r.text)["text"], "fits");
    std::vector<json> reads, fallbacks;
    for (auto& rec : j.log()) {
        if (rec["stage"] == "subtitle_read") reads.push_back(rec);
        if (rec["stage"] == "manual_subtitle_fallback") fallbacks.push_back(rec);
    }
    // Only the refused read leaves a subtitle_read record; the caption file that fits is read
    // without one.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0]["detail"], "subtitle file too large");
    ASSERT_EQ(fallbacks.size(), 1u);
    // The log keeps the error of the uploader track, but the job doesn't end with it: it moves on
    // to the captions and succeeds.
    EXPECT_EQ(fallbacks[0]["detail"], "LINK_EXTRACT_ERROR::subtitle_failed::字幕文件读取失败");
}

// ---------------------------------------------------------------- local files

TEST(CopyExtractCommands, ProbeExtractAndExportALocalVideo) {
    Jobs j;
    // The space in the name checks that the path stays one argument on its way to the media tools.
    // The second clip has no audio stream.
    const fs::path video = j.d / "in/talk clip.mp4", mute = j.d / "in/mute.mp4";
    fs::create_directories(video.parent_path());
    std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=5:duration=2 -f lavfi -i sine=d=2 "
                       "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" +
                       video.string() +
                       "' && ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=5:duration=1 -c:v libx264 "
                       "-preset ultrafast -pix_fmt yuv420p '" +
                       mute.string() + "'";
    // The two ffmpeg runs are joined by &&, so a failure of either gives a nonzero status here.
    ASSERT_EQ(std::system(make.c_str()), 0);
    j.whisper("txt", "第一句\n第二句\n");
    j.whisper("srt", "1\n00:00:00,000 --> 00:00:01,000\n第一句\n\n2\n00:00:01,000 --> 00:00:02,000\n第二句\n");

    CommandReply r = j.call("probe_copy_extract_video", {{"inputPath", video.string()}});
    ASSERT_TRUE(r.ok) << r.text;
    json probe = json::parse(r.text);
    EXPECT_EQ(probe["input_path"], video.string());
    EXPECT_EQ(probe["file_name"], "talk clip.mp4");
    // Encoded audio and video needn't end at exactly 2 s, so 1900 to 2100 ms is accepted.
    EXPECT_NEAR(probe["duration_ms"].get<int64_t>(), 2000, 100);
    EXPECT_EQ(probe["has_audio"], true);
    EXPECT_EQ(probe["suggested_file_name"], "talk clip_文案");
    EXPECT_EQ(j.call("probe_copy_extract_video", {{"inputPath", mute.string()}}).text, "未检测到音频流，无法提取文案");
    // The complaint is about the form of the path, not about a file that can't be found.
    EXPECT_EQ(j.call("probe_copy_extract_video", {{"inputPath", "relative.mp4"}}).text, "文件路径必须是绝对路径");

    r = j.call("extract_video_copy", {{"request", {{"job_id", "local-1"}, {"input_path", video.string()}}}});
    ASSERT_TRUE(r.ok) << r.text;
    json result = json::parse(r.text);
    // The recogniser's text ended in a newline, which the result drops. The two segments match the
    // two cues of the srt answer.
    EXPECT_EQ(result["text"], "第一句\n第二句");
    EXPECT_EQ(result["segments"].size(), 2u);
    EXPECT_EQ(result["suggested_file_name"], "talk clip_文案");
    // Local jobs report through an event of their own, with a message and a percentage. Only audio
    // extraction appears in it; recognition emits nothing here.
    std::vector<json> progress = j.app->of("copy-extract-progress");
    ASSERT_GE(progress.size(), 2u);
    for (auto& p : progress) {
        EXPECT_EQ(p["job_id"], "local-1");
        EXPECT_EQ(p["stage"], "extracting_audio");
        EXPECT_EQ(p["message"], "正在提取视频音频");
    }
    EXPECT_EQ(progress.back()["progress"], 100.0);
    // Recognised in auto language, and nothing of the job is left.
    EXPECT_NE(test::read_text(j.bin / "whisper-cli.argv").find("-l\nauto\n"), std::string::npos);
    EXPECT_TRUE(empty_or_missing(j.state->paths.temp_dir / "copy-extract"));
    EXPECT_TRUE(empty_or_missing(j.d / "asr/jobs"));
    EXPECT_EQ(j.call("extract_video_copy", {{"request", {{"job_id", "local-2"}, {"input_path", mute.string()}}}}).text,
              "未检测到音频流，无法提取文案");

    // Not created here: the export has to make the folder itself.
    const fs::path out = j.d / "out";
    r = j.call("export_copy_extract_text",
               {{"request",
                 {{"output_dir", out.string()}, {"output_file_name", "talk clip_文案"}, {"text", "第一句\n第二句"}}}});
    ASSERT_TRUE(r.ok) << r.text;
    // file_size counts UTF-8 bytes, not characters: six Chinese characters of 3 bytes each plus
    // one newline make 19. The .txt ending is added to the name that was passed in.
    EXPECT_EQ(json::parse(r.text), json({{"output_path", (out / "talk clip_文案.txt").string()}, {"file_size", 19}}));
    // The text is written exactly as given; a byte order mark or a final newline would break both
    // this and the size above.
    EXPECT_EQ(test::read_text(out / "talk clip_文案.txt"), "第一句\n第二句");
}
