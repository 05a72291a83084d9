#include "shell/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "records/project_snapshot.h"
#include "shell/http_util.h"
#include "shell/ipc_script.h"
#include "shell/page_support.h"
#include "support/big_snapshot.h"
#include "support/bounded_read.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "utils/utf8.h"

namespace vantrel::shell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using test::bounded_read;
using test::brotli_pack;
using test::kReplyLimit;
using test::TempDir;
using test::write_text;

const std::string kIndex = "<!doctype html><html lang=\"en\"><head><title>t</title></head><body></body></html>";
const std::string kScript = "console.log('page');";

// A bounded read that must succeed.
template <class Socket, class Start>
void read_or_throw(net::io_context& c, Socket& s, Start start) {
    if (beast::error_code ec = bounded_read(c, s, start))
        throw std::runtime_error(ec == net::error::timed_out
                                     ? "no reply within " + std::to_string(kReplyLimit.count()) + " s"
                                     : ec.message());
}

bool readable_within_limit(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, int(std::chrono::milliseconds(kReplyLimit).count())) == 1;
}

// One HTTP reply on `s`.
http::response<http::string_body> read_response(net::io_context& c, tcp::socket& s, beast::flat_buffer& buf) {
    http::response<http::string_body> res;
    read_or_throw(c, s, [&](auto done) { http::async_read(s, buf, res, done); });
    return res;
}

// Reads raw bytes, so answers no ping, until the peer closes (true) or `within` passes.
bool closed_by_peer(tcp::socket& s, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{s.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = ::recv(s.native_handle(), buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    }
}

// Each accepted socket of this process on the server's port says whether it has TCP_NODELAY.
std::vector<int> accepted_no_delay(uint16_t port) {
    std::vector<int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int listening = 0, flag = 0;
        socklen_t ilen = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET ||
            ntohs(addr.sin_port) != port)
            continue;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &ilen) != 0 || listening) continue;
        ilen = sizeof flag;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &flag, &ilen) == 0) out.push_back(flag);
    }
    return out;
}

// Waits up to kReplyLimit for the server to hold at most `n` connections.
::testing::AssertionResult server_holds_at_most(uint16_t port, size_t n) {
    return test::eventually([&] { return accepted_no_delay(port).size() <= n; }, kReplyLimit);
}

