/*
 * Finds the media behind a public Douyin page with a headless browser, then downloads it to a
 * file. resolve_douyin_page starts the browser on a local port and polls its DevTools target list;
 * once the page appears, a session reloads it once to capture the detail response, and otherwise
 * evaluates a probe script in the page. After a successful start the browser is closed before the
 * result or error leaves the function. download_douyin_media then streams the resolved address to
 * disk under size and stall limits. Both functions check a cancel flag and report expected
 * failures as DouyinBrowserError.
 */
#include "services/douyin_browser_service.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <variant>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "app/app_error.h"
#include "ffmpeg/process.h"
#include "utils/file_helpers.h"
#include "utils/utf8.h"

namespace vantrel::douyin {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

std::string kind_text(DouyinBrowserError::Kind kind, const std::string& detail) {
    // There is no default case, so the compiler can warn about a Kind without a text; the return
    // after the switch covers a value outside the enumerators.
    switch (kind) {
    case DouyinBrowserError::Kind::Cancelled: return "cancelled";
    case DouyinBrowserError::Kind::EdgeMissing: return "Microsoft Edge is not installed";
    case DouyinBrowserError::Kind::NoPlayableVideo: return "the public Douyin page did not expose a playable video";
    case DouyinBrowserError::Kind::Resolver: return "browser resolver failed: " + detail;
    case DouyinBrowserError::Kind::Download: return "media download failed: " + detail;
    }
    return detail;
}

DouyinBrowserError cancelled() { return DouyinBrowserError(DouyinBrowserError::Kind::Cancelled); }

// A null flag means the work cannot be cancelled.
bool is_cancelled(const CancelFlag& cancel) { return cancel && cancel->load(); }

// Changes A to Z alone, so the result does not depend on the locale and the bytes of UTF-8
// characters stay as they are.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
    // The size test comes first because the subtraction would wrap when the tail is longer than
    // the text.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// ---- URLs, through libcurl's parser ----

void curl_init_once() {
    static std::once_flag once;
    // Threads that arrive together wait here until the first has finished the global setup, so no
    // handle is created before it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct ParsedUrl {
    std::string scheme, host, path;
    // Empty when the URL names no port; the caller then picks the default, as connect does with
    // 80.
    std::optional<std::string> port;
    std::string query;
};

std::optional<ParsedUrl> parse_url(std::string_view text) {
    // c_str() ends at the first NUL, so without this test the parser would judge a shorter address
    // than the one passed in.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    curl_init_once();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u) return std::nullopt;
    const std::string s(text);
    // The flag lets schemes through that libcurl may not be built for, such as ws. No default
    // scheme is requested, so a text without one is refused.
    if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart what) -> std::optional<std::string> {
        char* v = nullptr;
        // curl_url_get hands over an allocated string, which is copied and then released with
        // curl_free.
        if (curl_url_get(u.get(), what, &v, 0) != CURLUE_OK || !v) return std::nullopt;
        std::string out(v);
        curl_free(v);
        return out;
    };
    ParsedUrl p;
    auto scheme = part(CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    p.scheme = ascii_lower(*scheme);
    // A missing host becomes empty text instead of a failure, so callers that need one test
    // host.empty().
    p.host = part(CURLUPART_HOST).value_or("");
    p.path = part(CURLUPART_PATH).value_or("");
    p.port = part(CURLUPART_PORT);
    p.query = part(CURLUPART_QUERY).value_or("");
    return p;
}

// ---- Base64 (standard alphabet, padded, no stray bits) ----

std::optional<std::string> decode_base64(std::string_view in) {
    // Gives the six-bit value of a character, or -1 outside the alphabet. Spaces, line breaks and
    // the URL variants '-' and '_' therefore make the whole input fail.
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Unpadded input is refused here. Empty input passes and decodes to an empty string.
    if (in.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(in.size() / 4 * 3);
    for (size_t i = 0; i < in.size(); i += 4) {
        const bool last = i + 4 == in.size();
        int pad = 0;
        // Padding counts just at the end of the last group. An '=' anywhere else goes through
        // value(), gives -1 and fails the input.
        if (last && in[i + 3] == '=') pad = in[i + 2] == '=' ? 2 : 1;
        // Four characters fill 24 bits, with padding read as zero. "QQ==" gives 16 and 16, so bits
        // is 0x410000 and the one byte written is 0x41, 'A'. "QR==" gives 0x411000, whose low 16
        // bits are not zero, so it is refused.
        uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) {
            int v = k >= 4 - pad ? 0 : value(in[i + k]);
            if (v < 0) return std::nullopt;
            bits = (bits << 6) | uint32_t(v);
        }
        // The bits a padded group leaves over must be zero.
        if ((pad == 1 && (bits & 0xff)) || (pad == 2 && (bits & 0xffff))) return std::nullopt;
        out += char((bits >> 16) & 0xff);
        if (pad < 2) out += char((bits >> 8) & 0xff);
        if (pad < 1) out += char(bits & 0xff);
    }
    return out;
}

// ---- local DevTools endpoints ----

size_t append_body(char* data, size_t size, size_t n, void* user) {
    auto* out = static_cast<std::string*>(user);
    constexpr size_t kMax = 16u << 20; // a target list is a few KiB
    // Returning fewer bytes than were offered makes libcurl fail the transfer, so local_get then
    // answers nullopt.
    if (out->size() + size * n > kMax) return 0;
    out->append(data, size * n);
    return size * n;
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// The handle is empty when libcurl cannot create one; callers test it before setting options.
EasyHandle new_easy() {
    curl_init_once();
    return EasyHandle(curl_easy_init(), curl_easy_cleanup);
}

// One GET on 127.0.0.1:port, any status; nullopt when it failed.
std::optional<std::string> local_get(CURL* easy, uint16_t port, const char* path) {
    std::string body;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_body);
    // The handle keeps this pointer after the return, so every request has to set its own target
    // before it runs, as this function does.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(easy) != CURLE_OK) return std::nullopt;
    return body;
}

EasyHandle local_client(milliseconds connect, milliseconds total) {
    EasyHandle easy = new_easy();
    if (!easy) return easy;
    // Keeps libcurl from using signals for its timeouts, which matters in a process with several
    // threads.
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    // Empty: no proxy, whatever the environment says.
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, long(connect.count()));
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, long(total.count()));
    curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http");
    return easy;
}

