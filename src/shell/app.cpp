/*
 * Turns the command line into RunOptions, collects hooks and handlers on App, and runs the page in
 * a desktop window or through a local server. The builder calls only store what they are given;
 * run builds the Bridge and starts the hooks, setup before late setup. A normal end in either mode
 * goes through finish, which ends the process, so run returns only with an error text. state_ is
 * shared between threads under state_mu_: manage sets it once and state_within waits for it.
 */
#include "shell/app.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/app_paths.h"
#include "app/crash.h"
#include "shell/bridge.h"
#include "shell/server.h"
#include "shell/window.h"
#include "utils/app_error.h"
#include "utils/file_helpers.h"
#include "utils/spawn.h"
#include "utils/temp_outputs.h"

namespace fs = std::filesystem;

namespace vantrel::shell {

namespace {
constexpr const char* kUsage = "usage: vantrel [--serve [--port N]]\n"
                               "  (no options)  open the desktop window (the browser mode when there is no display)\n"
                               "  --serve       serve the page on 127.0.0.1 and print its address as VANTREL_URL=...\n"
                               "  --port N      the port of --serve (default 17420; 0 picks a free one)\n";

// Exit code 2 sets a bad command line apart from a failed start, which gives 1.
[[noreturn]] void usage_error(const std::string& what) {
    std::fprintf(stderr, "vantrel: %s\n%s", what.c_str(), kUsage);
    std::exit(2);
}

bool has_display() {
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(var);
        // A variable set to the empty string counts as unset.
        if (v && *v) return true;
    }
    return false;
}

// Long asynchronous commands wait on child processes; a wide pool keeps them
// from starving each other.
size_t pool_size() {
    unsigned hw = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown, and the floor of 16 then holds.
    // With 4 hardware threads the pool still has 16, with 12 it has 24.
    return std::max<size_t>(16, 2 * static_cast<size_t>(hw));
}
} // namespace

RunOptions parse_run_options(int argc, char** argv) {
    RunOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        std::string_view value;
        if (a == "--serve") {
            o.serve = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (a == "--port") {
            if (i + 1 >= argc) usage_error("--port needs a number");
            // Stepping i here consumes the number, so the loop does not read it as an option. In
            // "--port --serve" the second word is therefore taken as the number and refused below.
            value = argv[++i];
        } else if (a.starts_with("--port=")) {
            value = a.substr(7);
        } else {
            usage_error("unknown option " + std::string(a));
        }
        int port = -1;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
        // from_chars stops at the first character it cannot use: "80x" yields 80 with p before the
        // end, so p must be compared too. An empty value, as in "--port=", sets ec.
        if (ec != std::errc() || p != value.data() + value.size() || port < 0 || port > 65535)
            usage_error("--port must be a number from 0 to 65535, not \"" + std::string(value) + "\"");
        o.port = port;
    }
    // Tested after the loop so that the two options may come in either order. o.port is tested for
    // presence, not value, so port 0 counts as given.
    if (o.port && !o.serve) usage_error("--port only goes with --serve");
    return o;
}

int refuse_start(const RunOptions& options, const std::string& title, const std::string& text) {
    std::fprintf(stderr, "vantrel: %s\n", text.c_str());
    std::fflush(stderr);
    // With --serve, without a display or without a backend that has a message function, the line
    // on stderr is all the user gets.
    if (!options.serve && has_display()) {
        const WindowBackend* backend = window_backend();
        if (backend && backend->message) backend->message(title, text);
    }
    return 1;
}

App::App() : pool_(std::make_shared<boost::asio::thread_pool>(pool_size())) {}

App::~App() {
    // stop makes the pool's threads leave without starting what is still queued; join then waits
    // for the tasks already running.
    pool_->stop();
    pool_->join();
}

App& App::plugin(std::string name) {
    plugins_.push_back(std::move(name));
    return *this;
}

App& App::setup(std::function<void(App&)> hook) {
    setup_ = std::move(hook);
    return *this;
}

App& App::late_setup(std::function<void(App&)> hook) {
    late_setup_ = std::move(hook);
    return *this;
}

App& App::immediate_commands(std::function<bool(const std::string&)> runs_at_once) {
    runs_at_once_ = std::move(runs_at_once);
    return *this;
}

App& App::invoke_handler(std::function<bool(CommandCall)> handler) {
    handler_ = std::move(handler);
    return *this;
}

void App::manage(std::shared_ptr<AppState> state) {
    {
        std::lock_guard lock(state_mu_);
        if (!state_) state_ = std::move(state);
    }
    // Notified after the lock is released, so that a woken waiter does not block on it at once.
    state_cv_.notify_all();
}

std::shared_ptr<AppState> App::state() const {
    std::lock_guard lock(state_mu_);
    return state_;
}

std::shared_ptr<AppState> App::state_within(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_mu_);
    // The predicate covers a state registered before the wait began as well as spurious wake-ups.
    // When the limit passes first, the result is null and the caller must check for it.
    state_cv_.wait_for(lock, limit, [this] { return state_ != nullptr; });
    return state_;
}

std::optional<fs::path> App::resource_dir() const {
    try {
        return executable_dir();
    } catch (...) {
        return std::nullopt;
    }
}

TaskSpawner App::spawner() {
    // The closure shares ownership of the pool and does not hold this, so a spawner kept longer
    // than the App still has a valid pool object to post to.
    return [pool = pool_](std::function<void()> task) { boost::asio::post(*pool, std::move(task)); };
}