// The server on a port of its own; a background thread plays the event loop.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_->paths.cache_dir = dir_ / "cache";
        state_->paths.temp_dir = dir_ / "temp";
        std::filesystem::create_directories(state_->paths.cache_dir);
        std::filesystem::create_directories(state_->paths.temp_dir);
        stored_index_ = brotli_pack(kIndex);
        stored_script_ = brotli_pack(kScript);
        pages_ = PageTable({{"/index.html", stored_index_}, {"/assets/app.js", stored_script_}});
        bridge_ = std::make_shared<Bridge>(
            build_app_config(pages_),
            [this](CommandCall c) {
                if (c.name == "echo") {
                    add_arg_texts(c.args, c.arg_texts.get());
                    c.reply(reply_json(c.args.dump()));
                    return true;
                }
                // Answered from another thread, like an async command: at once ("later")
                // or after args.ms ("slow").
                // A project read from its text and written back, as save_project answers.
                if (c.name == "save_snapshot") {
                    CommandArgs args(c);
                    c.reply(reply_json(
                        records::write_project_snapshot_compact(args.record<records::ProjectSnapshot>("snapshot"))));
                    return true;
                }
                if (c.name == "later" || c.name == "slow") {
                    const bool slow = c.name == "slow";
                    std::lock_guard lock(later_mu_);
                    later_.emplace_back([r = c.reply, ms = slow ? c.args.value("ms", 0) : 0, slow] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                        r(reply_text(slow ? "slept" : "done"));
                    });
                    return true;
                }
                if (c.name == "block") { // a synchronous command that holds the event loop until released
                    std::unique_lock lock(block_mu_);
                    blocked_ = true;
                    block_cv_.notify_all();
                    block_cv_.wait(lock, [this] { return released_; });
                    c.reply(reply_text("unblocked"));
                    return true;
                }
                return false;
            },
            [this] { return state_; });
        server_ = std::make_unique<Server>(ioc_, bridge_, server_options());
        server_->start();
        loop_ = std::thread([this] { ioc_.run(); });
        port_ = server_->port();
        host_ = "127.0.0.1:" + std::to_string(port_);
        origin_ = "http://" + host_;
    }

    virtual ServerOptions server_options() { return {0, "test-token"}; }

    void TearDown() override {
        // The answering thread may hold the last hold on a session: it must let go
        // while the server and its loop still exist.
        for (std::thread& t : later_) t.join();
        release_block();
        ioc_.stop();
        loop_.join();
        server_.reset();
    }

    void wait_until_blocked() {
        std::unique_lock lock(block_mu_);
        ASSERT_TRUE(block_cv_.wait_for(lock, kReplyLimit, [this] { return blocked_; }));
    }
    void release_block() {
        std::lock_guard lock(block_mu_);
        released_ = true;
        block_cv_.notify_all();
    }

    http::response<http::string_body> get(const std::string& target,
                                          std::vector<std::pair<std::string, std::string>> headers = {},
                                          std::optional<std::string> host = std::nullopt) {
        net::io_context c;
        tcp::socket s(c);
        s.connect({net::ip::make_address("127.0.0.1"), port_});
        http::request<http::empty_body> req{http::verb::get, target, 11};
        req.set(http::field::host, host.value_or(host_));
        for (const auto& [k, v] : headers) req.set(k, v);
        http::write(s, req);
        beast::flat_buffer buf;
        return read_response(c, s, buf);
    }

    // One page at a time holds the seat: a page's socket that the client closed holds
    // it until the server has seen it close, which takes a while on a loaded machine.
    void wait_for_earlier_pages_to_go() {
        EXPECT_TRUE(server_holds_at_most(port_, 0)) << accepted_no_delay(port_).size() << " connections held";
    }

    std::string session_cookie() {
        auto res = get("/?token=test-token");
        std::string set = std::string(res[http::field::set_cookie]);
        return set.substr(0, set.find(';'));
    }

    struct Ws {
        net::io_context c;
        websocket::stream<tcp::socket> ws{c};
        int next = 1;

        nlohmann::json read() {
            beast::flat_buffer buf;
            read_or_throw(c, ws, [&](auto done) { ws.async_read(buf, done); });
            return nlohmann::json::parse(beast::buffers_to_string(buf.data()));
        }
        // The error that ends the next read, or timed_out when none comes.
        beast::error_code read_end() {
            beast::flat_buffer buf;
            return bounded_read(c, ws, [&](auto done) { ws.async_read(buf, done); });
        }
        nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
            int id = next++;
            ws.write(net::buffer(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
            nlohmann::json r = read();
            EXPECT_EQ(r["id"], id);
            return r;
        }
    };

    // Opens /ipc; returns the handshake's error.
    beast::error_code open_ws(Ws& w, const std::string& host, const std::string& origin, const std::string& cookie,
                              const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        w.ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port_});
        w.ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
            if (!origin.empty()) req.set(http::field::origin, origin);
            if (!cookie.empty()) req.set(http::field::cookie, cookie);
            for (const auto& [k, v] : headers) req.set(k, v);
        }));
        return bounded_read(w.c, w.ws, [&](auto done) {
            w.ws.async_handshake(host, "/ipc", [done](beast::error_code ec) { done(ec, 0); });
        });
    }

    std::mutex later_mu_;
    std::vector<std::thread> later_;
    std::mutex block_mu_;
    std::condition_variable block_cv_;
    bool blocked_ = false, released_ = false;
    TempDir dir_;
    std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
    std::string stored_index_, stored_script_;
    PageTable pages_;
    std::shared_ptr<Bridge> bridge_;
    net::io_context ioc_;
    net::executor_work_guard<net::io_context::executor_type> busy_ = net::make_work_guard(ioc_);
    std::unique_ptr<Server> server_;
    std::thread loop_;
    uint16_t port_ = 0;
    std::string host_, origin_;
};