// ---- the DevTools WebSocket ----

constexpr milliseconds kTick{20}; // how often a wait looks at the cancel flag

// Done means that the operation ended, not that it succeeded; the error text beside it tells the
// two apart.
enum class WaitEnd { Done, TimedOut, Cancelled };

// A blocking face over Asio's asynchronous calls. The io_context runs just inside run_until, on
// the calling thread, so the handlers and the members they set need no lock. connect comes first,
// then any mix of send and next, then close.
class DevToolsSocket {
public:
    DevToolsSocket() : ws_(ioc_) {}

    struct Outcome {
        WaitEnd end = WaitEnd::Done;
        std::string error; // set when Done failed
    };

    // A closed stream, an unreadable URL or a failed handshake give error text.
    Outcome connect(const std::string& url, milliseconds limit, const CancelFlag* cancel) {
        auto p = parse_url(url);
        // Just the plain ws scheme is taken, since there is no TLS layer under the stream.
        if (!p || p->scheme != "ws" || p->host.empty()) return {WaitEnd::Done, "unsupported DevTools address: " + url};
        std::string host = p->host;
        // The URL parser keeps the brackets of an IPv6 address, but the resolver wants it bare:
        // "[::1]" becomes "::1". The Host header below still uses the bracketed form.
        if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
        const std::string port = p->port.value_or("80");
        std::string target = p->path.empty() ? "/" : p->path;
        if (!p->query.empty()) target += "?" + p->query;
        op_done_ = false;
        op_error_ = {};
        const std::string host_header = p->host + ":" + port;
        // Resolve, TCP connect and handshake are chained through their handlers. op_done_ is set
        // at the first failure or after the last step, so the single wait below covers the chain
        // and limit is its total time.
        resolver_.async_resolve(host, port, [this, host_header, target](beast::error_code ec, net::ip::tcp::resolver::results_type hits) {
            if (ec) {
                op_error_ = ec;
                op_done_ = true;
                return;
            }
            beast::get_lowest_layer(ws_).async_connect(hits, [this, host_header, target](beast::error_code ec2, auto) {
                if (ec2) {
                    op_error_ = ec2;
                    op_done_ = true;
                    return;
                }
                // No Origin header: the browser takes an origin-less client as a local tool.
                ws_.set_option(websocket::stream_base::decorator(
                    [](websocket::request_type& r) { r.set(beast::http::field::user_agent, "vantrel"); }));
                // Allows messages up to 64 MiB, because a captured response body comes back inside
                // one reply; a larger message fails the read.
                ws_.read_message_max(64u << 20);
                ws_.async_handshake(host_header, target, [this](beast::error_code ec3) {
                    op_error_ = ec3;
                    op_done_ = true;
                });
            });
        });
        WaitEnd end = run_until(op_done_, Clock::now() + limit, cancel);
        if (end != WaitEnd::Done) {
            abandon();
            return {end, {}};
        }
        if (op_error_) return {WaitEnd::Done, op_error_.message()};
        // Set after the handshake and nowhere else. Before that, send answers with an error, next
        // reports closed and close does nothing.
        open_ = true;
        return {};
    }

    // Sends one text frame, within `limit`; error text on failure.
    std::optional<std::string> send(const std::string& text, milliseconds limit = milliseconds(4000)) {
        if (!open_) return std::string("DevTools connection closed");
        op_done_ = false;
        op_error_ = {};
        ws_.text(true);
        // A read left pending by next may finish while this write is being waited for. Its handler
        // then sets read_done_, and the next call to next picks the message up.
        ws_.async_write(net::buffer(text), [this](beast::error_code ec, size_t) {
            op_error_ = ec;
            op_done_ = true;
        });
        // No cancel flag is passed, so a send ends by finishing, by failing or at its limit. After
        // a timeout the frame may be half written, so the connection is given up.
        if (run_until(op_done_, Clock::now() + limit, nullptr) != WaitEnd::Done) {
            abandon();
            return std::string("DevTools send timed out");
        }
        if (op_error_) return op_error_.message();
        return std::nullopt;
    }

