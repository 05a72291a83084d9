#pragma once
// The application builder: plugins, the setup hooks, one command handler, the
// managed state, and the run operation that owns the event loop.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "shell/config.h"

namespace boost::asio {
class thread_pool;
}

namespace vantrel::shell {

class Bridge;

struct RunOptions {
    bool serve = false;            // browser mode even when a window could open
    std::optional<int> port;       // browser mode's port (0: any free port)
    bool headless_fallback = true; // browser mode when no window can open
};

// vantrel [--serve [--port N]]; prints usage and ends the process on bad input.
RunOptions parse_run_options(int argc, char** argv);

// A start that must not go on: the text on stderr and, when the window would
// have opened, in a small dialog; returns the exit code once it is closed.
int refuse_start(const RunOptions& options, const std::string& title, const std::string& text);

class App {
public:
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Names one of the shell's plugins, in order of registration. Their operations are
    // built into the bridge and the configuration says which the page may call, so the
    // names are only kept.
    App& plugin(std::string name);
    // Runs first, before the page can be served: what must come before
    // anything else (the data folder's paths and the lock on it).
    App& setup(std::function<void(App&)> hook);
    // Runs next, once the page is being served, and before the page's first
    // command: the slow part (the database's migrations). Browser mode: on the
    // event-loop thread after the bind; the window: on a thread of its own,
    // while the window serves the page and its commands wait in the bridge.
    App& late_setup(std::function<void(App&)> hook);
    App& invoke_handler(std::function<bool(CommandCall)> handler);
    // Which commands a transport may run at once on its own thread.
    App& immediate_commands(std::function<bool(const std::string&)> runs_at_once);

    // The first registration wins.
    void manage(std::shared_ptr<AppState> state);
    std::shared_ptr<AppState> state() const;
    // The state once the setup has registered it, waiting up to `limit`: the
    // page's files are served while the late setup still runs.
    std::shared_ptr<AppState> state_within(std::chrono::milliseconds limit) const;
    std::optional<std::filesystem::path> resource_dir() const;
    // Posts onto the task runtime.
    TaskSpawner spawner();

    // Runs the event loop. Returns only on failure, with the error's display
    // text; a normal end ends the process with the loop's exit code. A failing
    // setup hook (either) ends the process with exit code 1, a line on stderr
    // and a crash record.
    std::string run(AppConfig config, RunOptions options);

private:
    void run_setup(const std::function<void(App&)>& hook);
    [[noreturn]] void finish(int exit_code);
    std::string run_browser(const std::shared_ptr<Bridge>& bridge, const RunOptions& options, bool display);

    std::vector<std::string> plugins_;
    std::function<void(App&)> setup_, late_setup_;
    std::function<bool(CommandCall)> handler_;
    std::function<bool(const std::string&)> runs_at_once_;
    mutable std::mutex state_mu_;
    mutable std::condition_variable state_cv_;
    std::shared_ptr<AppState> state_;
    std::shared_ptr<boost::asio::thread_pool> pool_;
};

} // namespace vantrel::shell
