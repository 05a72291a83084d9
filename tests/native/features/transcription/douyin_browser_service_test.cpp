#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <poll.h>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "features/transcription/douyin_browser_service.h"
#include "features/transcription/link_extract_service.h"
#include "sidecar/side_program_support.h"
#include "support/cancel_bound.h"
#include "support/errors.h"
#include "support/eventually.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "utils/event_sink.h"

using namespace vantrel;
using namespace vantrel::douyin;
namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Taken from the steady clock, so a change of the system time during a test cannot upset the time
// limits.
int64_t ms_since(Clock::time_point t) { return std::chrono::duration_cast<milliseconds>(Clock::now() - t).count(); }

// The error a call throws, as its display text ("<no error>" when none).
template <class F>
std::string browser_error_of(F f) {
    // Other exception types pass through, so an unexpected one fails the test instead of being
    // compared as text.
    try {
        f();
    } catch (const DouyinBrowserError& e) {
        return e.display();
    }
    return "<no error>";
}

// Callers name files in folders that do not exist yet, so write_text has to create the parents.
// The default script is for tests that look for a program without running it.
void make_executable(const fs::path& p, const std::string& text = "#!/bin/sh\n") {
    test::write_text(p, text);
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

} // namespace

// ---------------------------------------------------------------- small functions

TEST(DouyinText, DouyinLinks) {
    // The host decides: douyin.com, iesdouyin.com and names below them, in either letter case and
    // with or without a port. "notdouyin.com" fails because the known name must follow a dot or
    // start the host, and a Douyin address inside a query does not count.
    const std::pair<const char*, bool> cases[] = {
        {"https://www.douyin.com/video/7312345678901234567", true},
        {"https://v.douyin.com/iRNBho6u/", true},
        {"https://douyin.com", true},
        {"https://www.iesdouyin.com/share/video/1/", true},
        {"https://iesdouyin.com/x", true},
        {"HTTPS://WWW.DOUYIN.COM/video/1", true},
        {"http://Www.DouYin.Com:8080/x", true},
        {"ftp://v.douyin.com/x", true}, // the scheme is not looked at
        {"https://douyin.com.example.net/", false},
        {"https://notdouyin.com/", false},
        {"https://xiesdouyin.com/", false},
        {"https://example.net/?u=https://www.douyin.com/", false},
        {"www.douyin.com/video/1", false},
        {"not a link", false},
        {"", false},
        {"https://", false},
    };
    for (auto [link, want] : cases) EXPECT_EQ(is_douyin_url(link), want) << link;
}

TEST(DouyinText, TitlesIdsAndAddresses) {
    // The order is trim, drop one " - 抖音" ending, trim again, and use "douyin-video" if nothing is
    // left. So "a - 抖音 - 抖音" loses one ending, and the ideographic space U+3000 is trimmed like an
    // ordinary one.
    const std::pair<const char*, const char*> titles[] = {
        {"  几个 词 - 抖音  ", "几个 词"},
        {"", "douyin-video"},
        {" \t\n", "douyin-video"},
        {" - 抖音", "- 抖音"}, // the first trim takes the space the ending starts with
        {"a - 抖音 - 抖音", "a - 抖音"},
        {"\u3000标题 - 抖音\u3000", "标题"},
        {"标题 - 抖音x", "标题 - 抖音x"},
    };
    for (auto [in, want] : titles) EXPECT_EQ(clean_douyin_title(in), want) << in;

    // The id is the first path segment made of digits alone: in /12a/34/56 the segment "12a" is
    // passed over and "34" is taken. Digits in the query are ignored, and an empty text means
    // there is no id.
    const std::pair<const char*, const char*> ids[] = {
        {"https://www.douyin.com/video/7312345678901234567", "7312345678901234567"},
        {"https://www.iesdouyin.com/share/video/123/?x=9", "123"},
        {"https://example.net/12a/34/56", "34"},
        {"https://www.douyin.com/user/abc", ""},
        {"https://www.douyin.com/?id=5", ""},
        {"not a link", ""},
    };
    for (auto [in, want] : ids) EXPECT_EQ(douyin_video_id_from_url(in), want) << in;

    const std::pair<json, std::optional<std::string>> lists[] = {
        {json::array({1, "  ", " /relative ", "blob:https://x/1", " https://a.example/b?c=1 ", "http://z/"}),
         "https://a.example/b?c=1"},
        {json::array({"ftp://x/y", "//cdn.example/a"}), std::nullopt},
        {json::array(), std::nullopt},
        {"https://not.a.list/", std::nullopt},
        {json(), std::nullopt},
    };
    for (const auto& [value, want] : lists) EXPECT_EQ(first_http_url(value), want) << value.dump();

    // Letter case and parameters such as codecs are ignored, and an unknown or empty type falls
    // back to mp4.
    const std::pair<const char*, const char*> mimes[] = {
        {"audio/mpeg", "mp3"},
        {"AUDIO/MPEG", "mp3"},
        {"audio/mp4", "m4a"},
        {"audio/x-m4a", "m4a"},
        {"video/webm; codecs=\"vp9\"", "webm"},
        {"audio/webm", "webm"},
        {"application/octet-stream", "mp4"},
        {"", "mp4"},
        {"video/mp4", "mp4"},
    };
    for (auto [in, want] : mimes) EXPECT_EQ(media_extension_for_mime(in), want) << in;
}