    // Read the fields in order: end, then closed, then error. text is meaningful when end is Done
    // and the other two are unset.
    struct Frame {
        WaitEnd end = WaitEnd::Done;
        bool closed = false;
        std::string error; // transport error
        std::string text;  // the message as UTF-8
    };

    // The next message; a read that runs out of time stays pending for the
    // next call, so no frame is lost between waits.
    Frame next(Clock::time_point deadline, const CancelFlag* cancel) {
        Frame f;
        if (!open_) {
            f.closed = true;
            return f;
        }
        // When an earlier call timed out, its read is still running and still owns buffer_.
        // Starting a second one, or clearing the buffer, would break it, so this call just goes on
        // waiting.
        if (!reading_) {
            reading_ = true;
            read_done_ = false;
            buffer_.clear();
            ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
                read_error_ = ec;
                read_done_ = true;
            });
        }
        f.end = run_until(read_done_, deadline, cancel);
        if (f.end != WaitEnd::Done) return f;
        reading_ = false;
        if (read_error_) {
            open_ = false;
            // The ordinary ways a peer goes away are reported as closed; other failures keep their
            // message. Either way the socket counts as no longer open.
            if (read_error_ == websocket::error::closed || read_error_ == net::error::eof ||
                read_error_ == net::error::connection_reset)
                f.closed = true;
            else
                f.error = read_error_.message();
            return f;
        }
        std::string data = beast::buffers_to_string(buffer_.data());
        // Beast has already checked that a text message is valid UTF-8; a binary one has not been
        // checked and goes through the conversion.
        f.text = ws_.got_text() ? std::move(data) : to_valid_utf8(data);
        return f;
    }

    // A close frame, waited for a short while; errors ignored.
    void close(milliseconds limit) {
        // With a read still pending no close frame is sent, and the connection ends when the
        // object is destroyed.
        if (!open_ || reading_) return;
        op_done_ = false;
        ws_.async_close(websocket::close_code::normal, [this](beast::error_code) { op_done_ = true; });
        if (run_until(op_done_, Clock::now() + limit, nullptr) != WaitEnd::Done) abandon();
        open_ = false;
    }

private:
    // done is a reference to a member that a handler sets while run_one_for runs. It is tested
    // before the flag and the deadline, so an operation that has already finished counts as Done
    // even when time is up.
    WaitEnd run_until(const bool& done, Clock::time_point deadline, const CancelFlag* cancel) {
        for (;;) {
            if (done) return WaitEnd::Done;
            if (cancel && is_cancelled(*cancel)) return WaitEnd::Cancelled;
            auto now = Clock::now();
            if (now >= deadline) return WaitEnd::TimedOut;
            // An io_context that ran out of work stays stopped, and run_one_for would return at
            // once without running new operations.
            if (ioc_.stopped()) ioc_.restart();
            // Waits in slices of at most 20 ms so that a cancel is noticed soon. With 50 ms left
            // and no handler ready the slices are about 20, 20 and 10 ms.
            ioc_.run_one_for(std::min<Clock::duration>(kTick, deadline - now));
        }
    }
    // Pending operations are dropped with the connection.
    void abandon() {
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
        open_ = false;
    }

    // Declared before resolver_ and ws_, which are built on it; members are destroyed in reverse,
    // so it also outlives them.
    net::io_context ioc_;
    net::ip::tcp::resolver resolver_{ioc_};
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    // One connect, write or close at a time; their handlers only touch members,
    // so an abandoned one that runs late harms nothing.
    bool op_done_ = false;
    beast::error_code op_error_;
    bool open_ = false;
    bool reading_ = false;
    bool read_done_ = false;
    beast::error_code read_error_;
};