TEST_F(ServerTest, TheTokenTradesForASessionCookie) {
    EXPECT_EQ(get("/").result(), http::status::forbidden);
    EXPECT_EQ(get("/?token=wrong").result(), http::status::forbidden);
    EXPECT_EQ(get("/?token=test-token", {}, "evil.example:" + std::to_string(port_)).result(), http::status::forbidden);
    EXPECT_EQ(get("/?token=test-token", {{"Origin", "http://evil.example"}}).result(), http::status::forbidden);
    // Only a path is served: a target that is a whole URL, or "*", trades no token.
    for (const std::string& target : {origin_ + "/?token=test-token", std::string("*")}) {
        auto r = get(target);
        EXPECT_EQ(r.result(), http::status::not_found) << target;
        EXPECT_EQ(r[http::field::set_cookie], "") << target;
    }

    auto page = get("/?token=test-token");
    ASSERT_EQ(page.result(), http::status::ok);
    std::string cookie(page[http::field::set_cookie]);
    EXPECT_EQ(cookie.rfind(server_->cookie_name() + "=", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos);
    EXPECT_EQ(page[http::field::content_type], "text/html");
    // The bridge script is the first child of <head>.
    EXPECT_EQ(page.body().find("<head><script>"), kIndex.find("<head>"));
    EXPECT_NE(page.body().find("__VANTREL_IPC__"), std::string::npos);
    EXPECT_NE(page.body().find("<title>t</title></head>"), std::string::npos);

    std::string session = cookie.substr(0, cookie.find(';'));
    auto script = get("/assets/app.js", {{"Cookie", "other=1; " + session}});
    EXPECT_EQ(script.result(), http::status::ok);
    EXPECT_EQ(script.body(), kScript);
    EXPECT_EQ(get("/plans", {{"Cookie", session}}).result(), http::status::ok); // page routes fall back to index.html
    EXPECT_EQ(get("/assets/app.js").result(), http::status::forbidden);
    EXPECT_EQ(get("/assets/app.js", {{"Cookie", session + "x"}}).result(), http::status::forbidden);
    EXPECT_EQ(get("/assets/app.js", {{"Cookie", session}}, "localhost:" + std::to_string(port_)).result(),
              http::status::forbidden);
    EXPECT_EQ(server_->url(), origin_ + "/?token=test-token");
}

TEST_F(ServerTest, OnlyOurOwnPagesAndTypedAddressesAreServed) {
    write_text(state_->paths.cache_dir / "clip.mp4", "0123456789");
    const std::string session = session_cookie();
    const std::string asset =
        std::string(kAssetPrefix) + percent_encode((state_->paths.cache_dir / "clip.mp4").string());
    struct Case {
        const char* site; // Sec-Fetch-Site; empty: a client that sends no fetch metadata
        bool served;
    } cases[] = {
        {"", true}, {"same-origin", true}, {"none", true}, {"same-site", false}, {"cross-site", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        wait_for_earlier_pages_to_go();
        std::vector<std::pair<std::string, std::string>> meta;
        if (*c.site) meta.emplace_back("Sec-Fetch-Site", c.site);
        auto with = [&](std::vector<std::pair<std::string, std::string>> h) {
            h.insert(h.end(), meta.begin(), meta.end());
            return h;
        };
        const auto expected = c.served ? http::status::ok : http::status::forbidden;
        auto page = get("/?token=test-token", meta);
        EXPECT_EQ(page.result(), expected);
        EXPECT_EQ(page.count(http::field::set_cookie), c.served ? 1u : 0u);
        EXPECT_EQ(get("/", with({{"Cookie", session}})).result(), expected);
        EXPECT_EQ(get(asset, with({{"Cookie", session}})).result(), expected);

        Ws w;
        beast::error_code ec = open_ws(w, host_, origin_, session, meta);
        EXPECT_EQ(!ec, c.served) << ec.message();
        if (!ec) {
            EXPECT_EQ(w.call("echo", {{"a", 1}})["ok"], nlohmann::json({{"a", 1}}));
        }
    }

    // No other page may frame any reply of ours.
    for (const std::string& target : {std::string("/?token=test-token"), asset, std::string("/")}) {
        SCOPED_TRACE(target);
        auto r = get(target, {{"Cookie", session}});
        EXPECT_EQ(r["X-Frame-Options"], "DENY");
        bool framing_refused = false;
        for (const auto& field : r)
            if (beast::iequals(field.name_string(), "Content-Security-Policy") &&
                field.value().find("frame-ancestors 'none'") != beast::string_view::npos)
                framing_refused = true;
        EXPECT_TRUE(framing_refused);
    }
}

TEST_F(ServerTest, CallsNeedCookieOwnOriginAndOwnHost) {
    const std::string session = session_cookie();
    const std::string port = std::to_string(port_);
    struct Case {
        const char* name;
        std::string host, origin, cookie;
        bool handshake;
        bool served;
    } cases[] = {
        {"own page", host_, origin_, session, true, true},
        {"no cookie", host_, origin_, "", true, false},
        {"wrong cookie", host_, origin_, session + "0", true, false},
        {"foreign origin", host_, "http://evil.example", session, true, false},
        {"other port's origin", host_, "http://127.0.0.1:1", session, true, false},
        {"no origin", host_, "", session, true, false},
        {"foreign host", "evil.example:" + port, origin_, session, false, false},
        {"localhost host", "localhost:" + port, origin_, session, false, false},
    };
    for (const auto& c : cases) {
        for (const std::string cmd : {"echo", "plugin:event|listen"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + cmd);
            wait_for_earlier_pages_to_go();
            Ws w;
            beast::error_code ec = open_ws(w, c.host, c.origin, c.cookie);
            ASSERT_EQ(!ec, c.handshake) << ec.message();
            if (!c.handshake) continue;
            if (c.served) {
                EXPECT_EQ(w.call("echo", {{"a", 1}})["ok"], nlohmann::json({{"a", 1}}));
                continue;
            }
            nlohmann::json r = w.call(cmd, {{"event", "x"}});
            EXPECT_EQ(r["err"], "Command " + cmd + " not allowed by ACL");
            // Answered once, then closed: a refused socket holds no file handle.
            ec = w.read_end();
            EXPECT_EQ(ec, websocket::error::closed) << ec.message();
            EXPECT_EQ(w.ws.reason().code, websocket::close_code::policy_error);
        }
    }
    EXPECT_EQ(bridge_->subscription_count(), 0u); // refused sockets never subscribe
}

TEST_F(ServerTest, CommandAnswersThroughTheSocket) {
    Ws w;
    ASSERT_FALSE(open_ws(w, host_, origin_, session_cookie()));
    EXPECT_EQ(w.call("nope"), nlohmann::json({{"id", 1}, {"err", "Command nope not found"}}));
    EXPECT_EQ(w.call("Echo")["err"], "Command Echo not found");
    EXPECT_EQ(w.call("later"), nlohmann::json({{"id", 3}, {"ok", "done"}}));
    EXPECT_EQ(w.call("plugin:window|maximize")["err"], "Command plugin:window|maximize not allowed by ACL");
    EXPECT_EQ(w.call("plugin:app|version")["ok"], VANTREL_VERSION);

    w.ws.write(net::buffer(std::string("not json")));
    EXPECT_TRUE(w.read()["err"].is_string());
    EXPECT_EQ(w.call("echo")["ok"], nlohmann::json::object()); // still serving

    // A broken emoji of a pasted title: the call is answered under its own id.
    w.ws.write(net::buffer(std::string(R"({"id":41,"cmd":"echo","args":{"title":"a\ud800"}})")));
    nlohmann::json r = w.read();
    EXPECT_EQ(r["id"], 41);
    EXPECT_TRUE(r["err"].get<std::string>().starts_with("invalid args `title` for command `echo`: ")) << r["err"];
    w.next = 42;
    EXPECT_EQ(w.call("echo")["ok"], nlohmann::json::object());
}

TEST_F(ServerTest, BigAndBrokenMessages) {
    const std::string session = session_cookie();
    const std::string big =
        nlohmann::json{{"id", 1}, {"cmd", "echo"}, {"args", {{"pad", std::string(1 << 20, 'x')}}}}.dump();

    // A refused socket gets no more than a call's name in: a big message closes it.
    Ws refused;
    ASSERT_FALSE(open_ws(refused, host_, "http://evil.example", session));
    beast::error_code ec;
    refused.ws.write(net::buffer(big), ec); // may already fail: the server closes mid-message
    beast::flat_buffer buf;
    if (!ec) ec = bounded_read(refused.c, refused.ws, [&](auto done) { refused.ws.async_read(buf, done); });
    EXPECT_TRUE(ec) << "answered: " << beast::buffers_to_string(buf.data());

    // Our own page may send big arguments, and broken text leaves it connected.
    Ws w;
    ASSERT_FALSE(open_ws(w, host_, origin_, session));
    w.ws.write(net::buffer(big));
    EXPECT_EQ(w.read()["ok"]["pad"].get<std::string>().size(), size_t{1} << 20);
    for (const std::string& broken :
         {std::string(200000, '['), std::string("{\"id\":3,\"cmd\":7}"), std::string("[]")}) {
        w.ws.write(net::buffer(broken));
        EXPECT_TRUE(w.read()["err"].is_string());
    }
    w.next = 2;
    EXPECT_EQ(w.call("echo", {{"still", "served"}})["ok"], nlohmann::json({{"still", "served"}}));
}

class SmallSeatServerTest : public ServerTest {
protected:
    ServerOptions server_options() override {
        ServerOptions o{0, "test-token"};
        o.seated_message_max = size_t(1) << 20;
        return o;
    }
};

// A page without the seat has the 64 MiB limit, the seated page its own (1 MiB here).
TEST_F(SmallSeatServerTest, AMessageOverTheLimitIsAnsweredAndTheSocketStays) {
    const std::string session = session_cookie();
    const std::string claim(kClaimSeatCall);
    Ws holder, w;
    ASSERT_FALSE(open_ws(holder, host_, origin_, session));
    ASSERT_FALSE(open_ws(w, host_, origin_, session));
    ASSERT_EQ(holder.call(claim, {{"force", false}, {"page", "holder"}})["ok"], true);
    for (const bool seated : {false, true}) {
        SCOPED_TRACE(seated ? "seated" : "not seated");
        if (seated) {
            ASSERT_EQ(w.call(claim, {{"force", true}, {"page", "w"}})["ok"], true);
        }
        const int limit_mib = seated ? 1 : 64;
        const std::string pad((size_t(limit_mib) << 20) + 100, 'x');
        struct Case {
            const char* name;
            std::string text;
            bool fragmented;
            nlohmann::json id;
        } cases[] = {
            {"one frame", R"({"id":41,"cmd":"save_project","args":{"pad":")" + pad + "\"}}", false, 41},
            {"many frames", R"({ "id" : 42 , "cmd":"save_project","args":{"pad":")" + pad + "\"}}", true, 42},
            {"id at the end", R"({"cmd":"save_project","args":{"pad":")" + pad + "\"},\"id\":43}", false, nullptr},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            w.ws.auto_fragment(c.fragmented);
            w.ws.write_buffer_bytes(1 << 20);
            w.ws.write(net::buffer(c.text));
            nlohmann::json r = w.read();
            EXPECT_EQ(r["id"], c.id);
            EXPECT_EQ(r["err"], "message too big: " + std::to_string(c.text.size()) + " bytes, over the " +
                                    std::to_string(limit_mib) + " MiB limit of one message");
            w.next = 7;
            // Still answered: the seated page's call is served, the other's claim refused.
            if (seated) {
                EXPECT_EQ(w.call("echo", {{"after", c.name}})["ok"], nlohmann::json({{"after", c.name}}));
            } else {
                EXPECT_EQ(w.call(claim, {{"force", false}, {"page", "w"}})["ok"], false);
            }
        }
    }
}

