#pragma once
// The transport-neutral bridge between the page and the native side: page
// files, the asset protocol, command calls, the page's shell operations and
// event fan-out. The window and the browser mode both sit on top of it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "shell/config.h"
#include "shell/dialogs.h"

namespace vantrel::shell {

// One page connection that can receive events.
class BridgeClient {
public:
    virtual ~BridgeClient() = default;
    // Called from any thread; handler is the page's callback id (0 when the
    // transport maps subscriptions itself).
    virtual void send_event(int64_t subscription, int64_t handler, const std::string& event,
                            const std::string& payload_json) = 0;
};

// Window operations; absent in browser mode, where they do nothing.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual bool is_maximized() = 0;
    virtual void minimize() = 0;
    virtual void toggle_maximize() = 0;
    virtual void close() = 0;
    virtual void start_dragging() = 0;
    virtual void set_theme(const std::optional<std::string>& theme) = 0;
};

// A part of an open file to stream; closes the file when dropped.
struct FileSlice {
    int fd = -1;
    uint64_t offset = 0;
    uint64_t length = 0;
    FileSlice() = default;
    FileSlice(const FileSlice&) = delete;
    FileSlice& operator=(const FileSlice&) = delete;
    ~FileSlice();
};

struct HttpReply {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;                // used when `file` is empty
    std::shared_ptr<FileSlice> file; // asset bytes to stream
    bool html_page = false;          // an HTML page file (the browser mode injects its script)
};

using CommandHandler = std::function<bool(CommandCall)>;
using StateSource = std::function<std::shared_ptr<AppState>()>;
// Runs a closure on the thread of a loop (the event loop, the window's commands).
using LoopPoster = std::function<void(std::function<void()>)>;

class Bridge : public AppHandle, public std::enable_shared_from_this<Bridge> {
public:
    Bridge(AppConfig config, CommandHandler handler, StateSource state);

    void set_window(std::shared_ptr<WindowControl> window);
    void set_dialog_opener(DialogOpener opener);
    // The executable named by the autostart entry.
    void set_executable(std::filesystem::path exe) { executable_ = std::move(exe); }

    const AppConfig& config() const { return config_; }

    // GET of a path of the page's origin: "/__asset/..." goes to the asset
    // protocol, everything else to the page files.
    HttpReply serve(std::string_view path, std::optional<std::string_view> range) const;
    HttpReply serve_page(std::string_view path) const;
    // encoded: the percent-encoded absolute path behind the asset prefix.
    HttpReply serve_asset(std::string_view encoded, std::optional<std::string_view> range) const;

    // One call of the page, on the thread that runs the page's commands in
    // order (a shell operation or an at-once command may come on the thread
    // that received it). `reply` answers exactly once, possibly later and from
    // another thread. arg_texts: argument members kept as text (see CommandCall).
    void call(const std::shared_ptr<BridgeClient>& client, const std::string& cmd, nlohmann::json args,
              std::function<void(CommandReply)> reply, std::shared_ptr<const ArgTexts> arg_texts = nullptr);
    // From now until release_calls, the page's commands wait, in the order they
    // came (the shell's own operations need no state and are answered at once):
    // the page is served while the state is still being set up. Called before
    // any command; `to_loop` runs a closure where the commands run.
    void hold_calls(LoopPoster to_loop);
    // Any thread: the held commands run through `to_loop`, in order, and the
    // ones after them go straight through.
    void release_calls();
    // Any thread: whether commands still wait for release_calls.
    bool holding_calls() const { return holding_; }
    // Drops every subscription of a client that went away.
    void drop_client(const BridgeClient* client);
    size_t subscription_count() const;

    // AppHandle
    void emit(const std::string& event, const std::string& payload_json) override;
    std::optional<std::string> open_path(const std::string& path) override;

private:
    struct Subscription {
        int64_t id;
        std::string event;
        int64_t handler;
        std::weak_ptr<BridgeClient> client;
        std::optional<std::string> target; // a window label; none: any window
    };
    struct HeldCall {
        std::string cmd;
        nlohmann::json args;
        std::function<void(CommandReply)> reply;
        std::shared_ptr<const ArgTexts> arg_texts;
    };
    using Op = void (Bridge::*)(const std::shared_ptr<BridgeClient>&, const nlohmann::json&,
                                std::function<void(CommandReply)>&);

    void run_command(std::string cmd, nlohmann::json args, std::function<void(CommandReply)> reply,
                     std::shared_ptr<const ArgTexts> arg_texts);
    void shell_operation(const std::shared_ptr<BridgeClient>& client, const std::string& cmd,
                         const nlohmann::json& args, std::function<void(CommandReply)>& reply);
    void op_listen(const std::shared_ptr<BridgeClient>&, const nlohmann::json&, std::function<void(CommandReply)>&);
    void op_unlisten(const std::shared_ptr<BridgeClient>&, const nlohmann::json&, std::function<void(CommandReply)>&);
    void op_emit(const std::string& op, const nlohmann::json& args, std::function<void(CommandReply)>& reply);
    // Sends to every subscription of the event; with a label, only to those that
    // listen on any window or on that label.
    void fan_out(const std::string& event, const std::string& payload_json, const std::optional<std::string>& label);
    void op_dialog(const std::string& op, const nlohmann::json&, std::function<void(CommandReply)>&);
    void op_dialog_list(const nlohmann::json& args, std::function<void(CommandReply)>& reply);
    void op_window(const std::string& op, const nlohmann::json& args, std::function<void(CommandReply)>& reply);
    void op_autostart(const std::string& op, std::function<void(CommandReply)>& reply);
    void op_shell_open(const nlohmann::json& args, std::function<void(CommandReply)>& reply);

    AppConfig config_;
    CommandHandler handler_;
    StateSource state_;
    std::shared_ptr<WindowControl> window_;
    DialogOpener dialogs_;
    std::filesystem::path executable_;
    // Written where the commands run, read anywhere.
    std::atomic<bool> holding_{false};
    // Where the commands run only.
    std::vector<HeldCall> held_;
    LoopPoster to_loop_;

    mutable std::mutex subs_mu_;
    std::vector<Subscription> subs_;
    std::atomic<int64_t> next_subscription_{1};
};

// Is `url` an http or https link that may be handed to the desktop's browser?
bool is_web_link(std::string_view url);

} // namespace vantrel::shell
