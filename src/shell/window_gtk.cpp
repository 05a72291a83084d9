// The desktop window: GTK3 + WebKitGTK 4.1. Page and assets come from the
// "vantrel" URI scheme (a stable origin, so local storage survives restarts),
// calls arrive through the script message handler "vantrel", replies and
// events go back through evaluate_javascript. Everything here runs on the GTK
// main thread but the page's commands, which run on a thread of their own.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "app/app_paths.h"
#include "shell/bridge.h"
#include "shell/debug_log.h"
#include "shell/ipc_message.h"
#include "shell/ipc_script.h"
#include "shell/window.h"
#include "shell/window_gtk.h"

namespace vantrel::shell {
namespace {

constexpr const char* kScheme = "vantrel";
constexpr const char* kOrigin = "vantrel://localhost";

// The page's commands, one at a time in the order they came, on a thread of their own (an
// event loop as the browser mode's): a synchronous one (a big save) never holds the window's
// thread, which goes on drawing and answers what must not wait.
class CommandLoop {
public:
    CommandLoop() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
    ~CommandLoop() { finish(); }
    CommandLoop(const CommandLoop&) = delete;
    CommandLoop& operator=(const CommandLoop&) = delete;

    // Any thread; dropped once the loop has finished.
    template <class F>
    void post(F&& f) {
        boost::asio::post(io_, std::forward<F>(f));
    }
    // Runs what was queued before, then ends the thread.
    void finish() {
        work_.reset();
        if (thread_.joinable()) thread_.join();
    }

private:
    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

// ---------------------------------------------------------------------------

struct WindowState;
WindowState* g_window = nullptr; // the one window, while it exists

class GtkWindowControl final : public WindowControl {
public:
    explicit GtkWindowControl(GtkWindow* w) : window_(w) {}
    bool is_maximized() override { return gtk_window_is_maximized(window_); }
    void minimize() override { gtk_window_iconify(window_); }
    void toggle_maximize() override {
        if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
        else gtk_window_maximize(window_);
    }
    void close() override { gtk_window_close(window_); }
    void start_dragging() override {
        if (press_button_ == 0) return;
        gtk_window_begin_move_drag(window_, static_cast<gint>(press_button_), static_cast<gint>(press_x_),
                                   static_cast<gint>(press_y_), press_time_);
    }
    void set_theme(const std::optional<std::string>& theme) override {
        GtkSettings* s = gtk_settings_get_default();
        if (!s) return;
        if (!initial_dark_) {
            gboolean dark = FALSE;
            g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
            initial_dark_ = dark;
        }
        gboolean dark = theme ? (*theme == "dark") : *initial_dark_;
        gboolean now = FALSE;
        g_object_get(s, "gtk-application-prefer-dark-theme", &now, nullptr);
        // Setting it reloads the whole theme (tens of ms on this thread), even to the same value.
        if (!now != !dark) g_object_set(s, "gtk-application-prefer-dark-theme", dark, nullptr);
    }
    // The press that a following start_dragging continues.
    void remember_press(const GdkEventButton* e) {
        press_button_ = e->button;
        press_x_ = e->x_root;
        press_y_ = e->y_root;
        press_time_ = e->time;
    }

private:
    GtkWindow* window_;
    guint press_button_ = 0;
    double press_x_ = 0, press_y_ = 0;
    guint32 press_time_ = 0;
    std::optional<gboolean> initial_dark_;
};

class WebViewClient final : public BridgeClient, public std::enable_shared_from_this<WebViewClient> {
public:
    explicit WebViewClient(WebKitWebView* view) : view_(view) {
        g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view_));
    }
    ~WebViewClient() override {
        if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    }
    void send_event(int64_t subscription, int64_t handler, const std::string& event,
                    const std::string& payload) override {
        std::string js =
            "window.__VANTREL_IPC_NATIVE__&&window.__VANTREL_IPC_NATIVE__.event(" + std::to_string(handler) +
            ",{\"event\":" + nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
            ",\"id\":" + std::to_string(subscription) + ",\"payload\":" + payload + "})";
        evaluate(page(), std::move(js));
    }
    // page: the page() that made the call.
    void reply(uint64_t page, const std::string& id, const CommandReply& r) {
        // The start-up bench waits for this line.
        if (!replied_.exchange(true)) debug_log("first reply to the page");
        std::string js = "window.__VANTREL_IPC_NATIVE__&&window.__VANTREL_IPC_NATIVE__.reply(" + id + "," +
                         (r.ok ? "true," : "false,");
        // A project's reply is copied once, into the script.
        if (r.ok) js.reserve(js.size() + r.text.size() + 1), js += r.text;
        else js += nlohmann::json(r.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        js += ')';
        evaluate(page, std::move(js));
    }
    // Counts page loads: call ids and callback ids start again on every load,
    // so an answer meant for a page that has gone must not reach the next one.
    uint64_t page() const { return page_.load(); }
    void next_page() { ++page_; }

private:
    // Any thread; dropped when another page has started loading since `page`.
    void evaluate(uint64_t page, std::string js) {
        run_on_main([weak = weak_from_this(), page, js = std::move(js)] {
            auto self = weak.lock();
            if (self && self->view_ && self->page() == page)
                webkit_web_view_evaluate_javascript(self->view_, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
        });
    }

    WebKitWebView* view_; // cleared by GObject when the view goes away
    std::atomic<uint64_t> page_{0};
    std::atomic<bool> replied_{false};
};

struct WindowState {
    WindowRunContext* ctx = nullptr;
    std::shared_ptr<CommandLoop> commands;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::shared_ptr<GtkWindowControl> control;
    std::shared_ptr<WebViewClient> client;
    int last_width = 0, last_height = 0;
    WindowEdge cursor_edge = WindowEdge::None; // the edge whose cursor is shown
    bool closing = false;                      // the page was asked to leave for the window to close
    std::string page_uri;                      // of the page now shown (the view's uri is the one asked for)
};

// Without a frame the window has no border to drag: its edges resize it
// (unless it is maximized, full screen or not resizable).
WindowEdge resize_edge(const WindowState* st, double x, double y) {
    GtkWindow* win = GTK_WINDOW(st->window);
    if (!gtk_window_get_resizable(win) || gtk_window_get_decorated(win) || gtk_window_is_maximized(win))
        return WindowEdge::None;
    if (GdkWindow* gw = gtk_widget_get_window(st->window))
        if (gdk_window_get_state(gw) & (GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) return WindowEdge::None;
    GtkWidget* view = GTK_WIDGET(st->view);
    return window_edge_at(x, y, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view));
}

GdkWindowEdge gdk_edge(WindowEdge e) {
    switch (e) {
    case WindowEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case WindowEdge::North: return GDK_WINDOW_EDGE_NORTH;
    case WindowEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case WindowEdge::West: return GDK_WINDOW_EDGE_WEST;
    case WindowEdge::East: return GDK_WINDOW_EDGE_EAST;
    case WindowEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case WindowEdge::South: return GDK_WINDOW_EDGE_SOUTH;
    default: return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
}

const char* edge_cursor_name(WindowEdge e) {
    switch (e) {
    case WindowEdge::NorthWest: return "nw-resize";
    case WindowEdge::North: return "n-resize";
    case WindowEdge::NorthEast: return "ne-resize";
    case WindowEdge::West: return "w-resize";
    case WindowEdge::East: return "e-resize";
    case WindowEdge::SouthWest: return "sw-resize";
    case WindowEdge::South: return "s-resize";
    default: return "se-resize";
    }
}

bool is_own_uri(const char* uri) {
    if (!uri) return false;
    std::string_view u(uri);
    std::string prefix = std::string(kOrigin) + "/";
    return u.starts_with(prefix) || u == kOrigin;
}

// ---------------------------------------------------------------------------
// The page's scheme: page files and assets.

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    // vantrel://localhost/path?query#fragment -> /path
    std::string_view rest = uri.substr(std::min(uri.size(), std::string_view(kOrigin).size()));
    if (uri.rfind(kOrigin, 0) != 0) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "unknown host");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    rest = rest.substr(0, rest.find_first_of("?#"));

    std::optional<std::string> range;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
        if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
    HttpReply r = st->ctx->bridge->serve(rest, range ? std::optional<std::string_view>(*range) : std::nullopt);

    GInputStream* stream;
    gint64 length;
    if (r.file) {
        length = static_cast<gint64>(r.file->length);
        stream = slice_stream_new(std::move(r.file));
    } else {
        length = static_cast<gint64>(r.body.size());
        auto* body = new std::string(std::move(r.body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    if (!r.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// ---------------------------------------------------------------------------
// Calls from the page.

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    // Read as the browser mode reads its messages: a project's large members stay text.
    IpcRefusal refused;
    std::optional<IpcCall> msg = read_ipc_call(std::move(message), &refused);
    if (!msg) {
        // Answered like a refused call of the browser mode, so the page's call settles.
        st->client->reply(st->client->page(), refused.id, reply_error(refused.error));
        return;
    }
    // The start-up bench reads the page's steps from these.
    if (debug_enabled()) debug_log("page call: " + msg->cmd);
    std::weak_ptr<WebViewClient> weak = st->client;
    auto reply = [weak, id = msg->id, page = st->client->page()](CommandReply r) {
        if (auto c = weak.lock()) c->reply(page, id, r);
    };
    // Only our own page may call: anything else that got into the view is refused. The page
    // shown is what counts: one that is leaving may still call (its before-unload handler).
    if (!is_own_uri(st->page_uri.c_str())) {
        reply(reply_error("Command " + msg->cmd + " not allowed by ACL"));
        return;
    }
    const std::shared_ptr<Bridge>& bridge = st->ctx->bridge;
    // The shell's own operations (the window, its dialogs) stay on this thread, and so does
    // a command the table lets run at once (a cancel only raises a flag) once the setup has
    // let the calls go; every other command goes to the command loop.
    const auto& at_once = st->ctx->runs_at_once;
    if (msg->cmd.starts_with("plugin:") || (at_once && !bridge->holding_calls() && at_once(msg->cmd))) {
        bridge->call(st->client, msg->cmd, std::move(msg->args), reply, std::move(msg->arg_texts));
        return;
    }
    // A command never reads the client (only the shell's operations do): it stays on this thread.
    st->commands->post([bridge, cmd = std::move(msg->cmd), args = std::move(msg->args), reply,
                        texts = std::move(msg->arg_texts)]() mutable {
        bridge->call(nullptr, cmd, std::move(args), std::move(reply), std::move(texts));
    });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (is_own_uri(uri) || g_strcmp0(uri, "about:blank") == 0))
        return FALSE;
    // A file the page made itself (a blob of our origin) is offered as a download, never shown.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
        std::string_view(uri).rfind(std::string("blob:") + kOrigin + "/", 0) == 0) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    // The page never leaves its own origin; links go out through plugin:shell|open.
    debug_log(std::string("blocked navigation to ") + (uri ? uri : "?"));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Outside the view's own signal, which must not see it go. The reference keeps a second
// call harmless.
void destroy_window_soon(WindowState* st) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer w) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(w));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(st->window), g_object_unref);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        st->page_uri = uri ? uri : "";
    }
    // A reload starts a fresh page: its old subscriptions and answers are gone with it.
    // Counted again at commit, so a call the old page made after the start is not answered to the new one.
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) st->client->next_page();
    if (event == WEBKIT_LOAD_STARTED) st->ctx->bridge->drop_client(st->client.get());
    // The page has agreed to leave (its before-unload handler ran, and its prompt if it
    // put one up was answered "leave"): the window ends now.
    if (st->closing && event == WEBKIT_LOAD_COMMITTED && st->page_uri == "about:blank") destroy_window_soon(st);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    if (e->type != GDK_BUTTON_PRESS) return FALSE;
    WindowEdge edge = e->button == GDK_BUTTON_PRIMARY ? resize_edge(st, e->x, e->y) : WindowEdge::None;
    if (edge != WindowEdge::None) {
        gtk_window_begin_resize_drag(GTK_WINDOW(st->window), gdk_edge(edge), static_cast<gint>(e->button),
                                     static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time);
        return TRUE; // the page does not see a press that resizes
    }
    st->control->remember_press(e);
    return FALSE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* e, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    WindowEdge edge = (e->state & GDK_BUTTON1_MASK) ? WindowEdge::None : resize_edge(st, e->x, e->y);
    GdkWindow* gw = gtk_widget_get_window(widget);
    if (!gw) return FALSE;
    if (edge != WindowEdge::None) {
        // Set on every move: the page's own cursor changes may have replaced it.
        GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gw), edge_cursor_name(edge));
        gdk_window_set_cursor(gw, cursor);
        if (cursor) g_object_unref(cursor);
    } else if (st->cursor_edge != WindowEdge::None) {
        gdk_window_set_cursor(gw, nullptr);
    }
    st->cursor_edge = edge;
    return FALSE;
}