// The limit of one message is for strangers: the page that holds the seat saves and loads
// a project of 20,000 materials and 50,000 plans, over 64 MiB each way.
TEST_F(ServerTest, TheSeatedPageSendsAndGetsABigProjectWhole) {
    const std::string session = session_cookie();
    Ws seated, other;
    ASSERT_FALSE(open_ws(seated, host_, origin_, session));
    ASSERT_FALSE(open_ws(other, host_, origin_, session));
    ASSERT_EQ(seated.call(std::string(kClaimSeatCall), {{"force", false}, {"page", "tab"}})["ok"], true);

    records::ProjectSnapshot base;
    base.project = records::new_project("3b0f5c1e-7a2d-4e8f-9c61-0d2b4a6e8f13", "2025-05-01T10:00:00Z");
    base.global_settings = records::default_global_settings(base.project.id);
    base.combination_rule_config = records::default_combination_rule_config();
    const std::string project = records::write_project_snapshot_compact(test::big_snapshot(base, 20000, 50000));
    const std::string message = R"({"id":5,"cmd":"save_snapshot","args":{"snapshot":)" + project + "}}";
    ASSERT_GT(message.size(), size_t{64} << 20);

    seated.ws.read_message_max(0);
    seated.ws.write_buffer_bytes(1 << 20);
    seated.ws.write(net::buffer(message));
    beast::flat_buffer buf;
    read_or_throw(seated.c, seated.ws, [&](auto done) { seated.ws.async_read(buf, done); });
    const std::string reply = beast::buffers_to_string(buf.data());
    EXPECT_TRUE(reply == R"({"id":5,"ok":)" + project + "}") << reply.substr(0, 300);
    seated.next = 6;
    EXPECT_EQ(seated.call("echo", {{"after", "save"}})["ok"], nlohmann::json({{"after", "save"}}));

    // Another page of ours, not seated, keeps the stranger's limit.
    other.ws.write_buffer_bytes(1 << 20);
    other.ws.write(net::buffer(message));
    EXPECT_EQ(other.read()["err"],
              "message too big: " + std::to_string(message.size()) + " bytes, over the 64 MiB limit of one message");
}