// Success returns from inside the try block, so everything after the handlers is the failure path
// and does not return. It may run on the late setup's thread, from where finish still ends the
// whole process.
void App::run_setup(const std::function<void(App&)>& hook) {
    if (!hook) return;
    std::string failure;
    try {
        hook(*this);
        return;
    } catch (const AppError& e) {
        failure = e.display();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    DiagnosticEvent ev;
    ev.event_type = kEventSetupFailed;
    ev.message = failure;
    ev.exit_code = 1;
    // A crash record that cannot be written must not hide the first failure: the line on stderr
    // and exit code 1 still follow.
    try {
        write_crash_report(start_time_crash_logs_dir(), ev);
    } catch (...) {}
    std::fprintf(stderr, "vantrel: start-up failed: %s\n", failure.c_str());
    finish(1);
}

void App::finish(int exit_code) {
    // Running tasks end with the process, as they would with the window;
    // their side programs end first.
    kill_all_children();
    remove_live_temp_outputs();
    // The pool is stopped but not joined, so a long task cannot hold up the exit.
    pool_->stop();
    // _Exit runs no destructors or atexit handlers and need not flush streams, so buffered output
    // has to be written out first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exit_code);
}

std::string App::run(AppConfig config, RunOptions options) {
    // An asset asked for while the migrations run waits for them rather than
    // being refused (a failed setup ends the process meanwhile).
    auto bridge = std::make_shared<Bridge>(config, handler_, [this] { return state_within(std::chrono::seconds(60)); });
    bridge->set_executable(running_executable().value_or(fs::path()));
    const bool display = has_display();

    if (!options.serve) {
        // Loaded only when a window can open.
        const WindowBackend* backend = display ? window_backend() : nullptr;
        // Without a display the backend is not loaded, so this asks separately whether one was
        // built. The answer picks between the "no display" and "no desktop window" messages.
        const bool built = backend || window_backend_built();
        if (backend) {
            bridge->set_dialog_opener(make_dialog_opener(backend->native_dialog));
            // The late setup runs on a thread of its own, so that the window serves
            // the page meanwhile; the page's commands wait for it in the bridge.
            std::thread late;
            // The backend calls the hook with a way to post to its loop. Calls are held before the
            // late thread starts; otherwise a quick late setup could release them before they were
            // held. The hook refers to the local variable late, so it must run while this block is
            // active.
            WindowRunContext ctx{config, bridge,
                                 [this, &bridge, &late](const LoopPoster& to_loop) {
                                     run_setup(setup_);
                                     bridge->hold_calls(to_loop);
                                     late = std::thread([this, bridge] {
                                         run_setup(late_setup_);
                                         bridge->release_calls();
                                     });
                                 },
                                 spawner(), runs_at_once_};
            WindowResult r = backend->run(ctx);
            // A window closed during the migrations leaves them to end first.
            if (late.joinable()) late.join();
            if (r.kind == WindowResult::Kind::Closed) finish(r.exit_code);
            // A window that failed is reported even when the fallback is allowed; only the
            // remaining kind of result goes on to browser mode.
            if (r.kind == WindowResult::Kind::Failed || !options.headless_fallback) return r.error;
            std::fprintf(stderr, "vantrel: %s; serving the page in browser mode instead\n", r.error.c_str());
        } else if (!options.headless_fallback) {
            return built && !display ? "no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset)"
                                     : "this build has no desktop window (WebKitGTK 4.1 was not found)";
        } else {
            std::fprintf(stderr, "vantrel: %s; serving the page in browser mode\n",
                         built && !display ? "no display" : "this build has no desktop window");
        }
        bridge->set_dialog_opener({});
    }
    return run_browser(bridge, options, display);
}

std::string App::run_browser(const std::shared_ptr<Bridge>& bridge, const RunOptions& options, bool display) {
    // The window's library is loaded only when a dialog is asked for.
    bridge->set_dialog_opener(
        make_dialog_opener(display && window_backend_built() ? lazy_native_dialog() : DialogOpener{}));

    // The hint of 1 tells asio that a single thread runs this loop.
    boost::asio::io_context loop(1);
    // The thread that runs `loop` is the event-loop thread: the setup hooks run here first.
    run_setup(setup_);

    ServerOptions so;
    so.port = options.port;
    so.runs_at_once = runs_at_once_;
    // An empty variable counts as unset and leaves the default of ServerOptions in place.
    if (const char* t = std::getenv("VANTREL_SERVE_TOKEN"); t && *t) so.token = t;
    // Tests shorten the page socket's idle limit.
    if (const char* ms = std::getenv("VANTREL_WS_IDLE_MS"); ms && *ms) {
        char* end = nullptr;
        long long v = std::strtoll(ms, &end, 10);
        // The whole text must be a positive number: "500" sets 500 ms, while "500ms", "0" and "-5"
        // keep the default.
        if (*end == '\0' && v > 0) so.idle_limit = std::chrono::milliseconds(v);
    }
    Server server(loop, bridge, so);
    try {
        server.start();
    } catch (const AppError& e) {
        return e.display();
    } catch (const std::exception& e) {
        return e.what();
    }
    std::printf("VANTREL_URL=%s\n", server.url().c_str());
    // Stdout is fully buffered when it goes to a pipe, so without the flush a parent process
    // waiting for the address would not see it yet.
    std::fflush(stdout);
    // The page loads meanwhile; its calls wait on the loop, which runs after this.
    run_setup(late_setup_);

    int exit_code = 0;
    boost::asio::signal_set signals(loop, SIGINT, SIGTERM);
    // Children die in the handler itself, even while the loop is busy.
    kill_children_on_signals({SIGINT, SIGTERM});
    signals.async_wait([&](const boost::system::error_code& ec, int) {
        // An error code means the wait was cancelled, not that a signal came.
        if (!ec) loop.stop();
    });
    loop.run();
    // finish does not return, so the server and the loop are not destroyed and no return value is
    // needed.
    finish(exit_code);
}

} // namespace vantrel::shell
