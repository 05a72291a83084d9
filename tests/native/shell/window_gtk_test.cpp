// The real GTK/WebKit window with a page of our own; runs under a virtual X
// server (its own test binary, built only with WebKitGTK).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "features/project/commands.h"
#include "features/queue/commands.h"
#include "records/project_snapshot.h"
#include "shell/page_support.h"
#include "shell/window.h"
#include "shell/window_gtk.h"
#include "support/big_snapshot.h"
#include "support/cancel_bound.h"
#include "support/command_harness.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace vantrel::shell {
namespace {

using test::brotli_pack;
using test::ScopedEnv;
using test::TempDir;

// The first load sends "slow" and leaves for a second load of the same page,
// which sends "wait" under the same call id and reports what it was answered.
const std::string kPage = R"HTML(<!doctype html><html><head><title>t</title></head><body><script>
const ipc = window.__VANTREL_IPC__;
const done = (value) => ipc.invoke('report', { value }).then(() => ipc.invoke('plugin:window|close', { label: 'main' }));
if (location.search !== '?second') {
  ipc.invoke('slow');
  location.replace('index.html?second');
} else {
  ipc.invoke('wait').then((v) => done(String(v)), (e) => done('error ' + e));
}
</script></body></html>)HTML";

// Runs the window until the page closes it, or `bound_s` at most so a page
// that never reports can't hang the suite. `at_once`: the commands the window
// runs at once.
WindowResult run_with_guard(
    const AppConfig& config, std::shared_ptr<Bridge> bridge, guint bound_s = 30,
    std::function<void(const LoopPoster&)> setup = [](const LoopPoster&) {},
    std::function<bool(const std::string&)> at_once = {}) {
    bool timed_out = false;
    guint guard = g_timeout_add_seconds(
        bound_s,
        [](gpointer out) -> gboolean {
            *static_cast<bool*>(out) = true;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        &timed_out);
    WindowRunContext ctx{config, std::move(bridge), std::move(setup),
                         [](std::function<void()> f) { std::thread(std::move(f)).detach(); }, std::move(at_once)};
    WindowResult r = window_backend()->run(ctx);
    if (!timed_out) g_source_remove(guard);
    return r;
}

TEST(WindowGtk, AReplyForAPageThatLeftNeverSettlesTheNextPagesCall) {
    if (!window_backend()) GTEST_SKIP() << "no window backend";
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    const std::string stored = brotli_pack(kPage);
    PageTable pages({{"/index.html", stored}});
    AppConfig config = build_app_config(pages);

    std::mutex mu;
    std::function<void(CommandReply)> slow_reply;
    std::optional<std::string> reported;
    auto state = std::make_shared<AppState>();
    auto bridge = std::make_shared<Bridge>(
        config,
        [&](CommandCall c) {
            std::lock_guard lock(mu);
            if (c.name == "slow") {
                slow_reply = c.reply; // answered once the next page waits
                return true;
            }
            if (c.name == "wait") {
                // The left page's answer arrives first, while the new page's call of the same id is open;
                // the window's thread takes answers in the order they come.
                std::thread([&mu, &slow_reply, r = c.reply] {
                    {
                        std::lock_guard lock(mu);
                        if (slow_reply) slow_reply(reply_text("stale"));
                    }
                    r(reply_text("fresh"));
                }).detach();
                return true;
            }
            if (c.name == "report") {
                reported = c.args.value("value", std::string("<no value>"));
                c.reply(reply_null());
                return true;
            }
            return false;
        },
        [state] { return state; });

    WindowResult r = run_with_guard(config, bridge);
    if (r.kind == WindowResult::Kind::Unavailable) GTEST_SKIP() << r.error;

    std::lock_guard lock(mu);
    ASSERT_TRUE(reported.has_value()) << "the page never reported";
    EXPECT_EQ(*reported, "fresh");
}

// Runs the window on `page` until it closes; what it reported, in order. `on_report`
// sees each report as it comes, on the window's thread; `on_call` sees it where the
// command runs.
std::vector<std::string> run_page(const std::string& page, std::shared_ptr<AppState> state,
                                  std::function<void(const std::string&)> on_report = {},
                                  std::function<void(Bridge&, const LoopPoster&)> setup = {},
                                  std::function<void(const std::string&)> on_call = {}) {
    const std::string stored = brotli_pack(page);
    PageTable pages({{"/index.html", stored}});
    AppConfig config = build_app_config(pages);
    std::vector<std::string> reported;
    auto bridge = std::make_shared<Bridge>(
        config,
        [&](CommandCall c) {
            if (c.name != "report") return false;
            std::string value = c.args.value("value", std::string("<no value>"));
            if (on_call) on_call(value);
            // Answered from the window's thread, where a test may look at GTK and the page.
            run_on_main([&, value, reply = c.reply] {
                reported.push_back(value);
                if (on_report) on_report(value);
                reply(reply_null());
            });
            return true;
        },
        [state] { return state; });
    run_with_guard(config, bridge, 30, [&](const LoopPoster& to_loop) {
        if (setup) setup(*bridge, to_loop);
    });
    return reported;
}

// A state whose cache and temp folders (the asset scope) exist under dir.
std::shared_ptr<AppState> state_with_asset_folders(const TempDir& dir) {
    auto state = std::make_shared<AppState>();
    state->paths.cache_dir = dir / "cache";
    state->paths.temp_dir = dir / "temp";
    std::filesystem::create_directories(state->paths.temp_dir);
    std::filesystem::create_directories(state->paths.cache_dir);
    return state;
}

TEST(WindowGtk, AssetsLoadAsImagesButAnAssetDocumentRunsNoScript) {
    if (!window_backend()) GTEST_SKIP() << "no window backend";
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
    auto state = state_with_asset_folders(dir);
    const auto thumb = state->paths.cache_dir / "shot.png";
    const std::string make =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=160x90 -frames:v 1 '" + thumb.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const auto doc = state->paths.temp_dir / "page.html";
    test::write_text(doc, "<!doctype html><script>parent.__VANTREL_IPC__.invoke('report', { value: 'ran' })</script>");

    const std::string page = R"HTML(<!doctype html><html><body><script>
const ipc = window.__VANTREL_IPC__;
const done = (value) => ipc.invoke('report', { value }).then(() => ipc.invoke('plugin:window|close', { label: 'main' }));
const img = new Image();
img.onerror = () => done('image failed');
img.onload = () => {
  const frame = document.createElement('iframe');
  frame.src = ipc.convertFileSrc(')HTML" +
                             doc.string() + R"HTML(');
  frame.onload = () => setTimeout(() => done('width ' + img.naturalWidth), 300);
  document.body.appendChild(frame);
};
img.src = ipc.convertFileSrc(')HTML" +
                             thumb.string() + R"HTML(');
</script></body></html>)HTML";
    // The framed document's script would report "ran" first.
    EXPECT_EQ(run_page(page, state), std::vector<std::string>{"width 160"});
}

// What the render and every tool write (H.264 video, AAC sound in MP4) plays in the
// window's own player, as the page hands it over (the file's bytes as an object
// address: the player cannot open our scheme itself): its time moves on. Without
// GStreamer's decoders it ends in a decode error instead.
TEST(WindowGtk, AnH264AacMp4PlaysInThePage) {
    if (!window_backend()) GTEST_SKIP() << "no window backend";
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
    auto state = state_with_asset_folders(dir);
    const auto clip = state->paths.cache_dir / "preview.mp4";
    const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=320x568:r=30 -f lavfi -i sine=f=440 "
                             "-t 3 -c:v libx264 -pix_fmt yuv420p -c:a aac -movflags +faststart '" +
                             clip.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);

    const std::string page = R"HTML(<!doctype html><html><body><script>
const ipc = window.__VANTREL_IPC__;
let reported = false;
const done = (value) => {
  if (reported) return;
  reported = true;
  ipc.invoke('report', { value }).then(() => ipc.invoke('plugin:window|close', { label: 'main' }));
};
const video = document.createElement('video');
video.muted = true;
video.addEventListener('timeupdate', () => { if (video.currentTime > 0.5) done('played'); });
video.addEventListener('error', () => done('error ' + (video.error ? video.error.code + ' ' + video.error.message : '?')));
setTimeout(() => done('stuck at ' + video.currentTime), 20000);
fetch(ipc.convertFileSrc(')HTML" +
                             clip.string() + R"HTML('))
  .then((r) => r.blob())
  .then((b) => {
    video.src = URL.createObjectURL(new Blob([b], { type: 'video/mp4' }));
    document.body.appendChild(video);
    return video.play();
  })
  .catch((e) => done('play refused ' + e));
</script></body></html>)HTML";
    EXPECT_EQ(run_page(page, state), std::vector<std::string>{"played"});
}

// Closing the window runs the page's before-unload handler first: a page with unsaved
// edits gets its chance to ask. The handler's report arrives before the window ends,
// also when the page is still busy as the close comes in (or the machine is loaded).
TEST(WindowGtk, ClosingTheWindowLetsThePageAskFirst) {
    if (!window_backend()) GTEST_SKIP() << "no window backend";
    struct Case {
        const char* name;
        const char* after_close; // what the page does right after asking to close
    } cases[] = {
        {"idle page", ""},
        {"busy page", "const until = Date.now() + 500; while (Date.now() < until) {}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScopedEnv local("LOCALAPPDATA", dir.path().string());
        const std::string page = R"HTML(<!doctype html><html><body><script>
const ipc = window.__VANTREL_IPC__;
addEventListener('beforeunload', () => { ipc.invoke('report', { value: 'asked' }); });
ipc.invoke('report', { value: 'loaded' }).then(() => { ipc.invoke('plugin:window|close', { label: 'main' }); )HTML" +
                                 std::string(c.after_close) + R"HTML( });
</script></body></html>)HTML";
        EXPECT_EQ(run_page(page, std::make_shared<AppState>()), (std::vector<std::string>{"loaded", "asked"}));
    }
}

// A page that asks keeps the window while the user stays, and lets it go once they leave.
TEST(WindowGtk, ThePagesPromptDecidesWhetherTheWindowCloses) {
    if (!window_backend()) GTEST_SKIP() << "no window backend";
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    // A timer set in the handler runs only in a page that stayed.
    const std::string page = R"HTML(<!doctype html><html><body><script>
const ipc = window.__VANTREL_IPC__;
const close = () => ipc.invoke('plugin:window|close', { label: 'main' });
let asked = 0;
addEventListener('beforeunload', (e) => {
  ipc.invoke('report', { value: 'asked ' + ++asked });
  if (asked === 1) setTimeout(() => ipc.invoke('report', { value: 'stayed' }).then(close), 0);
  e.preventDefault();
  e.returnValue = '';
});
ipc.invoke('report', { value: 'loaded' }).then(close);
</script></body></html>)HTML";
    // The user's answers: stay the first time, leave the second.
    int prompts = 0;
    auto answer = +[](WebKitWebView*, WebKitScriptDialog* d, gpointer count) -> gboolean {
        if (webkit_script_dialog_get_dialog_type(d) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
        webkit_script_dialog_confirm_set_confirmed(d, ++*static_cast<int*>(count) > 1);
        return TRUE;
    };
    auto reported = run_page(page, std::make_shared<AppState>(), [&](const std::string& value) {
        if (value == "loaded")
            g_signal_connect(gtk_bin_get_child(GTK_BIN(open_window())), "script-dialog", G_CALLBACK(answer), &prompts);
    });
    EXPECT_EQ(reported, (std::vector<std::string>{"loaded", "asked 1", "stayed", "asked 2"}));
    EXPECT_EQ(prompts, 2);
}

// A setup still running on its own thread when the page calls: the page is served and
// its shell operations answered meanwhile, and its command runs once the setup lets the
// calls go, where the page's other commands run (off the window's thread), and is answered.
TEST(WindowGtk, ACommandCalledDuringTheSetupRunsWhereTheOtherCommandsRunOnceItEnds) {
    if (!window_backend()) GTEST_SKIP() << "no window backend";
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    // The command comes first; the subscription after it shows the command has arrived.
    const std::string page = R"HTML(<!doctype html><html><body><script>
const ipc = window.__VANTREL_IPC__;
ipc.invoke('report', { value: 'called' })
  .then(() => ipc.invoke('report', { value: 'answered' }))
  .then(() => ipc.invoke('plugin:window|close', { label: 'main' }));
ipc.invoke('plugin:event|listen', { event: 'ready', handler: 1 });
</script></body></html>)HTML";
    const std::thread::id window_thread = std::this_thread::get_id();
    std::atomic<bool> released{false};
    std::string seen;
    std::thread::id called_on;
    std::thread setup;
    const auto reported = run_page(
        page, std::make_shared<AppState>(), {},
        [&](Bridge& bridge, const LoopPoster& to_loop) {
            bridge.hold_calls(to_loop);
            setup = std::thread([&] {
                const bool listened = test::eventually([&] { return bridge.subscription_count() == 1; });
                released = true;
                bridge.release_calls();
                EXPECT_TRUE(listened);
            });
        },
        [&](const std::string& value) {
            const std::thread::id here = std::this_thread::get_id();
            if (value == "called") {
                called_on = here;
                seen = std::string(released ? "after" : "before") + " the release, " +
                       (here == window_thread ? "on" : "off") + " the window's thread";
            } else if (here != called_on) {
                seen += ", the next one elsewhere";
            }
        });
    if (setup.joinable()) setup.join();
    EXPECT_EQ(reported, (std::vector<std::string>{"called", "answered"}));
    EXPECT_EQ(seen, "after the release, off the window's thread");
}

// The page's theme reaches the window's GTK settings, and only a change is set: setting
// the same value again would reload the whole theme on the window's thread.
TEST(WindowGtk, ThePagesThemeIsSetOnlyWhenItChanges) {
    if (!window_backend()) GTEST_SKIP() << "no window backend";
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    const std::string page = R"HTML(<!doctype html><html><body><script>
const ipc = window.__VANTREL_IPC__;
const steps = [['light', 'light'], ['dark', 'dark'], ['dark again', 'dark'], ['system', null]];
steps
  .reduce((p, [name, value]) => p.then(() => ipc.invoke('plugin:window|set_theme', { value }))
    .then(() => ipc.invoke('report', { value: name })), Promise.resolve())
  .then(() => ipc.invoke('plugin:window|close', { label: 'main' }));
</script></body></html>)HTML";
    const char* kProperty = "gtk-application-prefer-dark-theme";
    GtkSettings* settings = nullptr;
    gulong watch = 0;
    int changes = 0;
    std::vector<std::string> seen;
    const auto reported = run_page(
        page, std::make_shared<AppState>(),
        [&](const std::string& value) {
            gboolean dark = FALSE;
            g_object_get(settings, kProperty, &dark, nullptr);
            seen.push_back(value + ": " + (dark ? "dark" : "light") + ", set " + std::to_string(changes));
        },
        [&](Bridge&, const LoopPoster&) {
            // The window's thread, after GTK is up: the desktop's own choice is light.
            settings = gtk_settings_get_default();
            g_object_set(settings, kProperty, FALSE, nullptr);
            watch = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer n) { ++*static_cast<int*>(n); }),
                                     &changes);
        });
    if (watch) g_signal_handler_disconnect(settings, watch);
    EXPECT_EQ(reported.size(), 4u);
    EXPECT_EQ(seen, (std::vector<std::string>{"light: light, set 0", "dark: dark, set 1", "dark again: dark, set 1",
                                              "system: light, set 2"}));
}