TEST_F(ServerTest, RepliesGoOutWholeAndAtOnce) {
    Ws w;
    ASSERT_FALSE(open_ws(w, host_, origin_, session_cookie()));
    // Nagle would hold back the tail of every reply until the page's delayed ACK. (The cookie's
    // connection may still be closing on another server thread: it counts too.)
    const std::vector<int> no_delay = accepted_no_delay(port_);
    EXPECT_FALSE(no_delay.empty());
    EXPECT_EQ(std::count(no_delay.begin(), no_delay.end(), 0), 0);

    // A reply over 4 KiB is one frame, not a train of fragments.
    const std::string pad(20000, 'p');
    w.ws.write(net::buffer(nlohmann::json{{"id", 1}, {"cmd", "echo"}, {"args", {{"pad", pad}}}}.dump()));
    tcp::socket& raw = w.ws.next_layer();
    unsigned char head[4];
    read_or_throw(w.c, raw, [&](auto done) { net::async_read(raw, net::buffer(head), done); });
    EXPECT_EQ(head[0], 0x81) << "FIN and text opcode";
    ASSERT_EQ(head[1], 126) << "a 16-bit payload length, unmasked";
    std::string payload(size_t(head[2]) << 8 | head[3], '\0');
    read_or_throw(w.c, raw, [&](auto done) { net::async_read(raw, net::buffer(payload), done); });
    EXPECT_EQ(nlohmann::json::parse(payload)["ok"]["pad"], pad);
}

// A page that takes a long reply in parts gets {"parts":N} and then N messages of whole
// characters, none much over 1 MiB, whose texts joined are the one message it would have got;
// a short reply, or one to a call that did not ask, is one message as ever.
TEST_F(ServerTest, ALongReplyGoesInPartsToAPageThatTakesThem) {
    Ws w;
    ASSERT_FALSE(open_ws(w, host_, origin_, session_cookie()));
    w.ws.read_message_max(0);
    auto next_text = [&] {
        beast::flat_buffer buf;
        read_or_throw(w.c, w.ws, [&](auto done) { w.ws.async_read(buf, done); });
        return beast::buffers_to_string(buf.data());
    };
    // Three-byte characters across the parts' edges.
    std::string pad;
    while (pad.size() < (size_t(5) << 19)) pad += "镜头";
    const size_t part_max = size_t(1) << 20;
    struct Case {
        const char* name;
        std::string pad;
        nlohmann::json parts; // the call's "parts", when given
        size_t messages;      // parts of the reply; 1: the message alone
    } cases[] = {
        {"a long reply, parts asked", pad, true, 3},
        {"a long reply, parts not asked", pad, nullptr, 1},
        {"a long reply, parts refused", pad, false, 1},
        {"a short reply, parts asked", "镜头", true, 1},
        {"a reply of one part's length", std::string(part_max - 10, 'p'), true, 1},
    };
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json call{{"id", id}, {"cmd", "echo"}, {"args", {{"pad", c.pad}}}};
        const std::string whole = R"({"id":)" + std::to_string(id) + R"(,"ok":)" + call["args"].dump() + "}";
        if (!c.parts.is_null()) call["parts"] = c.parts;
        ++id;
        w.ws.write(net::buffer(call.dump()));
        std::string first = next_text();
        if (c.messages == 1) {
            EXPECT_TRUE(first == whole) << first.substr(0, 100);
            continue;
        }
        EXPECT_EQ(first, R"({"parts":)" + std::to_string(c.messages) + "}");
        std::string joined;
        for (size_t i = 0; i < c.messages; ++i) {
            const std::string part = next_text();
            EXPECT_TRUE(is_valid_utf8(part)) << "part " << i;
            EXPECT_LE(part.size(), part_max + 16) << "part " << i;
            joined += part;
        }
        EXPECT_TRUE(joined == whole);
    }
    // Nothing of a reply is left over for the next call.
    w.next = id;
    EXPECT_EQ(w.call("echo", {{"after", "parts"}})["ok"], nlohmann::json({{"after", "parts"}}));
}

