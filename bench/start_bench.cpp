// Start-up, from exec to the first answer, next to a bare Beast HTTP server
// started the same way in the same run (this executable with --bare-server:
// bind, listen, print its address, answer one GET):
//   browser mode  `vantrel --serve --port 0` to the first HTTP answer of its
//                 page (the token's GET), on a new data folder and on one
//                 made by an earlier start; then to the first reply over the
//                 page's socket (bootstrap_project); and the same on the
//                 kept folder with the window library loaded at start
//                 (LD_PRELOAD), as every start was while the executable
//                 linked it, with the resident memory of both;
//   window        `vantrel` on the display (run under xvfb-run -a when there
//                 is none) to the first reply to the page, as VANTREL_DEBUG
//                 logs it, with the resident memory at that moment; and on
//                 to the page's first render and its project loaded, from
//                 the calls those steps make (logged alike). Its floor
//                 is the same window library, with the app's window settings,
//                 showing a page of one script line that makes one call
//                 (this executable with --bare-window): what WebKit costs
//                 before any of ours.
// Interleaved rounds, medians.
//
//   build/bench/start_bench [rounds=9]
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <brotli/encode.h>

#include "shell/bridge.h"
#include "shell/config.h"
#include "shell/page_table.h"
#include "shell/window.h"
#include "support/bench_setup.h"
#include "support/bench_timing.h"
#include "support/served_app.h"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using vantrel::bench::fail;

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
    if (!handle) fail(std::string("cannot load the window: ") + ::dlerror());
    using Entry = const vantrel::shell::WindowBackend* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "vantrel_window_backend"));
    if (!entry) fail("the window library has no entry point");
    static const std::string page =
        "<!doctype html><title>bare</title><script>window.__VANTREL_IPC__.invoke('ping',{})</script>";
    static std::string stored(BrotliEncoderMaxCompressedSize(page.size()), '\0');
    size_t size = stored.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, page.size(),
                               reinterpret_cast<const uint8_t*>(page.data()), &size,
                               reinterpret_cast<uint8_t*>(stored.data())))
        fail("brotli");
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
    vantrel::shell::WindowRunContext ctx{config, bridge, [](const vantrel::shell::LoopPoster&) {},
                                         [](std::function<void()> f) { f(); }};
    const vantrel::shell::WindowResult r = entry()->run(ctx);
    if (r.kind != vantrel::shell::WindowResult::Kind::Closed) fail("the bare window: " + r.error);
    std::_Exit(0);
}

using Env = vantrel::test::EnvList;

