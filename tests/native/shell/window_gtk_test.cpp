// The real GTK/WebKit window with a page of our own; runs under a virtual X
// server (its own test binary, built only with WebKitGTK).
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/page_support.h"
#include "shell/window.h"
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
                // The left page's answer arrives first, while the new page's call of the same id is open.
                std::thread([&mu, &slow_reply, r = c.reply] {
                    {
                        std::lock_guard lock(mu);
                        if (slow_reply) slow_reply(reply_text("stale"));
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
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

    // Never hang the suite on a page that does not report.
    bool timed_out = false;
    guint guard = g_timeout_add_seconds(
        30,
        [](gpointer out) -> gboolean {
            *static_cast<bool*>(out) = true;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        &timed_out);
    WindowRunContext ctx{config, bridge, [] {}, [](std::function<void()> f) { std::thread(std::move(f)).detach(); }};
    WindowResult r = window_backend()->run(ctx);
    if (r.kind == WindowResult::Kind::Unavailable) GTEST_SKIP() << r.error;
    if (!timed_out) g_source_remove(guard);

    std::lock_guard lock(mu);
    ASSERT_TRUE(reported.has_value()) << "the page never reported";
    EXPECT_EQ(*reported, "fresh");
}

} // namespace
} // namespace vantrel::shell
