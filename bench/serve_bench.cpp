// Reply latency of a real `vantrel --serve` over its WebSocket, next to a
// bare Beast WebSocket echo on loopback that answers the same number of
// bytes: what the server, the bridge and the command add to the transport.
// Two sizes: a small reply (plugin:app|version) and one over 4 KiB
// (bootstrap_project of the default project).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "serve_bench: %s\n", why.c_str());
    std::exit(1);
}

fs::path vantrel_executable() {
    if (const char* e = std::getenv("VANTREL_EXE"); e && *e) return e;
    return fs::canonical("/proc/self/exe").parent_path().parent_path() / "vantrel";
}

// A WebSocket client that sends one text and reads one answer.
struct Client {
    net::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
    beast::flat_buffer in;

    void open(uint16_t port, const std::string& origin, const std::string& cookie) {
        ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
        ws.next_layer().set_option(tcp::no_delay(true));
        ws.auto_fragment(false);
        ws.set_option(websocket::stream_base::decorator([origin, cookie](websocket::request_type& req) {
            if (!origin.empty()) req.set(http::field::origin, origin);
            if (!cookie.empty()) req.set(http::field::cookie, cookie);
        }));
        ws.handshake("127.0.0.1:" + std::to_string(port), "/ipc");
    }
    std::string round_trip(const std::string& text) {
        ws.write(net::buffer(text));
        in.clear();
        ws.read(in);
        return beast::buffers_to_string(in.data());
    }
};

// `vantrel --serve --port 0` in a folder of its own, the page's session open.
struct Served {
    fs::path home;
    pid_t pid = -1;
    Client client;
    std::string small_reply, big_reply;

    Served() {
        std::string tmpl = (fs::temp_directory_path() / "vantrel-serve-bench-XXXXXX").string();
        home = ::mkdtemp(tmpl.data());
        const fs::path exe = vantrel_executable();
        if (!fs::exists(exe)) fail("no executable at " + exe.string() + " (set VANTREL_EXE)");
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
        const std::string lad = (home / "localappdata").string(), cfg = (home / "config").string();
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(out[1], 1);
            int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::setenv("LOCALAPPDATA", lad.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
            ::setenv("TMPDIR", home.c_str(), 1);
            ::execl(exe.c_str(), exe.c_str(), "--serve", "--port", "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        // Keep stdout drained so the child never blocks on it.
        std::thread([fd = out[0]] {
            char buf[4096];
            while (::read(fd, buf, sizeof buf) > 0) {
            }
            ::close(fd);
        }).detach();
        const std::string prefix = "VANTREL_URL=http://127.0.0.1:";
        if (line.rfind(prefix, 0) != 0) fail("unexpected first line: " + line);
        const std::string rest = line.substr(prefix.size());
        const auto port = static_cast<uint16_t>(std::stoi(rest));
        const std::string target = rest.substr(rest.find('/'));
        const std::string host = "127.0.0.1:" + std::to_string(port);

        // Trade the token for the session cookie, as the page does.
        net::io_context ioc;
        tcp::socket s(ioc);
        s.connect({net::ip::make_address("127.0.0.1"), port});
        http::request<http::empty_body> req{http::verb::get, target, 11};
        req.set(http::field::host, host);
        http::write(s, req);
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        http::read(s, buf, res);
        std::string cookie(res[http::field::set_cookie]);
        cookie = cookie.substr(0, cookie.find(';'));
        if (res.result() != http::status::ok || cookie.empty()) fail("the page did not load");

        client.open(port, "http://" + host, cookie);
        small_reply = client.round_trip(small_call());
        big_reply = client.round_trip(big_call());
        if (small_reply.find("\"ok\"") == std::string::npos) fail("version call failed: " + small_reply);
        if (big_reply.find("\"ok\"") == std::string::npos || big_reply.size() <= 4096)
            fail("bootstrap_project gave no reply over 4 KiB: " + big_reply.substr(0, 300));
    }
    ~Served() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    static std::string small_call() { return R"({"id":1,"cmd":"plugin:app|version","args":{}})"; }
    static std::string big_call() { return R"({"id":2,"cmd":"bootstrap_project","args":{}})"; }
};

Served& served() {
    static Served s;
    return s;
}

// A Beast WebSocket server on loopback that answers every message with a
// prepared text of the size vantrel answered.
struct BareEcho {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc, {net::ip::make_address("127.0.0.1"), 0}};
    std::thread thread;
    Client client;
    std::string small_reply, big_reply;

    BareEcho() : small_reply(served().small_reply), big_reply(served().big_reply) {
        const uint16_t port = acceptor.local_endpoint().port();
        thread = std::thread([this] {
            tcp::socket s = acceptor.accept();
            s.set_option(tcp::no_delay(true));
            websocket::stream<tcp::socket> ws(std::move(s));
            ws.auto_fragment(false);
            ws.accept();
            beast::flat_buffer in;
            for (;;) {
                beast::error_code ec;
                in.clear();
                ws.read(in, ec);
                if (ec) return;
                const bool big = beast::buffers_to_string(in.data()).find("bootstrap") != std::string::npos;
                ws.write(net::buffer(big ? big_reply : small_reply), ec);
                if (ec) return;
            }
        });
        client.open(port, "", "");
    }
    ~BareEcho() {
        beast::error_code ec;
        client.ws.next_layer().close(ec);
        thread.join();
    }
};

BareEcho& bare() {
    static BareEcho b;
    return b;
}

template <class Target>
void round_trips(benchmark::State& state, Target& target, const std::string& call, const std::string& expected) {
    size_t bytes = 0;
    for (auto _ : state) {
        std::string r = target.client.round_trip(call);
        bytes = r.size();
        benchmark::DoNotOptimize(r);
    }
    if (bytes != expected.size()) state.SkipWithError("the reply changed size");
    state.counters["reply_bytes"] = double(bytes);
}

void BM_VantrelSmallReply(benchmark::State& state) {
    round_trips(state, served(), Served::small_call(), served().small_reply);
}
void BM_BareEchoSmallReply(benchmark::State& state) {
    round_trips(state, bare(), Served::small_call(), served().small_reply);
}
void BM_VantrelBigReply(benchmark::State& state) {
    round_trips(state, served(), Served::big_call(), served().big_reply);
}
void BM_BareEchoBigReply(benchmark::State& state) {
    round_trips(state, bare(), Served::big_call(), served().big_reply);
}

} // namespace

BENCHMARK(BM_VantrelSmallReply)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BareEchoSmallReply)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_VantrelBigReply)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BareEchoBigReply)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
