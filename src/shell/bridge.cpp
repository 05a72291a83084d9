/*
 * Answers what the page asks of the native side: file requests go through serve, calls through
 * call, and native events go out through fan_out. A call named "plugin:..." is checked against the
 * allowed operations and dispatched here to an op_ method; other calls pass to the command
 * handler, or wait in held_ while calls are on hold. Each call's reply is wrapped so that the
 * first answer wins, which lets handlers answer late or from another thread. Subscriptions are
 * shared between threads under subs_mu_, while held_ is touched only where the commands run. A
 * Bridge must be owned by a shared_ptr, since commands and the release closure take
 * shared_from_this.
 */
#include "shell/bridge.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "shell/autostart.h"
#include "shell/http_util.h"
#include "shell/ipc_script.h"
#include "utils/app_error.h"
#include "utils/spawn.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace vantrel::shell {

namespace {
using Reply = std::function<void(CommandReply)>;

// Messages may echo the requested path, so the type is plain text rather than something a browser
// would render as HTML.
HttpReply text_reply(int status, std::string text) {
    HttpReply r;
    r.status = status;
    r.content_type = "text/plain; charset=utf-8";
    r.body = std::move(text);
    return r;
}

// Resolves symbolic links and ".." through the file system, so it gives nothing for a path that
// doesn't exist. realpath allocates the result, which is freed here after the copy.
std::optional<std::string> canonical(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string out(real);
    std::free(real);
    return out;
}

// True only strictly below root; root itself is not inside. The separator check keeps siblings
// out: with root "/tmp/app", "/tmp/app/a.png" passes but "/tmp/apple/a.png" fails because the
// character at index 8 is 'l'. Root "/" needs its own case, as "/etc" has no second slash at index
// 1.
bool inside(const std::string& path, const std::string& root) {
    if (root.empty()) return false;
    if (root == "/") return true;
    return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

// An explicit JSON null counts as a missing argument, as does any key when args isn't an object.
// The pointer refers into args, so it is valid only as long as args lives.
const nlohmann::json* arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return (it == args.end() || it->is_null()) ? nullptr : &*it;
}

CommandReply invalid(const char* key, const std::string& op, const std::string& detail) {
    return reply_error("invalid args `" + std::string(key) + "` for command `" + op + "`: " + detail);
}

// A handler's exception as the page's error text.
CommandReply failure_reply(const std::exception& e) {
    // The pointer form of dynamic_cast gives null for other exception types, which then fall back
    // to what().
    const auto* app = dynamic_cast<const AppError*>(&e);
    return reply_error(app ? app->display() : std::string(e.what()));
}

// An event target: a window label, or none for any window. Throws on a malformed one.
std::optional<std::string> read_target(const nlohmann::json* target) {
    // A bare string is taken as the label. In an object, kind "Any" is tested first, so a label
    // beside it is ignored; another kind must be a string and come with a string label.
    if (!target) return std::nullopt;
    if (target->is_string()) return target->get<std::string>();
    if (target->is_object()) {
        auto kind = target->find("kind");
        if (kind != target->end() && *kind == "Any") return std::nullopt;
        auto label = target->find("label");
        if (kind != target->end() && kind->is_string() && label != target->end() && label->is_string())
            return label->get<std::string>();
    }
    throw std::invalid_argument("expected a target of kind \"Any\" or a kind with a window label");
}

// all_of is true for an empty range, hence the separate empty check. ASCII ranges only:
// "job:done/1" passes, "job.done" and "job done" don't.
bool valid_event_name(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}
} // namespace

FileSlice::~FileSlice() {
    // 0 is a valid descriptor, so only negative values mean that nothing is open. Copying is
    // deleted, which keeps this the single close.
    if (fd >= 0) ::close(fd);
}