TEST_F(ServerTest, EventsReachTheSubscribedSocket) {
    Ws w;
    ASSERT_FALSE(open_ws(w, host_, origin_, session_cookie()));
    nlohmann::json sub = w.call("plugin:event|listen", {{"event", "render-progress"}, {"target", {{"kind", "Any"}}}});
    ASSERT_TRUE(sub["ok"].is_number_integer()) << sub.dump();
    bridge_->emit("other-progress", "{}");
    bridge_->emit("render-progress", R"({"job_id":"j1","percent":50})");
    EXPECT_EQ(w.read(),
              nlohmann::json(
                  {{"event", "render-progress"}, {"id", sub["ok"]}, {"payload", {{"job_id", "j1"}, {"percent", 50}}}}));
    EXPECT_TRUE(
        w.call("plugin:event|unlisten", {{"event", "render-progress"}, {"eventId", sub["ok"]}})["ok"].is_null());
    EXPECT_EQ(bridge_->subscription_count(), 0u);
}

TEST_F(ServerTest, AssetsNeedTheSessionAndTheScope) {
    std::string bytes = "0123456789abcdef";
    write_text(state_->paths.cache_dir / "clip one.mp4", bytes);
    write_text(dir_ / "elsewhere.mp4", bytes);
    const std::string session = session_cookie();
    const std::string inside =
        std::string(kAssetPrefix) + percent_encode((state_->paths.cache_dir / "clip one.mp4").string());
    const std::string outside = std::string(kAssetPrefix) + percent_encode((dir_ / "elsewhere.mp4").string());

    auto part = get(inside, {{"Cookie", session}, {"Range", "bytes=2-5"}});
    EXPECT_EQ(part.result(), http::status::partial_content);
    EXPECT_EQ(part.body(), "2345");
    EXPECT_EQ(part[http::field::content_range], "bytes 2-5/16");
    EXPECT_EQ(part[http::field::content_type], "video/mp4");

    auto whole = get(inside, {{"Cookie", session}});
    EXPECT_EQ(whole.result(), http::status::ok);
    EXPECT_EQ(whole.body(), bytes);
    EXPECT_EQ(get(inside, {{"Cookie", session}, {"Range", "bytes=16-"}}).result(), http::status::range_not_satisfiable);

    EXPECT_EQ(get(outside, {{"Cookie", session}}).result(), http::status::forbidden);
    EXPECT_EQ(get(inside).result(), http::status::forbidden);
    EXPECT_EQ(get(inside + "?token=test-token").result(), http::status::forbidden);
    EXPECT_EQ(get(inside, {{"Cookie", session}, {"Origin", "http://evil.example"}}).result(), http::status::forbidden);
}

TEST_F(ServerTest, PageFilesAndAssetsAnswerWhileACommandHoldsTheEventLoop) {
    write_text(state_->paths.cache_dir / "clip.mp4", "0123456789");
    const std::string session = session_cookie();
    const std::string asset =
        std::string(kAssetPrefix) + percent_encode((state_->paths.cache_dir / "clip.mp4").string());
    Ws w;
    ASSERT_FALSE(open_ws(w, host_, origin_, session));
    w.ws.write(net::buffer(nlohmann::json{{"id", 1}, {"cmd", "block"}}.dump()));
    wait_until_blocked();

    // Each request must answer while the command still holds the loop.
    auto promptly = [this](auto request) {
        auto answer = std::async(std::launch::async, request);
        bool ready = answer.wait_for(kReplyLimit) == std::future_status::ready;
        EXPECT_TRUE(ready) << "waited behind the command";
        if (!ready) release_block();
        return answer.get();
    };
    EXPECT_EQ(promptly([&] { return get("/assets/app.js", {{"Cookie", session}}).body(); }), kScript);
    EXPECT_EQ(promptly([&] { return get("/?token=test-token").result(); }), http::status::ok);
    EXPECT_EQ(promptly([&] { return get(asset, {{"Cookie", session}, {"Range", "bytes=3-5"}}).body(); }), "345");
    // A refused socket is answered without the loop too.
    Ws other;
    EXPECT_EQ(promptly([&] {
                  return open_ws(other, host_, "http://evil.example", session) ? nlohmann::json("no handshake")
                                                                               : other.call("echo")["err"];
              }),
              "Command echo not allowed by ACL");

    release_block();
    EXPECT_EQ(w.read(), nlohmann::json({{"id", 1}, {"ok", "unblocked"}}));
}