// Closing (the page's button, the window manager) asks the page first, so that one with
// unsaved edits can put up its before-unload prompt: the page is sent to a blank one, which
// runs the same before-unload check as the view's try-close, and the window ends once the
// page has left. Try-close itself would close the view anyway when the page has not answered
// within 50 ms, which a busy page or a loaded machine easily misses. A page that has stopped
// answering altogether is not waited for.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    if (!webkit_web_view_get_is_web_process_responsive(st->view)) {
        destroy_window_soon(st);
        return TRUE;
    }
    st->closing = true;
    webkit_web_view_load_uri(st->view, "about:blank");
    return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    if (st->closing) destroy_window_soon(st); // nothing is left to ask
}

void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void on_size_allocate(GtkWidget* widget, GdkRectangle*, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    if (w == st->last_width && h == st->last_height) return;
    st->last_width = w;
    st->last_height = h;
    st->ctx->bridge->emit(std::string(kResizeEvent),
                          "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}");
}

void set_icon(GtkWindow* window, const WindowIcon& icon) {
    if (icon.rgba.size() != static_cast<size_t>(icon.width * icon.height * 4) || icon.width == 0) return;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pix =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    gtk_window_set_icon(window, pix);
    g_object_unref(pix);
    g_bytes_unref(bytes);
}