std::string command_text(int64_t id, const char* method, std::optional<json> params = std::nullopt) {
    json c = {{"id", id}, {"method", method}};
    if (params) c["params"] = std::move(*params);
    // Invalid UTF-8 inside a string is replaced instead of making dump throw.
    return c.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<json> parse_json(const std::string& text) {
    // With exceptions off, a syntax error gives a discarded value. The text "null" is valid JSON
    // and comes back as a null value, not as nullopt.
    json v = json::parse(text, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

// Walks nested objects key by key and gives a shared null when a step is missing or not an object,
// so callers test the type of the result instead of each level. The reference points into v, which
// must outlive it.
const json& at_path(const json& v, std::initializer_list<const char*> keys) {
    static const json null_value;
    const json* cur = &v;
    for (const char* k : keys) {
        if (!cur->is_object()) return null_value;
        auto it = cur->find(k);
        if (it == cur->end()) return null_value;
        cur = &*it;
    }
    return *cur;
}

std::string text_or_empty(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// The reply to command 1, or an error text; TimedOut when the deadline passed.
std::variant<json, std::string, WaitEnd> read_devtools_reply(DevToolsSocket& sock, Clock::time_point deadline,
                                                             int64_t id = 1) {
    // The deadline is one fixed point for the whole loop, so a steady stream of events cannot
    // extend the wait.
    for (;;) {
        DevToolsSocket::Frame f = sock.next(deadline, nullptr);
        if (f.end != WaitEnd::Done) return f.end;
        if (f.closed) return std::string("DevTools connection closed");
        if (!f.error.empty()) return f.error;
        json v;
        try {
            v = json::parse(f.text);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        const json& got = at_path(v, {"id"});
        // Events have no id and give null here, so they are skipped along with replies to other
        // commands.
        if (got.is_number_integer() && !got.is_number_float() && got.get<int64_t>() == id) return v;
    }
}

// ---- one resolution ----

struct Session {
    uint16_t port = 0;
    // This and limits are references to the caller's objects, so a Session must not outlive the
    // call that created it.
    const CancelFlag& cancel;
    const BrowserLimits& limits;
    // The latest recorded failure, never cleared. When polling ends without a result it decides
    // between a resolver error and "no playable video".
    std::string last_error;
    // Limits the capture to one per session: it reloads the page, and repeating it each round
    // would keep interrupting the load that probe depends on.
    bool capture_tried = false;

    // The page's detail request, read from the network domain after a reload.
    std::optional<DouyinPageResult> capture(const CdpTarget& target) {
        DevToolsSocket sock;
        // The address is dereferenced without a test; find_douyin_page_target returns just targets
        // that have one.
        auto c = sock.connect(*target.web_socket_debugger_url, limits.frame, &cancel);
        if (c.end == WaitEnd::Cancelled) throw cancelled();
        if (c.end == WaitEnd::TimedOut) throw DouyinBrowserError::resolver("DevTools connection timed out");
        if (!c.error.empty()) throw DouyinBrowserError::resolver(c.error);
        // The network domain has to be on before the reload, or the events of the early requests
        // would be missed. The cache is bypassed so that the detail request goes out again.
        for (auto e : {command_text(10, "Network.enable"), command_text(11, "Page.enable"),
                       command_text(12, "Page.reload", json{{"ignoreCache", true}})})
            if (auto err = sock.send(e)) throw DouyinBrowserError::resolver(*err);
        const auto deadline = Clock::now() + limits.capture;
        // Body requests count up from 100, the first being 100 and the second 101, clear of the
        // ids 10 to 12 used above.
        int64_t next_id = 100;
        // Request ids whose response address matched the detail path. pending maps the id of each
        // unanswered body command to its request.
        std::vector<std::string> candidates;
        std::map<int64_t, std::string> pending;
        for (;;) {
            const auto now = Clock::now();
            if (now >= deadline) return std::nullopt;
            // Waits one frame limit at a time, but never past the capture deadline. A timed-out
            // slice loses nothing, because the read stays pending in the socket.
            auto f = sock.next(std::min(deadline, now + limits.frame), &cancel);
            if (f.end == WaitEnd::Cancelled) throw cancelled();
            if (f.end == WaitEnd::TimedOut) continue;
            if (f.closed) return std::nullopt;
            if (!f.error.empty()) throw DouyinBrowserError::resolver(f.error);
            auto msg = parse_json(f.text);
            if (!msg || !msg->is_object()) continue;
            const std::string method = text_or_empty(at_path(*msg, {"method"}));
            if (method == "Network.responseReceived") {
                const std::string url = text_or_empty(at_path(*msg, {"params", "response", "url"}));
                const json& st = at_path(*msg, {"params", "response", "status"});
                // A missing status reads as 0 and passes the test below 400.
                const double status = st.is_number() ? st.get<double>() : 0;
                const json& rid = at_path(*msg, {"params", "requestId"});
                // The request id is noted once, even if its response is announced again. The body
                // is not asked for yet, because it may still be arriving.
                if (url.find("/aweme/v1/web/aweme/detail/") != std::string::npos && status < 400 && rid.is_string() &&
                    std::find(candidates.begin(), candidates.end(), rid.get<std::string>()) == candidates.end())
                    candidates.push_back(rid.get<std::string>());
            } else if (method == "Network.loadingFinished") {
                const std::string rid = text_or_empty(at_path(*msg, {"params", "requestId"}));
                // The body is complete at this point, so it can be fetched. Finished requests that
                // never matched the detail path are passed over.
                if (std::find(candidates.begin(), candidates.end(), rid) == candidates.end()) continue;
                const int64_t id = next_id++;
                pending[id] = rid;
                if (auto err = sock.send(command_text(id, "Network.getResponseBody", json{{"requestId", rid}})))
                    throw DouyinBrowserError::resolver(*err);
            } else {
                const json& idv = at_path(*msg, {"id"});
                if (!idv.is_number_integer() || idv.get<int64_t>() < 0) continue;
                // Replies to the setup commands are not in pending and are dropped here, as are
                // events of other kinds, which have no id.
                auto it = pending.find(idv.get<int64_t>());
                if (it == pending.end()) continue;
                pending.erase(it);
                const json& body = at_path(*msg, {"result", "body"});
                // An error reply has no result.body and is skipped; another candidate may still
                // answer before the deadline.
                if (!body.is_string()) continue;
                std::string text = body.get<std::string>();
                // An absent flag is null, which does not equal true, so the body is then taken as
                // plain text.
                if (at_path(*msg, {"result", "base64Encoded"}) == true) {
                    auto bytes = decode_base64(text);
                    if (!bytes || !is_valid_utf8(*bytes)) continue;
                    text = std::move(*bytes);
                }
                auto detail = parse_json(text);
                if (!detail) continue;
                // A detail without a usable address does not end the capture; the loop waits for a
                // further one.
                if (auto r = parse_aweme_detail(*detail, target.url)) return r;
            }
        }
    }

    // The loaded page asked for its title, address and audio.
    std::optional<DouyinPageResult> probe(const CdpTarget& target) {
        DevToolsSocket sock;
        // No cancel flag is passed in this method. poll sees a cancel in the pause that follows or
        // at the start of its next round.
        auto c = sock.connect(*target.web_socket_debugger_url, limits.frame, nullptr);
        if (c.end == WaitEnd::TimedOut) {
            // Failures are noted and answered with nullopt instead of thrown, so poll can try
            // again in its next round.
            last_error = "DevTools connection timed out";
            return std::nullopt;
        }
        if (!c.error.empty()) {
            last_error = c.error;
            return std::nullopt;
        }
        if (auto err = sock.send(command_text(1, "Runtime.evaluate",
                                              json{{"expression", kPageProbeScript}, {"returnByValue", true}}))) {
            last_error = *err;
            return std::nullopt;
        }
        auto reply = read_devtools_reply(sock, Clock::now() + limits.frame);
        if (std::holds_alternative<WaitEnd>(reply)) {
            last_error = "DevTools evaluation timed out";
            return std::nullopt;
        }
        if (auto* err = std::get_if<std::string>(&reply)) {
            last_error = *err;
            return std::nullopt;
        }
        // The outer result is the command's reply, the inner one the evaluated object;
        // returnByValue puts the script's object in value.
        const json& value = at_path(std::get<json>(reply), {"result", "result", "value"});
        const std::string media = trim_unicode_space(text_or_empty(at_path(value, {"mediaUrl"})));
        const std::string page = trim_unicode_space(text_or_empty(at_path(value, {"webpageUrl"})));
        // A page that has no media yet is not an error: last_error stays untouched and the next
        // round asks again.
        if (media.empty() || page.empty() || !is_http_url(media)) return std::nullopt;
        return DouyinPageResult{clean_douyin_title(text_or_empty(at_path(value, {"title"}))),
                                douyin_video_id_from_url(page), page, media};
    }

    // Woken at once by a cancel.
    void pause() {
        // Without a flag there is nothing to wait on, so the thread simply sleeps.
        if (!cancel) return std::this_thread::sleep_for(limits.pause);
        if (cancel->wait_for(limits.pause)) throw cancelled();
    }

    // One round lists the targets, tries the capture if it has not been tried, runs the probe and
    // pauses. The first result ends the loop.
    DouyinPageResult poll() {
        EasyHandle http = local_client(milliseconds(2000), milliseconds(4000));
        if (!http) throw DouyinBrowserError::resolver("cannot create the HTTP client");
        // Checked at the start of a round, so a capture or probe already under way may run past
        // it.
        const auto deadline = Clock::now() + limits.polling;
        for (;;) {
            if (Clock::now() >= deadline) break;
            if (is_cancelled(cancel)) throw cancelled();
            std::optional<CdpTarget> target;
            // While the browser is still starting, the request fails or the list is not usable
            // yet. Both just lead to the pause and another round.
            if (auto body = local_get(http.get(), port, "/json/list")) {
                try {
                    target = find_douyin_page_target(parse_cdp_targets(*body));
                } catch (const std::exception&) {
                }
            }
            if (target) {
                if (!capture_tried) {
                    capture_tried = true;
                    try {
                        if (auto r = capture(*target)) return *r;
                    } catch (const DouyinBrowserError& e) {
                        // A cancel must leave the loop. Other capture failures are recorded, and
                        // the probe still gets its turn on the same target.
                        if (e.kind() == DouyinBrowserError::Kind::Cancelled) throw;
                        last_error = e.display();
                    }
                }
                if (auto r = probe(*target)) return *r;
            }
            pause();
        }
        // Nothing was recorded, so the browser could be talked to or never showed the page, but no
        // step failed: that is reported as a missing video.
        if (last_error.empty()) throw DouyinBrowserError(DouyinBrowserError::Kind::NoPlayableVideo);
        throw DouyinBrowserError::resolver(last_error);
    }
};

// Asks the browser to close over its own socket, then kills its whole group.
void close_browser(uint16_t port, ffmpeg::BackgroundChild& child) noexcept {
    // Failures in this block are swallowed, because child.stop() below has to run in any case. The
    // polite route is bounded at about 5.5 s: 2 s for the request, 2 s to connect, 1 s to send and
    // 0.5 s to close.
    try {
        EasyHandle http = local_client(milliseconds(1000), milliseconds(2000));
        std::optional<std::string> body;
        // This endpoint names the socket of the browser as a whole, unlike /json/list, which names
        // those of single targets.
        if (http) body = local_get(http.get(), port, "/json/version");
        std::optional<json> version;
        if (body) version = parse_json(*body);
        // The two arms are an existing value and a new one, so the result is a temporary copy,
        // which the reference keeps alive to the end of the block.
        const json& ws = version ? at_path(*version, {"webSocketDebuggerUrl"}) : json();
        if (ws.is_string()) {
            DevToolsSocket sock;
            auto c = sock.connect(ws.get<std::string>(), milliseconds(2000), nullptr);
            if (c.end == WaitEnd::Done && c.error.empty()) {
                (void)sock.send(command_text(99, "Browser.close"), milliseconds(1000));
                sock.close(milliseconds(500));
            }
        }
    } catch (...) {
    }
    child.stop();
}

// Binding to port 0 makes the kernel choose a free port, and getsockname reads back which one. The
// socket is closed before the return because the browser has to bind the port itself.
uint16_t reserve_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw DouyinBrowserError::resolver(io_error_from_errno(errno).detail());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // Saved first, because close may overwrite errno.
        int e = errno;
        ::close(fd);
        throw DouyinBrowserError::resolver(io_error_from_errno(e).detail());
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// The profile holds the page's cookies and storage: the owner's alone.
void make_profile_folder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (ec) throw DouyinBrowserError::resolver(io_error_from_errno(ec.value()).detail());
    // The folder is created with its narrow mode at once instead of being tightened afterwards.
    // One left by an earlier run is accepted and keeps its mode.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw DouyinBrowserError::resolver(io_error_from_errno(errno).detail());
    // Starts zeroed so the error below can tell two cases apart: if stat failed, st_mode is still
    // 0 and errno applies; if it worked on something else than a folder, ENOTDIR is reported.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw DouyinBrowserError::resolver(io_error_from_errno(st.st_mode ? ENOTDIR : errno).detail());
}

bool is_executable_file(const fs::path& p) {
    struct stat st {};
    // stat follows links, so a link to a browser counts. The regular-file test is needed because
    // folders also pass X_OK.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

} // namespace

// display_ is built from the two other members, not the parameters, so they must stay declared
// before it in the class.
DouyinBrowserError::DouyinBrowserError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), display_(kind_text(kind_, detail_)) {}

bool is_douyin_url(std::string_view link) {
    auto p = parse_url(link);
    if (!p || p->host.empty()) return false;
    const std::string host = ascii_lower(p->host);
    for (std::string_view domain : {"douyin.com", "iesdouyin.com"})
        if (host == domain || ends_with(host, "." + std::string(domain))) return true;
    return false;
}

bool is_http_url(std::string_view text) {
    auto p = parse_url(text);
    return p && !p->host.empty() && (p->scheme == "http" || p->scheme == "https");
}

// The first usable entry wins. Entries that are not text or not an HTTP address are skipped, and a
// value that is no array gives nullopt.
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
    // The first trim brings the site suffix to the very end so it can match; the second removes
    // spaces that cutting it may expose.
    if (ends_with(t, kSuffix)) t = trim_unicode_space(std::string_view(t).substr(0, t.size() - kSuffix.size()));
    return t.empty() ? "douyin-video" : t;
}

// Returns the first path segment made of digits alone, or an empty string. "/video/7123/" is cut
// into "", "video" and "7123", and the last is returned. The query is not searched.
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
    // A missing or non-integer status_code is let through, and an integer other than 0 ends the
    // parse. The parser stores negative numbers as signed and others as unsigned, hence two tests:
    // -1 meets the first, 8 the second. A number beyond the int64_t range is treated like a
    // non-integer.
    const json& status = at_path(detail, {"status_code"});
    if (status.is_number_integer() && !status.is_number_unsigned() && status.get<int64_t>() != 0) return std::nullopt;
    if (status.is_number_unsigned() && status.get<uint64_t>() != 0 &&
        status.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
        return std::nullopt;
    if (!detail.is_object() || !detail.contains("aweme_detail")) return std::nullopt;
    const json& a = detail["aweme_detail"];
    // Sources are tried in order of preference: the music address, then the video's download
    // address, then its play address.
    std::optional<std::string> media = first_http_url(at_path(a, {"music", "play_url", "url_list"}));
    if (!media) media = first_http_url(at_path(a, {"video", "download_addr", "url_list"}));
    if (!media) media = first_http_url(at_path(a, {"video", "play_addr", "url_list"}));
    if (!media) return std::nullopt;
    return DouyinPageResult{clean_douyin_title(text_or_empty(at_path(a, {"desc"}))),
                            text_or_empty(at_path(a, {"aweme_id"})), std::string(page_url), *media};
}

std::string media_extension_for_mime(std::string_view content_type) {
    const std::string t = ascii_lower(content_type);
    // Searched top to bottom as substrings, so parameters after the type do no harm. "audio/mp4"
    // gives m4a, while "video/mp4" matches no row and falls to the mp4 default.
    const std::pair<const char*, const char*> table[] = {
        {"webm", "webm"}, {"audio/mpeg", "mp3"}, {"audio/mp4", "m4a"}, {"m4a", "m4a"}};
    for (auto [needle, ext] : table)
        if (t.find(needle) != std::string::npos) return ext;
    return "mp4";
}

// Throws on malformed input, unlike parse_json; poll catches that and tries again. A missing url
// becomes empty text, and a missing or null webSocketDebuggerUrl leaves the field unset, but a
// wrong type in either one fails the whole list.
std::vector<CdpTarget> parse_cdp_targets(std::string_view body) {
    json v = json::parse(body);
    if (!v.is_array()) throw std::runtime_error("the target list is not an array");
    std::vector<CdpTarget> out;
    for (const json& e : v) {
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
        auto ws = e.find("webSocketDebuggerUrl");
        if (ws != e.end() && !ws->is_null()) {
            if (!ws->is_string()) throw std::runtime_error("a target's webSocketDebuggerUrl is not text");
            t.web_socket_debugger_url = ws->get<std::string>();
        }
        out.push_back(std::move(t));
    }
    return out;
}

std::optional<CdpTarget> find_douyin_page_target(const std::vector<CdpTarget>& targets) {
    // Takes the first match. Requiring the socket address here is what allows capture and probe to
    // use it without a test.
    for (const CdpTarget& t : targets)
        if (t.type == "page" && t.web_socket_debugger_url && is_douyin_url(t.url)) return t;
    return std::nullopt;
}

std::optional<fs::path> locate_edge_in(std::string_view search_path, const fs::path& msedge_dir) {
    std::vector<fs::path> dirs;
    // Splits at colons and keeps absolute folders, so the result does not depend on the working
    // directory. "/usr/bin::bin:/opt/x" leaves "/usr/bin" and "/opt/x".
    for (size_t from = 0; from <= search_path.size();) {
        size_t colon = search_path.find(':', from);
        std::string_view d = search_path.substr(from, colon == std::string_view::npos ? colon : colon - from);
        if (!d.empty() && d.front() == '/') dirs.emplace_back(d);
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    std::vector<fs::path> candidates;
    // Adds one name for all folders before the next name follows, so Edge in the last folder still
    // beats Chromium in the first.
    auto on_path = [&](const char* name) {
        for (const fs::path& d : dirs) candidates.push_back(d / name);
    };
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
    // With PATH unset, the fixed folder is the one place searched.
    return locate_edge_in(path ? path : "", "/opt/microsoft/msedge");
}

std::vector<std::string> browser_launch_args(uint16_t port, const fs::path& profile, std::string_view link,
                                             bool as_root) {
    // No --remote-allow-origins: a page open in the user's own browser must
    // not be able to drive this one through its port.
    std::vector<std::string> args = {
        "--headless=new",
        "--disable-gpu",
        "--disable-extensions",
        "--no-first-run",
        "--disable-features=msEdgeFirstRunExperience",
        "--autoplay-policy=no-user-gesture-required",
        "--remote-debugging-port=" + std::to_string(port),
        "--user-data-dir=" + path_text(profile),
        "--disable-background-networking",
    };
    // The browser refuses to start its sandbox as root.
    if (as_root) args.emplace_back("--no-sandbox");
    // The one argument that is not a switch: the page to open at start.
    args.emplace_back(link);
    return args;
}

// Prefers the first audio element with an http(s) source, then the first loaded resource whose
// path has "/media-audio-/" or whose mime_type parameter starts with "audio". Blob addresses are
// passed over, as they mean nothing outside the page. A name that URL cannot parse is skipped. The
// three keys returned are the ones probe reads, and a missing value is an empty string.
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
    // A cancel and a missing browser are found before a port is picked or a folder is made.
    if (is_cancelled(cancel)) throw cancelled();
    auto edge = locate_edge();
    if (!edge) throw DouyinBrowserError(DouyinBrowserError::Kind::EdgeMissing);
    const uint16_t port = reserve_port();
    const fs::path profile = work_dir / "douyin-browser-profile";
    make_profile_folder(profile);
    ffmpeg::BackgroundChild child;
    try {
        child = ffmpeg::BackgroundChild::start(*edge, browser_launch_args(port, profile, link, ::geteuid() == 0));
    } catch (const AppError& e) {
        throw DouyinBrowserError::resolver(e.detail());
    }
    // The result or error is parked here so the browser can be closed in one place before either
    // leaves. The initial value is just a filler, replaced by poll's result or by a caught error.
    std::variant<DouyinPageResult, DouyinBrowserError> outcome = DouyinBrowserError(DouyinBrowserError::Kind::NoPlayableVideo);
    try {
        Session s{port, cancel, limits, {}, false};
        outcome = s.poll();
    } catch (const DouyinBrowserError& e) {
        // A cancel arrives here too, so the browser is also closed when the user stops the job.
        outcome = e;
    } catch (...) {
        close_browser(port, child);
        throw;
    }
    close_browser(port, child);
    if (auto* e = std::get_if<DouyinBrowserError>(&outcome)) throw *e;
    return std::get<DouyinPageResult>(outcome);
}

// ---- the media download ----

namespace {

// State shared by the libcurl callbacks and the download loop. The callbacks run inside C code and
// do not throw for a failed check; they record it in error and stop the transfer, and the loop
// throws it later.
struct Download {
    Download(CURL* e, const fs::path& dir, const DownloadLimits& l) : easy(e), file_dir(dir), limits(l) {}
    CURL* easy;
    const fs::path& file_dir;
    const DownloadLimits& limits;
    fs::path path;
    int fd = -1;
    // Set as soon as begin starts, even if it then fails, so the checks run once.
    bool opened = false;
    uint64_t bytes = 0;
    // The stall clock. Headers and body bytes both move it forward.
    Clock::time_point last_byte = Clock::now();
    std::optional<DouyinBrowserError> error;
    bool remove_file = false;

    ~Download() {
        // Closed before the removal below. The file is deleted just when remove_file was set;
        // otherwise it stays.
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

    // Returns false so that a check can end with "return fail(...)". A later call cannot switch a
    // requested removal off again.
    bool fail(std::string text, bool remove = false) {
        error = DouyinBrowserError::download(std::move(text));
        remove_file = remove_file || remove;
        return false;
    }

    // Status and headers are in: check them, then open the file.
    bool begin() {
        // Runs at the first body bytes. libcurl does not pass on the bodies of redirects it
        // follows, so status and headers belong to the final response.
        opened = true;
        const long code = status();
        if (code < 200 || code > 299) return fail("HTTP " + std::to_string(code));
        std::string ext = "mp4";
        char* type = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
            std::string_view t(type);
            // A type with control or non-ASCII bytes is ignored, and the extension stays mp4.
            if (std::all_of(t.begin(), t.end(), [](char c) { return (c >= 0x20 && c < 0x7f) || c == '\t'; }))
                ext = media_extension_for_mime(t);
        }
        // An unknown length is -1 and passes; the running count in write then enforces the limit.
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
            uint64_t(length) > limits.max_bytes)
            return fail("the media response is too large");
        path = file_dir / ("douyin-audio-source." + ext);
        // Truncates an earlier file of the same name and gives a new one access for its owner
        // alone.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return fail(io_error_from_errno(errno).detail());
        return true;
    }

    bool write(const char* data, size_t n) {
        last_byte = Clock::now();
        if (!opened && !begin()) return false;
        if (error) return false;
        // bytes never exceeds max_bytes, so this subtraction cannot wrap, while bytes + n might.
        // With a limit of 100 and 90 written, 10 more pass and 11 are refused.
        if (n > limits.max_bytes - bytes) return fail("the media response is too large", true);
        while (n > 0) {
            // write may take fewer bytes than offered, so the loop moves on by what was taken; an
            // interrupted call is simply repeated.
            ssize_t w = ::write(fd, data, n);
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
    // 0 differs from the offered size, which tells libcurl to abort the transfer.
    return d->write(data, size * n) ? size * n : 0;
}

size_t on_header(char*, size_t size, size_t n, void* user) {
    // Counts headers as progress, so a chain of redirects is not mistaken for a stall.
    static_cast<Download*>(user)->last_byte = Clock::now();
    return size * n;
}

struct CurlList {
    curl_slist* list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        // On failure curl_slist_append returns null and leaves the old list intact, so keeping the
        // old pointer avoids losing it. That header is then left out.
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
    // A NUL would cut the address or the header short at c_str(), and a line break in the page
    // address would end the Referer line early and start another header.
    if (page.media_url.find('\0') != std::string::npos || page.webpage_url.find_first_of("\r\n") != std::string::npos ||
        page.webpage_url.find('\0') != std::string::npos)
        throw DouyinBrowserError::download("the media address is not valid");
    Download d(easy.get(), work_dir, limits);
    // libcurl keeps a pointer to this list and does not copy it, so it has to live until the
    // transfer is over.
    CurlList headers;
    headers.add(std::string("User-Agent: ") + kDownloadUserAgent);
    headers.add("Referer: " + page.webpage_url);
    headers.add("Accept: */*");
    headers.add("Accept-Language: zh-CN,zh;q=0.9,en;q=0.8");
    // Stays empty when libcurl has no detail to give; the general text for the result code is used
    // then.
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, page.media_url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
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
    // Declared last and so destroyed first: the handle leaves the multi handle before the headers,
    // the error buffer and the download state it points to are gone, on a throw as well.
    struct Detach {
        CURLM* m;
        CURL* e;
        ~Detach() { curl_multi_remove_handle(m, e); }
    } detach{multi.get(), e};

    // Starts the stall clock afresh, just before the transfer begins.
    d.last_byte = Clock::now();
    int running = 1;
    while (running) {
        // The transfer is driven in steps instead of one blocking call, so that the cancel flag
        // and the stall clock are looked at between them.
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (d.error) break;
        if (!running) break;
        if (is_cancelled(cancel)) throw cancelled();
        // Measures silence, not total time: a slow download that keeps receiving data goes on.
        if (Clock::now() - d.last_byte >= limits.stall) throw DouyinBrowserError::download("the media download stalled");
        // Returns early when a socket is ready, otherwise after 20 ms.
        curl_multi_poll(multi.get(), nullptr, 0, int(kTick.count()), nullptr);
    }
    // Comes before libcurl's own result, which would describe a failed check merely as a write
    // error.
    if (d.error) throw *d.error;
    CURLcode result = CURLE_OK;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi.get(), &left))
        if (m->msg == CURLMSG_DONE && m->easy_handle == e) result = m->data.result;
    if (running || result != CURLE_OK)
        throw DouyinBrowserError::download(error_text[0] ? error_text : curl_easy_strerror(result));
    // With no body, on_body may never have opened the file. begin then still checks the status, so
    // an HTTP error is reported as such, and opens the descriptor closed below.
    if (!d.opened && !d.begin()) throw *d.error;
    // close can be the first call to report a failed write. The descriptor is set to -1 either
    // way, so the destructor does not close it twice.
    if (::close(d.fd) != 0) {
        d.fd = -1;
        throw DouyinBrowserError::download(io_error_from_errno(errno).detail());
    }
    d.fd = -1;
    if (d.bytes == 0) {
        // Has the destructor delete the empty file while the exception leaves this function.
        d.remove_file = true;
        throw DouyinBrowserError::download("the media response was empty");
    }
    return d.path;
}

} // namespace vantrel::douyin