// Raw TCP connections that never send a byte.
struct IdleConnections {
    net::io_context c;
    std::vector<tcp::socket> sockets;

    IdleConnections(uint16_t port, int n) {
        for (int i = 0; i < n; ++i) {
            sockets.emplace_back(c).connect({net::ip::make_address("127.0.0.1"), port});
        }
    }
    // Whether the server has closed connection i (waits kReplyLimit on an open one).
    bool closed(size_t i) {
        const int fd = sockets[i].native_handle();
        char b;
        return readable_within_limit(fd) && ::recv(fd, &b, 1, 0) <= 0;
    }
};

class CappedServerTest : public ServerTest {
protected:
    ServerOptions server_options() override {
        ServerOptions o{0, "test-token"};
        o.max_connections = 8;
        return o;
    }
};

TEST_F(CappedServerTest, IdleConnectionsMakeRoomForThePage) {
    Ws page;
    ASSERT_FALSE(open_ws(page, host_, origin_, session_cookie()));
    IdleConnections idle(port_, 30);
    // The oldest connections that never showed the session made room, and our page's socket stayed.
    EXPECT_EQ(get("/?token=test-token").result(), http::status::ok);
    EXPECT_EQ(page.call("echo", {{"a", 1}})["ok"], nlohmann::json({{"a", 1}}));
    EXPECT_TRUE(server_holds_at_most(port_, 8)) << accepted_no_delay(port_).size() << " connections held";
    for (size_t i = 0; i < 20; ++i) EXPECT_TRUE(idle.closed(i)) << "idle connection " << i;
    EXPECT_EQ(page.call("echo", {{"b", 2}})["ok"], nlohmann::json({{"b", 2}}));
}

TEST_F(ServerTest, OnePageAtATimeHoldsTheSeat) {
    const std::string session = session_cookie();
    const std::string claim(kClaimSeatCall), elsewhere(kOpenElsewhereError);
    auto open = [&](Ws& w) { ASSERT_FALSE(open_ws(w, host_, origin_, session)); };
    auto taken_over = [](Ws& w) {
        return w.read_end() == websocket::error::closed && w.ws.reason().code == kSeatTakenCloseCode;
    };

    Ws a, b;
    open(a);
    open(b);
    EXPECT_EQ(a.call(claim, {{"force", false}, {"page", "tab-a"}})["ok"], true);
    EXPECT_EQ(b.call(claim, {{"force", false}, {"page", "tab-b"}})["ok"], false);
    // The second page's calls change nothing; the first page goes on.
    EXPECT_EQ(b.call("echo")["err"], elsewhere);
    EXPECT_EQ(b.call("plugin:event|listen", {{"event", "x"}})["err"], elsewhere);
    EXPECT_EQ(a.call("echo", {{"still", 1}})["ok"], nlohmann::json({{"still", 1}}));

    // Taking over moves the seat; the first page is closed with the code that says why.
    EXPECT_EQ(b.call(claim, {{"force", true}, {"page", "tab-b"}})["ok"], true);
    EXPECT_TRUE(taken_over(a));
    EXPECT_EQ(b.call("echo")["ok"], nlohmann::json::object());

    // A reload of the holding page (same page id, new socket) keeps its seat at once.
    Ws reloaded;
    open(reloaded);
    EXPECT_EQ(reloaded.call(claim, {{"force", false}, {"page", "tab-b"}})["ok"], true);
    EXPECT_TRUE(taken_over(b));

    // A page that leaves frees the seat for the next one, which takes it by calling.
    reloaded.ws.close(websocket::close_code::going_away);
    Ws next;
    open(next);
    nlohmann::json served;
    // The close reaches the server on its own time.
    (void)test::eventually([&] { return (served = next.call("echo")).contains("ok"); }, kReplyLimit);
    EXPECT_EQ(served["ok"], nlohmann::json::object()) << served.dump();

    Ws refused;
    ASSERT_FALSE(open_ws(refused, host_, "http://evil.example", session));
    EXPECT_EQ(refused.call(claim, {{"force", true}})["err"], "Command " + claim + " not allowed by ACL");
    EXPECT_EQ(next.call("echo")["ok"], nlohmann::json::object());
}

class ShortIdleServerTest : public ServerTest {
protected:
    ServerOptions server_options() override {
        ServerOptions o{0, "test-token"};
        o.untrusted_idle = std::chrono::milliseconds(200);
        return o;
    }
};

class PageIdleServerTest : public ServerTest {
protected:
    static constexpr std::chrono::milliseconds kIdle{200};
    ServerOptions server_options() override {
        ServerOptions o{0, "test-token"};
        o.idle_limit = kIdle;
        return o;
    }
};

