// Start-up, from exec to the first answer, next to a bare Beast HTTP server
// started the same way in the same run (this executable with --bare-server:
// bind, listen, print its address, answer one GET):
//   browser mode  `vantrel --serve --port 0` to the first HTTP answer of its
//                 page (the token's GET), on a new data folder and on one
//                 made by an earlier start; then to the first reply over the
//                 page's socket (bootstrap_project);
//   window        `vantrel` on the display (run under xvfb-run -a when there
//                 is none) to the first reply to the page, as VANTREL_DEBUG
//                 logs it; with the resident memory at that moment. Its floor
//                 is the same window library, with the app's window settings,
//                 showing a page of one script line that makes one call
//                 (this executable with --bare-window): what WebKit costs
//                 before any of ours.
// Interleaved rounds, medians.
//
//   build/bench/start_bench [rounds=9]
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <brotli/encode.h>

#include "bench_timing.h"
#include "served_app.h"
#include "shell/bridge.h"
#include "shell/config.h"
#include "shell/page_table.h"
#include "shell/window.h"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using vantrel::bench::served_fail;

// What a program needs to answer one page request, and nothing else.
[[noreturn]] void bare_server() {
    net::io_context ioc;
    tcp::acceptor acceptor(ioc, {net::ip::make_address("127.0.0.1"), 0});
    std::printf("VANTREL_URL=http://127.0.0.1:%u/?token=bare\n", unsigned(acceptor.local_endpoint().port()));
    std::fflush(stdout);
    for (;;) {
        tcp::socket s = acceptor.accept();
        beast::error_code ec;
        beast::flat_buffer buf;
        http::request<http::string_body> req;
        http::read(s, buf, req, ec);
        if (ec) continue;
        http::response<http::string_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, "text/html");
        res.body() = "<!doctype html><title>bare</title>";
        res.prepare_payload();
        http::write(s, res, ec);
    }
}

// The window library with nothing of ours in it: one page that makes one call,
// answered at once.
[[noreturn]] void bare_window(const fs::path& library) {
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) served_fail(std::string("cannot load the window: ") + ::dlerror());
    using Entry = const vantrel::shell::WindowBackend* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "vantrel_window_backend"));
    if (!entry) served_fail("the window library has no entry point");
    static const std::string page =
        "<!doctype html><title>bare</title><script>window.__VANTREL_IPC__.invoke('ping',{})</script>";
    static std::string stored(BrotliEncoderMaxCompressedSize(page.size()), '\0');
    size_t size = stored.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, page.size(),
                               reinterpret_cast<const uint8_t*>(page.data()), &size,
                               reinterpret_cast<uint8_t*>(stored.data())))
        served_fail("brotli");
    stored.resize(size);
    static const vantrel::shell::PageTable pages({{"/index.html", stored}});
    const vantrel::shell::AppConfig config = vantrel::shell::build_app_config(pages);
    auto bridge = std::make_shared<vantrel::shell::Bridge>(
        config,
        [](vantrel::CommandCall call) {
            call.reply(vantrel::reply_null());
            return true;
        },
        [] { return std::shared_ptr<vantrel::AppState>(); });
    vantrel::shell::WindowRunContext ctx{config, bridge, [] {}, [](std::function<void()> f) { f(); }};
    const vantrel::shell::WindowResult r = entry()->run(ctx);
    if (r.kind != vantrel::shell::WindowResult::Kind::Closed) served_fail("the bare window: " + r.error);
    std::_Exit(0);
}

struct Child {
    pid_t pid = -1;
    int out = -1, err = -1;
};