bool is_web_link(std::string_view url) {
    std::string lower = ascii_lower(url.substr(0, 8));
    size_t scheme = lower.starts_with("https://") ? 8 : lower.starts_with("http://") ? 7 : 0;
    if (scheme == 0 || url.size() <= scheme) return false;
    return std::none_of(url.begin(), url.end(), [](char c) {
        // A plain char may be signed; without the cast, bytes from 0x80 up would be negative and
        // be refused as control characters.
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

Bridge::Bridge(AppConfig config, CommandHandler handler, StateSource state)
    : config_(std::move(config)), handler_(std::move(handler)), state_(std::move(state)) {}

// window_, like dialogs_ below, is read by the operations without a lock, so set both before calls
// can arrive from another thread.
void Bridge::set_window(std::shared_ptr<WindowControl> window) { window_ = std::move(window); }
void Bridge::set_dialog_opener(DialogOpener opener) { dialogs_ = std::move(opener); }

// ---------------------------------------------------------------------------
// Page files and the asset protocol

HttpReply Bridge::serve(std::string_view path, std::optional<std::string_view> range) const {
    // Only assets honour a range; page files are sent whole.
    if (path.substr(0, kAssetPrefix.size()) == kAssetPrefix)
        return serve_asset(path.substr(kAssetPrefix.size()), range);
    return serve_page(path);
}

// A missing page table is answered like a missing file. The html_page flag is set from the path
// the lookup found, not the requested one, as the two may differ.
HttpReply Bridge::serve_page(std::string_view path) const {
    if (!config_.pages) return text_reply(404, "asset not found: " + std::string(path));
    PageLookup hit = config_.pages->lookup(path);
    if (!hit.found) return text_reply(404, hit.error);
    HttpReply r;
    r.content_type = hit.content_type;
    r.body = std::move(hit.bytes);
    r.html_page = hit.path.ends_with(".html");
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
}

// Serves a file only if its resolved location lies below one of the allowed folders. The order
// matters: decode, resolve links, compare with the scope, and only then open what was resolved.
HttpReply Bridge::serve_asset(std::string_view encoded, std::optional<std::string_view> range) const {
    std::string path = percent_decode(encoded);
    // Tested after decoding, so an encoded slash or zero byte is seen in its real form. A zero
    // byte would end the C string early, and realpath would then judge a different path from the
    // one given here.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return text_reply(403, "asset path must be absolute");
    std::shared_ptr<AppState> st = state_ ? state_() : nullptr;
    if (!st) return text_reply(403, "the application is not ready");

    // The scope: the application's own folders, canonicalised like the request.
    std::vector<std::string> roots;
    for (ScopeFolder f : config_.asset_scope) {
        const fs::path& dir = f == ScopeFolder::Cache ? st->paths.cache_dir : st->paths.temp_dir;
        // A folder that is unset or doesn't exist adds no root, so it allows nothing. With no
        // roots at all, each request ends in 403.
        if (dir.empty()) continue;
        if (auto real = canonical(dir.string())) roots.push_back(*real);
    }
    auto in_scope = [&](const std::string& p) {
        return std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return inside(p, r); });
    };

    std::optional<std::string> real = canonical(path);
    if (!real) {
        // Tell a missing file apart from a refused one only inside the scope.
        std::string lexical = fs::path(path).lexically_normal().string();
        // Normalising may leave a trailing slash, which is dropped to compare like a canonical
        // path. With root "/tmp/app", a missing "/tmp/app/old/../gone.png" becomes
        // "/tmp/app/gone.png" and gets 404, while a missing "/etc/none" gets the same 403 as an
        // existing file there.
        if (!lexical.empty() && lexical.back() == '/') lexical.pop_back();
        return in_scope(lexical) ? text_reply(404, "asset not found: " + path)
                                 : text_reply(403, "asset outside the allowed folders: " + path);
    }
    if (!in_scope(*real)) return text_reply(403, "asset outside the allowed folders: " + path);

    // Non-blocking: opening a fifo must not wait for a writer; the regular-file check follows.
    int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return text_reply(errno == ENOENT ? 404 : 403, "asset cannot be opened: " + path);
    auto slice = std::make_shared<FileSlice>();
    // The slice owns the descriptor from here on, so each early return below closes it.
    slice->fd = fd;
    struct stat sb {};
    // Asks the open descriptor rather than the path, so the check holds for the very file that
    // will be streamed. A directory can be opened for reading and is turned away here.
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return text_reply(404, "asset not found: " + path);
    const auto size = static_cast<uint64_t>(sb.st_size);

    HttpReply r;
    std::string_view type = content_type_for_extension(*real);
    r.content_type = type.empty() ? "application/octet-stream" : std::string(type);
    r.headers.emplace_back("Accept-Ranges", "bytes");
    r.headers.emplace_back("Cache-Control", "no-cache");
    // An HTML or SVG file opened as a document gets a unique origin and runs no script.
    r.headers.emplace_back("Content-Security-Policy", "sandbox");
    ByteRange br;
    // Without a range header, or when parse_range reports None, the whole file goes out with
    // status 200.
    RangeParse parsed = range ? parse_range(*range, size, br) : RangeParse::None;
    if (parsed == RangeParse::Unsatisfiable) {
        HttpReply bad = text_reply(416, "range not satisfiable");
        bad.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return bad;
    }
    if (parsed == RangeParse::Satisfiable) {
        r.status = 206;
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(br.first) + "-" + std::to_string(br.last) +
                                                    "/" + std::to_string(size));
        slice->offset = br.first;
        // Both ends of the range are inclusive: first 0 and last 99 of 1000 bytes give "bytes
        // 0-99/1000" and a length of 100.
        slice->length = br.last - br.first + 1;
    } else {
        slice->length = size;
    }
    r.file = std::move(slice);
    return r;
}