// An event the page sends comes back to the page's subscription through the window.
TEST(WindowGtk, AnEventThePageSendsReachesItsSubscription) {
    if (!window_backend()) GTEST_SKIP() << "no window backend";
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    const std::string page = R"HTML(<!doctype html><html><body><script>
const ipc = window.__VANTREL_IPC__;
const got = [];
const report = () => ipc.invoke('report', { value: got.join(',') })
  .then(() => ipc.invoke('plugin:window|close', { label: 'main' }));
const handler = ipc.transformCallback((m) => {
  got.push(m.event + ' ' + JSON.stringify(m.payload));
  if (got.length === 2) report();
});
ipc.invoke('plugin:event|listen', { event: 'page-ping', target: { kind: 'AnyLabel', label: 'main' }, handler })
  .then(() => ipc.invoke('plugin:event|emit', { event: 'page-ping', payload: { n: 1 } }))
  .then(() => ipc.invoke('plugin:event|emit_to', { target: 'other', event: 'page-ping', payload: 'not here' }))
  .then(() => ipc.invoke('plugin:event|emit_to', { target: { kind: 'Window', label: 'main' }, event: 'page-ping', payload: 2 }))
  .catch((e) => { got.push('error ' + e); report(); });
</script></body></html>)HTML";
    EXPECT_EQ(run_page(page, std::make_shared<AppState>()),
              (std::vector<std::string>{"page-ping {\"n\":1},page-ping 2"}));
}