// The web view's profile lives in the identifier's folder of the local data
// folder, so a test's temporary LOCALAPPDATA keeps it away from the user's.
WebKitWebContext* make_context(const AppConfig& config) {
    WebKitWebsiteDataManager* data = nullptr;
    if (config.window.incognito) data = webkit_website_data_manager_new_ephemeral();
    else if (auto base = local_app_data_dir()) {
        std::string root = (*base / config.identifier / "webview").string();
        data = webkit_website_data_manager_new("base-data-directory", (root + "/data").c_str(), "base-cache-directory",
                                               (root + "/cache").c_str(), nullptr);
    }
    WebKitWebContext* ctx = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
    if (data) g_object_unref(data);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
    return ctx;
}

// The work area of the monitor the window opens on: the one under the pointer, where
// window managers place a new window, else the primary one, else the first.
bool opening_work_area(GdkRectangle* area) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    GdkMonitor* monitor = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return false;
    gdk_monitor_get_workarea(monitor, area);
    return area->width > 0 && area->height > 0;
}

// ---------------------------------------------------------------------------

WindowResult run_window(WindowRunContext& ctx) {
    if (!gtk_init_check(nullptr, nullptr))
        return {WindowResult::Kind::Unavailable, 0, "cannot open the display for the window"};
    const WindowConfig& wc = ctx.config.window;

    auto st = std::make_unique<WindowState>();
    st->ctx = &ctx;
    st->commands = std::make_shared<CommandLoop>();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    st->window = window;
    GtkWindow* win = GTK_WINDOW(window);
    gtk_window_set_title(win, wc.title.c_str());
    // The window fits the monitor it opens on: a window larger than the screen has
    // its buttons out of reach wherever no window manager moves it.
    GdkRectangle area{};
    const bool known_area = opening_work_area(&area);
    const WindowFit fit = fit_window(wc, known_area ? area.width : 0, known_area ? area.height : 0);
    gtk_window_set_default_size(win, fit.width, fit.height);
    GdkGeometry hints{};
    hints.min_width = fit.min_width;
    hints.min_height = fit.min_height;
    int hint_mask = GDK_HINT_MIN_SIZE;
    if (wc.max_width || wc.max_height) {
        hints.max_width = wc.max_width.value_or(G_MAXINT);
        hints.max_height = wc.max_height.value_or(G_MAXINT);
        hint_mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(win, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));
    gtk_window_set_decorated(win, wc.decorations);
    gtk_window_set_resizable(win, wc.resizable);
    gtk_window_set_deletable(win, wc.closable);
    gtk_window_set_keep_above(win, wc.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, wc.skip_taskbar);
    gtk_window_set_accept_focus(win, wc.focusable);
    gtk_window_set_focus_on_map(win, wc.focus);
    gtk_window_set_role(win, wc.label.c_str());
    if (wc.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    else if (wc.x && wc.y) gtk_window_move(win, *wc.x, *wc.y);
    else if (known_area)
        gtk_window_move(win, area.x + (area.width - fit.width) / 2, area.y + (area.height - fit.height) / 2);
    set_icon(win, ctx.config.icon);

    WebKitWebContext* context = make_context(ctx.config);
    webkit_web_context_register_uri_scheme(context, kScheme, serve_scheme, st.get(), nullptr);
    watch_downloads(context);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string script = ipc_script(IpcPlatform::Window, kOrigin);
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
    g_signal_connect(ucm, "script-message-received::vantrel", G_CALLBACK(on_script_message), st.get());
    webkit_user_content_manager_register_script_message_handler(ucm, "vantrel");

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    g_object_unref(context);
    st->view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (!wc.gpu_rendering)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_javascript(settings, !wc.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, debug_enabled());
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

    st->control = std::make_shared<GtkWindowControl>(win);
    st->client = std::make_shared<WebViewClient>(view);
    ctx.bridge->set_window(st->control);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), st.get());
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), st.get());
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), st.get());
    g_signal_connect(window, "size-allocate", G_CALLBACK(on_size_allocate), st.get());
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), st.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), st.get());
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    if (wc.maximized || fit.maximized) gtk_window_maximize(win);
    if (wc.fullscreen) gtk_window_fullscreen(win);
    if (wc.visible) gtk_widget_show_all(window);
    g_window = st.get();

    // The page starts loading in its own process while the setup starts; its requests
    // and calls are served by this loop.
    webkit_web_view_load_uri(view, (std::string(kOrigin) + "/" + wc.url).c_str());
    // Held calls go where the page's commands run, once the setup lets them go.
    ctx.run_setup([commands = st->commands](std::function<void()> f) { commands->post(std::move(f)); });
    gtk_main();

    g_window = nullptr;
    // What the page sent before it went still runs, in order (a save it made as it left); its answers go nowhere.
    st->commands->finish();
    ctx.bridge->set_window(nullptr);
    ctx.bridge->drop_client(st->client.get());
    return {WindowResult::Kind::Closed, 0, {}};
}

} // namespace

void run_on_main(std::function<void()> f) {
    if (g_main_context_is_owner(g_main_context_default())) return f();
    // Always queued: GLib would run it on the calling thread whenever that can take the loop over (before the
    // window's loop starts and once it has ended), and GTK and WebKit belong to the GTK thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(f)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

GtkWindow* open_window() { return g_window ? GTK_WINDOW(g_window->window) : nullptr; }

} // namespace vantrel::shell

extern "C" __attribute__((visibility("default"))) const vantrel::shell::WindowBackend* vantrel_window_backend() {
    static const vantrel::shell::WindowBackend backend{vantrel::shell::run_window, vantrel::shell::native_dialog,
                                                       vantrel::shell::message_dialog};
    return &backend;
}