// ---------------------------------------------------------------------------
// Calls

void Bridge::call(const std::shared_ptr<BridgeClient>& client, const std::string& cmd, nlohmann::json args,
                  std::function<void(CommandReply)> reply, std::shared_ptr<const ArgTexts> arg_texts) {
    // At most one answer, whatever a handler does.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared by all copies of this closure, and exchange lets exactly one caller
    // through even when two threads answer together. Later answers are dropped silently.
    Reply once = [answered, reply = std::move(reply)](CommandReply r) {
        if (!answered->exchange(true) && reply) reply(std::move(r));
    };

    if (cmd.starts_with("plugin:")) {
        // A new shell operation needs both an entry in the allowed list and a branch in
        // shell_operation; lacking either, it is refused with the same message.
        if (!config_.allowed_operations.count(cmd)) {
            once(reply_error("Command " + cmd + " not allowed by ACL"));
            return;
        }
        try {
            add_arg_texts(args, arg_texts.get()); // the shell's own operations read values only
            shell_operation(client, cmd, args, once);
        } catch (const std::exception& e) {
            // Has no effect if the operation had already answered before it threw.
            once(failure_reply(e));
        }
        return;
    }

    // Reached only by application commands, so shell operations keep working during a hold.
    if (holding_) {
        held_.push_back({cmd, std::move(args), std::move(once), std::move(arg_texts)});
        return;
    }
    run_command(cmd, std::move(args), std::move(once), std::move(arg_texts));
}

// Turns a handler's exception into an error reply, and a false result into "not found".
void Bridge::run_command(std::string cmd, nlohmann::json args, Reply once, std::shared_ptr<const ArgTexts> arg_texts) {
    CommandCall c;
    c.name = cmd;
    c.args = std::move(args);
    c.arg_texts = std::move(arg_texts);
    c.app = shared_from_this();
    // Copied rather than moved, because once is still needed below after c has been handed to the
    // handler.
    c.reply = once;
    bool known = false;
    try {
        known = handler_ && handler_(std::move(c));
    } catch (const std::exception& e) {
        once(failure_reply(e));
        return;
    }
    if (!known) once(reply_error("Command " + cmd + " not found"));
}

// Must come before release_calls, which calls to_loop_ without checking that it is set.
void Bridge::hold_calls(LoopPoster to_loop) {
    holding_ = true;
    to_loop_ = std::move(to_loop);
}

// The captured shared_ptr keeps the bridge alive until the loop gets to the closure. Running it
// there, where held_ is also filled, is what makes a lock unnecessary.
void Bridge::release_calls() {
    to_loop_([self = shared_from_this()] {
        // Cleared before the held commands run, so a call made while they run goes straight
        // through instead of being added to a list nobody would release.
        self->holding_ = false;
        std::vector<HeldCall> calls = std::move(self->held_);
        // A moved-from vector is valid but its contents are unspecified; clear makes it empty for
        // certain.
        self->held_.clear();
        for (HeldCall& c : calls)
            self->run_command(std::move(c.cmd), std::move(c.args), std::move(c.reply), std::move(c.arg_texts));
    });
}

void Bridge::shell_operation(const std::shared_ptr<BridgeClient>& client, const std::string& cmd,
                             const nlohmann::json& args, Reply& reply) {
    const std::string_view name(cmd);
    size_t bar = name.find('|');
    // 7 is the length of "plugin:". For "plugin:event|emit_to" the bar is at index 12, giving the
    // group "event" (5 characters from index 7) and the op "emit_to".
    const std::string group(name.substr(7, bar - 7)), op(name.substr(bar + 1));
    if (group == "event" && op == "listen") return op_listen(client, args, reply);
    if (group == "event" && op == "unlisten") return op_unlisten(client, args, reply);
    if (group == "event" && (op == "emit" || op == "emit_to")) return op_emit(op, args, reply);
    if (group == "dialog" && (op == "open" || op == "save")) return op_dialog(op, args, reply);
    if (group == "dialog" && op == "list") return op_dialog_list(args, reply);
    if (group == "window") return op_window(op, args, reply);
    if (group == "autostart") return op_autostart(op, reply);
    if (group == "shell" && op == "open") return op_shell_open(args, reply);
    if (group == "app" && op == "version") return reply(reply_text(config_.version));
    reply(reply_error("Command " + cmd + " not allowed by ACL"));
}