// exe with args, stdout (and stderr) piped back, in a data folder of its own.
Child start(const fs::path& exe, const std::vector<std::string>& args, const fs::path& home, bool window) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) served_fail("pipe");
    const std::string lad = (home / "local").string(), cfg = (home / "config").string(),
                      cache = (home / "cache").string();
    std::vector<char*> argv;
    std::string exe_text = exe.string();
    argv.push_back(exe_text.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::setenv("LOCALAPPDATA", lad.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        if (window) ::setenv("VANTREL_DEBUG", "1", 1);
        else ::unsetenv("DISPLAY"), ::unsetenv("WAYLAND_DISPLAY");
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    c.out = out[0];
    c.err = err[0];
    return c;
}

// Reads fd until a line holding `want` (true), or the end or 60 s (false).
bool wait_for_line(int fd, const std::string& want, std::string& line) {
    std::string text;
    const auto until = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        size_t nl;
        while ((nl = text.find('\n')) != std::string::npos) {
            line = text.substr(0, nl);
            text.erase(0, nl + 1);
            if (line.find(want) != std::string::npos) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        text.append(buf, size_t(n));
    }
}

void stop(Child& c) {
    ::kill(c.pid, SIGTERM);
    ::waitpid(c.pid, nullptr, 0);
    ::close(c.out);
    ::close(c.err);
}

struct Timing {
    double answer_ms = 0, reply_ms = 0, rss = 0;
};

// Exec to the first HTTP answer of the printed address; with `reply`, on to
// the first reply over the page's socket.
Timing time_served(const fs::path& exe, const std::vector<std::string>& args, const fs::path& home, bool reply) {
    const auto t0 = Clock::now();
    Child c = start(exe, args, home, false);
    std::string line;
    if (!wait_for_line(c.out, "VANTREL_URL=", line)) served_fail("no address printed");
    const vantrel::bench::PageAnswer page = vantrel::bench::open_printed_address(line);
    Timing t;
    t.answer_ms = vantrel::bench::ms_since(t0);
    if (page.status != 200) served_fail("the first answer was not 200");
    if (reply) {
        vantrel::bench::WsClient ws;
        ws.open(page.port, "http://127.0.0.1:" + std::to_string(page.port), page.cookie);
        const std::string r = ws.round_trip(R"({"id":1,"cmd":"bootstrap_project","args":{}})");
        t.reply_ms = vantrel::bench::ms_since(t0);
        if (r.find("\"ok\"") == std::string::npos) served_fail("bootstrap_project failed: " + r.substr(0, 200));
    }
    t.rss = vantrel::bench::process_mib(c.pid, "VmRSS:");
    stop(c);
    return t;
}

Timing time_window(const fs::path& exe, const std::vector<std::string>& args, const fs::path& home) {
    const auto t0 = Clock::now();
    Child c = start(exe, args, home, true);
    std::string line;
    const bool seen = wait_for_line(c.err, "first reply to the page", line);
    Timing t;
    t.reply_ms = vantrel::bench::ms_since(t0);
    t.rss = vantrel::bench::process_mib(c.pid, "VmRSS:");
    stop(c);
    if (!seen) served_fail("the window gave no first reply (is there a display?)");
    return t;
}

void fresh(const fs::path& home) {
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(home);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--bare-server") bare_server();
    if (argc > 2 && std::string(argv[1]) == "--bare-window") bare_window(argv[2]);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const fs::path exe = vantrel::bench::vantrel_executable();
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path dir = vantrel::bench::make_bench_dir("start-bench");
    const char* display = std::getenv("DISPLAY");
    const fs::path library = exe.parent_path() / vantrel::shell::kWindowLibrary;
    const bool window = display && *display && fs::exists(library);

    std::vector<double> bare, first, again, first_reply, again_reply, rss, win, win_rss, bare_win, bare_win_rss;
    std::printf("%d interleaved rounds, medians (load average %s)\n", rounds, vantrel::bench::load_average().c_str());
    const fs::path kept = dir / "kept";
    fresh(kept);
    time_served(exe, {"--serve", "--port", "0"}, kept, false); // the folder a later start finds
    for (int r = 0; r < rounds; ++r) {
        bare.push_back(time_served(self, {"--bare-server"}, dir / "bare", false).answer_ms);
        fresh(dir / "new");
        Timing f = time_served(exe, {"--serve", "--port", "0"}, dir / "new", true);
        first.push_back(f.answer_ms);
        first_reply.push_back(f.reply_ms);
        Timing a = time_served(exe, {"--serve", "--port", "0"}, kept, true);
        again.push_back(a.answer_ms);
        again_reply.push_back(a.reply_ms);
        rss.push_back(a.rss);
        if (window) {
            fresh(dir / "bare-window");
            Timing bw = time_window(self, {"--bare-window", library.string()}, dir / "bare-window");
            bare_win.push_back(bw.reply_ms);
            bare_win_rss.push_back(bw.rss);
            fresh(dir / "window");
            Timing w = time_window(exe, {}, dir / "window");
            win.push_back(w.reply_ms);
            win_rss.push_back(w.rss);
        }
    }
    using vantrel::bench::median;
    const double b = median(bare);
    std::printf("%-44s %8.1f ms\n", "bare Beast server, exec to first answer", b);
    auto row = [&](const char* what, const std::vector<double>& v) {
        const double m = median(v);
        std::printf("%-44s %8.1f ms   ours beyond the bare server %8.1f ms\n", what, m, m - b);
    };
    row("--serve, new folder: first HTTP answer", first);
    row("--serve, new folder: first reply (socket)", first_reply);
    row("--serve, kept folder: first HTTP answer", again);
    row("--serve, kept folder: first reply (socket)", again_reply);
    std::printf("%-44s %8.1f MiB\n", "--serve resident memory after the reply", median(rss));
    if (window) {
        const double bw = median(bare_win), w = median(win);
        std::printf("%-44s %8.1f ms   resident %.1f MiB\n", "bare window (one-call page): first reply", bw,
                    median(bare_win_rss));
        std::printf("%-44s %8.1f ms   resident %.1f MiB   ours beyond the bare window %8.1f ms, %.1f MiB\n",
                    "window, new folder: first reply to the page", w, median(win_rss), w - bw,
                    median(win_rss) - median(bare_win_rss));
    } else {
        std::printf("window: no display or no vantrel-window.so (run under xvfb-run -a for its figure)\n");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
