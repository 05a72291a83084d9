/*
 * Drives the link extraction service from its pure helpers up to complete jobs: subtitle parsing,
 * track choice, request checks, yt-dlp runs, the log, file exports, then whole extractions. The
 * early tests compare return values against tables, while the later ones start real child
 * processes whose behaviour is scripted by files in a temporary folder. A test writes those step
 * files first, runs the service, then reads back the arguments, log records and progress stages
 * that the run left behind. Errors are compared as full text, so code, message and prefix are all
 * part of the contract. Running the whole-job tests that need audio requires ffmpeg on the
 * machine.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "features/transcription/link_extract_service.h"
#include "support/cancel_bound.h"
#include "support/errors.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "utils/app_error.h"
#include "utils/event_sink.h"
#include "utils/output_files.h"
#include "utils/utf8.h"

using namespace vantrel;
using namespace vantrel::link;
namespace fs = std::filesystem;
using Seg = records::LinkSubtitleSegment;

namespace {

void write(const fs::path& p, const std::string& text) {
    // An ofstream does not create folders, and callers pass nested paths that do not exist yet.
    // The stream is a temporary, so the file is closed and complete when this returns, before a
    // child process may read it.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Alive and not a zombie waiting to be reaped.
bool running(pid_t pid) {
    // A pid that has been reaped has no stat file, so the failed read below counts as not running.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    // The process name sits in parentheses and may itself hold a ')', so the search runs from the
    // end. In "123 (sh) Z 1" the last ')' is at index 7 and the state letter at index 9.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Ends each cue with an empty line, because without one the next cue's number and timing are read
// as text of the cue before.
std::string srt_text(std::initializer_list<std::string> cues) {
    std::string out;
    for (auto& c : cues) out += c + "\n\n";
    return out;
}

} // namespace

// ---------------------------------------------------------------- parsing

TEST(SubtitleParse, FilesOfEachFormatGiveTheirSegments) {
    // The name feeds SCOPED_TRACE, so a failing row says which input broke. Times in the wanted
    // segments are milliseconds.
    struct Case {
        const char* name;
        std::string ext;
        std::string content;
        std::vector<Seg> want;
    };
    // Touching cues are compared with the text before them, and only new words are kept. The
    // rolling row merges its first two cues into 0 to 2010, and the third keeps just "how are
    // you". In the overlap row "going to the park" is 4 of the 5 words in the second cue, above 70
    // percent, so "today" remains; "my friend" is 2 of 6 words, so that cue stays whole. The same
    // text after a gap of 501 ms is a segment of its own.
    std::vector<Case> cases{
        {"vtt with header, NOTE and STYLE blocks",
         "VTT",
         "WEBVTT\nKind: captions\nLanguage: en\n\nNOTE a remark\n\nSTYLE\n::cue { color: red }\n\n"
         "1\n00:00:01.000 --> 00:00:02.500 align:start position:0%\nhello\n\n",
         {{1000, 2500, "hello"}}},
        {"minutes and seconds only", "vtt", "WEBVTT\n\n5:02.5 --> 5:03\nhi\n", {{302500, 303000, "hi"}}},
        {"end not after start is dropped",
         "vtt",
         "WEBVTT\n\n00:01.000 --> 00:01.000\na\n\n00:02.000 --> 00:01.000\nb\n",
         {}},
        {"markup and entities",
         "vtt",
         "WEBVTT\n\n00:00.000 --> 00:01.000\n<00:00:00.500><c> hello</c><c> world</c>\n\n"
         "00:05.000 --> 00:06.000\nsalt &amp; pepper\n\n00:10.000 --> 00:11.000\n&#x4F60;&#22909;\n\n"
         "00:15.000 --> 00:16.000\n&#; &#65;\n",
         {{0, 1000, "hello world"},
          {5000, 6000, "salt & pepper"},
          {10000, 11000, "你好"},
          {15000, 16000, "&#; &#65;"}}},
        {"rolling captions collapse",
         "vtt",
         "WEBVTT\n\n00:00.000 --> 00:02.000\nhello world\n\n00:02.000 --> 00:02.010\nhello world\n\n"
         "00:02.010 --> 00:04.000\nhello world\nhow are you\n",
         {{0, 2010, "hello world"}, {2010, 4000, "how are you"}}},
        {"same text 501 ms later is a new segment",
         "srt",
         srt_text({"1\n00:00:00,000 --> 00:00:01,000\nhi", "2\n00:00:01,501 --> 00:00:02,000\nhi"}),
         {{0, 1000, "hi"}, {1501, 2000, "hi"}}},
        {"prefix by characters",
         "srt",
         srt_text({"00:00:00,000 --> 00:00:01,000\nhello world", "00:00:01,000 --> 00:00:02,000\nhello worldwide"}),
         {{0, 1000, "hello world"}, {1000, 2000, "wide"}}},
        {"overlap of 70 percent",
         "srt",
         srt_text({"00:00:00,000 --> 00:00:01,000\nwe are going to the park",
                   "00:00:01,000 --> 00:00:02,000\ngoing to the park today",
                   "00:00:10,000 --> 00:00:11,000\nhello there my friend",
                   "00:00:11,000 --> 00:00:12,000\nmy friend how are you doing"}),
         {{0, 1000, "we are going to the park"},
          {1000, 2000, "today"},
          {10000, 11000, "hello there my friend"},
          {11000, 12000, "my friend how are you doing"}}},
        {"srt with CRLF and no number line",
         "srt",
         "00:00:01,000 --> 00:00:02,000\r\nOne\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nTwo\r\n",
         {{1000, 2000, "One"}, {3000, 4000, "Two"}}},
        {"cues without a blank line run together",
         "srt",
         "1\n00:00:01,000 --> 00:00:02,000\nOne\n2\n00:00:03,000 --> 00:00:04,000\nTwo\n",
         {{1000, 2000, "One 2 00:00:03,000 -- 00:00:04,000 Two"}}},
        {"fraction digits cut, not rounded", "srt", "1:00:00.1234 --> 1:00:01\nx\n", {{3600123, 3601000, "x"}}},
        {"time beyond the 64-bit range fails like any bad stamp",
         "srt",
         srt_text({"2562047788016:00:00,000 --> 2562047788016:00:01,000\nfar",
                   "99999999999999999999:00,000 --> 00:01,000\nwide", "00:00:01,000 --> 00:00:02,000\nnear"}),
         {{1000, 2000, "near"}}},
        {"json3 events",
         "json3",
         R"({"events":[{"tStartMs":-100,"dDurationMs":600,"segs":[{"utf8":"a"},{"utf8":"b"}]},)"
         R"({"tStartMs":5000,"segs":[{"utf8":"no duration"}]},{"tStartMs":6000,"dDurationMs":0,"segs":[{"utf8":"zero"}]},)"
         R"({"tStartMs":7000,"dDurationMs":10,"segs":[{"utf8":"\n"}]},)"
         R"({"tStartMs":9223372036854775800,"dDurationMs":100,"segs":[{"utf8":"overflow"}]},)"
         R"({"tStartMs":8000,"dDurationMs":1,"segs":[{"utf8":"c"}],"wpWinPosId":1}]})",
         {{0, 500, "ab"}, {8000, 8001, "c"}}},
    };
    // In the json3 row the first event runs from -100 to -100 + 600 = 500, and its start is raised
    // to 0. Events with no duration, a zero duration or only a newline give nothing, and neither
    // does the one whose start plus 100 would pass the 64-bit maximum. The last event is kept
    // although it has a key the parser does not need. For plain stamps, "5:02.5" is 5 * 60000 +
    // 2500 = 302500.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_subtitle_file(c.ext, c.content), c.want);
    }
}

TEST(SubtitleParse, UnknownExtensionsAndBadJsonAreFormatErrors) {
    // The content is valid WebVTT, so the error can only come from the extension. The format is
    // not guessed from the bytes.
    const std::string vtt = "WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n";
    for (std::string ext : {"txt", "ass", ""})
        EXPECT_EQ(test::error_of([&] { parse_subtitle_file(ext, vtt); }),
                  "LINK_EXTRACT_ERROR::subtitle_format::字幕格式暂不支持");
    // Reading is strict: a fractional or null start, bytes after the document and a repeated key
    // each reject the whole file. A default nlohmann parse would accept the repeated key and keep
    // one value, so that row guards a deliberate check.
    for (std::string bad : {R"({"events":[{"tStartMs":1500.5,"dDurationMs":1}]})", R"({"events":[{"tStartMs":null}]})",
                            R"({"events":[]} x)", R"({"events":[{"tStartMs":1,"tStartMs":2}]})"})
        EXPECT_EQ(test::error_of([&] { parse_subtitle_file("json3", bad); }),
                  "LINK_EXTRACT_ERROR::subtitle_format::JSON 字幕格式无法解析")
            << bad;
}

TEST(SubtitleParse, TimestampsAndCueTimings) {
    EXPECT_EQ(parse_subtitle_timestamp("00:01:02.5"), 62500);
    EXPECT_EQ(parse_subtitle_timestamp("01:02,345"), 62345);
    // Minutes are not limited to 59 when hours are present: 75 * 60000 = 4500000.
    EXPECT_EQ(parse_subtitle_timestamp("00:75:00.000"), 4500000);
    // The refused forms are four fields, a leading space, and a seconds field with no digit before
    // the point. None of them is repaired.
    EXPECT_EQ(parse_subtitle_timestamp("1:2:3:4"), std::nullopt);
    EXPECT_EQ(parse_subtitle_timestamp(" 00:01.000"), std::nullopt);
    EXPECT_EQ(parse_subtitle_timestamp("00:.500"), std::nullopt);
    // A timing line needs both stamps, so a missing end gives no value instead of an open-ended
    // cue.
    EXPECT_EQ(parse_cue_timing("00:01.000 -->"), std::nullopt);
}

// ---------------------------------------------------------------- tracks

TEST(SubtitleTracks, ChoiceFollowsLanguageScores) {
    // Gives each language one format. The languages stay in the order listed, which matters for
    // tables where several could be chosen.
    auto map = [](std::initializer_list<const char*> keys, const char* ext = "vtt") {
        TrackMap m;
        for (auto k : keys) m.push_back({k, {{std::string(ext)}}});
        return m;
    };
    // An empty want means that no track is acceptable, which sends a job on to the next source
    // instead of failing it.
    struct Case {
        TrackMap tracks;
        const char* lang;
        std::optional<std::string> meta;
        std::optional<std::string> want;
    };
    // Case and the '-' or '_' separator do not matter. An exact language beats a variant, so "ZH"
    // wins over "zh-Hant" although it is listed second, and a display name such as "My English"
    // also counts as a match. With "auto" the metadata language is used if there is one, English
    // is preferred without it, and any other language will do after that. live_chat is never
    // chosen, nor is a track offered only as ttml.
    std::vector<Case> cases{
        {map({"en", "zh-Hans"}), "zh", {}, "zh-Hans"},
        {map({"en"}), "zh", {}, std::nullopt},
        {map({"zh_CN"}), "zh", {}, "zh_CN"},
        {map({"zh-Hant", "ZH"}), "zh", {}, "ZH"},
        {map({"de", "My English"}), "en", {}, "My English"},
        {map({"de", "en"}), "auto", "en-US", "en"},
        {map({"de", "en"}), "auto", {}, "en"},
        {map({"de"}), "auto", {}, "de"},
        {map({"live_chat", "en"}), "auto", {}, "en"},
        {map({"live_chat"}), "auto", {}, std::nullopt},
        {map({"en"}, "ttml"), "en", {}, std::nullopt},
        {{}, "auto", {}, std::nullopt},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(select_subtitle_track(cases[i].tracks, cases[i].lang, cases[i].meta), cases[i].want) << i;
}

TEST(SubtitleTracks, MetadataReadsItsKeysStrictly) {
    // A null webpage_url reads as absent, and keys that are not needed, such as formats, may hold
    // anything.
    auto m = read_yt_dlp_metadata(R"({"id":"abc","title":" T ","duration":12.3456,"webpage_url":null,
        "subtitles":{"en":[{"ext":"vtt","url":"x"}]},"automatic_captions":{},"formats":[1,2]})");
    EXPECT_EQ(m.id, "abc");
    EXPECT_EQ(m.duration, 12.3456);
    EXPECT_FALSE(m.webpage_url);
    ASSERT_EQ(m.subtitles.size(), 1u);
    // Not every null is tolerated: title and subtitles must not be null when present. A repeated
    // key, a top level that is not an object and a second document after the first also throw.
    for (std::string bad :
         {R"({"title":null})", R"({"id":"a","id":"b"})", R"({"subtitles":null})", R"([] )", R"({"id":"a"} {})"})
        EXPECT_THROW(read_yt_dlp_metadata(bad), std::exception) << bad;
}

TEST(SubtitleTracks, DownloadedFilesAreFoundByExtension) {
    test::TempDir dir;
    // yt-dlp keeps an unfinished download under a .part name, which must not be taken for the
    // finished audio.
    write(dir / "audio.m4a.part", "x");
    EXPECT_EQ(find_downloaded_media(dir.path()), std::nullopt);
    write(dir / "audio.m4a", "x");
    // The upper-case extension checks that the match ignores case.
    write(dir / "subtitle.en.VTT", "x");
    EXPECT_EQ(find_downloaded_media(dir.path()), dir / "audio.m4a");
    EXPECT_EQ(find_downloaded_subtitle(dir.path()), dir / "subtitle.en.VTT");
    // Must remove only subtitles, since the audio can sit in the same work folder.
    remove_downloaded_subtitles(dir.path());
    EXPECT_EQ(find_downloaded_subtitle(dir.path()), std::nullopt);
    EXPECT_TRUE(fs::exists(dir / "audio.m4a"));
}

// ---------------------------------------------------------------- requests

TEST(LinkRequest, ValidationCodes) {
    struct Case {
        const char* id;
        const char* url;
        const char* lang;
        const char* want;
    };
    // The URL is trimmed before it is checked, which the padded rows show: one passes, the other
    // gets as far as the language error. Spaces inside the URL are refused, including the
    // ideographic space U+3000, and the scheme must be lower case. The language is neither trimmed
    // nor folded, so "ZH" and "en " both fail. Job ids that could step out of a folder, such as
    // "../x" or "a/b", are invalid.
    const Case cases[]{
        {"   ", "https://a.b/c", "zh", "LINK_EXTRACT_ERROR::invalid_request::任务 ID 不能为空"},
        {"../x", "https://a.b/c", "zh", "LINK_EXTRACT_ERROR::invalid_request::任务 ID 无效"},
        {"a/b", "https://a.b/c", "zh", "LINK_EXTRACT_ERROR::invalid_request::任务 ID 无效"},
        {"job-1", "HTTPS://a.b/c", "zh", "LINK_EXTRACT_ERROR::invalid_url::链接格式无效"},
        {"job-1", "https://a.b/c d", "zh", "LINK_EXTRACT_ERROR::invalid_url::链接格式无效"},
        {"job-1", "https://a.b/c\u3000d", "zh", "LINK_EXTRACT_ERROR::invalid_url::链接格式无效"},
        {"job-1", "  https://a.b/c  ", "ZH", "LINK_EXTRACT_ERROR::invalid_language::识别语言无效"},
        {"job-1", "https://a.b/c", "en ", "LINK_EXTRACT_ERROR::invalid_language::识别语言无效"},
        {"job-1", "  https://a.b/c  ", "auto", "<no error>"},
    };
    for (const auto& c : cases) {
        records::LinkExtractRequest r{c.id, c.url, c.lang, false};
        EXPECT_EQ(test::error_of([&] { validate_link_extract_request(r); }), c.want) << c.id << " " << c.url;
    }
    // The length limit is inclusive: 64 characters pass and 65 do not.
    EXPECT_FALSE(is_safe_job_id(std::string(65, 'a')));
    EXPECT_TRUE(is_safe_job_id(std::string(64, 'a')));
}

// ---------------------------------------------------------------- yt-dlp runs

TEST(YtDlp, ClassifierRows) {
    // The order of the checks matters when a message fits several codes. Two rows mention both a
    // login problem and a network problem, and login must win. Text that matches nothing, even an
    // empty string, becomes parse_failed.
    const std::pair<const char*, const char*> rows[]{
        {"ERROR: Sign in to confirm your age", "login_required"},
        {"ERROR: Private video. Also a network error", "login_required"},
        {"ERROR: This video is not available in your country", "region_restricted"},
        {"ERROR: Unsupported URL: https://x", "unsupported"},
        {"ERROR: Video unavailable", "removed"},
        {"ERROR: Read timed out", "network"},
        // Offline on this system: the resolver's and curl's own words.
        {"ERROR: [youtube] x: Unable to download webpage: <urlopen error [Errno -3] Temporary failure in name "
         "resolution>",
         "network"},
        {"ERROR: Failed to resolve 'www.youtube.com' ([Errno -2] Name or service not known)", "network"},
        {"ERROR: [Errno 101] Network is unreachable", "network"},
        {"ERROR: curl: (6) Could not resolve host: www.douyin.com", "network"},
        {"ERROR: Sign in first. Name or service not known", "login_required"},
        {"ERROR: something else", "parse_failed"},
        {"", "parse_failed"},
    };
    for (auto& [text, code] : rows) EXPECT_EQ(classify_ytdlp_error(text).code, code) << text;
}

TEST(YtDlp, LocatorPrefersTripleNameAndRootFolder) {
    test::TempDir dir;
    // The file gets its execute permission explicitly, since a newly written file normally has
    // none.
    auto exe = [](const fs::path& p) {
        write(p, "#!/bin/sh\n");
        fs::permissions(p, fs::perms::owner_all);
    };
    // Replaces PATH with a folder that does not exist yet, so a yt-dlp installed on the machine
    // cannot satisfy the first lookup.
    test::ScopedEnv path("PATH", (dir / "path").string());
    LinkExtractContext ctx{dir / "root", dir / "logs", dir / "res"};
    EXPECT_EQ(locate_yt_dlp(ctx), std::nullopt);
    // From here each new file outranks the ones already present, so every step proves one level of
    // the order: PATH, then the resource folder's tools, then the root's binaries. Creating them
    // in another order would hide a wrong priority.
    exe(dir / "path/yt-dlp");
    EXPECT_EQ(locate_yt_dlp(ctx), dir / "path/yt-dlp");
    exe(dir / "res/tools/yt-dlp");
    EXPECT_EQ(locate_yt_dlp(ctx), dir / "res/tools/yt-dlp");
    exe(dir / "root/binaries/yt-dlp");
    // Both names exist in the same folder, which shows that the one with the target triple is
    // preferred to the plain one.
    exe(dir / "root/binaries/yt-dlp-x86_64-unknown-linux-gnu");
    EXPECT_EQ(locate_yt_dlp(ctx), dir / "root/binaries/yt-dlp-x86_64-unknown-linux-gnu");
    {
        test::ScopedEnv over("VANTREL_YT_DLP", (dir / "root").string()); // a folder: ignored
        EXPECT_EQ(locate_yt_dlp(ctx), dir / "root/binaries/yt-dlp-x86_64-unknown-linux-gnu");
    }
    // An override that names a real program beats even the root folder, although the same file was
    // the weakest candidate when found through PATH.
    test::ScopedEnv over("VANTREL_YT_DLP", (dir / "path/yt-dlp").string());
    EXPECT_EQ(locate_yt_dlp(ctx), dir / "path/yt-dlp");
}

TEST(YtDlp, OutputTemplateDoublesPercentInFolder) {
    // yt-dlp expands % sequences in the whole template, so a literal percent in the folder must be
    // written twice, while the field in the file name stays as it is.
    EXPECT_EQ(yt_dlp_output_template("/tmp/a%b", "audio.%(ext)s"), "/tmp/a%%b/audio.%(ext)s");
}

namespace {

// Gives a test its own scripted yt-dlp, work folder, log folder and cancel flag. The member order
// is needed: dir comes first because the initializers after it build their paths from it. The
// percent sign in the work folder's name gives jobs a path that needs doubling in an output
// template.
struct FakeYtDlp {
    test::TempDir dir;
    fs::path program = dir / "bin/yt-dlp";
    fs::path work = dir / "work%1";
    LinkExtractContext ctx{dir / "root", dir / "logs", std::nullopt};
    CancelFlag cancel = make_cancel_flag();
    // The program is a link inside the temporary folder, not a copy. Its step files and recorded
    // arguments lie beside the link, so tests share the script but not its data.
    FakeYtDlp() {
        fs::create_directories(program.parent_path());
        fs::create_directories(work);
        fs::create_symlink(fs::path(VANTREL_SOURCE_DIR) / "tests/fakes/yt-dlp", program);
    }
    // Writes one property of a scripted step, such as its stdout, stderr, exit code, sleep time or
    // downloaded file. Must be called before the run that should see it.
    void step(const std::string& step, const std::string& file, const std::string& text) {
        write(dir / ("bin/yt-dlp.d/" + step + "/" + file), text);
    }
    // The returned run holds a pointer to ctx, so it must not outlive the fixture. It carries the
    // fixture's cancel flag, which lets a test stop it from another thread.
    YtDlpRun run(std::vector<std::string> args, std::string stage = "metadata") {
        return {std::move(args), &ctx, program, work, "job-1", std::move(stage), cancel};
    }
    // Returns the records in the order written, or nothing if no log file exists. A line that is
    // not whole JSON throws and so fails the test.
    std::vector<nlohmann::json> log() {
        std::vector<nlohmann::json> out;
        std::ifstream in(ctx.logs_dir / "link-extract" / link_extract_log_file_name(std::chrono::system_clock::now()));
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    // The record has one argument per line and a "--" line after each run. Each "--" opens a new
    // entry, so one empty entry is always left over at the end: "a", "--", "b", "--" gives {a},
    // {b}, {} before the last is dropped. With no record file the result is empty, meaning that
    // the program never ran.
    std::vector<std::vector<std::string>> argv() {
        std::vector<std::vector<std::string>> runs(1);
        std::ifstream in(dir / "bin/yt-dlp.argv");
        for (std::string line; std::getline(in, line);) {
            if (line == "--") runs.emplace_back();
            else runs.back().push_back(line);
        }
        runs.pop_back();
        return runs;
    }
};

} // namespace

TEST(YtDlp, FailedRunIsRetriedWithImpersonationAndLogged) {
    FakeYtDlp f;
    // The same scripted failure answers both the first attempt and the retry.
    f.step("metadata", "stderr", "ERROR: Unsupported URL: https://x\n");
    f.step("metadata", "exit", "1");
    auto out = run_yt_dlp_with_retry(f.run({"--dump-single-json", "https://x"}));
    EXPECT_EQ(out.error, "LINK_EXTRACT_ERROR::unsupported::当前链接暂时无法解析，请尝试本地文件提取");
    auto runs = f.argv();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"--dump-single-json", "https://x"}));
    // The extra options go in front, leaving the original arguments in order with the URL last.
    EXPECT_EQ(runs[1], (std::vector<std::string>{"--impersonate", "chrome", "--extractor-args", "generic:impersonate",
                                                 "--dump-single-json", "https://x"}));
    auto log = f.log();
    // Two failed runs give three records: the first failure, the decision to retry, and the second
    // failure. The middle one describes no process, so its exit code is null and its detail is the
    // error already chosen.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["stage"], "metadata");
    EXPECT_EQ(log[0]["exit_code"], 1);
    EXPECT_EQ(log[1]["stage"], "metadata_public_retry");
    EXPECT_TRUE(log[1]["exit_code"].is_null());
    EXPECT_EQ(log[1]["detail"], out.error);
    EXPECT_EQ(log[2]["stage"], "metadata_browser_compatible");
}

TEST(YtDlp, UsageErrorOfTheRetryKeepsTheFirstError) {
    FakeYtDlp f;
    f.step("metadata", "stderr", "ERROR: Video unavailable\n");
    f.step("metadata", "exit", "1");
    // Makes the fake refuse the impersonation options, which ends the second run with exit code 2.
    // That error concerns the command line and says nothing about the video, so the caller must
    // still get "removed" from the first run, while the log keeps both.
    write(f.dir / "bin/yt-dlp.d/no_impersonate", "");
    auto out = run_yt_dlp_with_retry(f.run({"--dump-single-json", "https://x"}));
    EXPECT_EQ(out.error, "LINK_EXTRACT_ERROR::removed::视频不存在或已经被删除");
    auto log = f.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2]["stage"], "metadata_browser_compatible");
    EXPECT_EQ(log[2]["exit_code"], 2);
}

TEST(YtDlp, SuccessWithWarningsWritesOneNotice) {
    FakeYtDlp f;
    f.step("metadata", "stdout", "{\"id\":\"1\"}");
    f.step("metadata", "stderr", "WARNING: slow\n");
    auto out = run_yt_dlp_with_retry(f.run({"--dump-single-json"}));
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.stdout_bytes, "{\"id\":\"1\"}");
    auto log = f.log();
    // A success is logged only because it wrote warnings, and there is no retry record. The detail
    // loses its trailing newline.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["stage"], "metadata_notice");
    EXPECT_EQ(log[0]["exit_code"], 0);
    EXPECT_EQ(log[0]["detail"], "WARNING: slow");

    // Whitespace on stderr does not count as a warning, so nothing is logged.
    FakeYtDlp blank;
    blank.step("metadata", "stderr", "  \n\n");
    EXPECT_TRUE(run_yt_dlp_with_retry(blank.run({"--dump-single-json"})).ok);
    EXPECT_TRUE(blank.log().empty());
}

TEST(YtDlp, MissingProgramFailsToStartTwice) {
    FakeYtDlp f;
    YtDlpRun r = f.run({"x"});
    // A path with no file behind it makes the start itself fail. The retry still happens, giving
    // the usual three records, but there is no process and therefore no exit code.
    r.program = f.dir / "nothing";
    auto out = run_yt_dlp_with_retry(r);
    EXPECT_EQ(out.error, "LINK_EXTRACT_ERROR::component_missing::链接解析组件无法启动");
    auto log = f.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0]["exit_code"].is_null());
}

TEST(YtDlp, CancelStopsTheRunAndItsChildrenQuickly) {
    FakeYtDlp f;
    f.step("audio", "sleep", "30");
    auto started = std::chrono::steady_clock::now();
    // std::launch::async is required. With the default policy the run could be deferred until
    // get(), and the wait for the grandchild below would see nothing start.
    auto fut = std::async(std::launch::async, [&] { return run_yt_dlp_with_retry(f.run({"--format", "x"}, "audio")); });
    // The grandchild exists once its pid is written.
    pid_t child = 0;
    EXPECT_TRUE(test::written_pid(f.dir / "bin/yt-dlp.children", child));
    auto cancel_at = std::chrono::steady_clock::now();
    f.cancel->store(true);
    auto out = fut.get();
    auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(out.error, "LINK_EXTRACT_ERROR::cancelled::任务已取消");
    EXPECT_LT(answered - cancel_at, test::kCancelAnswered);
    // Second bound on the whole run, so that an answer which came only because the sleep had ended
    // cannot pass.
    EXPECT_LT(answered - started, std::chrono::seconds(30)) << "the run waited for its 30 s sleep";
    // A SIGKILL takes effect on its own time; a survivor would sleep on for 30 s.
    EXPECT_TRUE(test::eventually([&] { return child > 0 && !running(child); }, std::chrono::seconds(10)))
        << "the grandchild outlived the run";
    // Cancelling is not treated as a yt-dlp failure: nothing is logged, and the single recorded
    // run shows that no retry was started.
    EXPECT_TRUE(f.log().empty());
    EXPECT_EQ(f.argv().size(), 1u);
    // Already cancelled: nothing starts.
    EXPECT_EQ(run_yt_dlp_with_retry(f.run({"--format", "x"}, "audio")).error,
              "LINK_EXTRACT_ERROR::cancelled::任务已取消");
    // The flag is still set from before, and the count of one proves that the second call returned
    // without starting a process.
    EXPECT_EQ(f.argv().size(), 1u);
}

// ---------------------------------------------------------------- log

TEST(LinkLog, RecordFormat) {
    using namespace std::chrono;
    // Chosen just before midnight UTC so that adding one second moves the log to the next day's
    // file name.
    auto t = sys_days{year{2026} / 3 / 4} + hours{23} + minutes{59} + seconds{59} + milliseconds{120};
    // Covers three changes to the detail: CRLF becomes LF, a line with an authorization header is
    // replaced as a whole, and the final line break is dropped.
    std::string detail = "line one\r\nAuthorization: Bearer x\r\n";
    EXPECT_EQ(build_link_extract_log_record("j", "metadata", std::nullopt, detail, t),
              "{\"detail\":\"line one\\n[redacted sensitive line]\",\"exit_code\":null,\"job_id\":\"j\","
              "\"stage\":\"metadata\",\"timestamp\":\"2026-03-04T23:59:59.120+00:00\"}");
    EXPECT_EQ(link_extract_log_file_name(t), "link-extract-20260304.log");
    EXPECT_EQ(link_extract_log_file_name(t + seconds{1}), "link-extract-20260305.log");
    // The detail is cut from 30000 to 24000 characters, while a large negative exit code keeps its
    // sign and value.
    auto long_rec =
        nlohmann::json::parse(build_link_extract_log_record("j", "s", -1073741819, std::string(30000, 'x'), t));
    EXPECT_EQ(long_rec["detail"].get<std::string>().size(), 24000u);
    EXPECT_EQ(long_rec["exit_code"], -1073741819);
    // Characters, not bytes.
    std::string wide;
    // Each character takes 3 bytes in UTF-8, so a limit of 24000 characters leaves 72000 bytes. A
    // limit in bytes would give a shorter text and could split a character.
    for (int i = 0; i < 25000; ++i) wide += "字";
    auto wide_rec = nlohmann::json::parse(build_link_extract_log_record("j", "s", 0, wide, t));
    EXPECT_EQ(wide_rec["detail"].get<std::string>().size(), 24000u * 3);
}

TEST(LinkLog, ConcurrentWritersKeepWholeLines) {
    test::TempDir dir;
    // The log folder does not exist yet, so the writers must also cope with creating it at the
    // same time.
    LinkExtractContext ctx{dir.path(), dir / "logs/deep", std::nullopt};
    // Long records make it likely that a line written in pieces would be mixed with another
    // thread's.
    std::string big(20000, 'y');
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) write_link_extract_log(ctx, "job" + std::to_string(t), "s", i, big);
        });
    for (auto& t : ts) t.join();
    std::ifstream in(ctx.logs_dir / "link-extract" / link_extract_log_file_name(std::chrono::system_clock::now()));
    int lines = 0;
    // Parsing finds torn or joined lines, and the count of 4 * 25 = 100 finds lost ones.
    for (std::string line; std::getline(in, line); ++lines) ASSERT_NO_THROW(nlohmann::json::parse(line));
    EXPECT_EQ(lines, 100);
}

// ---------------------------------------------------------------- exports

TEST(SrtExport, BytesOfTheWrittenFile) {
    // The second segment ends where it starts and is left out. Numbers are given after that, so
    // "World" is cue 2, not 3, and its surrounding spaces are trimmed.
    std::vector<Seg> segs{{0, 1500, "Hello"}, {1500, 1500, "skip"}, {1600, 3000, "  World  "}};
    EXPECT_EQ(format_srt(segs),
              "1\r\n00:00:00,000 --> 00:00:01,500\r\nHello\r\n\r\n2\r\n00:00:01,600 --> 00:00:03,000\r\nWorld\r\n");
    // Pins the exact size: 43 bytes for the first cue with its blank line and 41 for the second.
    // There is no byte order mark and no blank line at the end.
    EXPECT_EQ(format_srt(segs).size(), 84u);
    // A negative start is raised to zero, as SRT has no form for it.
    EXPECT_EQ(format_srt({{-200, 500, "a"}}), "1\r\n00:00:00,000 --> 00:00:00,500\r\na\r\n");
    // 360000000 ms is 100 hours; the hour field grows past two digits instead of wrapping.
    EXPECT_EQ(format_srt_time(360000000), "100:00:00,000");
    EXPECT_EQ(format_srt({{0, 0, "a"}, {5, 6, " "}}), "");
}

TEST(SrtExport, NamesAndErrors) {
    test::TempDir dir;
    // Passes one valid segment by default, so tests of names and folders do not fail on the
    // timeline check.
    auto exp = [&](std::string out_dir, std::string name, std::vector<Seg> segs = {{0, 1, "a"}}) {
        return export_link_extract_srt({std::move(out_dir), std::move(name), std::move(segs)});
    };
    const std::string d = (dir / "out/deeper").string();
    struct Case {
        const char* name;
        const char* want;
    };
    // The rows share one folder and depend on their order. "clip.srt.srt" loses both endings and
    // takes clip.srt, so "clip.SRT" becomes clip_001.srt and the later plain "clip" gets 002.
    // "clip.srt.SRT" loses only its upper-case ending and keeps clip.srt as its stem. Names with
    // nothing usable fall back to link_copy, and separators become underscores.
    const Case cases[]{{"clip.srt.srt", "clip.srt"}, {"clip.SRT", "clip_001.srt"}, {"clip.srt.SRT", "clip.srt.srt"},
                       {"...", "link_copy.srt"},     {"", "link_copy_001.srt"},    {"a/b:c", "a_b_c.srt"},
                       {"clip", "clip_002.srt"}};
    for (const auto& c : cases) EXPECT_EQ(exp(d, c.name).path, fs::path(d) / c.want) << c.name;
    auto w = exp(d, "sized", {{0, 1500, "Hello"}});
    EXPECT_EQ(w.file_size, fs::file_size(w.path));
    // A list whose segments are all dropped still makes a file of zero bytes. Only an empty list
    // is refused, as the next case shows.
    EXPECT_EQ(exp(d, "empty", {{0, 0, "x"}}).file_size, 0u);

    write(dir / "file", "x");
    // The folder is invalid here too, so this also fixes the order: the timeline is checked before
    // the folder.
    EXPECT_EQ(test::error_of([&] { exp("relative", "x", {}); }),
              "LINK_EXTRACT_ERROR::no_timeline::当前结果没有可导出的时间轴");
    EXPECT_EQ(test::error_of([&] { exp("exports", "x"); }), "LINK_EXTRACT_ERROR::invalid_output::输出目录无效");
    EXPECT_EQ(test::error_of([&] { exp((dir / "file").string(), "x"); }),
              "LINK_EXTRACT_ERROR::invalid_output::输出目录无效");
    // A folder that cannot be made fails with the io text every other tool gives.
    EXPECT_EQ(test::error_of([&] { exp((dir / "file/sub").string(), "x"); }),
              "io error: Not a directory (os error 20)");
    // Nothing but the finished files is left behind.
    for (auto& e : fs::directory_iterator(d)) EXPECT_EQ(e.path().extension(), ".srt") << e.path();
}

TEST(SrtExport, ALongTitleInChineseStillFitsOneFileName) {
    // A title of 90 Chinese characters: its name is cut at a character
    // boundary so that the name and its suffix fit 255 bytes.
    test::TempDir dir;
    std::string title;
    // 90 characters of 3 bytes are 270 bytes, over the 255 allowed for one file name on common
    // Linux file systems even before the ending is added.
    for (int i = 0; i < 90; ++i) title += "字";
    const std::string stem = sanitize_file_name(title, "link_copy") + "_文案";
    auto a = export_link_extract_srt({dir.path().string(), stem, {{0, 1000, "a"}}});
    auto b = export_link_extract_srt({dir.path().string(), stem, {{0, 1000, "b"}}});
    auto t = export_copy_extract_text({dir.path().string(), stem, "text"});
    for (const auto& w : {a, b, t}) {
        std::string name = w.path.filename().string();
        EXPECT_LE(name.size(), 255u) << name;
        EXPECT_TRUE(is_valid_utf8(name)) << name;
        // The start of the title must survive, which rules out passing by switching to the
        // fallback name.
        EXPECT_EQ(name.rfind("字字字", 0), 0u) << name;
    }
    EXPECT_EQ(a.path.extension(), ".srt");
    EXPECT_NE(a.path, b.path);
    // The second export has the same stem, so room for the number must be made by cutting the
    // title and not the suffix. Otherwise both would claim the same name.
    EXPECT_EQ(b.path.filename().string().substr(b.path.filename().string().size() - 8), "_001.srt");
    EXPECT_EQ(t.path.extension(), ".txt");
    EXPECT_EQ(slurp(t.path), "text");
}

TEST(SrtExport, ExportsAtOnceNeverShareAName) {
    test::TempDir dir;
    std::vector<std::future<WrittenText>> futs;
    // All eight ask for the same name at once, so checking for a free name and claiming it must
    // work as one step.
    for (int i = 0; i < 8; ++i)
        futs.push_back(std::async(std::launch::async, [&, i] {
            return export_link_extract_srt({dir.path().string(), "same", {{0, 1000, "t" + std::to_string(i)}}});
        }));
    std::set<fs::path> names;
    std::set<std::string> texts;
    // get() rethrows an export's exception. Distinct paths alone would not show a file overwritten
    // by another thread, so the contents are compared as well.
    for (auto& f : futs) {
        auto w = f.get();
        names.insert(w.path);
        texts.insert(slurp(w.path));
    }
    EXPECT_EQ(names.size(), 8u);
    EXPECT_EQ(texts.size(), 8u);
}

TEST(TextExport, WritesTxtUnderAFreeName) {
    test::TempDir dir;
    const std::string d = dir.path().string();
    // The given .txt ending is removed before the name is built, which is why "note" then collides
    // and becomes note_001.
    auto a = export_copy_extract_text({d, "note.txt", "hello"});
    auto b = export_copy_extract_text({d, "note", "again"});
    EXPECT_EQ(a.path, dir / "note.txt");
    EXPECT_EQ(b.path, dir / "note_001.txt");
    EXPECT_EQ(slurp(b.path), "again");
    // Fixes the key order and spacing of the result, with file_size as the 5 bytes of "hello".
    EXPECT_EQ(write_text_export_result(a), "{\"output_path\":\"" + a.path.string() + "\",\"file_size\":5}");
    write(dir / "f", "x");
    // Text of only whitespace counts as empty. These messages carry no LINK_EXTRACT_ERROR prefix,
    // unlike those of the SRT export.
    EXPECT_EQ(test::error_of([&] { export_copy_extract_text({d, "n", " \n "}); }), "没有可导出的文案");
    EXPECT_EQ(test::error_of([&] { export_copy_extract_text({"rel", "n", "t"}); }), "输出目录必须是绝对路径");
    EXPECT_EQ(test::error_of([&] {
                  export_copy_extract_text({(dir / "f").string(), "n", "t"});
              }),
              "输出目录不是有效文件夹");
}

// ---------------------------------------------------------------- whole jobs

namespace {

// Records the stage names of progress events in the order they arrive and ignores other events.
// The lock allows emit to be called from several threads; tests read stages only after the job has
// returned.
struct Events : EventSink {
    std::mutex m;
    std::vector<std::string> stages;
    void emit(const std::string& event, const std::string& payload) override {
        if (event != "link-extract-progress") return;
        std::lock_guard lock(m);
        stages.push_back(nlohmann::json::parse(payload)["stage"]);
    }
};

// Adds a scripted whisper-cli, a model file and a recognition folder to the fake yt-dlp, and
// points the service at them through environment variables. The base is built first, so program
// and dir are ready for these initializers, and whisper must stay above the variable that uses its
// path.
struct FakeJob : FakeYtDlp {
    Events events;
    fs::path whisper = dir / "bin/whisper-cli";
    test::ScopedEnv yt{"VANTREL_YT_DLP", program.string()};
    test::ScopedEnv cli{"VANTREL_WHISPER", whisper.string()};
    test::ScopedEnv model{"VANTREL_WHISPER_MODEL", (dir / "ggml-tiny.bin").string()};
    test::ScopedEnv runtime{"BELQUOR_ASR_RUNTIME_DIR", (dir / "asr").string()};
    FakeJob() {
        fs::create_symlink(fs::path(VANTREL_SOURCE_DIR) / "tests/fakes/whisper-cli", whisper);
        write(dir / "ggml-tiny.bin", "model");
    }
    // Makes one second of real audio for the fake to deliver as its download. The folder is
    // created first because ffmpeg does not do so. A failed ASSERT leaves only this helper, not
    // the calling test.
    void tiny_audio() {
        fs::create_directories(dir / "bin/yt-dlp.d/audio");
        std::string cmd = "ffmpeg -v error -f lavfi -i sine=d=1 -c:a pcm_s16le -y '" +
                          (dir / "bin/yt-dlp.d/audio/file.wav").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Scripts whisper-cli in the same way as step does for yt-dlp: the file name says whether the
    // text is a result file, stdout, an exit code or a sleep time.
    void whisper_says(const std::string& file, const std::string& text) {
        write(dir / ("bin/whisper-cli.d/" + file), text);
    }
    // The job points at the fixture's events, so the fixture must outlive it. With force set, a
    // job goes to recognition instead of using subtitles.
    LinkJob job(std::string language = "en", bool force = false) {
        return {ctx,    &events, {"job-1", "https://example.com/v", std::move(language), force},
                cancel, work,    dir / "temp"};
    }
};

} // namespace

TEST(LinkJobRoads, UploaderSubtitles) {
    FakeJob f;
    f.step("metadata", "stdout", R"({"id":"v1","title":"  My clip ","duration":12.3456,"original_url":"https://o",
        "subtitles":{"en":[{"ext":"vtt"}]}})");
    // The second cue repeats the first and adds a word, so only "world" is kept and the joined
    // text is "hello\nworld".
    f.step("subs", "file.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n\n00:01.000 --> 00:02.000\nhello world\n");
    auto r = run_link_extraction(f.job());
    EXPECT_EQ(f.events.stages, (std::vector<std::string>{"parsing_link", "manual_subtitle_found",
                                                         "downloading_subtitle", "parsing_subtitle", "completed"}));
    EXPECT_EQ(r.title, "My clip");
    // The metadata has no webpage_url, so original_url takes its place.
    EXPECT_EQ(r.webpage_url, "https://o");
    // 12.3456 seconds are 12345.6 ms, rounded to the nearest millisecond and not cut.
    EXPECT_EQ(r.duration_ms, 12346);
    EXPECT_EQ(r.source, "manual_subtitle");
    EXPECT_EQ(r.subtitle_language, "en");
    EXPECT_EQ(r.text, "hello\nworld");
    EXPECT_EQ(r.suggested_file_name, "My clip_文案");
}

TEST(LinkJobRoads, FailedUploaderTrackFallsBackToCaptionsWithoutItsLeftover) {
    FakeJob f;
    f.step("metadata", "stdout", R"({"id":"v","title":"t","subtitles":{"en":[{"ext":"vtt"}]},
        "automatic_captions":{"en":[{"ext":"srt"}]}})");
    // The uploader track is written but yt-dlp then fails.
    f.step("subs", "file.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nstale\n");
    // The subtitle file is there but the run fails, so the exit code decides and not the presence
    // of a file.
    f.step("subs", "exit", "1");
    f.step("auto", "file.srt", "1\n00:00:00,000 --> 00:00:01,000\nfresh\n");
    auto r = run_link_extraction(f.job());
    EXPECT_EQ(r.source, "automatic_subtitle");
    // Getting "stale" here would mean that the failed track's file was still in the work folder
    // when the captions were looked up.
    EXPECT_EQ(r.text, "fresh");
    EXPECT_EQ(f.events.stages, (std::vector<std::string>{"parsing_link", "manual_subtitle_found",
                                                         "downloading_subtitle", "automatic_subtitle_found",
                                                         "downloading_subtitle", "parsing_subtitle", "completed"}));
    bool logged = false;
    for (auto& rec : f.log()) logged |= rec["stage"] == "manual_subtitle_fallback";
    EXPECT_TRUE(logged);
}

TEST(LinkJobRoads, RecognitionWhenNoSubtitles) {
    FakeJob f;
    f.tiny_audio();
    // Only a German track is offered for a Chinese request, which counts as having no subtitles.
    // The empty title leads to the default name checked below.
    f.step("metadata", "stdout", R"({"id":"v","title":"","subtitles":{"de":[{"ext":"vtt"}]}})");
    f.whisper_says("txt", "第一句\r\n\r\n第二句\n");
    f.whisper_says("srt", "1\n00:00:00,000 --> 00:00:01,200\n第一句\n\n2\n00:00:01,200 --> 00:00:02,500\n第二句\n");
    auto r = run_link_extraction(f.job("zh"));
    EXPECT_EQ(f.events.stages, (std::vector<std::string>{"parsing_link", "subtitle_not_found", "fetching_audio",
                                                         "processing_audio", "local_recognizing", "completed"}));
    EXPECT_EQ(r.source, "local_whisper");
    EXPECT_EQ(r.subtitle_language, "zh");
    EXPECT_EQ(r.title, "link-video");
    EXPECT_EQ(r.text, "第一句\n第二句");
    // The metadata gives no duration, so it comes from the end of the last recognized segment.
    EXPECT_EQ(r.duration_ms, 2500);
    ASSERT_EQ(r.segments.size(), 2u);
    std::string argv = slurp(f.dir / "bin/whisper-cli.argv");
    // Chinese recognition gets a segment length limit and an initial prompt. The next test checks
    // that "en" and "auto" get no prompt.
    EXPECT_NE(argv.find("-l\nzh\n-ml\n18\n-sow\n--prompt\n"), std::string::npos) << argv;
    EXPECT_NE(argv.find("--carry-initial-prompt\n-otxt\n-osrt\n-of\n"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(f.dir / "asr/jobs")) << "the recognition job folder stays";
}

TEST(LinkJobRoads, RecognitionLanguagesAndErrors) {
    struct Case {
        const char* lang;
        std::map<std::string, std::string> says;
        const char* want_error; // nullptr: succeeds
        const char* lang_arg;
    };
    // The recognized text comes from the txt file, or from stdout if there is none. A result with
    // only a sound tag such as "[Music]" counts as no speech. When the program fails, its trimmed
    // stdout becomes the message, with a fixed text when it printed nothing.
    const Case cases[]{
        {"en", {{"stdout", "hello\n"}}, nullptr, "-l\nen\n-ml"},
        {"auto", {{"txt", "hi"}}, nullptr, "-l\nauto\n-ml"},
        {"auto", {{"txt", " [Music] "}}, "LINK_EXTRACT_ERROR::no_speech::本地识别没有检测到有效语音", nullptr},
        {"auto",
         {{"stdout", " partial output \n"}, {"exit", "3"}},
         "LINK_EXTRACT_ERROR::whisper_failed::partial output",
         nullptr},
        {"auto", {{"exit", "3"}}, "LINK_EXTRACT_ERROR::whisper_failed::识别程序没有返回详细错误", nullptr},
    };
    for (const auto& c : cases) {
        // A new fixture for each row keeps the scripted files and recorded arguments of one row
        // out of the next.
        FakeJob f;
        f.tiny_audio();
        f.step("metadata", "stdout", R"({"id":"v","title":"t"})");
        for (auto& [file, text] : c.says) f.whisper_says(file, text);
        std::string err = test::error_of([&] { run_link_extraction(f.job(c.lang, true)); });
        EXPECT_EQ(err, c.want_error ? c.want_error : "<no error>") << c.lang;
        std::string argv = slurp(f.dir / "bin/whisper-cli.argv");
        if (c.lang_arg) {
            EXPECT_NE(argv.find(c.lang_arg), std::string::npos) << argv;
        }
        EXPECT_EQ(argv.find("--prompt"), std::string::npos);
    }
}

TEST(LinkJobRoads, CancelDuringWhisperAnswersAtOnceAndLeavesNothing) {
    FakeJob f;
    f.tiny_audio();
    f.step("metadata", "stdout", R"({"id":"v","title":"t"})");
    f.whisper_says("sleep", "30");
    auto fut =
        std::async(std::launch::async, [&] { return test::error_of([&] { run_link_extraction(f.job("en", true)); }); });
    // Zero marks a pid that was never read. Since /proc has no entry 0, running(0) is false, so
    // the check for child > 0 further down is what stops a missing pid from passing as a process
    // that was killed.
    pid_t child = 0;
    EXPECT_TRUE(test::written_pid(f.dir / "bin/whisper-cli.children", child));
    auto t0 = std::chrono::steady_clock::now();
    f.cancel->store(true);
    std::string err = fut.get();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, test::kCancelAnswered);
    EXPECT_EQ(err, "LINK_EXTRACT_ERROR::cancelled::任务已取消");
    EXPECT_TRUE(test::eventually([&] { return child > 0 && !running(child); }, std::chrono::seconds(10)));
    // Cancelling must also clean up the recognition job's own folder, not only stop the process.
    EXPECT_TRUE(fs::is_empty(f.dir / "asr/jobs"));
}