void Bridge::op_listen(const std::shared_ptr<BridgeClient>& client, const nlohmann::json& args, Reply& reply) {
    const auto* event = arg(args, "event");
    if (!event || !event->is_string() || !valid_event_name(event->get<std::string>()))
        return reply(invalid("event", "listen", "expected an event name of letters, digits, '-', '/', ':' or '_'"));
    // Stays 0 when the page sends no callback id, meaning that the transport maps subscriptions
    // itself.
    int64_t handler = 0;
    if (const auto* h = arg(args, "handler")) {
        if (!h->is_number_integer()) return reply(invalid("handler", "listen", "expected a callback id"));
        handler = h->get<int64_t>();
    }
    std::optional<std::string> target;
    try {
        target = read_target(arg(args, "target"));
    } catch (const std::exception& e) {
        return reply(invalid("target", "listen", e.what()));
    }
    if (!client) return reply(reply_error("events need a page connection"));
    // Answer under the lock so that the id reaches the page before any event for it.
    std::lock_guard lock(subs_mu_);
    int64_t id = next_subscription_++;
    // Held by weak_ptr, so a subscription doesn't keep a closed connection alive.
    subs_.push_back({id, event->get<std::string>(), handler, client, std::move(target)});
    // The mutex isn't recursive: a reply that emitted or subscribed on this same thread would
    // block on it.
    reply(reply_int(id));
}

void Bridge::op_emit(const std::string& op, const nlohmann::json& args, Reply& reply) {
    const auto* event = arg(args, "event");
    if (!event || !event->is_string() || !valid_event_name(event->get<std::string>()))
        return reply(invalid("event", op, "expected an event name of letters, digits, '-', '/', ':' or '_'"));
    // Stays empty for plain emit, and also for emit_to with kind "Any"; fan_out then reaches each
    // listener of the event.
    std::optional<std::string> label;
    if (op == "emit_to") {
        const auto* target = arg(args, "target");
        if (!target) return reply(invalid("target", op, "expected a target"));
        try {
            label = read_target(target);
        } catch (const std::exception& e) {
            return reply(invalid("target", op, e.what()));
        }
    }
    const auto* payload = arg(args, "payload");
    // A missing payload and a null one both reach the page as JSON null.
    fan_out(event->get<std::string>(), payload ? payload->dump() : "null", label);
    reply(reply_null());
}

void Bridge::op_unlisten(const std::shared_ptr<BridgeClient>& client, const nlohmann::json& args, Reply& reply) {
    const auto* id = arg(args, "eventId");
    if (!id || !id->is_number_integer()) return reply(invalid("eventId", "unlisten", "expected a subscription id"));
    int64_t sub = id->get<int64_t>();
    {
        std::lock_guard lock(subs_mu_);
        // The connection must match as well as the id, so one page can't end another's
        // subscription. An unknown id is not an error and still gets the null answer.
        std::erase_if(subs_, [&](const Subscription& s) { return s.id == sub && s.client.lock() == client; });
    }
    reply(reply_null());
}

void Bridge::op_dialog(const std::string& op, const nlohmann::json& args, Reply& reply) {
    DialogOptions options;
    try {
        options = read_dialog_options(args);
    } catch (const std::exception& e) {
        return reply(invalid("options", op, e.what()));
    }
    if (op == "save") {
        // One file to write: the open dialog's choices don't apply.
        options.save = true;
        options.multiple = options.directory = false;
    }
    // Checked after the options, so malformed options are reported even where no dialog exists.
    if (!dialogs_) return reply(reply_error("no file dialog is available"));
    dialogs_(options, reply);
}

void Bridge::op_dialog_list(const nlohmann::json& args, Reply& reply) {
    std::optional<std::string> folder;
    if (const auto* path = arg(args, "path")) {
        if (!path->is_string()) return reply(invalid("path", "list", "expected an absolute folder path"));
        // Left unset when the page names no path, and passed on that way to list_dialog_folder.
        folder = path->get<std::string>();
        if (folder->empty() || folder->front() != '/')
            return reply(invalid("path", "list", "expected an absolute folder path"));
    }
    DialogOptions options;
    try {
        options = read_dialog_options(args);
    } catch (const std::exception& e) {
        return reply(invalid("options", "list", e.what()));
    }
    // Off the event loop: a slow folder (a network mount) must not hold up the page's other calls.
    std::thread([folder = std::move(folder), options = std::move(options), reply]() {
        reply(list_dialog_folder(folder, options));
    }).detach();
}