// A page running `script` with `ipc` and `done(value)`, which reports value and closes the window.
std::string reporting_page(const std::string& script) {
    return R"HTML(<!doctype html><html><body><script>
const ipc = window.__VANTREL_IPC__;
const done = (value) => ipc.invoke('report', { value }).then(() => ipc.invoke('plugin:window|close', { label: 'main' }));
)HTML" + script +
           "\n</script></body></html>";
}

// The page's digests need a secure context: our scheme is registered as one.
TEST(WindowGtk, ThePageComputesADigestWithTheWebCrypto) {
    if (!window_backend()) GTEST_SKIP() << "no window backend";
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    const std::string page = reporting_page(R"JS(Promise.resolve()
  .then(() => crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc')))
  .then((d) => done(Array.from(new Uint8Array(d), (b) => b.toString(16).padStart(2, '0')).join('')), (e) => done('error ' + e));)JS");
    EXPECT_EQ(run_page(page, std::make_shared<AppState>()),
              std::vector<std::string>{"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"});
}

// A broken emoji of a pasted title (a lone surrogate escape in the call's text): the call is
// refused under its own id, so the page's promise settles.
TEST(WindowGtk, ACallWhoseTextCannotBeReadIsRefusedAndSettles) {
    if (!window_backend()) GTEST_SKIP() << "no window backend";
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    const std::string page = reporting_page(
        R"JS(ipc.invoke('report', { value: 'title \ud83d' }).then(() => done('answered'), (e) => done('refused: ' + e));)JS");
    std::vector<std::string> reported = run_page(page, std::make_shared<AppState>());
    ASSERT_EQ(reported.size(), 1u) << "the call never settled";
    EXPECT_TRUE(reported[0].starts_with("refused: invalid args `value` for command `report`: ")) << reported[0];
}

// A file the page offers for download goes where the save chooser says, complete or not at
// all: the first download is answered with a path, the second is cancelled.
TEST(WindowGtk, APageDownloadIsSavedWhereTheChooserSaysOrNotAtAll) {
    if (!window_backend()) GTEST_SKIP() << "no window backend";
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
    const auto out = dir / "out";
    std::filesystem::create_directories(out);
    const auto target = out / "plans.csv";
    const auto script = dir / "dialogs.json";
    test::write_text(script, "[\"" + target.string() + "\", null]");
    ScopedEnv dialogs("VANTREL_DIALOG_SCRIPT", script.string());

    const std::string page = R"HTML(<!doctype html><html><body><script>
const ipc = window.__VANTREL_IPC__;
const offer = () => {
  const url = URL.createObjectURL(new Blob(['\uFEFF"No.","Title"\n"1","A"'], { type: 'text/csv;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = 'combination_plans_2025-01-02.csv';
  document.body.appendChild(link);
  link.click();
  link.remove();
};
ipc.invoke('report', { value: 'ready' });
window.offer = offer;
</script></body></html>)HTML";
    auto state = std::make_shared<AppState>();
    struct Run {
        int step = 0;
        std::filesystem::path out, target;
        guint timer = 0;
    } run{0, out, target, 0};
    auto offer = [] {
        GtkWidget* view = gtk_bin_get_child(GTK_BIN(open_window()));
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "offer()", -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    };
    // Step 1: the first offer, until the chosen file is there and nothing else is;
    // step 2: the cancelled offer, given time to write anything; then the window closes.
    auto tick = +[](gpointer data) -> gboolean {
        auto* r = static_cast<Run*>(data);
        auto entries = [&] {
            size_t n = 0;
            for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(r->out)) ++n;
            return n;
        };
        if (r->step == 1 && std::filesystem::exists(r->target) && entries() == 1) {
            r->step = 2;
            GtkWidget* view = gtk_bin_get_child(GTK_BIN(open_window()));
            webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "offer()", -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
            return G_SOURCE_CONTINUE;
        }
        if (r->step >= 2 && ++r->step > 40) {
            gtk_window_close(open_window());
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    };
    run_page(page, state, [&](const std::string& value) {
        if (value != "ready") return;
        run.step = 1;
        offer();
        run.timer = g_timeout_add(50, tick, &run);
    });
    ASSERT_TRUE(std::filesystem::exists(target)) << "the first download was not saved";
    EXPECT_EQ(test::read_text(target), "\xEF\xBB\xBF\"No.\",\"Title\"\n\"1\",\"A\"");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(out)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"plans.csv"});
}

// The page's script messages and the replies carry a project of 20,000 materials and
// 50,000 plans whole, both ways (over 64 MiB each).
TEST(WindowGtk, APageLoadsAndSavesABigProjectWhole) {
    if (!window_backend()) GTEST_SKIP() << "no window backend";
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    records::ProjectSnapshot base;
    base.project = records::new_project("3b0f5c1e-7a2d-4e8f-9c61-0d2b4a6e8f13", "2025-05-01T10:00:00Z");
    base.global_settings = records::default_global_settings(base.project.id);
    base.combination_rule_config = records::default_combination_rule_config();
    const std::string project = records::write_project_snapshot_compact(test::big_snapshot(base, 20000, 50000));
    ASSERT_GT(project.size(), size_t{64} << 20);

    const std::string page = R"HTML(<!doctype html><html><body><script>
const ipc = window.__VANTREL_IPC__;
ipc.invoke('load')
  .then((snapshot) => ipc.invoke('save', { snapshot }))
  .then((v) => ipc.invoke('report', { value: v }), (e) => ipc.invoke('report', { value: 'error ' + e }))
  .then(() => ipc.invoke('plugin:window|close', { label: 'main' }));
</script></body></html>)HTML";
    const std::string stored = brotli_pack(page);
    PageTable pages({{"/index.html", stored}});
    AppConfig config = build_app_config(pages);
    std::vector<std::string> reported;
    auto state = std::make_shared<AppState>();
    auto bridge = std::make_shared<Bridge>(
        config,
        [&](CommandCall c) {
            if (c.name == "load") {
                c.reply(reply_json(project));
            } else if (c.name == "save") {
                CommandArgs args(c);
                const std::string saved =
                    records::write_project_snapshot_compact(args.record<records::ProjectSnapshot>("snapshot"));
                c.reply(reply_text(saved == project ? "the same project" : "another project"));
            } else if (c.name == "report") {
                reported.push_back(c.args.value("value", std::string("<no value>")));
                c.reply(reply_null());
            } else {
                return false;
            }
            return true;
        },
        [state] { return state; });
    // Two 80 MB messages each way take 13 s on an idle machine and more than 30 under load.
    run_with_guard(config, bridge, 180);
    EXPECT_EQ(reported, std::vector<std::string>{"the same project"});
}

