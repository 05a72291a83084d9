/*
 * Finds the media behind a public Douyin page and downloads it. resolve_douyin_page starts a
 * headless browser, speaks DevTools to it over two pipes and lets Resolution::poll look for the
 * page until a result, a cancel or the deadline. One pass tries to read the page's detail response
 * from the network traffic; otherwise a script asks the loaded page. The DouyinPageResult then
 * goes to download_douyin_media, which streams the media into the work folder with libcurl. Both
 * steps take a cancel flag and report their own failures as DouyinBrowserError.
 */
#include "features/transcription/douyin_browser_service.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <variant>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "sidecar/devtools_pipe.h"
#include "sidecar/process.h"
#include "utils/app_error.h"
#include "utils/base64.h"
#include "utils/file_helpers.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace vantrel::douyin {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using sidecar::at_path;
using sidecar::command_text;
using sidecar::DevToolsPipe;
using sidecar::DevToolsReply;
using sidecar::ends_session;
using sidecar::read_devtools_reply;
using sidecar::text_or_empty;
using sidecar::WaitEnd;
using std::chrono::milliseconds;

namespace {

std::string kind_text(DouyinBrowserError::Kind kind, const std::string& detail) {
    switch (kind) {
    case DouyinBrowserError::Kind::Cancelled: return "cancelled";
    case DouyinBrowserError::Kind::EdgeMissing: return "Microsoft Edge is not installed";
    case DouyinBrowserError::Kind::NoPlayableVideo: return "the public Douyin page did not expose a playable video";
    case DouyinBrowserError::Kind::Resolver: return "browser resolver failed: " + detail;
    case DouyinBrowserError::Kind::Download: return "media download failed: " + detail;
    }
    // Each case above returns, so only a value outside the enumerators gets here.
    return detail;
}

DouyinBrowserError cancelled() { return DouyinBrowserError(DouyinBrowserError::Kind::Cancelled); }

// A null flag is allowed and means that the work cannot be cancelled.
bool is_cancelled(const CancelFlag& cancel) { return cancel && cancel->load(); }

// ---- URLs, through libcurl's parser ----

void curl_init_once() {
    // curl_global_init has to come before other libcurl use, and not every build lets two threads
    // run it at once. call_once takes care of both.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The parts of an address as libcurl splits them. scheme is lowered, but host is left as it came,
// so it needs lowering before a comparison. A missing host or query is empty text, while a missing
// port is nullopt.
struct ParsedUrl {
    std::string scheme, host, path;
    std::optional<std::string> port;
    std::string query;
};

std::optional<ParsedUrl> parse_url(std::string_view text) {
    // c_str() ends at the first NUL, so a longer text would be judged by its beginning alone.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    curl_init_once();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u) return std::nullopt;
    const std::string s(text);
    // The flag lets through schemes that libcurl cannot transfer, so callers have to test the
    // scheme themselves. Text without a scheme, such as "douyin.com/video/1", is refused here.
    if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart what) -> std::optional<std::string> {
        char* v = nullptr;
        if (curl_url_get(u.get(), what, &v, 0) != CURLUE_OK || !v) return std::nullopt;
        // libcurl allocated the text, so it is copied and given back with curl_free.
        std::string out(v);
        curl_free(v);
        return out;
    };
    ParsedUrl p;
    auto scheme = part(CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    p.scheme = ascii_lower(*scheme);
    p.host = part(CURLUPART_HOST).value_or("");
    p.path = part(CURLUPART_PATH).value_or("");
    p.port = part(CURLUPART_PORT);
    p.query = part(CURLUPART_QUERY).value_or("");
    return p;
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// Makes sure libcurl is initialised first. The handle can be null, which the caller has to test.
EasyHandle new_easy() {
    curl_init_once();
    return EasyHandle(curl_easy_init(), curl_easy_cleanup);
}

constexpr milliseconds kTick{20}; // how often a download without a wake descriptor looks at the cancel flag

std::optional<json> parse_json(const std::string& text) {
    // The false switches exceptions off: bad text comes back as a discarded value, so a garbled
    // message costs a nullopt and not a throw.
    json v = json::parse(text, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

// The browser over its pipe. Its own commands are numbered from 1000, apart
// from the fixed ids of the commands sent to a target's session.
struct Browser {
    DevToolsPipe pipe;
    // Shared by call and SessionGuard and raised with each use, so a late answer to an earlier
    // command does not carry the id of a newer one.
    int64_t next_id = 1000;

    DevToolsReply call(const char* method, std::optional<json> params, milliseconds limit, const CancelFlag* cancel) {
        const int64_t id = next_id++;
        if (auto err = pipe.send(command_text(id, method, std::move(params)))) return *err;
        return read_devtools_reply(pipe, id, {}, Clock::now() + limit, cancel);
    }

    // The Douyin page among the targets; nothing when there is none or the
    // browser gave no readable list in time.
    std::optional<CdpTarget> find_target(milliseconds limit) {
        // No cancel flag is passed: the wait is bounded by limit, and poll looks at the flag
        // before each pass.
        DevToolsReply r = call("Target.getTargets", std::nullopt, limit, nullptr);
        if (!std::holds_alternative<json>(r)) return std::nullopt;
        try {
            // parse_cdp_targets throws on a malformed list. That is treated like a list without
            // the page, so poll can ask again.
            return find_douyin_page_target(parse_cdp_targets(at_path(std::get<json>(r), {"result", "targetInfos"})));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // Three results in one: an end other than Done is a cancel or a timeout, Done with an error is
    // a refusal, and Done without one comes with a session. Callers test them in that order before
    // using session.
    struct Attached {
        WaitEnd end = WaitEnd::Done;
        std::string error;
        std::string session;
    };
    // A session of the target: what a WebSocket of its own was on a port.
    Attached attach(const CdpTarget& target, milliseconds limit, const CancelFlag* cancel) {
        // With flatten, the session's messages arrive on the same pipe tagged with a sessionId,
        // which capture compares. target_id is dereferenced untested, so the target has to come
        // from find_douyin_page_target, which skips those without an id.
        DevToolsReply r =
            call("Target.attachToTarget", json{{"targetId", *target.target_id}, {"flatten", true}}, limit, cancel);
        if (auto* end = std::get_if<WaitEnd>(&r)) return {*end, {}, {}};
        if (auto* err = std::get_if<std::string>(&r)) return {WaitEnd::Done, *err, {}};
        const json& reply = std::get<json>(r);
        const std::string session = text_or_empty(at_path(reply, {"result", "sessionId"}));
        // An answer without a session id counts as a failure, even when the browser gives no
        // message to explain it.
        if (!session.empty()) return {WaitEnd::Done, {}, session};
        const std::string message = text_or_empty(at_path(reply, {"error", "message"}));
        return {WaitEnd::Done, message.empty() ? "the browser gave no session" : message, {}};
    }
};

// Detaches a session when its step ends, without waiting for the answer
// (a later wait skips it).
struct SessionGuard {
    Browser& browser;
    std::string session;
    // This can run while an exception unwinds the stack, and a second one escaping would end the
    // program, so a failed send is dropped.
    ~SessionGuard() {
        try {
            (void)browser.pipe.send(
                command_text(browser.next_id++, "Target.detachFromTarget", json{{"sessionId", session}}));
        } catch (...) {}
    }
};

// ---- one resolution ----

struct Resolution {
    Browser& browser;
    const CancelFlag& cancel;
    const BrowserLimits& limits;
    // The latest failure, kept from pass to pass. When time runs out poll reports it; if it is
    // empty, the answer is that no playable video was found.
    std::string last_error;
    bool capture_tried = false;

    // The page's detail request, read from the network domain after a reload.
    std::optional<DouyinPageResult> capture(const CdpTarget& target) {
        // Unlike probe, this step throws on failure and leaves it to poll to decide whether the
        // search goes on.
        auto a = browser.attach(target, limits.frame, &cancel);
        if (a.end == WaitEnd::Cancelled) throw cancelled();
        if (a.end == WaitEnd::TimedOut) throw DouyinBrowserError::resolver("DevTools connection timed out");
        if (!a.error.empty()) throw DouyinBrowserError::resolver(a.error);
        SessionGuard attached{browser, a.session};
        // The order counts: network events are reported only once the domain is enabled, so the
        // reload comes last and its requests are seen from the start. ignoreCache makes the page
        // fetch its data again. The answers to 10, 11 and 12 are not waited for and are skipped by
        // the loop.
        for (auto e : {command_text(10, "Network.enable", std::nullopt, a.session),
                       command_text(11, "Page.enable", std::nullopt, a.session),
                       command_text(12, "Page.reload", json{{"ignoreCache", true}}, a.session)})
            if (auto err = browser.pipe.send(e)) throw DouyinBrowserError::resolver(*err);
        const auto deadline = Clock::now() + limits.capture;
        // Body requests are numbered from 100, clear of the three ids above.
        int64_t next_id = 100;
        // candidates holds the network request ids whose response looked like the detail call.
        // pending maps the id of a Network.getResponseBody command, sent but not yet answered, to
        // such a request.
        std::vector<std::string> candidates;
        std::map<int64_t, std::string> pending;
        for (;;) {
            const auto now = Clock::now();
            if (now >= deadline) return std::nullopt;
            // Waits for at most one frame limit and not past the deadline. A quiet spell is no
            // failure: the loop goes round and checks the deadline again.
            auto f = browser.pipe.next(std::min(deadline, now + limits.frame), &cancel);
            if (f.end == WaitEnd::Cancelled) throw cancelled();
            if (f.end == WaitEnd::TimedOut) continue;
            // A closed pipe or an ended session gives nothing instead of an error, so poll still
            // goes on to probe.
            if (f.closed) return std::nullopt;
            if (!f.error.empty()) throw DouyinBrowserError::resolver(f.error);
            auto msg = parse_json(f.text);
            if (!msg || !msg->is_object()) continue;
            if (ends_session(*msg, a.session)) return std::nullopt;
            // Command ids and request ids are compared below without their session, so messages of
            // other sessions have to be dropped first.
            if (text_or_empty(at_path(*msg, {"sessionId"})) != a.session) continue;
            const std::string method = text_or_empty(at_path(*msg, {"method"}));
            // A body is taken in three steps: the response names a request, loadingFinished says
            // that its body is complete, and the answer to Network.getResponseBody brings the
            // text. Asking at the first step could be too early.
            if (method == "Network.responseReceived") {
                const std::string url = text_or_empty(at_path(*msg, {"params", "response", "url"}));
                const json& st = at_path(*msg, {"params", "response", "status"});
                // A missing status counts as 0 and passes the test below; 400 and above are
                // refused.
                const double status = st.is_number() ? st.get<double>() : 0;
                const json& rid = at_path(*msg, {"params", "requestId"});
                if (url.find("/aweme/v1/web/aweme/detail/") != std::string::npos && status < 400 && rid.is_string() &&
                    std::find(candidates.begin(), candidates.end(), rid.get<std::string>()) == candidates.end())
                    candidates.push_back(rid.get<std::string>());
            } else if (method == "Network.loadingFailed") {
                // The page itself could not load for want of a network: no
                // later pass can find anything, so say so now.
                const std::string reason = text_or_empty(at_path(*msg, {"params", "errorText"}));
                if (text_or_empty(at_path(*msg, {"params", "type"})) == "Document" && is_offline_failure(reason))
                    throw DouyinBrowserError::resolver("the page did not load: " + reason);
            } else if (method == "Network.loadingFinished") {
                const std::string rid = text_or_empty(at_path(*msg, {"params", "requestId"}));
                // Requests that were not noted as candidates end here, so no body is fetched for
                // pictures, scripts and the like.
                if (std::find(candidates.begin(), candidates.end(), rid) == candidates.end()) continue;
                const int64_t id = next_id++;
                pending[id] = rid;
                if (auto err = browser.pipe.send(
                        command_text(id, "Network.getResponseBody", json{{"requestId", rid}}, a.session)))
                    throw DouyinBrowserError::resolver(*err);
            } else {
                const json& idv = at_path(*msg, {"id"});
                // Events of other kinds land here too. They have no integer id and are passed
                // over.
                if (!idv.is_number_integer() || idv.get<int64_t>() < 0) continue;
                auto it = pending.find(idv.get<int64_t>());
                if (it == pending.end()) continue;
                // Each answer is used once. If its body proves unusable below, only that body is
                // dropped and the loop waits for another.
                pending.erase(it);
                const json& body = at_path(*msg, {"result", "body"});
                if (!body.is_string()) continue;
                std::string text = body.get<std::string>();
                // The browser may send a body as base64. The decoded bytes have to be valid UTF-8
                // before they are parsed as JSON.
                if (at_path(*msg, {"result", "base64Encoded"}) == true) {
                    auto bytes = decode_base64(text);
                    if (!bytes || !is_valid_utf8(*bytes)) continue;
                    text = std::move(*bytes);
                }
                auto detail = parse_json(text);
                if (!detail) continue;
                // target.url is the address from the target list, not one read after the reload.
                // It becomes webpage_url and so the Referer of the download.
                if (auto r = parse_aweme_detail(*detail, target.url)) return r;
            }
        }
    }

    // The loaded page asked for its title, address and audio.
    std::optional<DouyinPageResult> probe(const CdpTarget& target) {
        // Failures in this method go to last_error and not to a throw, since poll may succeed on a
        // later pass. The waits take no cancel flag but are bounded by the frame limit.
        auto a = browser.attach(target, limits.frame, nullptr);
        if (a.end == WaitEnd::TimedOut) {
            last_error = "DevTools connection timed out";
            return std::nullopt;
        }
        if (!a.error.empty()) {
            last_error = a.error;
            return std::nullopt;
        }
        SessionGuard attached{browser, a.session};
        // The id can be 1 on every pass because each pass attaches a session of its own, and the
        // reply is read for that session.
        if (auto err = browser.pipe.send(command_text(
                1, "Runtime.evaluate", json{{"expression", kPageProbeScript}, {"returnByValue", true}}, a.session))) {
            last_error = *err;
            return std::nullopt;
        }
        auto reply = read_devtools_reply(browser.pipe, 1, a.session, Clock::now() + limits.frame, nullptr);
        if (std::holds_alternative<WaitEnd>(reply)) {
            last_error = "DevTools evaluation timed out";
            return std::nullopt;
        }
        if (auto* err = std::get_if<std::string>(&reply)) {
            last_error = *err;
            return std::nullopt;
        }
        // The outer result is the protocol's reply, the inner one the evaluated object, and value
        // is there because returnByValue was asked for.
        const json& value = at_path(std::get<json>(reply), {"result", "result", "value"});
        const std::string media = trim_unicode_space(text_or_empty(at_path(value, {"mediaUrl"})));
        const std::string page = trim_unicode_space(text_or_empty(at_path(value, {"webpageUrl"})));
        // A page that shows no media yet is no error: last_error keeps what it held and the next
        // pass looks again.
        if (media.empty() || page.empty() || !is_http_url(media)) return std::nullopt;
        return DouyinPageResult{clean_douyin_title(text_or_empty(at_path(value, {"title"}))),
                                douyin_video_id_from_url(page), page, media};
    }

    // Woken at once by a cancel.
    void pause() {
        // Without a flag there is nothing to wake on, so the full pause is slept.
        if (!cancel) return std::this_thread::sleep_for(limits.pause);
        if (cancel->wait_for(limits.pause)) throw cancelled();
    }

    DouyinPageResult poll() {
        const auto deadline = Clock::now() + limits.polling;
        for (;;) {
            // The deadline is tested between passes, so a pass begun just before it still runs to
            // its own limits.
            if (Clock::now() >= deadline) break;
            if (is_cancelled(cancel)) throw cancelled();
            // A browser still starting answers late: that pass finds nothing.
            if (auto target = browser.find_target(limits.frame)) {
                if (!capture_tried) {
                    // Set before the call, so a capture that throws is not repeated either. Each
                    // capture reloads the page, which would disturb the loaded state that probe
                    // reads.
                    capture_tried = true;
                    try {
                        if (auto r = capture(*target)) return *r;
                    } catch (const DouyinBrowserError& e) {
                        // A cancel or a missing network ends the search, as further passes cannot
                        // help. Other failures are noted, and probe still gets its turn in this
                        // same pass.
                        if (e.kind() == DouyinBrowserError::Kind::Cancelled || is_offline_failure(e.detail())) throw;
                        last_error = e.display();
                    }
                }
                if (auto r = probe(*target)) return *r;
            }
            pause();
        }
        if (last_error.empty()) throw DouyinBrowserError(DouyinBrowserError::Kind::NoPlayableVideo);
        throw DouyinBrowserError::resolver(last_error);
    }
};

// How long a browser asked to close may take to end by itself, tidying what
// it made, before its group is killed.
constexpr milliseconds kBrowserExit{500};

// Asks the browser to close, gives it a moment to end, then kills its whole group.
void close_browser(Browser& browser, sidecar::BackgroundChild& child) noexcept {
    bool asked = false;
    try {
        // send answers an error on failure, so asked becomes true only when the command went out.
        // Without it the wait below is skipped.
        asked = !browser.pipe.send(command_text(99, "Browser.close"), milliseconds(1000));
    } catch (...) {}
    browser.pipe.close();
    // Looks every 10 ms and leaves as soon as the browser has ended, so a quick exit does not cost
    // the full 500 ms.
    for (const auto until = Clock::now() + kBrowserExit; asked && child.running() && Clock::now() < until;)
        std::this_thread::sleep_for(milliseconds(10));
    child.stop();
}

// The profile holds the page's cookies and storage, the temp folder what the
// browser keeps there: the owner's alone.
void make_private_folder(const fs::path& dir) {
    std::error_code ec;
    // Only the parents are made this way, with default permissions. The last folder gets its own
    // mkdir so that it has mode 0700 from the start.
    fs::create_directories(dir.parent_path(), ec);
    if (ec) throw DouyinBrowserError::resolver(io_error_from_errno(ec.value()).detail());
    // A folder that already exists is accepted and keeps the mode it has.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw DouyinBrowserError::resolver(io_error_from_errno(errno).detail());
    struct stat st {};
    // st starts zeroed, so a mode of 0 means that stat failed and errno tells why. Another mode
    // here means that something other than a folder has the name, reported as ENOTDIR.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw DouyinBrowserError::resolver(io_error_from_errno(st.st_mode ? ENOTDIR : errno).detail());
}

bool is_executable_file(const fs::path& p) {
    struct stat st {};
    // The regular file test is needed because a folder with search permission passes X_OK as well.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

} // namespace

// display_ is built from kind_ and detail_, so the class has to declare it after both: members are
// initialised in the order of their declaration.
DouyinBrowserError::DouyinBrowserError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), display_(kind_text(kind_, detail_)) {}

bool is_douyin_url(std::string_view link) {
    auto p = parse_url(link);
    if (!p || p->host.empty()) return false;
    const std::string host = ascii_lower(p->host);
    for (std::string_view domain : {"douyin.com", "iesdouyin.com"})
        if (host == domain || host.ends_with("." + std::string(domain))) return true;
    return false;
}

bool is_offline_failure(std::string_view text) {
    // The browser's failures of name resolution and of reaching any host.
    static constexpr const char* kBrowserOffline[] = {
        "net::err_name_not_resolved",      "net::err_internet_disconnected", "net::err_name_resolution_failed",
        "net::err_address_unreachable",    "net::err_network_changed",       "net::err_network_access_denied",
        "net::err_proxy_connection_failed"};
    // The text is lowered and the phrases are not, so a new phrase has to be written in lower case
    // or it will not match.
    const std::string lower = ascii_lower(text);
    auto has = [&](const char* p) { return lower.find(p) != std::string::npos; };
    return std::any_of(std::begin(kOfflinePhrases), std::end(kOfflinePhrases), has) ||
           std::any_of(std::begin(kBrowserOffline), std::end(kBrowserOffline), has);
}

bool is_http_url(std::string_view text) {
    auto p = parse_url(text);
    return p && !p->host.empty() && (p->scheme == "http" || p->scheme == "https");
}

// Gives the first usable entry in its trimmed form. Entries that are not text or not http
// addresses are skipped, and a value that is no array gives nothing.
std::optional<std::string> first_http_url(const json& value) {
    if (!value.is_array()) return std::nullopt;
    for (const json& e : value) {
        if (!e.is_string()) continue;
        std::string t = trim_unicode_space(e.get<std::string>());
        if (is_http_url(t)) return t;
    }
    return std::nullopt;
}

std::string clean_douyin_title(std::string_view text) {
    std::string t = trim_unicode_space(text);
    constexpr std::string_view kSuffix = " - 抖音";
    // "Abc - 抖音" becomes "Abc". The second trim removes spaces that stood before the suffix.
    if (t.ends_with(kSuffix)) t = trim_unicode_space(std::string_view(t).substr(0, t.size() - kSuffix.size()));
    // An empty title gets a fixed name, so callers can rely on some text.
    return t.empty() ? "douyin-video" : t;
}

// Answers the first path segment made of digits alone: "/share/video/42" gives "42". The query is
// not searched, and without such a segment the answer is empty.
std::string douyin_video_id_from_url(std::string_view link) {
    auto p = parse_url(link);
    if (!p) return {};
    std::string_view path = p->path;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view seg = path.substr(0, slash);
        if (!seg.empty() && seg.find_first_not_of("0123456789") == std::string_view::npos) return std::string(seg);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return {};
}

std::optional<DouyinPageResult> parse_aweme_detail(const json& detail, std::string_view page_url) {
    const json& status = at_path(detail, {"status_code"});
    // The JSON library keeps a parsed 5 as unsigned and -5 as signed, so refusing a nonzero status
    // takes two tests. A status that is missing or not an integer is let through, as is an
    // unsigned one above the int64 maximum.
    if (status.is_number_integer() && !status.is_number_unsigned() && status.get<int64_t>() != 0) return std::nullopt;
    if (status.is_number_unsigned() && status.get<uint64_t>() != 0 &&
        status.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
        return std::nullopt;
    if (!detail.is_object() || !detail.contains("aweme_detail")) return std::nullopt;
    const json& a = detail["aweme_detail"];
    // The first list with an http address wins: music, then the video's download address, then its
    // play address.
    std::optional<std::string> media = first_http_url(at_path(a, {"music", "play_url", "url_list"}));
    if (!media) media = first_http_url(at_path(a, {"video", "download_addr", "url_list"}));
    if (!media) media = first_http_url(at_path(a, {"video", "play_addr", "url_list"}));
    if (!media) return std::nullopt;
    return DouyinPageResult{clean_douyin_title(text_or_empty(at_path(a, {"desc"}))),
                            text_or_empty(at_path(a, {"aweme_id"})), std::string(page_url), *media};
}

std::string media_extension_for_mime(std::string_view content_type) {
    const std::string t = ascii_lower(content_type);
    // Needles are looked for anywhere in the lowered type, so parameters do not matter:
    // "audio/mp4; x=1" gives m4a. "video/mp4" matches none of them and falls to mp4.
    const std::pair<const char*, const char*> table[] = {
        {"webm", "webm"}, {"audio/mpeg", "mp3"}, {"audio/mp4", "m4a"}, {"m4a", "m4a"}};
    for (auto [needle, ext] : table)
        if (t.find(needle) != std::string::npos) return ext;
    return "mp4";
}

// Strict about shape: one malformed entry refuses the whole list by a throw. A missing url is left
// empty and a missing or null targetId unset, and find_douyin_page_target passes over such
// targets.
std::vector<CdpTarget> parse_cdp_targets(const json& target_infos) {
    if (!target_infos.is_array()) throw std::runtime_error("the target list is not an array");
    std::vector<CdpTarget> out;
    for (const json& e : target_infos) {
        if (!e.is_object()) throw std::runtime_error("a target is not an object");
        auto type = e.find("type");
        if (type == e.end() || !type->is_string()) throw std::runtime_error("a target has no type");
        CdpTarget t;
        t.type = type->get<std::string>();
        auto url = e.find("url");
        if (url != e.end()) {
            if (!url->is_string()) throw std::runtime_error("a target's url is not text");
            t.url = url->get<std::string>();
        }
        auto id = e.find("targetId");
        if (id != e.end() && !id->is_null()) {
            if (!id->is_string()) throw std::runtime_error("a target's targetId is not text");
            t.target_id = id->get<std::string>();
        }
        out.push_back(std::move(t));
    }
    return out;
}

std::optional<CdpTarget> find_douyin_page_target(const std::vector<CdpTarget>& targets) {
    for (const CdpTarget& t : targets)
        if (t.type == "page" && t.target_id && is_douyin_url(t.url)) return t;
    return std::nullopt;
}

std::optional<fs::path> locate_edge_in(std::string_view search_path, const fs::path& msedge_dir) {
    std::vector<fs::path> dirs;
    // Splits at the colons and drops empty and relative entries, so the working folder is not
    // searched: "/usr/bin::bin:/opt" leaves "/usr/bin" and "/opt".
    for (size_t from = 0; from <= search_path.size();) {
        size_t colon = search_path.find(':', from);
        std::string_view d = search_path.substr(from, colon == std::string_view::npos ? colon : colon - from);
        if (!d.empty() && d.front() == '/') dirs.emplace_back(d);
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    std::vector<fs::path> candidates;
    auto on_path = [&](const char* name) {
        for (const fs::path& d : dirs) candidates.push_back(d / name);
    };
    // The name ranks above the folder: microsoft-edge in the last folder is chosen before chromium
    // in the first.
    on_path("microsoft-edge");
    on_path("msedge");
    candidates.push_back(msedge_dir / "msedge");
    on_path("chromium");
    on_path("google-chrome");
    for (const fs::path& c : candidates)
        if (is_executable_file(c)) return c;
    return std::nullopt;
}

std::optional<fs::path> locate_edge() {
    const char* path = std::getenv("PATH");
    // With PATH unset, the fixed folder is the one place looked in.
    return locate_edge_in(path ? path : "", "/opt/microsoft/msedge");
}

std::vector<std::string> browser_launch_args(const fs::path& profile, std::string_view link, bool as_root) {
    // DevTools on the pipe of fds 3 and 4, never on a port: a port on
    // loopback is open to every local user, and its number to all in
    // /proc/<pid>/cmdline.
    std::vector<std::string> args = {
        "--headless=new",
        "--disable-gpu",
        "--disable-extensions",
        "--no-first-run",
        "--disable-features=msEdgeFirstRunExperience",
        "--autoplay-policy=no-user-gesture-required",
        "--remote-debugging-pipe",
        "--user-data-dir=" + path_text(profile),
        "--disable-background-networking",
    };
    // The browser refuses to start its sandbox as root.
    if (as_root) args.emplace_back("--no-sandbox");
    // The argument without a switch is the page the browser opens. No navigation command is sent
    // later, so find_target depends on it.
    args.emplace_back(link);
    return args;
}

// An expression whose value has the members probe reads: title, webpageUrl and mediaUrl. An audio
// element's address is preferred to a loaded resource. A resource counts when its name contains
// "/media-audio-" or has a mime_type parameter beginning with "audio", and a name that new URL
// cannot parse is passed over.
const char* const kPageProbeScript = R"JS((() => {
  const isHttp = (s) => typeof s === 'string' && /^https?:\/\//i.test(s);
  const resources = performance.getEntriesByType('resource').map((e) => e.name);
  let direct = '';
  for (const a of Array.from(document.querySelectorAll('audio'))) {
    const src = a.currentSrc || a.getAttribute('src') || '';
    if (isHttp(src)) { direct = src; break; }
  }
  let fromResources = '';
  for (const name of resources) {
    if (!isHttp(name)) continue;
    let audio = /\/media-audio-/i.test(name);
    if (!audio) {
      try {
        for (const [k, v] of new URL(name).searchParams) {
          if (k.toLowerCase() === 'mime_type' && /^audio/i.test(v)) { audio = true; break; }
        }
      } catch (e) {}
    }
    if (audio) { fromResources = name; break; }
  }
  return { title: document.title || '', webpageUrl: location.href || '', mediaUrl: direct || fromResources || '' };
})())JS";

DouyinPageResult resolve_douyin_page(const std::string& link, const fs::path& work_dir, const CancelFlag& cancel,
                                     const BrowserLimits& limits) {
    if (is_cancelled(cancel)) throw cancelled();
    auto edge = locate_edge();
    if (!edge) throw DouyinBrowserError(DouyinBrowserError::Kind::EdgeMissing);
    // The profile is not removed here, unlike the temp folder. It stays in work_dir for whoever
    // cleans that up.
    const fs::path profile = work_dir / "douyin-browser-profile";
    make_private_folder(profile);
    // The browser's own temporary files go here, not in the system's temp
    // folder, and go with it whatever way it ends.
    const fs::path browser_temp = work_dir / "douyin-browser-temp";
    make_private_folder(browser_temp);
    // Declared before the browser and its child process, so it is destroyed after them and the
    // folder is removed once the browser has been stopped.
    struct RemoveAtEnd {
        const fs::path& dir;
        ~RemoveAtEnd() { remove_tree_quietly(dir); }
    } tidy{browser_temp};
    const std::pair<std::string, std::string> env[] = {{"TMPDIR", path_text(browser_temp)}};
    // commands: ours to write, the browser's fd 3; messages: the browser's fd 4, ours to read.
    int commands[2] = {-1, -1}, messages[2] = {-1, -1};
    // O_CLOEXEC keeps the four ends from being inherited by other programs started meanwhile. The
    // -1 values show which ends were not opened if the second call fails.
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(messages, O_CLOEXEC) != 0) {
        // Saved first, because close can change errno.
        const int e = errno;
        for (int fd : commands)
            if (fd >= 0) ::close(fd);
        throw DouyinBrowserError::resolver(io_error_from_errno(e).detail());
    }
    Browser browser{DevToolsPipe(commands[1], messages[0])};
    sidecar::BackgroundChild child;
    {
        // The browser's ends are closed here once it has them, so that its
        // end is seen as the end of the pipe.
        struct CloseAtEnd {
            int a, b;
            ~CloseAtEnd() {
                ::close(a);
                ::close(b);
            }
        } theirs{commands[0], messages[1]};
        const int fds[] = {commands[0], messages[1]}; // its 3 and 4
        try {
            child =
                sidecar::BackgroundChild::start(*edge, browser_launch_args(profile, link, ::geteuid() == 0), fds, env);
        } catch (const AppError& e) {
            throw DouyinBrowserError::resolver(e.detail());
        }
    }
    // The outcome is held and not returned or thrown at once, so that close_browser runs before
    // either. The first value is a placeholder that poll's result or error replaces.
    std::variant<DouyinPageResult, DouyinBrowserError> outcome =
        DouyinBrowserError(DouyinBrowserError::Kind::NoPlayableVideo);
    try {
        Resolution s{browser, cancel, limits, {}, false};
        outcome = s.poll();
    } catch (const DouyinBrowserError& e) {
        outcome = e;
    } catch (...) {
        // Exceptions of other types must not leave the browser running either.
        close_browser(browser, child);
        throw;
    }
    close_browser(browser, child);
    if (auto* e = std::get_if<DouyinBrowserError>(&outcome)) throw *e;
    return std::get<DouyinPageResult>(outcome);
}

// ---- the media download ----

namespace {

// The state of one transfer, shared by the libcurl callbacks and the loop in
// download_douyin_media. An exception must not cross libcurl's C code, so a failure is stored in
// error and the loop throws it. The folder and the limits are borrowed and have to outlive this
// object, and easy is not owned.
struct Download {
    Download(CURL* e, const fs::path& dir, const DownloadLimits& l) : easy(e), file_dir(dir), limits(l) {}
    CURL* easy;
    const fs::path& file_dir;
    const DownloadLimits& limits;
    fs::path path;
    int fd = -1;
    // Tells that begin has been tried, not that it succeeded.
    bool opened = false;
    uint64_t bytes = 0;
    Clock::time_point last_byte = Clock::now();
    std::optional<DouyinBrowserError> error;
    // Makes the destructor delete the file. It is set for a body that is too large or empty.
    bool remove_file = false;

    ~Download() {
        if (fd >= 0) ::close(fd);
        if (remove_file && !path.empty()) {
            std::error_code ec;
            fs::remove(path, ec);
        }
    }

    long status() const {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // Returns false so that callers can write "return fail(...)". Once removal has been asked for,
    // a later failure does not take it back.
    bool fail(std::string text, bool remove = false) {
        error = DouyinBrowserError::download(std::move(text));
        remove_file = remove_file || remove;
        return false;
    }

    // Status and headers are in: check them, then open the file.
    bool begin() {
        // Set before the checks, so begin is not tried twice; a further chunk then stops at the
        // stored error.
        opened = true;
        const long code = status();
        // libcurl follows redirects without handing over their bodies, so this is the status of
        // the last response.
        if (code < 200 || code > 299) return fail("HTTP " + std::to_string(code));
        std::string ext = "mp4";
        char* type = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
            std::string_view t(type);
            // A type with control or non-ASCII characters is ignored and the extension stays mp4.
            if (std::all_of(t.begin(), t.end(), [](char c) { return (c >= 0x20 && c < 0x7f) || c == '\t'; }))
                ext = media_extension_for_mime(t);
        }
        curl_off_t length = -1;
        // The length is -1 when the server does not tell it. The count kept in write then enforces
        // the limit.
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
            uint64_t(length) > limits.max_bytes)
            return fail("the media response is too large");
        path = file_dir / ("douyin-audio-source." + ext);
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return fail(io_error_from_errno(errno).detail());
        return true;
    }

    bool write(const char* data, size_t n) {
        last_byte = Clock::now();
        if (!opened && !begin()) return false;
        if (error) return false;
        // bytes does not exceed max_bytes, so the subtraction cannot wrap, as adding n to bytes
        // might. With a limit of 100 and 90 held, a chunk of 20 is refused before a byte of it is
        // written.
        if (n > limits.max_bytes - bytes) return fail("the media response is too large", true);
        while (n > 0) {
            ssize_t w = ::write(fd, data, n);
            // An interrupted call is tried again. A short write is normal too, and the loop goes
            // on with the rest.
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return fail(w < 0 ? io_error_from_errno(errno).detail() : "the file took no bytes");
            data += w;
            n -= size_t(w);
            bytes += uint64_t(w);
        }
        return true;
    }
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* d = static_cast<Download*>(user);
    // Taking fewer bytes than offered makes libcurl abort the transfer, which is how a stored
    // error stops it.
    return d->write(data, size * n) ? size * n : 0;
}

size_t on_header(char*, size_t size, size_t n, void* user) {
    // Headers count as a sign of life, so a slow chain of redirects is not taken for a stall.
    static_cast<Download*>(user)->last_byte = Clock::now();
    return size * n;
}

// Owns the header list. libcurl does not copy it, so it has to live as long as the transfer.
struct CurlList {
    curl_slist* list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        // On failure curl_slist_append answers null and leaves the old list intact, so the old
        // pointer is kept and still freed.
        if (curl_slist* l = curl_slist_append(list, line.c_str())) list = l;
    }
};

} // namespace

fs::path download_douyin_media(const DouyinPageResult& page, const fs::path& work_dir, const CancelFlag& cancel,
                               const DownloadLimits& limits) {
    if (is_cancelled(cancel)) throw cancelled();
    EasyHandle easy = new_easy();
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!easy || !multi) throw DouyinBrowserError::download("cannot create the HTTP client");
    // The page address becomes a header line, where a line break would start another header. A NUL
    // would cut either text short.
    if (page.media_url.find('\0') != std::string::npos || page.webpage_url.find_first_of("\r\n") != std::string::npos ||
        page.webpage_url.find('\0') != std::string::npos)
        throw DouyinBrowserError::download("the media address is not valid");
    Download d(easy.get(), work_dir, limits);
    CurlList headers;
    headers.add(std::string("User-Agent: ") + kDownloadUserAgent);
    headers.add("Referer: " + page.webpage_url);
    headers.add("Accept: */*");
    headers.add("Accept-Language: zh-CN,zh;q=0.9,en;q=0.8");
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, page.media_url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
    // Keeps libcurl from using signals for its timeouts, which would not suit a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
    // Limits connecting alone. No total time is set, so a long transfer may go on as long as bytes
    // keep coming.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // http and https only, on every hop.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &d);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &d);
    curl_multi_add_handle(multi.get(), e);
    // Declared last, so it is destroyed first: the handle leaves the multi handle before the
    // headers and the Download it points to are gone.
    struct Detach {
        CURLM* m;
        CURL* e;
        ~Detach() { curl_multi_remove_handle(m, e); }
    } detach{multi.get(), e};

    // Restarted here so that the set-up does not count. The stall clock also runs while
    // connecting, before the first header.
    d.last_byte = Clock::now();
    int running = 1;
    while (running) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (d.error) break;
        if (!running) break;
        // A transfer that has just finished has already left the loop, so a late cancel does not
        // discard it.
        if (is_cancelled(cancel)) throw cancelled();
        if (Clock::now() - d.last_byte >= limits.stall)
            throw DouyinBrowserError::download("the media download stalled");
        // Returns on network activity or after 20 ms, which bounds how late a cancel is noticed.
        curl_multi_poll(multi.get(), nullptr, 0, int(kTick.count()), nullptr);
    }
    // Asked before libcurl's result, which would report a refused chunk as a mere write error.
    if (d.error) throw *d.error;
    CURLcode result = CURLE_OK;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi.get(), &left))
        if (m->msg == CURLMSG_DONE && m->easy_handle == e) result = m->data.result;
    // running is still set when curl_multi_perform itself failed. The error buffer is preferred as
    // the more exact text, and may be empty.
    if (running || result != CURLE_OK)
        throw DouyinBrowserError::download(error_text[0] ? error_text : curl_easy_strerror(result));
    // A response without a body may not reach on_body. begin then runs here, so a 404 is reported
    // as such and not as an empty response.
    if (!d.opened && !d.begin()) throw *d.error;
    // close can bring up a delayed write error. Either way fd is set to -1, so the destructor does
    // not close the number again.
    if (::close(d.fd) != 0) {
        d.fd = -1;
        throw DouyinBrowserError::download(io_error_from_errno(errno).detail());
    }
    d.fd = -1;
    if (d.bytes == 0) {
        d.remove_file = true;
        throw DouyinBrowserError::download("the media response was empty");
    }
    // remove_file is still false here, so the destructor leaves the file to the caller.
    return d.path;
}

} // namespace vantrel::douyin