// With no window, is_maximized answers false and the rest answer null as if done, so the page
// needs no special case for browser mode. A theme value is still validated then.
void Bridge::op_window(const std::string& op, const nlohmann::json& args, Reply& reply) {
    WindowControl* w = window_.get();
    if (op == "is_maximized") return reply(reply_bool(w && w->is_maximized()));
    if (op == "set_theme") {
        // An absent or null value leaves the theme empty, and that is passed on to the window as
        // no explicit choice.
        std::optional<std::string> theme;
        if (const auto* v = arg(args, "value")) {
            if (!v->is_string() || (*v != "light" && *v != "dark"))
                return reply(invalid("value", "set_theme", "expected \"light\", \"dark\" or null"));
            theme = v->get<std::string>();
        }
        if (w) w->set_theme(theme);
        return reply(reply_null());
    }
    if (w) {
        if (op == "minimize") w->minimize();
        else if (op == "toggle_maximize" || op == "internal_toggle_maximize") w->toggle_maximize();
        else if (op == "close") w->close();
        else if (op == "start_dragging") w->start_dragging();
    }
    reply(reply_null());
}

// Operations other than is_enabled and enable fall through to disabling, which relies on the
// allowed list holding just the three. Errors thrown by the autostart functions become replies in
// call.
void Bridge::op_autostart(const std::string& op, Reply& reply) {
    if (op == "is_enabled") return reply(reply_bool(autostart_enabled(config_.product_name)));
    if (op == "enable") {
        if (executable_.empty()) return reply(reply_error("cannot name the executable to start with the system"));
        enable_autostart(config_.product_name, executable_);
    } else {
        disable_autostart(config_.product_name);
    }
    reply(reply_null());
}

void Bridge::op_shell_open(const nlohmann::json& args, Reply& reply) {
    const auto* path = arg(args, "path");
    if (!path || !path->is_string()) return reply(invalid("path", "open", "expected a link"));
    if (arg(args, "with")) return reply(reply_error("opening a link with a chosen program is not allowed"));
    const std::string link = path->get<std::string>();
    // Requiring an http or https prefix also means the link can't start with a dash and be taken
    // by the opener as an option.
    if (!is_web_link(link)) return reply(reply_error("only http and https links can be opened: " + link));
    if (auto err = spawn_detached({desktop_opener(), link})) return reply(reply_error(*err));
    reply(reply_null());
}

// The pointer is only compared, not dereferenced. Subscriptions whose client has already expired
// go too, so this works even while the client is being destroyed.
void Bridge::drop_client(const BridgeClient* client) {
    std::lock_guard lock(subs_mu_);
    std::erase_if(subs_, [&](const Subscription& s) {
        auto c = s.client.lock();
        return !c || c.get() == client;
    });
}

// May include subscriptions of vanished clients until the next fan_out or drop_client clears them
// out.
size_t Bridge::subscription_count() const {
    std::lock_guard lock(subs_mu_);
    return subs_.size();
}

// ---------------------------------------------------------------------------
// AppHandle

void Bridge::emit(const std::string& event, const std::string& payload_json) { fan_out(event, payload_json, {}); }

void Bridge::fan_out(const std::string& event, const std::string& payload_json,
                     const std::optional<std::string>& label) {
    // An empty payload isn't valid JSON, so "null" takes its place.
    const std::string& payload = payload_json.empty() ? std::string("null") : payload_json;
    std::lock_guard lock(subs_mu_);
    // One pass both delivers and prunes: the predicate runs exactly once per element, so nothing
    // is sent twice. The lock is held during send_event, so a client must not call back into the
    // subscriptions from it.
    std::erase_if(subs_, [&](const Subscription& s) {
        auto c = s.client.lock();
        if (!c) return true;
        // With label "main", listeners without a target or with target "main" get the event, and
        // those on another label don't. Without a label, a listener's own target is ignored.
        if (s.event == event && (!label || !s.target || *s.target == *label))
            c->send_event(s.id, s.handler, event, payload);
        return false;
    });
}

// Gives the error text when the opener can't be started, and nothing on success.
std::optional<std::string> Bridge::open_path(const std::string& path) {
    return spawn_detached({desktop_opener(), path});
}

} // namespace vantrel::shell