// Stop Rendering while a big save runs: the save holds no thread the window needs, so the
// stop is answered at once, and the command sent after the save still answers after it.
TEST(WindowGtk, AStopDuringABigSaveIsAnsweredAtOnceAndTheOtherCallsKeepTheirOrder) {
    if (!window_backend()) GTEST_SKIP() << "no window backend";
    test::CommandHarness app([](CommandTable& t) {
        register_project_commands(t);
        register_queue_commands(t);
    });
    ScopedEnv local("LOCALAPPDATA", (app.d / "local").string());
    // About 28 MiB: seconds of saving.
    const records::ProjectSnapshot big =
        test::big_snapshot(records::read_project_snapshot_value(app.ok("bootstrap_project")), 4000, 40000);
    const std::string load = "{\"projectId\":" + nlohmann::json(big.project.id).dump() +
                             ",\"snapshot\":" + records::write_project_snapshot_compact(big) + "}";

    // The stop is sent once the save has begun. The page reports the order of the answers,
    // then the stop's and the save's times from the save's beginning.
    const std::string page = reporting_page(R"JS(const order = [];
let begun, stopMs = -1, saveMs = -1;
const saveBegun = new Promise((resolve) => { begun = resolve; });
const handler = ipc.transformCallback(() => begun(performance.now()));
const since = (t) => Math.round(performance.now() - t);
ipc.invoke('plugin:event|listen', { event: 'save-begun', handler })
  .then(() => ipc.invoke('load'))
  .then(({ projectId, snapshot }) => {
    const saving = ipc.invoke('save_project', { snapshot });
    const after = ipc.invoke('after_save');
    return Promise.all([
      Promise.all([saving, saveBegun]).then(([, t]) => { saveMs = since(t); order.push('saved'); }),
      after.then(() => order.push('after')),
      saveBegun.then((t) => ipc.invoke('cancel_render_queue', { projectId })
        .then((v) => { stopMs = since(t); order.push('stopped ' + v); })),
    ]);
  })
  .then(() => done(order.join(', ') + ' | ' + stopMs + ' ' + saveMs), (e) => done('error ' + e));)JS");
    const std::string stored = brotli_pack(page);
    PageTable pages({{"/index.html", stored}});
    AppConfig config = build_app_config(pages);
    std::optional<std::string> reported;
    auto bridge = std::make_shared<Bridge>(
        config,
        [&](CommandCall c) {
            if (c.name == "save_project") c.app->emit("save-begun", "null");
            if (c.name == "report") reported = c.args.value("value", std::string());
            else if (c.name != "load" && c.name != "after_save") return app.dispatcher.dispatch(std::move(c));
            c.reply(c.name == "load" ? reply_json(load) : reply_null());
            return true;
        },
        [state = app.state] { return state; });
    run_with_guard(
        config, bridge, 120, [](const LoopPoster&) {},
        [&](const std::string& name) { return app.dispatcher.runs_at_once(name); });

    ASSERT_TRUE(reported.has_value()) << "the page never reported";
    const size_t bar = reported->find(" | ");
    ASSERT_NE(bar, std::string::npos) << *reported;
    EXPECT_EQ(reported->substr(0, bar), "stopped false, saved, after"); // no run of the project: nothing to stop
    int stop_ms = -1, save_ms = -1;
    std::sscanf(reported->c_str() + bar + 3, "%d %d", &stop_ms, &save_ms);
    std::printf("the stop was answered %d ms after the save began; the save took %d ms\n", stop_ms, save_ms);
    EXPECT_LT(stop_ms, test::kCancelAnswered.count());
}

} // namespace
} // namespace vantrel::shell