// exe with args, its output read back, in a data folder of its own; `extra`
// set over that.
std::unique_ptr<vantrel::test::ChildWithOutput> start(const fs::path& exe, const std::vector<std::string>& args,
                                                      const fs::path& home, bool window, const Env& extra = {}) {
    Env env = {{"LOCALAPPDATA", (home / "local").string()},
               {"XDG_CONFIG_HOME", (home / "config").string()},
               {"XDG_CACHE_HOME", (home / "cache").string()}};
    if (window) env.emplace_back("VANTREL_DEBUG", "1");
    else env.insert(env.end(), {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    return std::make_unique<vantrel::test::ChildWithOutput>(exe.string(), args, vantrel::test::with_env(env, extra),
                                                            true);
}

// Reads lines of its output (of its standard error with `errors`) until one
// holds `want` (true), or the end or 60 s (false).
bool wait_for_line(vantrel::test::ChildWithOutput& c, bool errors, const std::string& want, std::string& line) {
    const auto until = Clock::now() + std::chrono::seconds(60);
    try {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            line = errors ? c.error_line(left) : c.line(left);
            if (line.find(want) != std::string::npos) return true;
        }
    } catch (const std::runtime_error&) {
        return false;
    }
}

struct Timing {
    double answer_ms = 0, reply_ms = 0, rss = 0;
};

// Exec to the first HTTP answer of the printed address; with `reply`, on to
// the first reply over the page's socket.
Timing time_served(const fs::path& exe, const std::vector<std::string>& args, const fs::path& home, bool reply,
                   const Env& extra = {}) {
    const auto t0 = Clock::now();
    auto c = start(exe, args, home, false, extra);
    std::string line;
    if (!wait_for_line(*c, false, "VANTREL_URL=", line)) fail("no address printed");
    const vantrel::test::PageAnswer page = vantrel::test::open_printed_address(line.substr(line.find('=') + 1));
    Timing t;
    t.answer_ms = vantrel::bench::ms_since(t0);
    if (page.status != 200) fail("the first answer was not 200");
    if (reply) {
        vantrel::test::PageConnection connection(page);
        const std::string r = connection.round_trip(vantrel::test::call_message(1, "bootstrap_project"));
        t.reply_ms = vantrel::bench::ms_since(t0);
        if (r.find("\"ok\"") == std::string::npos) fail("bootstrap_project failed: " + r.substr(0, 200));
    }
    t.rss = vantrel::bench::process_mib(c->pid(), "VmRSS:");
    c->terminate();
    return t;
}

// What the window's start shows the page reaching, in ms since exec.
struct WindowTiming {
    double reply_ms = 0, render_ms = 0, loaded_ms = 0, rss = 0;
};

// To the first reply to the page; with `steps`, on to the page's first render
// (the theme call its first commit makes) and to its project loaded (the job
// list it asks for once the project is in), whichever order they come in.
WindowTiming time_window(const fs::path& exe, const std::vector<std::string>& args, const fs::path& home, bool steps) {
    const auto t0 = Clock::now();
    auto c = start(exe, args, home, true);
    WindowTiming t;
    const std::pair<const char*, double*> marks[] = {{"first reply to the page", &t.reply_ms},
                                                     {"page call: plugin:window|set_theme", &t.render_ms},
                                                     {"page call: list_render_jobs", &t.loaded_ms}};
    const size_t wanted = steps ? 3 : 1;
    const auto until = Clock::now() + std::chrono::seconds(60);
    size_t seen = 0;
    try {
        while (seen < wanted) {
            const std::string line =
                c->error_line(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
            for (size_t i = 0; i < wanted; ++i)
                if (*marks[i].second == 0 && line.find(marks[i].first) != std::string::npos) {
                    *marks[i].second = vantrel::bench::ms_since(t0);
                    ++seen;
                }
            if (t.reply_ms && !t.rss) t.rss = vantrel::bench::process_mib(c->pid(), "VmRSS:");
        }
    } catch (const std::runtime_error&) {}
    c->terminate();
    if (seen < wanted) fail("the window did not reach every step (is there a display?)");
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
    const fs::path exe = vantrel::test::vantrel_executable();
    const fs::path self = fs::canonical("/proc/self/exe");
    const vantrel::bench::BenchDir dir("start-bench");
    const char* display = std::getenv("DISPLAY");
    const fs::path library = exe.parent_path() / vantrel::shell::kWindowLibrary;
    const bool built_window = fs::exists(library);
    const bool window = display && *display && built_window;

    std::vector<double> bare, first, again, first_reply, again_reply, rss, win, win_rss, bare_win, bare_win_rss;
    std::vector<double> preloaded, preloaded_rss, win_render, win_loaded;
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
        if (built_window) {
            // What every start paid while the executable linked GTK and WebKit.
            Timing p = time_served(exe, {"--serve", "--port", "0"}, kept, true, {{"LD_PRELOAD", library.string()}});
            preloaded.push_back(p.answer_ms);
            preloaded_rss.push_back(p.rss);
        }
        if (window) {
            fresh(dir / "bare-window");
            WindowTiming bw = time_window(self, {"--bare-window", library.string()}, dir / "bare-window", false);
            bare_win.push_back(bw.reply_ms);
            bare_win_rss.push_back(bw.rss);
            fresh(dir / "window");
            WindowTiming w = time_window(exe, {}, dir / "window", true);
            win.push_back(w.reply_ms);
            win_render.push_back(w.render_ms);
            win_loaded.push_back(w.loaded_ms);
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
    if (built_window) {
        row("--serve, window preloaded: first HTTP answer", preloaded);
        std::printf("%-44s %8.1f MiB\n", "--serve, window preloaded: resident memory", median(preloaded_rss));
    }
    if (window) {
        const double bw = median(bare_win), w = median(win);
        std::printf("%-44s %8.1f ms   resident %.1f MiB\n", "bare window (one-call page): first reply", bw,
                    median(bare_win_rss));
        std::printf("%-44s %8.1f ms   resident %.1f MiB   ours beyond the bare window %8.1f ms, %.1f MiB\n",
                    "window, new folder: first reply to the page", w, median(win_rss), w - bw,
                    median(win_rss) - median(bare_win_rss));
        // The one-call page's reply is its first render and its load too.
        for (auto [what, v] : {std::pair{"window, new folder: first render (theme call)", &win_render},
                               std::pair{"window, new folder: project loaded (jobs asked)", &win_loaded}})
            std::printf("%-44s %8.1f ms   ours beyond the bare window %8.1f ms\n", what, median(*v), median(*v) - bw);
    } else {
        std::printf("window: no display or no vantrel-window.so (run under xvfb-run -a for its figure)\n");
    }
    return 0;
}