TEST_F(ShortIdleServerTest, OnlyConnectionsWithTheSessionMayIdle) {
    const std::string session = session_cookie();
    IdleConnections idle(port_, 1);
    Ws refused;
    ASSERT_FALSE(open_ws(refused, host_, "http://evil.example", session));
    EXPECT_TRUE(idle.closed(0));
    beast::error_code ec = refused.read_end();
    EXPECT_TRUE(ec == net::error::eof || ec == websocket::error::closed || ec == net::error::connection_reset)
        << ec.message();

    // Our page's connection stays for its next request, and so does its socket.
    Ws w;
    ASSERT_FALSE(open_ws(w, host_, origin_, session));
    net::io_context c;
    tcp::socket s(c);
    s.connect({net::ip::make_address("127.0.0.1"), port_});
    http::request<http::empty_body> req{http::verb::get, "/assets/app.js", 11};
    req.set(http::field::host, host_);
    req.set(http::field::cookie, session);
    for (int i = 0; i < 2; ++i) {
        if (i == 1) std::this_thread::sleep_for(std::chrono::milliseconds(600));
        http::write(s, req);
        beast::flat_buffer b;
        EXPECT_EQ(read_response(c, s, b).body(), kScript);
    }
    EXPECT_EQ(w.call("echo", {{"a", 1}})["ok"], nlohmann::json({{"a", 1}}));
}

// Lowers this process's file-handle limit to what is open now and fills the gaps below it.
class NoFreeHandles {
public:
    NoFreeHandles() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
        rlimit low = saved_;
        low.rlim_cur = static_cast<rlim_t>(highest + 1);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
    }
    ~NoFreeHandles() {
        for (int fd : fillers_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> fillers_;
};

double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// GET /?token=... over a socket made beforehand; the status line of the answer, or why none came.
std::string fetch_page(int fd, uint16_t port) {
    const std::string req = "GET /?token=test-token HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) return "send failed";
    char buf[64] = {};
    ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return n == 0 ? "closed" : "no answer";
    std::string text(buf, size_t(n));
    return text.substr(0, text.find('\r'));
}

TEST_F(ServerTest, OutOfFileHandlesTheServerMakesRoomAndWaits) {
    IdleConnections idle(port_, 1);
    ASSERT_TRUE(test::eventually([&] { return accepted_no_delay(port_).size() >= 1; }));
    int clients[2];
    for (int& fd : clients) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    {
        NoFreeHandles full;
        // The idle connection that never showed the session gives up its handle.
        // A connection given the last handle is kept while it has yet to send its
        // request: these clients are slow to send it (nothing here can list the
        // server's sockets, every handle being taken).
        const auto after_connecting = std::chrono::milliseconds(300);
        ASSERT_EQ(::connect(clients[0], sa, sizeof addr), 0);
        EXPECT_TRUE(idle.closed(0));
        std::this_thread::sleep_for(after_connecting);
        EXPECT_EQ(fetch_page(clients[0], port_), "HTTP/1.1 200 OK");

        // Nothing left to drop: the server waits for a handle instead of spinning on the error.
        ASSERT_EQ(::connect(clients[1], sa, sizeof addr), 0);
        const double before = cpu_seconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the time it would spin in
        EXPECT_LT(cpu_seconds() - before, 0.2);
        // A handle frees: the waiting connection is served.
        ::close(clients[0]);
        std::this_thread::sleep_for(after_connecting);
        EXPECT_EQ(fetch_page(clients[1], port_), "HTTP/1.1 200 OK");
    }
    ::close(clients[1]);
}

TEST_F(PageIdleServerTest, ASocketThatAnswersPingsStaysWhileIdle) {
    Ws w;
    ASSERT_FALSE(open_ws(w, host_, origin_, session_cookie()));
    ASSERT_TRUE(w.call("plugin:event|listen", {{"event", "tick"}})["ok"].is_number_integer());
    // A client waiting in a read answers the server's pings.
    nlohmann::json got;
    std::thread reader([&] {
        try {
            got = w.read();
        } catch (const std::exception& e) {
            got = e.what();
        }
    });
    std::this_thread::sleep_for(kIdle * 5);
    bridge_->emit("tick", "{}");
    reader.join();
    EXPECT_EQ(got, nlohmann::json({{"event", "tick"}, {"id", 1}, {"payload", nlohmann::json::object()}}));
}

TEST_F(PageIdleServerTest, ASilentSocketIsClosedOnlyOnceNoCallIsRunning) {
    Ws w;
    ASSERT_FALSE(open_ws(w, host_, origin_, session_cookie()));
    // The call outlasts the idle limit three times; meanwhile the client answers no ping.
    w.ws.write(net::buffer(nlohmann::json{{"id", 1}, {"cmd", "slow"}, {"args", {{"ms", (kIdle * 3).count()}}}}.dump()));
    EXPECT_FALSE(closed_by_peer(w.ws.next_layer(), kIdle * 2)) << "closed with a call running";
    EXPECT_EQ(w.read(), nlohmann::json({{"id", 1}, {"ok", "slept"}}));
    EXPECT_TRUE(closed_by_peer(w.ws.next_layer(), kIdle * 10)) << "a silent socket stayed open";
}

TEST(ServerToken, FreshPerLaunch) {
    std::string a = fresh_session_token(), b = fresh_session_token();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
}

} // namespace
} // namespace vantrel::shell
