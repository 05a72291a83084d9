#pragma once
// A real `vantrel --serve --port 0` in a temporary folder of its own
// (LOCALAPPDATA, config and TMPDIR inside it), its page session open, and a
// Beast WebSocket client that sends one text and reads one answer. The
// benches that measure the browser mode end to end drive it.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace vantrel::bench {

namespace served_detail {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
} // namespace served_detail

[[noreturn]] inline void served_fail(const std::string& why) {
    std::fprintf(stderr, "bench: %s\n", why.c_str());
    std::exit(1);
}

inline std::filesystem::path vantrel_executable() {
    if (const char* e = std::getenv("VANTREL_EXE"); e && *e) return e;
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "vantrel";
}

struct WsClient {
    served_detail::net::io_context ioc;
    served_detail::websocket::stream<served_detail::tcp::socket> ws{ioc};
    served_detail::beast::flat_buffer in;

    void open(uint16_t port, const std::string& origin, const std::string& cookie) {
        using namespace served_detail;
        ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
        ws.next_layer().set_option(tcp::no_delay(true));
        ws.auto_fragment(false);
        ws.read_message_max(0); // a whole project snapshot comes back in one message
        ws.set_option(websocket::stream_base::decorator([origin, cookie](websocket::request_type& req) {
            if (!origin.empty()) req.set(http::field::origin, origin);
            if (!cookie.empty()) req.set(http::field::cookie, cookie);
        }));
        ws.handshake("127.0.0.1:" + std::to_string(port), "/ipc");
    }
    std::string round_trip(const std::string& text) {
        using namespace served_detail;
        ws.text(true);
        ws.write(net::buffer(text));
        in.clear();
        ws.read(in);
        return beast::buffers_to_string(in.data());
    }
};

// A bare Beast WebSocket server on loopback with one client of the same kind:
// every message is answered with the text `answer` gives for it, in one frame
// as the app sends its replies. The transport's floor beside the app.
struct BareWsServer {
    served_detail::net::io_context ioc;
    served_detail::tcp::acceptor acceptor{ioc, {served_detail::net::ip::make_address("127.0.0.1"), 0}};
    std::thread thread;
    WsClient client;

    explicit BareWsServer(std::function<const std::string&(const std::string& message)> answer) {
        using namespace served_detail;
        const uint16_t port = acceptor.local_endpoint().port();
        thread = std::thread([this, answer = std::move(answer)] {
            tcp::socket s = acceptor.accept();
            s.set_option(tcp::no_delay(true));
            websocket::stream<tcp::socket> ws(std::move(s));
            ws.auto_fragment(false);
            ws.read_message_max(0);
            ws.accept();
            beast::flat_buffer in;
            for (;;) {
                beast::error_code ec;
                in.clear();
                ws.read(in, ec);
                if (ec) return;
                ws.text(true);
                ws.write(net::buffer(answer(beast::buffers_to_string(in.data()))), ec);
                if (ec) return;
            }
        });
        client.open(port, "", "");
    }
    BareWsServer(const BareWsServer&) = delete;
    BareWsServer& operator=(const BareWsServer&) = delete;
    ~BareWsServer() {
        served_detail::beast::error_code ec;
        client.ws.next_layer().close(ec);
        thread.join();
    }
    std::string round_trip(const std::string& text) { return client.round_trip(text); }
};

// What the first request of the page, the printed address, was answered.
struct PageAnswer {
    uint16_t port = 0;
    unsigned status = 0;
    std::string cookie; // "name=value" of the session cookie the token was traded for
};

// line: "VANTREL_URL=http://127.0.0.1:PORT/?token=..."; GETs it as the page does.
inline PageAnswer open_printed_address(const std::string& line) {
    using namespace served_detail;
    const std::string prefix = "VANTREL_URL=http://127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) served_fail("unexpected first line: " + line);
    const std::string rest = line.substr(prefix.size());
    PageAnswer a;
    a.port = static_cast<uint16_t>(std::stoi(rest));
    net::io_context ioc;
    tcp::socket s(ioc);
    s.connect({net::ip::make_address("127.0.0.1"), a.port});
    http::request<http::empty_body> req{http::verb::get, rest.substr(rest.find('/')), 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(a.port));
    http::write(s, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    a.status = res.result_int();
    a.cookie = std::string(res[http::field::set_cookie]);
    a.cookie = a.cookie.substr(0, a.cookie.find(';'));
    return a;
}

// The resident memory of a process in MiB: "VmRSS:" now, "VmHWM:" at its peak.
inline double process_mib(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    double kib = 0;
    while (in >> word)
        if (word == key) {
            in >> kib;
            break;
        }
    return kib / 1024;
}

struct ServedApp {
    std::filesystem::path home;
    pid_t pid = -1;
    WsClient client;

    explicit ServedApp(const char* name) {
        using namespace served_detail;
        namespace fs = std::filesystem;
        std::string tmpl = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) served_fail("mkdtemp");
        home = tmpl;
        const fs::path exe = vantrel_executable();
        if (!fs::exists(exe)) served_fail("no executable at " + exe.string() + " (set VANTREL_EXE)");
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) served_fail("pipe");
        const std::string lad = local_app_data().string(), cfg = (home / "config").string();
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
            while (::read(fd, buf, sizeof buf) > 0) {}
            ::close(fd);
        }).detach();
        const PageAnswer page = open_printed_address(line);
        if (page.status != 200 || page.cookie.empty()) served_fail("the page did not load");
        client.open(page.port, "http://127.0.0.1:" + std::to_string(page.port), page.cookie);
    }
    ServedApp(const ServedApp&) = delete;
    ServedApp& operator=(const ServedApp&) = delete;
    ~ServedApp() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    std::filesystem::path local_app_data() const { return home / "localappdata"; }
    std::string round_trip(const std::string& text) { return client.round_trip(text); }
};

} // namespace vantrel::bench