TEST(DouyinText, VideoDetailResponses) {
    const std::string page = "https://www.douyin.com/video/7312345678901234567";
    // A null status leaves the key out of the response, which must read as success.
    auto detail = [](json status, json aweme) {
        json d = {{"aweme_detail", std::move(aweme)}};
        if (!status.is_null()) d["status_code"] = std::move(status);
        return d;
    };
    // The music address is relative and the first download address is empty, so the search has to
    // move past both and stop at the second download address, ahead of the play address.
    const json rel_music = {{"aweme_id", "731"},
                            {"desc", " 讲解 - 抖音 "},
                            {"music", {{"play_url", {{"url_list", {"/rel/music.mp3"}}}}}},
                            {"video",
                             {{"download_addr", {{"url_list", {"", "https://dl.example/v.mp4"}}}},
                              {"play_addr", {{"url_list", {"https://play.example/v.mp4"}}}}}}};
    // Differs from the one above in the music list alone, which shows that a usable music address
    // beats the download address.
    json music_first = rel_music;
    music_first["music"]["play_url"]["url_list"] = {"https://music.example/a.mp3"};
    json play_only = {{"aweme_id", 731}, {"video", {{"play_addr", {{"url_list", {" https://play.example/v.mp4 "}}}}}}};
    json nothing = {{"aweme_id", "1"}, {"video", {{"play_addr", {{"url_list", {"/x"}}}}}}};
    struct Case {
        const char* name;
        json body;
        std::optional<DouyinPageResult> want;
    };
    // A whole-number status other than 0 rejects the response. The oversized one is 2^64 - 1,
    // which does not fit a signed 64-bit integer; like 1.5 it is read as 0 and the detail is used.
    // The page address given by the caller comes back unchanged in the results.
    const Case cases[] = {
        {"relative music, absolute download", detail(0, rel_music),
         DouyinPageResult{"讲解", "731", page, "https://dl.example/v.mp4"}},
        {"music first", detail(0, music_first), DouyinPageResult{"讲解", "731", page, "https://music.example/a.mp3"}},
        {"play address; a numeric id is not taken", detail(nullptr, play_only),
         DouyinPageResult{"douyin-video", "", page, "https://play.example/v.mp4"}},
        {"status 8", detail(8, rel_music), std::nullopt},
        {"status -1", detail(-1, rel_music), std::nullopt},
        {"fractional status counts as 0", detail(1.5, rel_music),
         DouyinPageResult{"讲解", "731", page, "https://dl.example/v.mp4"}},
        {"oversized status counts as 0",
         json::parse(R"({"status_code":18446744073709551615,"aweme_detail":)" + rel_music.dump() + "}"),
         DouyinPageResult{"讲解", "731", page, "https://dl.example/v.mp4"}},
        {"no detail", json{{"status_code", 0}}, std::nullopt},
        {"no absolute address", detail(0, nothing), std::nullopt},
        {"not an object", json::array({1}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_aweme_detail(c.body, page), c.want) << c.name;
}

// Tells two failures apart: a list that cannot be read at all, which throws, and a readable list
// with no usable page in it, which gives an empty result.
TEST(DouyinBrowser, TargetListsAndTheTargetTaken) {
    const std::string ws = R"("targetId":"A")";
    struct Case {
        std::string body;
        bool readable;
        std::optional<std::string> want_url;
    };
    // A missing or null targetId merely rules out its entry, while a numeric one makes the whole
    // list unreadable. So does an entry without a type, even when a good page follows it.
    const Case cases[] = {
        {R"([{"type":"page","url":"https://example.net/",)" + ws +
             R"(},{"type":"page","url":"https://www.douyin.com/video/1",)" + ws + "}]",
         true, "https://www.douyin.com/video/1"},
        {R"([{"type":"page","url":"https://www.douyin.com/video/1"}])", true, std::nullopt},
        {R"([{"type":"page","url":"https://www.douyin.com/video/1","targetId":null}])", true, std::nullopt},
        {R"([{"type":"page","url":"https://www.douyin.com/video/1","targetId":7}])", false, std::nullopt},
        {R"([{"type":"iframe","url":"https://www.douyin.com/video/1",)" + ws + "}]", true, std::nullopt},
        {R"([{"type":"page",)" + ws + "}]", true, std::nullopt}, // no url: the empty text
        {R"([{"url":"https://x/"},{"type":"page","url":"https://www.douyin.com/video/1",)" + ws + "}]", false,
         std::nullopt},
        {"{}", false, std::nullopt},
        {"not json", false, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<CdpTarget> got;
        bool readable = true;
        try {
            // Bad JSON text and well-formed JSON of the wrong shape both throw inside this
            // expression and are recorded alike as unreadable.
            got = find_douyin_page_target(parse_cdp_targets(json::parse(c.body)));
        } catch (const std::exception&) {
            readable = false;
        }
        EXPECT_EQ(readable, c.readable) << c.body;
        EXPECT_EQ(got ? std::optional(got->url) : std::nullopt, c.want_url) << c.body;
    }
}

// Each program added up to microsoft-edge must outrank those before it, so the steps go from the
// least wanted browser to the most wanted. Moving a step would make its check pass or fail for
// another reason.
TEST(DouyinBrowser, LocatorOrder) {
    test::TempDir d;
    const fs::path a = d / "a", b = d / "b", opt = d / "opt";
    const std::string path = a.string() + ":" + b.string();
    auto found = [&] { return locate_edge_in(path, opt).value_or("<none>"); };
    EXPECT_EQ(found(), "<none>");
    make_executable(b / "google-chrome");
    EXPECT_EQ(found(), b / "google-chrome");
    make_executable(b / "chromium");
    EXPECT_EQ(found(), b / "chromium") << "the name order comes before the folder order";
    make_executable(opt / "msedge");
    EXPECT_EQ(found(), opt / "msedge");
    make_executable(b / "msedge");
    EXPECT_EQ(found(), b / "msedge") << "msedge on the search path before the fixed folder";
    make_executable(b / "microsoft-edge");
    EXPECT_EQ(found(), b / "microsoft-edge");
    // Neither a folder, nor a file that can't run, nor a relative entry counts.
    fs::create_directories(a / "microsoft-edge");
    // Written without the execute bit. Folder a comes first on the search path, so these two
    // entries would win if names alone were compared.
    test::write_text(a / "msedge", "#!/bin/sh\n");
    EXPECT_EQ(found(), b / "microsoft-edge");
    // The relative folder holds a runnable browser of the preferred name and is put first on the
    // path, yet it must be skipped for the absolute one.
    make_executable(d / "rel/microsoft-edge");
    const std::string relative = fs::relative(d / "rel", fs::current_path()).string();
    EXPECT_EQ(locate_edge_in(relative + ":" + path, opt), b / "microsoft-edge");
    // A link to a program counts as that program.
    fs::create_symlink(b / "chromium", a / "google-chrome");
    // With b and opt gone, a still holds a folder, a file that cannot run and a link whose target
    // was in b, so there is nothing left to start.
    fs::remove_all(b);
    fs::remove_all(opt);
    EXPECT_EQ(locate_edge_in(path, opt), std::nullopt) << "a dangling link is no program";
}

// The whole list is compared in order, so a switch added to the launch must be added here too.
TEST(DouyinBrowser, LaunchArguments) {
    std::vector<std::string> want = {"--headless=new",
                                     "--disable-gpu",
                                     "--disable-extensions",
                                     "--no-first-run",
                                     "--disable-features=msEdgeFirstRunExperience",
                                     "--autoplay-policy=no-user-gesture-required",
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=/w/douyin-browser-profile",
                                     "--disable-background-networking",
                                     "https://v.douyin.com/x/"};
    EXPECT_EQ(browser_launch_args("/w/douyin-browser-profile", "https://v.douyin.com/x/", false), want);
    // The page address stays last, so the extra switch goes in just before it.
    want.insert(want.end() - 1, "--no-sandbox");
    EXPECT_EQ(browser_launch_args("/w/douyin-browser-profile", "https://v.douyin.com/x/", true), want);
}

// ---------------------------------------------------------------- media download

namespace {

// A media server whose answer depends on the path.
struct MediaServer {
    // Guards the list of requests, which the server's handler fills while the test reads it.
    std::mutex m;
    std::vector<test::HttpExchange> seen; // requests only
    // Counts the body pieces sent for /stall and /drip, which lets a test wait until a download is
    // really in the middle of its body.
    std::atomic<int> dripped{0};
    // Declared last, so it is built after the members its handler uses and destroyed before them.
    test::LoopbackServer server{[this](test::HttpExchange& ex) {
        {
            // The request is recorded before it is answered, so a client that has its response can
            // rely on finding it in the list. The lock ends with this block; a slow answer does
            // not hold it.
            std::lock_guard lock(m);
            test::HttpExchange copy;
            copy.request = ex.request;
            seen.push_back(std::move(copy));
        }
        answer(ex);
    }};

    void answer(test::HttpExchange& ex) {
        const std::string t = ex.target();
        if (t == "/audio.mp3") {
            ex.respond(200, std::string(3000, 'a'), {{"Content-Type", "audio/mpeg"}});
        } else if (t == "/partial.webm") {
            ex.respond(206, "part", {{"Content-Type", "video/webm; codecs=vp9"}, {"Content-Range", "bytes 0-3/10"}});
        } else if (t == "/untyped") {
            ex.respond(200, "bytes");
        } else if (t.rfind("/hop/", 0) == 0) {
            // The number after "/hop/" is how many redirects are still to come: /hop/10 answers
            // 302 ten times, down to /hop/0, which sends the body.
            int left = std::stoi(t.substr(5));
            if (left == 0) ex.respond(200, "end", {{"Content-Type", "audio/mp4"}});
            else ex.respond(302, "", {{"Location", "/hop/" + std::to_string(left - 1)}});
        } else if (t == "/to-ftp") {
            // Points back at this server's own port, so the refusal has to come from the scheme
            // and not from a port where nobody listens.
            ex.respond(302, "", {{"Location", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/a.mp3"}});
        } else if (t == "/to-file") {
            ex.respond(302, "", {{"Location", "file:///etc/hostname"}});
        } else if (t == "/empty") {
            ex.respond(200, "", {{"Content-Type", "audio/mpeg"}});
        } else if (t == "/forbidden") {
            ex.respond(403, "no");
        } else if (t == "/claims-big") {
            // Announces 2147483649 bytes, one more than 2 GiB, but sends 4096 and then waits 2 s.
            // The test allows 1.5 s, so the download must be refused on the announced length
            // without waiting for the body.
            ex.write_raw("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 2147483649\r\n\r\n");
            ex.write_raw(std::string(4096, 'x'));
            ex.sleep_for(milliseconds(2000));
        } else if (t == "/unsized") {
            // No length: only the bytes can tell.
            ex.write_raw("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nConnection: close\r\n\r\n");
            // At most 8 pieces of 500 bytes, 4000 in all. The loop ends early when a write fails
            // because the client has hung up.
            for (int i = 0; i < 8 && ex.write_raw(std::string(500, 'u')); ++i) ex.sleep_for(milliseconds(5));
        } else if (t == "/stall" || t == "/drip") {
            ex.write_raw("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nConnection: close\r\n\r\n");
            // Ten bytes go out at once, so a cancelled or stalled download has something on disk.
            // /stall then goes silent, while /drip adds one byte every 50 ms until the client
            // leaves or the wait is broken off.
            ex.write_raw("0123456789");
            ++dripped;
            while (t == "/drip" && ex.sleep_for(milliseconds(50)) && ex.write_raw("d")) ++dripped;
            ex.sleep_for(milliseconds(5000));
        } else {
            ex.respond(404, "");
        }
    }
    // Only the media address varies; the page address is the one that must turn up in the Referer
    // header.
    DouyinPageResult page(const std::string& path) {
        return {"t", "1", "https://www.douyin.com/video/1", server.url(path)};
    }
};

} // namespace

TEST(DouyinDownload, SuccessfulResponsesAndTheRequestHeaders) {
    MediaServer s;
    test::TempDir work;
    auto cancel = make_cancel_flag();
    struct Case {
        const char* path;
        const char* file;
        std::string bytes;
    };
    // The file name comes from the content type of the final response, so the redirected case ends
    // as m4a although its address has no extension. A response without a type is saved as mp4.
    const Case cases[] = {
        {"/audio.mp3", "douyin-audio-source.mp3", std::string(3000, 'a')},
        {"/partial.webm", "douyin-audio-source.webm", "part"},
        {"/untyped", "douyin-audio-source.mp4", "bytes"},
        {"/hop/10", "douyin-audio-source.m4a", "end"}, // ten redirects are followed
    };
    for (const auto& c : cases) {
        fs::path got;
        EXPECT_EQ(browser_error_of([&] { got = download_douyin_media(s.page(c.path), work.path(), cancel); }),
                  "<no error>")
            << c.path;
        EXPECT_EQ(got, work / c.file) << c.path;
        EXPECT_EQ(test::read_text(work / c.file), c.bytes) << c.path;
        // No permission bit may be set for the group or for others: the downloaded media is
        // private to the user.
        EXPECT_EQ(test::mode_of(work / c.file) & 077, 0) << c.path;
    }
    std::lock_guard lock(s.m);
    // The cases run in order, so the first recorded request is the one for /audio.mp3.
    const test::HttpExchange& first = s.seen.front();
    EXPECT_EQ(first.header("User-Agent"), kDownloadUserAgent);
    EXPECT_EQ(first.header("Referer"), "https://www.douyin.com/video/1");
    EXPECT_EQ(first.header("Accept"), "*/*");
    EXPECT_EQ(first.header("Accept-Language"), "zh-CN,zh;q=0.9,en;q=0.8");
    // The remaining headers are compared as a complete list, so an extra header sent by the HTTP
    // library fails the test just as a changed order does. Host is set aside, as its place is not
    // what is tested.
    std::vector<std::string> order;
    for (const auto& n : first.header_names())
        if (n != "Host") order.push_back(n);
    EXPECT_EQ(order, (std::vector<std::string>{"User-Agent", "Referer", "Accept", "Accept-Language"}));
}

TEST(DouyinDownload, FailuresAndLimits) {
    MediaServer s;
    auto cancel = make_cancel_flag();
    struct Case {
        std::string url;
        std::string error_start; // display text, or its beginning
        DownloadLimits limits;
        // Named after the type the response would have been saved as; null skips the check.
        const char* leftover; // file that must not exist afterwards
    };
    const DownloadLimits normal;
    // The limits hold a size cap and then a stall time. For /unsized the cap is 1000, passed by
    // the third piece of 500 bytes. For /stall the cap is out of reach, so the 300 ms of silence
    // must end it.
    const Case cases[] = {
        {s.server.url("/forbidden"), "media download failed: HTTP 403", normal, "douyin-audio-source.mp4"},
        {s.server.url("/hop/11"), "media download failed: Maximum (10) redirects followed", normal,
         "douyin-audio-source.m4a"},
        {s.server.url("/to-file"), "media download failed: Protocol \"file\" not supported", normal,
         "douyin-audio-source.mp4"},
        {s.server.url("/to-ftp"), "media download failed: Protocol \"ftp\" not supported", normal,
         "douyin-audio-source.mp4"},
        {"file:///etc/hostname", "media download failed: Protocol \"file\" not supported", normal,
         "douyin-audio-source.mp4"},
        {s.server.url("/empty"), "media download failed: the media response was empty", normal,
         "douyin-audio-source.mp3"},
        {s.server.url("/claims-big"), "media download failed: the media response is too large", normal,
         "douyin-audio-source.mp3"},
        {s.server.url("/unsized"),
         "media download failed: the media response is too large",
         {1000, milliseconds(60'000)},
         "douyin-audio-source.mp3"},
        {s.server.url("/stall"),
         "media download failed: the media download stalled",
         {uint64_t(1) << 30, milliseconds(300)},
         nullptr},
    };
    for (const auto& c : cases) {
        test::TempDir work;
        DouyinPageResult page{"t", "1", "https://www.douyin.com/video/1", c.url};
        auto t0 = Clock::now();
        std::string err = browser_error_of([&] { download_douyin_media(page, work.path(), cancel, c.limits); });
        // Just the expected beginning is compared; whatever follows is printed when the case
        // fails.
        EXPECT_EQ(err.substr(0, c.error_start.size()), c.error_start) << c.url << ": " << err;
        // Shorter than the 2 s and 5 s for which the server keeps the slow answers open, so a
        // client that waits for the server to finish fails here.
        EXPECT_LT(ms_since(t0), 1500) << c.url;
        if (c.leftover) {
            EXPECT_FALSE(fs::exists(work / c.leftover)) << c.url;
        }
    }
    // The unsized body that passed its cap was being written when it was removed.
    test::TempDir work;
    // The cap equals the body, 8 times 500 bytes, so this also shows that a download of exactly
    // the permitted size is accepted.
    DownloadLimits roomy{4000, milliseconds(60'000)};
    EXPECT_EQ(browser_error_of([&] { download_douyin_media(s.page("/unsized"), work.path(), cancel, roomy); }),
              "<no error>");
    EXPECT_EQ(fs::file_size(work / "douyin-audio-source.mp3"), 4000u);
}

// A cancel differs from the failures above: what was already written stays on disk.
TEST(DouyinDownload, CancelEndsASlowBodyAtOnceAndKeepsWhatWasWritten) {
    MediaServer s;
    test::TempDir work;
    auto cancel = make_cancel_flag();
    // The download blocks its thread, so it runs on another one while this one waits for the body
    // to flow and then raises the flag.
    auto fut = std::async(std::launch::async, [&] {
        return browser_error_of([&] { download_douyin_media(s.page("/drip"), work.path(), cancel); });
    });
    // Three pieces sent means the response headers are past and the download is in its read loop.
    ASSERT_TRUE(test::eventually([&] { return s.dripped.load() >= 3; }));
    auto t0 = Clock::now();
    cancel->store(true);
    EXPECT_EQ(fut.get(), "cancelled");
    EXPECT_LT(ms_since(t0), test::kCancelAnswered.count());
    // At least the ten bytes of the first write must be there.
    EXPECT_GE(fs::file_size(work / "douyin-audio-source.mp3"), 10u);
    // Raised before the start: no request at all.
    const size_t requests = s.seen.size();
    // The flag is still raised from the first half of the test, so the call has to give up before
    // it connects.
    EXPECT_EQ(browser_error_of([&] { download_douyin_media(s.page("/audio.mp3"), work.path(), cancel); }), "cancelled");
    EXPECT_EQ(s.seen.size(), requests);
}

// ---------------------------------------------------------------- against a stand-in browser

namespace {

const std::string kPage = "https://www.douyin.com/video/7312345678901234567";

// Standard Base64, for the response bodies that DevTools delivers encoded. Three bytes form 24
// bits, which are cut into four groups of 6 from the top.
std::string b64(const std::string& in) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts to uint8_t matter where char is signed: a byte of Chinese UTF-8 text is 0x80
        // or above and would otherwise be sign-extended over the higher bits.
        uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += a[(v >> k) & 63];
    }
    // One or two bytes are left over. "Ma" gives the bits 0x4D6100, so the indexes 19, 22 and 4,
    // which is "TWE" and one "="; a single byte gives two letters and "==".
    if (i < in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16 | (i + 1 < in.size() ? uint32_t(uint8_t(in[i + 1])) << 8 : 0);
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += i + 1 < in.size() ? a[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A program named chromium that writes down its arguments and sleeps, with
// a helper of its own in its group. It holds the DevTools pipe on its fds 3
// and 4 (open across its exec), where the stand-in below takes it over; or
// it drops the pipe at once, as a browser that failed to start would.
struct FakeBrowser {
    test::TempDir dir;
    fs::path bin = dir / "bin";
    fs::path work = dir / "work";
    // The search path holds this folder alone, so a browser installed in another folder of the
    // usual path is not picked up. The script therefore calls sleep and mv by their full paths.
    test::ScopedEnv path{"PATH", bin.string()};
    explicit FakeBrowser(bool keeps_pipe = true) {
        // The arguments go to a temporary name and are then renamed, so a reader sees either no
        // file or a complete one. The helper sleep is started first and stays in the script's
        // process group. The last exec keeps the pid written as "$$", and with it the open
        // descriptors 3 and 4.
        make_executable(bin / "chromium", std::string("#!/bin/sh\n") + (keeps_pipe ? "" : "exec 3<&- 4>&-\n") +
                                              "/bin/sleep 60 &\nprintf '%s\\n' \"$$\" \"$@\" > \"$0.argv.tmp\"\n"
                                              "/bin/mv \"$0.argv.tmp\" \"$0.argv\"\nexec /bin/sleep 60\n");
        fs::create_directories(work);
    }
    // pid first, then the arguments; empty until it has started.
    std::vector<std::string> argv() const {
        // A file that is not there yet simply reads as no lines.
        std::vector<std::string> out;
        std::ifstream in(bin / "chromium.argv");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Gives up after the waiting time of eventually, so the result can still be empty when the
    // browser was never launched.
    std::vector<std::string> wait_argv() const {
        (void)test::eventually([&] { return !argv().empty(); });
        return argv();
    }
    // Waits for the script to start, because its first line is the pid; -1 means that it never
    // did.
    pid_t pid() const {
        auto a = wait_argv();
        return a.empty() ? -1 : pid_t(std::stol(a[0]));
    }
};

struct FakeDevTools;

// A target's session as the stand-in sees it.
struct Peer {
    FakeDevTools& d;
    std::string session;
    json read(); // the session's next command
    void send(json v);
    // Sends the text as it is, without adding a session id, so a test can send broken JSON or a
    // message that belongs to no session.
    void send_text(const std::string& t);
};

// The browser's end of the DevTools pipe, taken over from the fake browser
// through /proc/<pid>/fd/3 and 4: it answers the target list, attaches,
// and hands each session's first command to `capture` (after commands 10 to
// 12) or `probe` (given command 1).
struct FakeDevTools {
    std::function<std::string(int)> list;   // the n-th "targetInfos", as JSON
    std::function<bool(int)> answer_attach; // whether the n-th attach is answered
    int late_lists = 0;                     // the first lists are answered only once the next one is asked for
    std::function<void(Peer&)> capture;
    std::function<void(Peer&, const json&)> probe;
    std::atomic<int> list_requests{0}, attaches{0};
    std::atomic<bool> browser_close{false};
    // Guards the two lists below, which the serving thread fills.
    std::mutex m;
    std::vector<json> capture_commands;
    std::vector<std::string> detached;

    // Named from the browser's side: commands is its fd 3, which it reads, and replies is its fd
    // 4, which it writes.
    int commands = -1, replies = -1;
    pid_t browser = -1;
    // Bytes read from the pipe that do not yet make up a complete message, or that belong to later
    // ones.
    std::string buffer;
    std::deque<json> backlog; // read while a session waited for its own
    std::atomic<bool> stop{false};
    std::thread t;

    // The browser's own window comes first, so the resolver has to pass over it to reach the page.
    // P1 is the one target that the attach step below accepts.
    static std::string target_list(const std::string& url = kPage) {
        return json::array({{{"type", "browser_ui"}, {"url", "chrome://omnibox/"}, {"targetId", "U1"}},
                            {{"type", "page"}, {"url", url}, {"targetId", "P1"}}})
            .dump();
    }
    // The value lies two results deep, as in a Runtime.evaluate reply, and the id is that of the
    // probe's one command.
    static json probe_reply(const json& value) { return {{"id", 1}, {"result", {{"result", {{"value", value}}}}}}; }

    // Called once the browser's pid is known and the hooks are set, because the thread started
    // here reads them without a lock.
    void start(pid_t browser_pid) {
        browser = browser_pid;
        if (!list) list = [](int) { return target_list(); };
        const std::string fd = "/proc/" + std::to_string(browser) + "/fd/";
        // Opening the /proc entries gives this process its own descriptors on the same two pipes.
        // The sleeping script never reads fd 3, so the commands all arrive here. Close-on-exec
        // keeps programs started later from inheriting an end and holding the pipe open.
        commands = ::open((fd + "3").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        replies = ::open((fd + "4").c_str(), O_WRONLY | O_CLOEXEC);
        // A failed assertion returns from start() before the thread exists, which is why finish()
        // asks whether it can be joined.
        ASSERT_GE(commands, 0) << "the browser holds no fd 3";
        ASSERT_GE(replies, 0) << "the browser holds no fd 4";
        t = std::thread([this] {
            // The app may stop reading first: a write must not end the tests.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            // The mask covers this thread alone. SIGPIPE goes to the thread that wrote, so with
            // the signal blocked the write just fails and the rest of the process keeps its own
            // setting.
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            serve();
        });
    }
    // Until the app has closed its end and every command sent is handled.
    void finish() {
        // Does not ask the thread to stop: it waits for the end of the pipe or for five seconds
        // without a message. A second call does nothing, so the destructor may follow an explicit
        // one.
        if (t.joinable()) t.join();
    }
    ~FakeDevTools() {
        // The stop flag comes first so that the join does not sit out the five seconds, and the
        // descriptors are closed last because the thread uses them until it ends.
        stop = true;
        finish();
        for (int fd : {commands, replies})
            if (fd >= 0) ::close(fd);
    }

    // The next message; null at the end of the pipe or after 5 s.
    json next_message() {
        // Messages set aside by a session are older than anything still in the pipe, so they are
        // handed out first.
        if (!backlog.empty()) {
            json v = std::move(backlog.front());
            backlog.pop_front();
            return v;
        }
        for (auto until = Clock::now() + milliseconds(5000); !stop && Clock::now() < until;) {
            // Messages end in a NUL byte, and one read may bring several or a part of one. From
            // "{a}" NUL "{b" the first is returned and "{b" stays in the buffer for the next read
            // to complete.
            if (size_t end = buffer.find('\0'); end != std::string::npos) {
                json v = json::parse(buffer.substr(0, end));
                buffer.erase(0, end + 1);
                return v;
            }
            // Waits 20 ms at a time so that the stop flag is noticed soon.
            pollfd p{commands, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char chunk[65536];
            ssize_t n = ::read(commands, chunk, sizeof chunk);
            // Zero bytes means that the last writing end, the app's, is closed.
            if (n == 0) return nullptr;
            if (n > 0) buffer.append(chunk, size_t(n));
        }
        return nullptr;
    }
    // Text and terminator go out in one write. Replies come from the serving thread, the hooks
    // included, so they do not mix.
    void write_message(const std::string& text) {
        const std::string framed = text + '\0';
        (void)!::write(replies, framed.data(), framed.size());
    }

    void serve() {
        // Sessions that already had their first command. Further ones are read by the hook itself
        // through Peer::read; any that arrive here afterwards are dropped.
        std::set<std::string> sessions;
        std::vector<std::string> held; // replies to target lists kept back
        for (json msg; !(msg = next_message()).is_null();) {
            const std::string method = msg.value("method", "");
            if (msg.contains("sessionId")) {
                Peer peer{*this, msg["sessionId"]};
                if (!sessions.insert(peer.session).second) continue; // a session takes one first command
                // The first command tells the kinds of session apart: a capture begins with
                // Network.enable and sends two more commands before it listens, and any other
                // start is taken for the probe.
                if (method == "Network.enable") {
                    {
                        std::lock_guard lock(m);
                        capture_commands.push_back(msg);
                        capture_commands.push_back(peer.read());
                        capture_commands.push_back(peer.read());
                    }
                    // Runs on this same thread, so while the hook waits or sleeps no other command
                    // is answered.
                    if (capture) capture(peer);
                } else if (probe) {
                    probe(peer, msg);
                }
            } else if (method == "Target.getTargets") {
                const int n = list_requests++;
                // The reply carries the id of its own request, even when it is sent much later, so
                // the resolver can tell an old list from the one it is waiting for.
                held.push_back(json{{"id", msg["id"]}, {"result", {{"targetInfos", json::parse(list(n))}}}}.dump());
                // With late_lists at 2, requests 0 and 1 are only stored; request 2 releases all
                // three replies, oldest first.
                if (n < late_lists) continue;
                for (const auto& reply : held) write_message(reply);
                held.clear();
            } else if (method == "Target.attachToTarget") {
                // Unanswered attaches are counted too: if the first gets no reply, the second one
                // opens session S2, not S1.
                const int n = attaches++;
                if (answer_attach && !answer_attach(n)) continue;
                if (msg["params"]["targetId"] == "P1" && msg["params"]["flatten"] == true)
                    write_message(
                        json{{"id", msg["id"]}, {"result", {{"sessionId", "S" + std::to_string(n + 1)}}}}.dump());
                else
                    write_message(
                        json{{"id", msg["id"]}, {"error", {{"code", -32602}, {"message", "No target"}}}}.dump());
            } else if (method == "Target.detachFromTarget") {
                std::lock_guard lock(m);
                detached.push_back(msg["params"]["sessionId"]);
            } else if (method == "Browser.close") {
                // Remembers whether the request had the expected id, but the browser ends either
                // way.
                browser_close = msg["id"] == 99;
                ::kill(browser, SIGTERM); // as a browser that obeys; its helper stays for the kill
            }
        }
    }
};

// Takes messages until one carries this session's id and keeps the others for the main loop. They
// are put back from last to first, so A and B set aside in that order also come out as A, then B.
// Null means that the pipe ended or nothing came in time.
json Peer::read() {
    std::vector<json> others;
    json v;
    while (!(v = d.next_message()).is_null() && v.value("sessionId", "") != session) others.push_back(std::move(v));
    for (auto it = others.rbegin(); it != others.rend(); ++it) d.backlog.push_front(std::move(*it));
    return v;
}
// The session id is added here, so the hooks write their messages without it.
void Peer::send(json v) {
    v["sessionId"] = session;
    d.write_message(v.dump());
}
void Peer::send_text(const std::string& t) { d.write_message(t); }

const BrowserLimits kQuick{milliseconds(1500), milliseconds(100), milliseconds(1000), milliseconds(500)};

} // namespace

TEST(DouyinBrowserSession, BrowserAnswersLateAndTheProbeFindsTheMedia) {
    FakeBrowser b;
    FakeDevTools d;
    d.late_lists = 2; // as a browser still starting: those passes find nothing
    // No capture hook is set, so the capture session hears nothing and the resolver has to go on
    // to the probe.
    d.probe = [](Peer& p, const json& cmd) {
        EXPECT_EQ(cmd["method"], "Runtime.evaluate");
        EXPECT_EQ(cmd["params"]["returnByValue"], true);
        EXPECT_EQ(cmd["params"]["expression"], kPageProbeScript);
        // Three messages the probe must pass over: an event without an id, a reply to id 7, and
        // one with the right id but no session. The genuine reply has spaces around its texts and
        // a title ending, which the result must have lost.
        p.send({{"method", "Runtime.consoleAPICalled"}});
        p.send({{"id", 7}, {"result", {}}});
        p.send_text(FakeDevTools::probe_reply({{"title", "other session"}}).dump()); // no sessionId: the browser's own
        p.send(FakeDevTools::probe_reply({{"title", " 讲解 - 抖音"},
                                          {"webpageUrl", " " + kPage + " "},
                                          {"mediaUrl", " https://cdn.example/a.mp3 "}}));
    };
    // With no umask, a folder made with default permissions would be open to everyone; the check
    // at the end shows that the profile folder is made private on purpose.
    test::ScopedUmask open_umask(0);
    // The resolver launches the browser and then waits for it, so it runs on a second thread while
    // this one takes over the pipe.
    auto fut = std::async(std::launch::async, [&] {
        return resolve_douyin_page("https://v.douyin.com/abc/", b.work, make_cancel_flag(), kQuick);
    });
    const pid_t pid = b.pid();
    ASSERT_GT(pid, 0);
    d.start(pid);
    DouyinPageResult r = fut.get();
    d.finish();
    EXPECT_EQ(r, (DouyinPageResult{"讲解", "7312345678901234567", kPage, "https://cdn.example/a.mp3"}));
    // Passes one and two run out of time, and the third is answered under its own id. Another
    // count would mean that an old reply was accepted or a new one missed.
    EXPECT_EQ(d.list_requests.load(), 3) << "the late answers were taken for the later lists";
    EXPECT_TRUE(d.browser_close) << "the browser was not asked to close";
    EXPECT_TRUE(test::process_group_gone(pid)) << "the browser or its helper outlived the resolution";

    const auto argv = b.argv();
    EXPECT_EQ(argv.back(), "https://v.douyin.com/abc/");
    EXPECT_NE(std::find(argv.begin(), argv.end(), "--remote-debugging-pipe"), argv.end());
    // DevTools must be reached through the inherited pipe alone; a port would be open to other
    // users of the machine.
    EXPECT_EQ(std::count_if(argv.begin(), argv.end(),
                            [](auto& a) {
                                return a.find("remote-allow-origins") != a.npos ||
                                       a.find("remote-debugging-port") != a.npos;
                            }),
              0);
    EXPECT_NE(std::find(argv.begin(), argv.end(), "--user-data-dir=" + (b.work / "douyin-browser-profile").string()),
              argv.end());
    EXPECT_EQ(test::mode_of(b.work / "douyin-browser-profile"), 0700);
}

TEST(DouyinBrowserSession, ListsThatYieldNoTarget) {
    // Each list spoils one thing: no id, a null id, the wrong type, an entry without a type next
    // to a good one, and a foreign address.
    const char* lists[] = {
        R"([{"type":"page","url":"%PAGE%"}])",
        R"([{"type":"page","url":"%PAGE%","targetId":null}])",
        R"([{"type":"iframe","url":"%PAGE%","targetId":"P1"}])",
        R"([{"url":"%PAGE%","targetId":"P1"},{"type":"page","url":"%PAGE%","targetId":"P1"}])",
        R"([{"type":"page","url":"https://example.net/","targetId":"P1"}])",
    };
    for (const char* list : lists) {
        FakeBrowser b;
        FakeDevTools d;
        d.list = [&](int) {
            std::string s = list;
            // The marker is 6 characters long and the address does not contain it, so the loop
            // ends after the last replacement.
            for (size_t at; (at = s.find("%PAGE%")) != std::string::npos;) s.replace(at, 6, kPage);
            return s;
        };
        auto fut = std::async(std::launch::async, [&] {
            return browser_error_of([&] {
                resolve_douyin_page(kPage, b.work, make_cancel_flag(),
                                    {milliseconds(800), milliseconds(100), milliseconds(1000), milliseconds(500)});
            });
        });
        d.start(b.pid());
        EXPECT_EQ(fut.get(), "the public Douyin page did not expose a playable video") << list;
        d.finish();
        // A useless list must not end the search: the resolver keeps asking until its time is up.
        EXPECT_GE(d.list_requests.load(), 3) << list;
        EXPECT_EQ(d.attaches.load(), 0) << list;
    }
}

TEST(DouyinBrowserSession, NetworkCaptureReadsTheDetailBodies) {
    FakeBrowser b;
    FakeDevTools d;
    std::vector<json> body_requests;
    const std::string detail_url = "https://www.douyin.com/aweme/v1/web/aweme/detail/?aweme_id=731";
    const json detail = {{"status_code", 0},
                         {"aweme_detail",
                          {{"aweme_id", "731"},
                           {"desc", "从网络读到"},
                           {"music", {{"play_url", {{"url_list", {"https://music.example/m.mp3"}}}}}}}}};
    // Plays a page load with several traps. Of the requests announced, r1 and r2 alone have the
    // detail address, status 200, the right session and an end that follows their response.
    d.capture = [&](Peer& p) {
        auto response = [&](const char* rid, int status, const std::string& url) {
            p.send({{"method", "Network.responseReceived"},
                    {"params", {{"requestId", rid}, {"response", {{"url", url}, {"status", status}}}}}});
        };
        auto finished = [&](const char* rid) {
            p.send({{"method", "Network.loadingFinished"}, {"params", {{"requestId", rid}}}});
        };
        // Another session's events are not this capture's.
        Peer other{p.d, "S9"};
        // A complete and valid pair under session S9; asking for the body of r0 would mean that
        // the session id was ignored.
        other.send({{"method", "Network.responseReceived"},
                    {"params", {{"requestId", "r0"}, {"response", {{"url", detail_url}, {"status", 200}}}}}});
        other.send({{"method", "Network.loadingFinished"}, {"params", {{"requestId", "r0"}}}});
        finished("r1"); // before its response: not a candidate yet
        response("r1", 200, detail_url);
        // One request has the right address and a bad status, the next a good status and another
        // address; neither may lead to a body request.
        response("r403", 403, detail_url);
        finished("r403");
        response("other", 200, "https://www.douyin.com/other");
        finished("other");
        response("r2", 200, detail_url);
        // Broken text in the middle of the capture must be skipped without ending it.
        p.send_text("not json");
        p.send({{"id", 12}, {"result", json::object()}});
        // The earlier end of r1 came before its response and did not count, so it is sent again
        // now.
        finished("r1");
        finished("r2");
        // Both requests are read before either is answered, so the resolver has to ask for the
        // second body without waiting for the first.
        body_requests.push_back(p.read());
        body_requests.push_back(p.read());
        // The first body cannot be decoded. The resolver must go on to the next one, whose detail
        // then gives the result.
        p.send({{"id", 100}, {"result", {{"body", "!!not base64!!"}, {"base64Encoded", true}}}});
        p.send({{"id", 101}, {"result", {{"body", b64(detail.dump())}, {"base64Encoded", true}}}});
    };
    auto fut =
        std::async(std::launch::async, [&] { return resolve_douyin_page(kPage, b.work, make_cancel_flag(), kQuick); });
    d.start(b.pid());
    DouyinPageResult r = fut.get();
    d.finish();
    EXPECT_EQ(r, (DouyinPageResult{"从网络读到", "731", kPage, "https://music.example/m.mp3"}));
    // Compared whole, so the order, the ids 10 to 12 and the reload that bypasses the cache are
    // all fixed here.
    EXPECT_EQ(d.capture_commands,
              (std::vector<json>{
                  {{"id", 10}, {"method", "Network.enable"}, {"sessionId", "S1"}},
                  {{"id", 11}, {"method", "Page.enable"}, {"sessionId", "S1"}},
                  {{"id", 12}, {"method", "Page.reload"}, {"params", {{"ignoreCache", true}}}, {"sessionId", "S1"}}}));
    ASSERT_EQ(body_requests.size(), 2u);
    EXPECT_EQ(body_requests[0], (json{{"id", 100},
                                      {"method", "Network.getResponseBody"},
                                      {"params", {{"requestId", "r1"}}},
                                      {"sessionId", "S1"}}));
    EXPECT_EQ(body_requests[1], (json{{"id", 101},
                                      {"method", "Network.getResponseBody"},
                                      {"params", {{"requestId", "r2"}}},
                                      {"sessionId", "S1"}}));
    // A single attach shows that the capture's result was enough.
    EXPECT_EQ(d.attaches.load(), 1) << "the probe ran although the capture had a result";
    EXPECT_EQ(d.detached, std::vector<std::string>{"S1"}) << "the capture's session was kept";
    EXPECT_TRUE(d.browser_close);
}

TEST(DouyinBrowserSession, LastErrorsBecomeTheResolverText) {
    struct Case {
        const char* name;
        bool first_attach_unanswered;
        bool json_reply;
        std::string want_start;
    };
    // In the second case the capture times out and the probe then answers properly but without a
    // usable address, so the capture's error is the one kept. It already carries the prefix and
    // gets it once more from the outer error.
    const Case cases[] = {
        {"non-JSON reply to the probe", false, false, "browser resolver failed: [json.exception.parse_error.101]"},
        {"capture connection timed out", true, true,
         "browser resolver failed: browser resolver failed: DevTools connection timed out"},
    };
    for (const auto& c : cases) {
        FakeBrowser b;
        FakeDevTools d;
        // Attach 0 belongs to the capture and stays unanswered; the later ones are answered, so
        // the probe can run.
        if (c.first_attach_unanswered) d.answer_attach = [](int n) { return n > 0; };
        d.probe = [&](Peer& p, const json&) {
            // A blob: address is no http address, so this well-formed reply gives neither a result
            // nor an error of its own.
            if (c.json_reply)
                p.send(FakeDevTools::probe_reply({{"title", "t"}, {"webpageUrl", kPage}, {"mediaUrl", "blob:x"}}));
            else p.send_text("{oops");
        };
        auto fut = std::async(std::launch::async, [&] {
            return browser_error_of([&] { resolve_douyin_page(kPage, b.work, make_cancel_flag(), kQuick); });
        });
        d.start(b.pid());
        std::string err = fut.get();
        EXPECT_EQ(err.substr(0, c.want_start.size()), c.want_start) << c.name << ": " << err;
    }
}

TEST(DouyinBrowserSession, ABrowserThatNeverAnswersOrDropsItsPipeIsKilled) {
    // Dropped: every command meets a pipe without a reader (SIGPIPE, were it
    // not held back, would end the app).
    for (bool keeps_pipe : {true, false}) {
        FakeBrowser b(keeps_pipe);
        auto t0 = Clock::now();
        EXPECT_EQ(browser_error_of([&] {
                      resolve_douyin_page(kPage, b.work, make_cancel_flag(),
                                          {milliseconds(300), milliseconds(50), milliseconds(1000), milliseconds(100)});
                  }),
                  "the public Douyin page did not expose a playable video")
            << keeps_pipe;
        // The script would sleep for 60 s, so an end this early shows that the resolver does not
        // wait for the browser to leave by itself.
        EXPECT_LT(ms_since(t0), 5000) << keeps_pipe;
        EXPECT_TRUE(test::process_group_gone(b.pid())) << keeps_pipe;
    }
}

TEST(DouyinBrowserSession, CancelDuringThePauseAndDuringAFrameWait) {
    for (bool in_capture : {false, true}) {
        FakeBrowser b;
        FakeDevTools d;
        std::atomic<bool> capturing{false};
        // An empty list finds no page, so the resolver goes into its pause before the next
        // request.
        if (!in_capture) d.list = [](int) { return std::string("[]"); };
        // Reports that the three capture commands have arrived, then sends nothing, which leaves
        // the resolver waiting for a message.
        d.capture = [&](Peer&) {
            capturing = true;
            std::this_thread::sleep_for(milliseconds(1500)); // silent
        };
        auto cancel = make_cancel_flag();
        // Pauses and frame waits far longer than a cancel may take.
        BrowserLimits slow{milliseconds(30'000), milliseconds(5000), milliseconds(20'000), milliseconds(4000)};
        auto fut = std::async(std::launch::async, [&] {
            return browser_error_of([&] { resolve_douyin_page(kPage, b.work, cancel, slow); });
        });
        d.start(b.pid());
        // In the frame wait once the capture was asked for, in the pause once
        // a list was answered; a cancel just before either still finds it.
        ASSERT_TRUE(test::eventually([&] { return in_capture ? capturing.load() : d.list_requests.load() >= 1; }));
        auto t0 = Clock::now();
        cancel->store(true);
        EXPECT_EQ(fut.get(), "cancelled") << in_capture;
        EXPECT_LT(ms_since(t0), test::kCancelAnswered.count()) << in_capture;
        // The close command may still be unread when the resolver returns; joining the thread
        // first makes sure that it has been handled.
        d.finish();
        EXPECT_TRUE(d.browser_close) << in_capture;
        EXPECT_TRUE(test::process_group_gone(b.pid())) << in_capture;
    }
}

TEST(DouyinBrowserSession, NoBrowserAndACancelBeforeTheStartStartNothing) {
    test::TempDir work;
    {
        // The folder does not exist, so the search path offers no browser.
        test::ScopedEnv path("PATH", (work / "empty").string());
        EXPECT_EQ(browser_error_of([&] { resolve_douyin_page(kPage, work.path(), make_cancel_flag()); }),
                  "Microsoft Edge is not installed");
    }
    // A working browser is on the path this time, so an empty argument record shows that the
    // cancel kept it from starting.
    FakeBrowser b;
    auto cancel = make_cancel_flag();
    cancel->store(true);
    EXPECT_EQ(browser_error_of([&] { resolve_douyin_page(kPage, b.work, cancel); }), "cancelled");
    EXPECT_TRUE(b.argv().empty());
    EXPECT_FALSE(fs::exists(b.work / "douyin-browser-profile"));
}

// ---------------------------------------------------------------- Debian's chromium on a local page

namespace {

// The kernel separates the arguments with NUL bytes; as spaces they can be searched and printed as
// one line.
std::string cmdline_of(pid_t pid) {
    std::string c = test::proc_text("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(c.begin(), c.end(), '\0', ' ');
    return c;
}

// Live processes whose command line names the profile folder.
std::vector<test::ProcessEntry> browser_processes(const fs::path& profile) {
    // The profile lies in the test's own temporary folder, so a browser the user has open, or one
    // of another test, does not match.
    const std::string needle = "--user-data-dir=" + profile.string();
    std::vector<test::ProcessEntry> out;
    for (const auto& p : test::processes())
        if (p.alive && cmdline_of(p.pid).find(needle) != std::string::npos) out.push_back(p);
    return out;
}

// The group of the browser that runs on a profile; 0 when none.
pid_t browser_group(const fs::path& profile) {
    // The browser's child processes may name the profile as well; the leader is the one whose pid
    // equals its group.
    for (const auto& p : browser_processes(profile))
        if (p.pid == p.group) return p.pid;
    return 0;
}

// What of the group another local user could reach: every TCP socket in
// LISTEN state (in /proc/<pid>/net/tcp and tcp6) that one of its processes
// holds, and every command line that names a debugging port.
std::vector<std::string> reachable_from_outside(pid_t group) {
    std::vector<std::string> found;
    for (const auto& p : test::processes()) {
        if (p.group != group) continue;
        const std::string dir = "/proc/" + std::to_string(p.pid);
        if (cmdline_of(p.pid).find("--remote-debugging-port") != std::string::npos)
            found.push_back(p.name + " names a debugging port");
        std::set<std::string> sockets;
        // A process can end during the look, so errors are taken as nothing found instead of
        // thrown.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir + "/fd", ec)) {
            const std::string link = fs::read_symlink(e.path(), ec).string();
            // The link text is like "socket:[12345]": skipping 8 characters and taking 14 - 9 = 5
            // leaves the inode 12345.
            if (link.rfind("socket:[", 0) == 0) sockets.insert(link.substr(8, link.size() - 9));
        }
        for (const char* table : {"/net/tcp", "/net/tcp6"}) {
            // This table lists the sockets of the whole network namespace, not just those of the
            // process, so a line counts only if its inode is among the descriptors collected
            // above.
            std::istringstream in(test::proc_text(dir + table));
            std::string line;
            std::getline(in, line); // the heading
            while (std::getline(in, line)) {
                // sl local remote st tx:rx tr:when retrnsmt uid timeout inode
                std::istringstream f(line);
                std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
                // Ten fields split at spaces; the two pairs joined by a colon count as one field
                // each, which puts the inode tenth.
                f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
                // 0A is how the table writes the LISTEN state.
                if (st == "0A" && sockets.count(inode)) found.push_back(p.name + " listens on " + local);
            }
        }
    }
    return found;
}

// Watches for the browser of a profile and keeps its process group.
struct GroupWatch {
    // Stays 0 until the browser has been seen, which the tests check before they rely on it.
    std::atomic<long> group{0};
    std::atomic<bool> stop{false};
    std::thread t;
    explicit GroupWatch(fs::path profile) {
        // The group has to be noted while the browser lives, since it can no longer be looked up
        // once the resolver has returned. The profile path is copied into the thread, because the
        // constructor's argument is gone by then.
        t = std::thread([this, profile] {
            while (!stop && group == 0) {
                for (const auto& p : browser_processes(profile))
                    if (p.pid == p.group) group = p.group;
                std::this_thread::sleep_for(milliseconds(20));
            }
        });
    }
    ~GroupWatch() {
        // The flag ends the loop when no browser ever appeared; without it the join would wait for
        // good.
        stop = true;
        t.join();
    }
};

const std::string kVideoPath = "/video/7312345678901234567";

// https://www.douyin.com served on loopback (the browser is told to map the
// name there and to take its self-made certificate), the media on plain HTTP.
struct DouyinSite {
    test::TempDir dir;
    fs::path bin = dir / "bin";
    // When false, the detail request gets a 404, so the page loads but never yields a media
    // address.
    bool expose_media = true;
    unsigned media_status = 200;
    std::string media_bytes = "audio";
    std::atomic<int> page_requests{0}, detail_requests{0};
    std::function<void()> on_page; // while the browser waits for the page
    // Guards the recorded media requests; a test may also use it for what its on_page hook
    // collects.
    std::mutex m;
    std::vector<test::HttpExchange> media_requests;
    // Pointers, because the HTTPS server can be made only after its certificate exists. The site
    // is destroyed before the media server, whose address its answers contain.
    std::unique_ptr<test::LoopbackServer> media, site;

    DouyinSite() {
        // Must run before the site server is built, which is handed the two files.
        const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                "-subj /CN=www.douyin.com -keyout '" +
                                (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() +
                                "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        media = std::make_unique<test::LoopbackServer>([this](test::HttpExchange& ex) {
            {
                std::lock_guard lock(m);
                test::HttpExchange copy;
                copy.request = ex.request;
                media_requests.push_back(std::move(copy));
            }
            ex.respond(media_status, media_bytes, {{"Content-Type", "audio/wav"}});
        });
        site =
            std::make_unique<test::LoopbackServer>([this](test::HttpExchange& ex) { serve(ex); }, 0,
                                                   std::pair{(dir / "cert.pem").string(), (dir / "key.pem").string()});
        make_executable(bin / "chromium",
                        "#!/bin/sh\nexec /usr/bin/chromium '--host-resolver-rules=MAP www.douyin.com 127.0.0.1:" +
                            std::to_string(site->port()) + "' --ignore-certificate-errors \"$@\"\n");
    }
    // The wrapper's folder comes first, so its chromium is found before the one in /usr/bin, which
    // it starts.
    std::string path_value() const { return bin.string() + ":/usr/bin:/bin"; }

    void serve(test::HttpExchange& ex) {
        const std::string t = ex.target();
        if (t == kVideoPath) {
            ++page_requests;
            // Called before the response goes out, so the browser is certainly alive and waiting
            // while the hook runs.
            if (on_page) on_page();
            // The page's script makes the detail request. Its title differs from the description
            // in the detail, so a test can tell from the result which of the two was read.
            ex.respond(200,
                       "<!doctype html><html><head><meta charset=\"utf-8\"><title>页面 - 抖音</title></head><body>"
                       "<script>fetch('/aweme/v1/web/aweme/detail/?aweme_id=7312345678901234567')</script>"
                       "</body></html>",
                       {{"Content-Type", "text/html; charset=utf-8"}});
        } else if (t.rfind("/aweme/v1/web/aweme/detail/", 0) == 0) {
            ++detail_requests;
            if (!expose_media) {
                ex.respond(404, "");
                return;
            }
            json detail = {{"status_code", 0},
                           {"aweme_detail",
                            {{"aweme_id", "7312345678901234567"},
                             {"desc", "从页面读到 - 抖音"},
                             {"music", {{"play_url", {{"url_list", {media->url("/media/audio.wav")}}}}}}}}};
            ex.respond(200, detail.dump(), {{"Content-Type", "application/json"}});
        } else {
            ex.respond(404, "");
        }
    }
};

} // namespace

TEST(DouyinChromium, ResolvesTheLocalPageOpeningNoPortAndLeavesNoBrowser) {
    DouyinSite site;
    test::ScopedEnv path("PATH", site.path_value());
    // A temporary folder of its own for the browser makes anything it leaves there visible at the
    // end.
    test::TempDir work, system_temp;
    test::ScopedEnv temp("TMPDIR", system_temp.path().string());
    GroupWatch watch(work / "douyin-browser-profile");
    // Looked at while the browser is loading the page (the first load and
    // the capture's reload), when its DevTools are surely up.
    std::vector<std::string> reachable;
    int looks = 0;
    // Runs on the server's side, so what it collects is written under the site's lock and read
    // under it at the end. If the browser's group is not found, the visit is not counted as a
    // look.
    site.on_page = [&] {
        const pid_t group = browser_group(work / "douyin-browser-profile");
        if (group == 0) return;
        std::lock_guard lock(site.m);
        ++looks;
        for (auto& r : reachable_from_outside(group)) reachable.push_back(r);
    };
    auto t0 = Clock::now();
    DouyinPageResult r = resolve_douyin_page("https://www.douyin.com" + kVideoPath, work.path(), make_cancel_flag());
    EXPECT_LT(ms_since(t0), 20'000);
    // The title comes from the detail response, not from the page, so the network capture worked
    // with a real browser.
    EXPECT_EQ(r, (DouyinPageResult{"从页面读到", "7312345678901234567", "https://www.douyin.com" + kVideoPath,
                                   site.media->url("/media/audio.wav")}));
    ASSERT_NE(watch.group.load(), 0) << "the browser was never seen";
    EXPECT_TRUE(test::process_group_gone(pid_t(watch.group.load())));
    EXPECT_TRUE(browser_processes(work / "douyin-browser-profile").empty());
    EXPECT_EQ(test::names_in(system_temp.path()), std::vector<std::string>{}) << "the browser's temporary files";
    // The profile folder itself stays in the work folder; nothing else may.
    EXPECT_EQ(test::names_in(work.path()), std::vector<std::string>{"douyin-browser-profile"});
    std::lock_guard lock(site.m);
    // Without at least one look the empty list below would prove nothing.
    EXPECT_GE(looks, 1);
    EXPECT_EQ(reachable, std::vector<std::string>{});
}

TEST(DouyinChromium, CancelWhilePollingAnswersAtOnceAndLeavesNoBrowser) {
    DouyinSite site;
    // Keeps the resolver at work until the cancel, as there is no media address to find.
    site.expose_media = false;
    test::ScopedEnv path("PATH", site.path_value());
    test::TempDir work;
    GroupWatch watch(work / "douyin-browser-profile");
    auto cancel = make_cancel_flag();
    auto fut = std::async(std::launch::async, [&] {
        return browser_error_of(
            [&] { resolve_douyin_page("https://www.douyin.com" + kVideoPath, work.path(), cancel); });
    });
    // Loaded (its script asked for the detail): the browser is up, and the
    // resolver polls for a detail response that never comes.
    EXPECT_TRUE(test::eventually([&] { return site.detail_requests.load() >= 1; }));
    auto t0 = Clock::now();
    cancel->store(true);
    const std::string err = fut.get();
    const auto took = ms_since(t0);
    EXPECT_EQ(err, "cancelled");
    // The answer waits for the close step, which the browser ends quickly.
    EXPECT_LT(took, test::kCancelAnswered.count()) << "cancel took " << took << " ms";
    ASSERT_NE(watch.group.load(), 0);
    EXPECT_TRUE(test::process_group_gone(pid_t(watch.group.load())));
    EXPECT_TRUE(browser_processes(work / "douyin-browser-profile").empty());
}

TEST(DouyinChromium, APageThatCannotResolveItsHostIsANetworkFailureAtOnce) {
    test::TempDir dir;
    // Every name fails to resolve, as on a machine with no network.
    make_executable(dir / "bin" / "chromium",
                    "#!/bin/sh\nexec /usr/bin/chromium '--host-resolver-rules=MAP * ~NOTFOUND' \"$@\"\n");
    test::ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    test::TempDir work;
    GroupWatch watch(work / "douyin-browser-profile");
    auto t0 = Clock::now();
    // The error type needs a kind to be constructed; the catch below replaces this value, and the
    // checks afterwards fail if it does not.
    DouyinBrowserError err(DouyinBrowserError::Kind::NoPlayableVideo);
    try {
        resolve_douyin_page("https://www.douyin.com" + kVideoPath, work.path(), make_cancel_flag());
        ADD_FAILURE() << "resolved without a network";
    } catch (const DouyinBrowserError& e) {
        err = e;
    }
    // Well inside the 35 s the polling would otherwise wait.
    EXPECT_LT(ms_since(t0), 20'000);
    EXPECT_EQ(err.display(), "browser resolver failed: the page did not load: net::ERR_NAME_NOT_RESOLVED");
    // The user is told about the network, not asked to pass an extra verification, which is what
    // other resolver errors lead to.
    EXPECT_EQ(link::douyin_error_to_link_error(err), "LINK_EXTRACT_ERROR::network::网络连接失败，请检查网络后重试");
    ASSERT_NE(watch.group.load(), 0);
    EXPECT_TRUE(test::process_group_gone(pid_t(watch.group.load())));
}

// ---------------------------------------------------------------- the link job's browser road

namespace {

// Keeps the stage names in order of arrival and ignores other events. The lock allows events from
// another thread than the test's.
struct StageLog : EventSink {
    std::mutex m;
    std::vector<std::string> stages;
    void emit(const std::string& event, const std::string& payload) override {
        std::lock_guard lock(m);
        if (event == "link-extract-progress") stages.push_back(json::parse(payload)["stage"]);
    }
};

// A link job with yt-dlp and whisper-cli stood in for (the fakes of tests/fakes).
struct BrowserRoadJob {
    // The environment variables point the app at the fakes for as long as the object lives. The
    // folder comes first, because the paths after it are built from it.
    test::TempDir dir;
    fs::path fakes = dir / "fakes";
    link::LinkExtractContext ctx{dir / "root", dir / "logs", std::nullopt};
    CancelFlag cancel = make_cancel_flag();
    StageLog events;
    test::ScopedEnv yt{"VANTREL_YT_DLP", (fakes / "yt-dlp").string()};
    test::ScopedEnv cli{"VANTREL_WHISPER", (fakes / "whisper-cli").string()};
    test::ScopedEnv model{"VANTREL_WHISPER_MODEL", (dir / "model.bin").string()};
    test::ScopedEnv runtime{"BELQUOR_ASR_RUNTIME_DIR", (dir / "asr").string()};
    BrowserRoadJob() {
        fs::create_directories(fakes);
        fs::create_directories(dir / "work");
        // Linked and not copied, so that the answers written to yt-dlp.d and the recorded
        // arguments lie beside the link in this job's own folder and not in the source tree.
        for (const char* p : {"yt-dlp", "whisper-cli"})
            fs::create_symlink(fs::path(VANTREL_SOURCE_DIR) / "tests/fakes" / p, fakes / p);
        test::write_text(dir / "model.bin", "model");
        test::write_text(fakes / "whisper-cli.d/txt", "识别的文字\n");
        // The subtitle ends at 2.5 s, which is where the 2500 ms of the first full job come from
        // when yt-dlp gives no duration.
        test::write_text(fakes / "whisper-cli.d/srt", "1\n00:00:00,000 --> 00:00:02,500\n识别的文字\n");
    }
    // Sets what the fake yt-dlp does at one step: ("metadata", "exit", "1") writes
    // yt-dlp.d/metadata/exit and makes that call fail.
    void yt_dlp(const std::string& step, const std::string& file, const std::string& text) {
        test::write_text(fakes / ("yt-dlp.d/" + step + "/" + file), text);
    }
    // The job refers to members of this object, such as the event log, so the object has to
    // outlive the run.
    link::LinkJob job(const std::string& url) {
        return {ctx, &events, {"job-1", url, "zh", false}, cancel, dir / "work", dir / "temp"};
    }
    // step → detail of the log records this Part of the job wrote.
    std::vector<std::pair<std::string, std::string>> log() const {
        // The file name is derived from the current time, so this reads the log that a job run
        // just now has written to.
        std::vector<std::pair<std::string, std::string>> out;
        std::ifstream in(ctx.logs_dir / "link-extract" /
                         link::link_extract_log_file_name(std::chrono::system_clock::now()));
        for (std::string line; std::getline(in, line);) {
            json r = json::parse(line);
            out.emplace_back(r["stage"], r["detail"]);
        }
        return out;
    }
    // The first record of the step counts. A step without one gives a text of its own, so it can
    // be told from an empty detail.
    std::string detail_of(const std::string& step) const {
        for (auto& [s, d] : log())
            if (s == step) return d;
        return "<not logged>";
    }
    std::string yt_dlp_runs() const { return test::read_text(fakes / "yt-dlp.argv"); }
};

// Real audio is needed where the job goes on to convert the download; the site's default bytes
// could not be decoded.
std::string tiny_wav(const fs::path& dir) {
    const fs::path f = dir / "tone.wav";
    const std::string cmd = "ffmpeg -v error -f lavfi -i sine=d=1 -c:a pcm_s16le -y '" + f.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return test::read_text(f);
}

// What yt-dlp prints when it cannot read the page by itself, which is what sends the job down the
// browser road.
const char* const kYtDlpRefusal = "ERROR: [Douyin] 7312345678901234567: Fresh cookies are needed\n";

} // namespace

TEST(DouyinLinkJob, BrowserErrorsMapToCodedErrors) {
    using K = DouyinBrowserError::Kind;
    // The kind of error picks the code, unless the text of a resolver or download error names a
    // network failure. A DevTools timeout is not one and still leads to the verification message.
    const std::pair<DouyinBrowserError, const char*> cases[] = {
        {DouyinBrowserError(K::Cancelled), "LINK_EXTRACT_ERROR::cancelled::任务已取消"},
        {DouyinBrowserError(K::EdgeMissing),
         "LINK_EXTRACT_ERROR::browser_missing::未找到 Microsoft Edge，无法完成抖音公开链接兼容解析"},
        {DouyinBrowserError(K::NoPlayableVideo),
         "LINK_EXTRACT_ERROR::access_verification::抖音要求额外访问验证，本次未能取得公开音频，请稍后重试"},
        {DouyinBrowserError::resolver("x"),
         "LINK_EXTRACT_ERROR::access_verification::抖音要求额外访问验证，本次未能取得公开音频，请稍后重试"},
        {DouyinBrowserError::download("HTTP 403"), "LINK_EXTRACT_ERROR::audio_failed::抖音音频获取失败"},
        // Offline, either road says so instead of asking for verification.
        {DouyinBrowserError::resolver("the page did not load: net::ERR_NAME_NOT_RESOLVED"),
         "LINK_EXTRACT_ERROR::network::网络连接失败，请检查网络后重试"},
        {DouyinBrowserError::resolver("net::ERR_INTERNET_DISCONNECTED"),
         "LINK_EXTRACT_ERROR::network::网络连接失败，请检查网络后重试"},
        {DouyinBrowserError::download("Could not resolve host: v26.douyinvod.com"),
         "LINK_EXTRACT_ERROR::network::网络连接失败，请检查网络后重试"},
        {DouyinBrowserError::resolver("DevTools connection timed out"),
         "LINK_EXTRACT_ERROR::access_verification::抖音要求额外访问验证，本次未能取得公开音频，请稍后重试"},
    };
    for (const auto& [e, want] : cases) EXPECT_EQ(link::douyin_error_to_link_error(e), want) << e.display();
    EXPECT_EQ(DouyinBrowserError::download("HTTP 403").display(), "media download failed: HTTP 403");
    EXPECT_EQ(DouyinBrowserError::resolver("x").display(), "browser resolver failed: x");
}

TEST(DouyinLinkJob, RoadsThatStartNoBrowser) {
    FakeBrowser browser; // on PATH; must never start
    {
        BrowserRoadJob f;
        // The link is not a Douyin one, so the failure of yt-dlp is final and no browser is tried.
        f.yt_dlp("metadata", "stderr", "ERROR: Unsupported URL: https://example.net/v\n");
        f.yt_dlp("metadata", "exit", "1");
        EXPECT_EQ(test::error_of([&] { link::run_link_extraction(f.job("https://example.net/v")); }),
                  "LINK_EXTRACT_ERROR::unsupported::当前链接暂时无法解析，请尝试本地文件提取");
    }
    {
        BrowserRoadJob f;
        // Raised before the run: the job must end as cancelled without even logging the fallback.
        f.cancel->store(true);
        EXPECT_EQ(test::error_of([&] { link::run_link_extraction(f.job("https://www.douyin.com" + kVideoPath)); }),
                  "LINK_EXTRACT_ERROR::cancelled::任务已取消");
        EXPECT_EQ(f.detail_of("metadata_douyin_browser_fallback"), "<not logged>");
    }
    // Checked here because the block below hides the fake browser by changing the search path.
    EXPECT_TRUE(browser.argv().empty());
    {
        BrowserRoadJob f;
        // Now the fallback is wanted but finds no browser. The stages still show that it was
        // tried, and the missing program is what the user is told.
        test::ScopedEnv no_browser("PATH", (f.dir / "nothing").string());
        f.yt_dlp("metadata", "stderr", kYtDlpRefusal);
        f.yt_dlp("metadata", "exit", "1");
        EXPECT_EQ(test::error_of([&] { link::run_link_extraction(f.job("https://v.douyin.com/abc/")); }),
                  "LINK_EXTRACT_ERROR::browser_missing::未找到 Microsoft Edge，无法完成抖音公开链接兼容解析");
        EXPECT_EQ(f.detail_of("douyin_browser_resolver"), "Microsoft Edge is not installed");
        EXPECT_EQ(f.events.stages, (std::vector<std::string>{"parsing_link", "browser_resolving"}));
    }
}

TEST(DouyinLinkJob, MetadataAndAudioThroughTheBrowser) {
    DouyinSite site;
    test::ScopedEnv path("PATH", site.path_value());
    // Set before the job starts, because the media server hands these bytes out as they are.
    site.media_bytes = tiny_wav(site.dir.path());
    BrowserRoadJob f;
    // The refusal at the first step means that title, id and media address all have to come from
    // the browser.
    f.yt_dlp("metadata", "stderr", kYtDlpRefusal);
    f.yt_dlp("metadata", "exit", "1");
    const std::string link = "https://www.douyin.com" + kVideoPath;
    auto r = link::run_link_extraction(f.job(link));
    EXPECT_EQ(f.events.stages, (std::vector<std::string>{"parsing_link", "browser_resolving", "fetching_audio",
                                                         "processing_audio", "local_recognizing", "completed"}));
    EXPECT_EQ(r.title, "从页面读到");
    EXPECT_EQ(r.video_id, "7312345678901234567");
    EXPECT_EQ(r.webpage_url, link);
    EXPECT_EQ(r.text, "识别的文字");
    EXPECT_EQ(r.source, "local_whisper");
    EXPECT_EQ(r.duration_ms, 2500);
    EXPECT_EQ(r.suggested_file_name, "从页面读到_文案");
    EXPECT_EQ(f.detail_of("metadata_douyin_browser_fallback").rfind("LINK_EXTRACT_ERROR::", 0), 0u);
    // The media address found with the metadata must be used directly, without another try through
    // yt-dlp.
    EXPECT_EQ(f.yt_dlp_runs().find("--format"), std::string::npos) << "yt-dlp was asked for the audio";
    // Served as audio/wav, which is saved under the fallback extension mp4.
    EXPECT_FALSE(fs::exists(f.dir / "work/douyin-audio-source.mp4")) << "the download stays after the WAV exists";
    std::lock_guard lock(site.m);
    // One request: the browser only reports the address, and the app's own download fetches it
    // once.
    ASSERT_EQ(site.media_requests.size(), 1u);
    const auto& req = site.media_requests[0];
    EXPECT_EQ(req.header("User-Agent"), kDownloadUserAgent);
    EXPECT_EQ(req.header("Referer"), link);
    EXPECT_EQ(req.header("Accept"), "*/*");
    EXPECT_EQ(req.header("Accept-Language"), "zh-CN,zh;q=0.9,en;q=0.8");
}

TEST(DouyinLinkJob, AudioThroughTheBrowserKeepsTheMetadataOfYtDlp) {
    DouyinSite site;
    test::ScopedEnv path("PATH", site.path_value());
    site.media_bytes = tiny_wav(site.dir.path());
    BrowserRoadJob f;
    // This time the metadata step succeeds and only the audio step is refused, so the browser is
    // needed for the media address alone.
    f.yt_dlp("metadata", "stdout", R"({"id":"v9","title":" yt title ","duration":3})");
    f.yt_dlp("audio", "stderr", kYtDlpRefusal);
    f.yt_dlp("audio", "exit", "1");
    auto r = link::run_link_extraction(f.job("https://www.douyin.com" + kVideoPath));
    // fetching_audio appears twice: once for the try with yt-dlp and again for the download after
    // the browser has found the address.
    EXPECT_EQ(f.events.stages,
              (std::vector<std::string>{"parsing_link", "subtitle_not_found", "fetching_audio", "browser_resolving",
                                        "fetching_audio", "processing_audio", "local_recognizing", "completed"}));
    // The title, id and duration of yt-dlp win over those of the page: the title is trimmed, and 3
    // seconds become 3000 ms instead of the 2500 of the subtitle.
    EXPECT_EQ(r.title, "yt title");
    EXPECT_EQ(r.video_id, "v9");
    EXPECT_EQ(r.duration_ms, 3000);
    EXPECT_EQ(r.text, "识别的文字");
    EXPECT_EQ(f.detail_of("audio_douyin_browser_fallback").rfind("LINK_EXTRACT_ERROR::", 0), 0u);
}

TEST(DouyinLinkJob, RefusedMediaIsAnAudioFailureWithItsStatusInTheLog) {
    DouyinSite site;
    // The page still resolves, so the failure comes from the download alone. The user gets the
    // general audio error, and the HTTP status goes to the log.
    site.media_status = 403;
    test::ScopedEnv path("PATH", site.path_value());
    BrowserRoadJob f;
    f.yt_dlp("metadata", "stderr", kYtDlpRefusal);
    f.yt_dlp("metadata", "exit", "1");
    EXPECT_EQ(test::error_of([&] { link::run_link_extraction(f.job("https://www.douyin.com" + kVideoPath)); }),
              "LINK_EXTRACT_ERROR::audio_failed::抖音音频获取失败");
    EXPECT_EQ(f.detail_of("douyin_media_download"), "media download failed: HTTP 403");
}
