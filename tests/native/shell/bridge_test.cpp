/*
 * Drives the bridge between a page and the shell directly, without an HTTP server or a window. The
 * fixture builds it over a temporary directory, with a small command handler and a getter for the
 * shared state, so a test can change that state and see the effect on the next request. Commands
 * answer through a callback, which one helper turns into a return value when the answer is
 * immediate and another awaits when it comes from a different thread. Asset replies carry a file
 * descriptor with an offset and a length, and the tests read that slice themselves.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <thread>

#include "shell/autostart.h"
#include "shell/http_util.h"
#include "shell/ipc_script.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace vantrel::shell {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_text;

// Collects what a page connection would receive.
struct RecordingClient : BridgeClient {
    std::vector<std::string> events;
    void send_event(int64_t subscription, int64_t handler, const std::string& event,
                    const std::string& payload) override {
        // One line per delivery, such as 12/7 render-progress {"job_id":"j1"} for subscription 12
        // and handler 7, so a single comparison checks routing, content and order.
        events.push_back(std::to_string(subscription) + "/" + std::to_string(handler) + " " + event + " " + payload);
    }
};

// The bridge's callbacks capture this, so a fixture has to stay at one address: copying or moving
// it would leave them pointing at the old object.
struct Fixture {
    TempDir dir;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    // Names that reached the command handler, including those it then declined.
    std::vector<std::string> handled;
    std::shared_ptr<Bridge> bridge;

    Fixture() {
        state->paths.root_dir = dir.path();
        state->paths.cache_dir = dir / "cache";
        state->paths.temp_dir = dir / "temp";
        state->paths.data_dir = dir / "data";
        for (auto* d : {&state->paths.cache_dir, &state->paths.temp_dir, &state->paths.data_dir})
            std::filesystem::create_directories(*d);
        AppConfig config = build_app_config(pages);
        // The handler returns false for a name it does not know, and the bridge turns that into
        // the "not found" answer. For "known" it echoes the arguments, so a test can see what was
        // passed. The state getter reads the member at each request, which is why resetting state
        // later takes effect.
        bridge = std::make_shared<Bridge>(
            config,
            [this](CommandCall c) {
                handled.push_back(c.name);
                if (c.name != "known") return false;
                c.reply(reply_json(c.args.dump()));
                return true;
            },
            [this] { return state; });
    }

    // Works only for operations that answer before call returns, because the callback writes to a
    // local variable. Held commands and the folder listing answer later and need their own
    // callbacks. A client is needed just where the connection matters, as with subscriptions.
    CommandReply call(const std::string& cmd, nlohmann::json args = nlohmann::json::object(),
                      std::shared_ptr<BridgeClient> client = nullptr) {
        std::optional<CommandReply> out;
        bridge->call(client, cmd, std::move(args), [&](CommandReply r) { out = std::move(r); });
        EXPECT_TRUE(out.has_value()) << cmd << " was not answered at once";
        return out.value_or(reply_error("<no answer>"));
    }

    // The reply must hold a file. pread takes the offset explicitly and leaves the descriptor's
    // position alone, and the count check catches a slice that runs past the end of the file.
    std::string read_slice(const HttpReply& r) {
        std::string out(r.file->length, '\0');
        EXPECT_EQ(::pread(r.file->fd, out.data(), out.size(), static_cast<off_t>(r.file->offset)),
                  static_cast<ssize_t>(out.size()));
        return out;
    }

    std::string asset_path(const std::filesystem::path& p) { return percent_encode(p.string()); }

    PageTable pages;
};

// Names are compared with exact case and the first match wins. A missing header gives an empty
// string, so this cannot tell a missing header from an empty one.
std::string header(const HttpReply& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return {};
}

TEST(BridgeAssets, ScopeIsCacheAndTempOnly) {
    Fixture f;
    write_text(f.state->paths.cache_dir / "thumbs" / "a b.jpg", "thumb");
    write_text(f.state->paths.temp_dir / "preview.mp4", "preview");
    write_text(f.state->paths.data_dir / "secret.db", "secret");
    write_text(f.dir / "outside.txt", "outside");
    // Both links have names inside the cache but targets outside it, so a check on the requested
    // path alone would let them through. The real location has to decide.
    std::filesystem::create_symlink(f.dir / "outside.txt", f.state->paths.cache_dir / "link.txt");
    std::filesystem::create_directory_symlink(f.dir.path(), f.state->paths.cache_dir / "up");
    // The path of this folder begins with the full text of the cache path. A plain string prefix
    // test would accept it; the comparison must respect whole path components.
    std::filesystem::create_directories(f.dir / "cache-evil");
    write_text(f.dir / "cache-evil" / "x.txt", "sibling with a shared prefix");

    // Outside the two folders the status is 403 whether or not the file exists, so the answer does
    // not reveal what is there. Inside them, something that cannot be served as a file gives 404.
    // The explicit length 5 in the NUL case keeps the zero byte, which a plain literal would end
    // at.
    struct Case {
        std::string path;
        int status;
    } cases[] = {
        {(f.state->paths.cache_dir / "thumbs" / "a b.jpg").string(), 200},
        {(f.state->paths.temp_dir / "preview.mp4").string(), 200},
        {(f.state->paths.data_dir / "secret.db").string(), 403},
        {(f.dir / "outside.txt").string(), 403},
        {(f.state->paths.cache_dir / ".." / "outside.txt").string(), 403},
        {(f.state->paths.cache_dir / "link.txt").string(), 403},           // a symlink can't escape
        {(f.state->paths.cache_dir / "up" / "outside.txt").string(), 403}, // nor a linked folder
        {(f.dir / "cache-evil" / "x.txt").string(), 403},
        {"/etc/passwd", 403},
        {"relative/cache/file", 403},
        {(f.state->paths.cache_dir / "missing.jpg").string(), 404},
        {(f.dir / "missing-elsewhere.jpg").string(), 403},
        {(f.state->paths.cache_dir / "thumbs").string(), 404}, // a folder is not a file
        {(f.state->paths.cache_dir / "thumbs" / "a b.jpg").string() + std::string("\0.txt", 5), 403},
        {(f.state->paths.cache_dir / "%2e%2e" / "outside.txt").string(), 404}, // decoded once: a plain name
        {(f.state->paths.cache_dir / "thumbs" / "a b.jpg").string() + "/", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Goes through serve with the asset prefix, so the routing is covered as well; the other
        // asset tests call serve_asset directly.
        HttpReply r = f.bridge->serve(std::string(kAssetPrefix) + f.asset_path(c.path), std::nullopt);
        EXPECT_EQ(r.status, c.status) << r.body;
    }
    HttpReply ok = f.bridge->serve_asset(f.asset_path(f.state->paths.cache_dir / "thumbs" / "a b.jpg"), std::nullopt);
    EXPECT_EQ(f.read_slice(ok), "thumb");
    EXPECT_EQ(ok.content_type, "image/jpeg");
    EXPECT_EQ(header(ok, "Accept-Ranges"), "bytes");
}

TEST(BridgeAssets, AFifoInTheScopeIsRefusedWithoutWaitingForAWriter) {
    Fixture f;
    const auto fifo = f.state->paths.cache_dir / "pipe.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a fifo for reading normally blocks until a writer appears. Running the request on
    // its own thread lets the test notice that after three seconds instead of hanging.
    auto served =
        std::async(std::launch::async, [&] { return f.bridge->serve_asset(f.asset_path(fifo), std::nullopt); });
    if (served.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        // Let the blocked open return so the test can end.
        int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // The write end stays open until the request has finished. Waiting here also matters
        // because a future from std::async blocks in its destructor, so leaving the test early
        // would hang there.
        served.wait();
        if (w >= 0) ::close(w);
        FAIL() << "the request waited on the fifo";
    }
    HttpReply r = served.get();
    EXPECT_EQ(r.status, 404) << r.body;
    EXPECT_FALSE(r.file);
}

TEST(BridgeAssets, AServedDocumentRunsNoScriptInThePageOrigin) {
    Fixture f;
    struct Case {
        const char* name;
        const char* content_type;
    } cases[] = {
        {"page.html", "text/html"},  {"page.htm", "text/html"}, {"drawing.svg", "image/svg+xml"},
        {"thumb.jpg", "image/jpeg"}, {"clip.mp4", "video/mp4"},
    };
    // Every file gets the same SVG text, so the differing content types can only come from the
    // file names. The sandbox header is expected on images and video too, not just on the types
    // that can carry script.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(f.state->paths.temp_dir / c.name,
                   "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>");
        HttpReply r = f.bridge->serve_asset(f.asset_path(f.state->paths.temp_dir / c.name), std::nullopt);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.content_type, c.content_type);
        // Opened as a document, the file gets a unique origin and no script.
        EXPECT_EQ(header(r, "Content-Security-Policy"), "sandbox");
    }
}

TEST(BridgeAssets, NothingIsServedBeforeTheStateExists) {
    Fixture f;
    write_text(f.state->paths.cache_dir / "a.txt", "a");
    auto path = f.asset_path(f.state->paths.cache_dir / "a.txt");
    // The path is built first because it is derived from the state. The file is still on disk at
    // this point, so the 403 comes from the missing state: with no state there are no folders to
    // allow.
    f.state.reset();
    EXPECT_EQ(f.bridge->serve_asset(path, std::nullopt).status, 403);
}

TEST(BridgeAssets, ByteRanges) {
    Fixture f;
    std::string bytes;
    // The letters repeat every 26 bytes, so a slice that starts slightly off reads differently.
    // Bytes 10 to 19, for example, are KLMNOPQRST.
    for (int i = 0; i < 100; ++i) bytes += static_cast<char>('A' + i % 26);
    write_text(f.state->paths.cache_dir / "clip.mp4", bytes);
    const std::string path = f.asset_path(f.state->paths.cache_dir / "clip.mp4");

    // Both first and last are inclusive, and they are unused for 416. Of the 100 bytes, "-5" means
    // the final five, 95 to 99, while "-500" is cut to the whole file and still answers 206.
    // "95-200" is cut at 99. "100-" starts just past the end and "-0" asks for no bytes, so
    // neither can be satisfied.
    struct Case {
        std::optional<std::string> range;
        int status;
        uint64_t first, last;
    } cases[] = {
        {std::nullopt, 200, 0, 99},
        {"bytes=10-19", 206, 10, 19},
        {"bytes=90-", 206, 90, 99},
        {"bytes=-5", 206, 95, 99},
        {"bytes=-500", 206, 0, 99},
        {"bytes=95-200", 206, 95, 99},
        {"bytes=0-0", 206, 0, 0},
        {"bytes=5-9, 20-30", 200, 0, 99}, // several ranges: the whole file, not a part
                                          // claiming to be all
        {"bytes=5-9,", 200, 0, 99},
        {"bytes=100-", 416, 0, 0},
        {"bytes=-0", 416, 0, 0},
        {"bytes=abc", 200, 0, 99}, // a malformed header is ignored
        {"bytes=20-10", 200, 0, 99},
        {"items=0-5", 200, 0, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.value_or("<none>"));
        std::optional<std::string_view> range;
        // The view refers to the string in the case table, which outlives the request.
        if (c.range) range = *c.range;
        HttpReply r = f.bridge->serve_asset(path, range);
        ASSERT_EQ(r.status, c.status);
        if (c.status == 416) {
            // A refused range still reports the total size, with a star in place of the positions,
            // and there is no slice to compare.
            EXPECT_EQ(header(r, "Content-Range"), "bytes */100");
            continue;
        }
        // The added 1 is there because last is inclusive: 10 to 19 is ten bytes, and 0 to 99 is
        // the full hundred.
        EXPECT_EQ(f.read_slice(r), bytes.substr(c.first, c.last - c.first + 1));
        if (c.status == 206) {
            EXPECT_EQ(header(r, "Content-Range"),
                      "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/100");
        }
        EXPECT_EQ(r.content_type, "video/mp4");
    }
}

TEST(BridgeCalls, AllowListAndCommandNames) {
    Fixture f;
    // The text is a JSON value on success and a plain message on failure. Refusal by the allow
    // list and rejection of bad arguments read differently: "plugin:event|emit" is permitted, but
    // the arguments used here contain no event name, so it fails later than "plugin:fs|read_file"
    // does.
    struct Case {
        const char* cmd;
        bool ok;
        const char* text;
    } cases[] = {
        {"plugin:app|version", true, "\"" VANTREL_VERSION "\""},
        {"plugin:window|is_maximized", true, "false"}, // no window: a no-op answer
        {"plugin:window|minimize", true, "null"},
        {"plugin:window|maximize", false, "Command plugin:window|maximize not allowed by ACL"},
        {"plugin:window|set_size", false, "Command plugin:window|set_size not allowed by ACL"},
        {"plugin:dialog|message", false, "Command plugin:dialog|message not allowed by ACL"},
        {"plugin:fs|read_file", false, "Command plugin:fs|read_file not allowed by ACL"},
        {"plugin:shell|execute", false, "Command plugin:shell|execute not allowed by ACL"},
        {"plugin:shell|spawn", false, "Command plugin:shell|spawn not allowed by ACL"},
        {"plugin:shell|kill", false, "Command plugin:shell|kill not allowed by ACL"},
        {"plugin:event|emit", false,
         "invalid args `event` for command `emit`: expected an event name of letters, digits, '-', '/', ':' or '_'"},
        {"plugin:app|name", false, "Command plugin:app|name not allowed by ACL"},
        {"known", true, "{\"x\":1}"},
        {"Known", false, "Command Known not found"},
        {"known ", false, "Command known  not found"},
        {"", false, "Command  not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        CommandReply r = f.call(c.cmd, {{"x", 1}});
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.text, c.text);
    }
    // Shell operations never reach the command handler.
    EXPECT_EQ(f.handled, (std::vector<std::string>{"known", "Known", "known ", ""}));
}

TEST(BridgeCalls, AHandlerThatThrowsStillAnswersOnce) {
    TempDir dir;
    PageTable pages;
    int answers = 0;
    std::string text;
    // The handler answers and then throws. Turning the exception into a second answer would call
    // the page's callback twice, so the first answer has to stand and the late failure must add
    // nothing.
    auto bridge = std::make_shared<Bridge>(
        build_app_config(pages),
        [](CommandCall c) -> bool {
            c.reply(reply_null());
            throw std::runtime_error("late failure");
        },
        [] { return nullptr; });
    bridge->call(nullptr, "boom", nlohmann::json::object(), [&](CommandReply r) {
        ++answers;
        text = r.text;
    });
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(text, "null");
}

// While the state is set up the page's commands wait, the shell's own operations are
// answered; once released, the waiting commands run on the loop in the order they came,
// each answered as it would have been at once, and later ones go straight through.
TEST(BridgeCalls, HeldCommandsRunInOrderOnTheLoopOnceReleased) {
    Fixture f;
    std::vector<std::function<void()>> loop; // what was posted to the event-loop thread
    // The vector stands in for the event loop: posted tasks are only stored, and nothing runs
    // until the test calls one. That makes visible which thread and which moment the held commands
    // use.
    f.bridge->hold_calls([&](std::function<void()> task) { loop.push_back(std::move(task)); });
    std::vector<std::string> answers;
    // The fixture's call helper expects an immediate answer, so it cannot be used while commands
    // are held. cmd is captured by value because the answer may come after this lambda has
    // returned and its parameter is gone.
    auto call = [&](const std::string& cmd, int n) {
        f.bridge->call(nullptr, cmd, {{"n", n}},
                       [&answers, cmd](CommandReply r) { answers.push_back(cmd + " " + r.text); });
    };
    call("known", 1);
    call("plugin:app|version", 2);
    call("missing", 3);
    call("plugin:fs|read_file", 4);
    call("known", 5);
    EXPECT_TRUE(f.handled.empty());
    // The two plugin operations came second and fourth yet are answered first. The refusal is
    // immediate too, so a forbidden operation does not take a place in the queue.
    EXPECT_EQ(answers,
              (std::vector<std::string>{"plugin:app|version \"" VANTREL_VERSION "\"",
                                        "plugin:fs|read_file Command plugin:fs|read_file not allowed by ACL"}));

    answers.clear();
    // Releasing from another thread must only post work. Joining before the checks means that
    // anything run directly on that thread would already show in handled.
    std::thread([&] { f.bridge->release_calls(); }).join();
    EXPECT_TRUE(f.handled.empty()) << "released off the loop";
    // One posted task runs all three waiting commands, which keeps their order independent of how
    // the loop schedules separate tasks.
    ASSERT_EQ(loop.size(), 1u);
    loop.front()();
    EXPECT_EQ(f.handled, (std::vector<std::string>{"known", "missing", "known"}));
    EXPECT_EQ(answers,
              (std::vector<std::string>{"known {\"n\":1}", "missing Command missing not found", "known {\"n\":5}"}));

    // The helper requires an answer before call returns, so this also shows that the command was
    // not queued. The unchanged loop size confirms that nothing more was posted.
    EXPECT_EQ(f.call("known", {{"n", 6}}).text, "{\"n\":6}");
    EXPECT_EQ(loop.size(), 1u);
}

TEST(BridgeEvents, SubscribersGetTheirEventsOnly) {
    Fixture f;
    auto a = std::make_shared<RecordingClient>();
    auto b = std::make_shared<RecordingClient>();
    // A successful listen replies with the subscription id as text. The test uses it both in the
    // expected event lines and, converted to a number, as the eventId to unlisten. The target is
    // optional: the second subscription leaves it out.
    CommandReply sa =
        f.call("plugin:event|listen", {{"event", "render-progress"}, {"target", {{"kind", "Any"}}}, {"handler", 7}}, a);
    CommandReply sb = f.call("plugin:event|listen", {{"event", "material-import-progress"}, {"handler", 9}}, b);
    ASSERT_TRUE(sa.ok && sb.ok);

    f.bridge->emit("render-progress", R"({"job_id":"j1"})");
    f.bridge->emit("material-import-progress", R"({"completed":1})");
    f.bridge->emit("nobody-listens", "{}");
    EXPECT_EQ(a->events, (std::vector<std::string>{sa.text + "/7 render-progress {\"job_id\":\"j1\"}"}));
    EXPECT_EQ(b->events, (std::vector<std::string>{sb.text + "/9 material-import-progress {\"completed\":1}"}));

    // Another client can't drop a's subscription; a can.
    EXPECT_TRUE(
        f.call("plugin:event|unlisten", {{"event", "render-progress"}, {"eventId", std::stoll(sa.text)}}, b).ok);
    // The unlisten by b was answered ok although it removed nothing, so the reply alone proves
    // little. The count still at 2 shows that a subscription belongs to the client that made it.
    EXPECT_EQ(f.bridge->subscription_count(), 2u);
    EXPECT_TRUE(
        f.call("plugin:event|unlisten", {{"event", "render-progress"}, {"eventId", std::stoll(sa.text)}}, a).ok);
    f.bridge->emit("render-progress", "{}");
    // Still only the first event: the emit after a's own unlisten added nothing.
    EXPECT_EQ(a->events.size(), 1u);

    // A connection that goes away takes its subscriptions with it.
    b.reset();
    // The test has dropped its reference to b, so the subscription can end only if the bridge does
    // not keep the client alive itself. The count is read after an emit of that event, and a's
    // subscription is already gone, which leaves 0.
    f.bridge->emit("material-import-progress", "{}");
    EXPECT_EQ(f.bridge->subscription_count(), 0u);

    EXPECT_FALSE(f.call("plugin:event|listen", {{"event", "bad name!"}}, a).ok);
    EXPECT_FALSE(f.call("plugin:event|listen", nlohmann::json::object(), a).ok);
}

// The page's own events reach every subscription of their name; one sent to a window
// reaches the subscriptions on any window and on that window's label only.
TEST(BridgeEvents, ThePageSendsEventsToSubscribersByTarget) {
    Fixture f;
    auto page = std::make_shared<RecordingClient>();
    // A null target is left out of the arguments altogether, which tests the default rather than
    // an explicit null. The returned id becomes part of the expected event lines.
    auto listen = [&](nlohmann::json target, int handler) {
        nlohmann::json args = {{"event", "page-ping"}, {"handler", handler}};
        if (!target.is_null()) args["target"] = std::move(target);
        CommandReply r = f.call("plugin:event|listen", args, page);
        EXPECT_TRUE(r.ok) << r.text;
        return r.text;
    };
    const std::string any = listen(nullptr, 1);
    const std::string any_kind = listen({{"kind", "Any"}}, 2);
    const std::string main = listen({{"kind", "AnyLabel"}, {"label", "main"}}, 3);
    const std::string other = listen({{"kind", "Window"}, {"label", "other"}}, 4);
    // Empties the record so that each case sees its own events only. The explicit clear is needed
    // because a moved-from vector has no guaranteed content.
    auto delivered = [&] {
        std::vector<std::string> out = std::move(page->events);
        page->events.clear();
        return out;
    };

    // The same client sends and receives, so a sender is not excluded from its own events.
    // Expected lines follow the order of subscription, and an omitted payload arrives as null. For
    // the label "main", handlers 1, 2 and 3 are reached; for "other", handlers 1, 2 and 4.
    struct Case {
        const char* op;
        nlohmann::json args;
        std::vector<std::string> events;
    } cases[] = {
        {"plugin:event|emit",
         {{"event", "page-ping"}, {"payload", {{"n", 1}}}},
         {any + "/1 page-ping {\"n\":1}", any_kind + "/2 page-ping {\"n\":1}", main + "/3 page-ping {\"n\":1}",
          other + "/4 page-ping {\"n\":1}"}},
        {"plugin:event|emit_to",
         {{"target", {{"kind", "AnyLabel"}, {"label", "main"}}}, {"event", "page-ping"}},
         {any + "/1 page-ping null", any_kind + "/2 page-ping null", main + "/3 page-ping null"}},
        {"plugin:event|emit_to",
         {{"target", {{"kind", "Window"}, {"label", "other"}}}, {"event", "page-ping"}, {"payload", "x"}},
         {any + "/1 page-ping \"x\"", any_kind + "/2 page-ping \"x\"", other + "/4 page-ping \"x\""}},
        {"plugin:event|emit_to",
         {{"target", {{"kind", "Any"}}}, {"event", "page-ping"}, {"payload", 2}},
         {any + "/1 page-ping 2", any_kind + "/2 page-ping 2", main + "/3 page-ping 2", other + "/4 page-ping 2"}},
        {"plugin:event|emit", {{"event", "nobody-listens"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        CommandReply r = f.call(c.op, c.args, page);
        EXPECT_EQ(r.text, "null");
        EXPECT_EQ(delivered(), c.events);
    }

    // Malformed calls are refused with their detail and send nothing.
    for (const auto& [op, args] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"plugin:event|emit", {{"event", "bad name!"}}},
             {"plugin:event|emit_to", {{"event", "page-ping"}}},
             {"plugin:event|emit_to", {{"event", "page-ping"}, {"target", {{"kind", "Window"}}}}},
             {"plugin:event|listen", {{"event", "page-ping"}, {"target", 5}}},
         }) {
        SCOPED_TRACE(args.dump());
        CommandReply r = f.call(op, args, page);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.text.starts_with("invalid args `")) << r.text;
    }
    // One check after the loop covers all four refused calls, since nothing empties the record
    // between them.
    EXPECT_TRUE(delivered().empty());
}

TEST(BridgeShell, OpensOnlyWebLinksThroughTheOpener) {
    Fixture f;
    const auto log = f.dir / "opened.txt";
    const auto opener = f.dir / "opener.sh";
    // The script appends each argument on a line of its own, so the log shows the exact text and
    // also whether the link was split into several arguments.
    write_text(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log.string() + "'\n");
    ::chmod(opener.c_str(), 0755);
    ScopedEnv env("VANTREL_OPENER", opener.string());

    // These fail for different reasons: a scheme other than http or https, no scheme at all, an
    // empty host, a space inside the host, and a leading dash that a program could take for an
    // option.
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "https://",
                                "https://a b.example", "ftp://example.com", "-x"}) {
        CommandReply r = f.call("plugin:shell|open", {{"path", refused}});
        EXPECT_FALSE(r.ok) << refused;
    }
    // The link itself is fine here; naming the program to open it with is what gets the call
    // refused.
    EXPECT_FALSE(f.call("plugin:shell|open", {{"path", "https://example.com"}, {"with", "firefox"}}).ok);

    // The scheme is recognised in any case, but the link is handed on unchanged. The ampersand
    // would split the command if the link passed through a shell unquoted.
    CommandReply r = f.call("plugin:shell|open", {{"path", "HTTPS://example.com/support?a=1&b=2"}});
    ASSERT_TRUE(r.ok) << r.text;
    // The opener runs detached; its one line comes on its own time.
    ASSERT_TRUE(test::eventually([&] { return !test::read_text(log).empty(); }));
    EXPECT_EQ(test::read_text(log), "HTTPS://example.com/support?a=1&b=2\n");
}

TEST(BridgeShell, AutostartEntry) {
    Fixture f;
    // Points the configuration folder into the temporary directory, so the test does not touch the
    // real autostart entries of the user running it.
    ScopedEnv xdg("XDG_CONFIG_HOME", (f.dir / "config").string());
    // The space in the path is deliberate: without quotes in the Exec line it would read as a
    // program and an argument.
    f.bridge->set_executable("/opt/my apps/vantrel");
    EXPECT_EQ(f.call("plugin:autostart|is_enabled").text, "false");
    EXPECT_TRUE(f.call("plugin:autostart|disable").ok); // nothing to remove is fine
    EXPECT_TRUE(f.call("plugin:autostart|enable").ok);
    EXPECT_EQ(f.call("plugin:autostart|is_enabled").text, "true");
    const auto entry = f.dir / "config" / "autostart" / "BelquorVantrel.desktop";
    std::string text = test::read_text(entry);
    EXPECT_NE(text.find("Exec=\"/opt/my apps/vantrel\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    EXPECT_TRUE(f.call("plugin:autostart|disable").ok);
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(f.call("plugin:autostart|is_enabled").text, "false");

    // Once the C++ escapes are resolved, /a"b$c%d must become "/a\\"b\\$c%%d". The quote and the
    // dollar sign each get a backslash inside the quoted argument, that backslash is doubled by
    // the string escaping of desktop files, and a percent sign is doubled because a single one
    // starts a field code.
    EXPECT_NE(autostart_entry_text("X", "/a\"b$c%d").find("Exec=\"/a\\\\\"b\\\\$c%%d\""), std::string::npos);
}

TEST(BridgeDialogs, ScriptedAnswersInOrderThenNull) {
    Fixture f;
    const auto script = f.dir / "dialogs.json";
    // Each open call consumes one entry: a string is a single choice, a list is several, and null
    // is a cancelled dialog.
    write_text(script, R"(["/videos/a.mp4", ["/videos/b.mp4", "/videos/c.mp4"], null])");
    ScopedEnv env("VANTREL_DIALOG_SCRIPT", script.string());
    f.bridge->set_dialog_opener(make_dialog_opener({}));
    nlohmann::json args = {
        {"options", {{"multiple", true}, {"filters", {{{"name", "Video"}, {"extensions", {"mp4"}}}}}}}};
    EXPECT_EQ(f.call("plugin:dialog|open", args).text, "\"/videos/a.mp4\"");
    EXPECT_EQ(f.call("plugin:dialog|open", args).text, "[\"/videos/b.mp4\",\"/videos/c.mp4\"]");
    EXPECT_EQ(f.call("plugin:dialog|open", args).text, "null");
    EXPECT_EQ(f.call("plugin:dialog|open", args).text, "null"); // past the end

    CommandReply bad = f.call("plugin:dialog|open", {{"options", {{"multiple", "yes"}}}});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.text.find("multiple"), std::string::npos);

    // Without the script and without a display the page is told to ask itself.
    ScopedEnv none("VANTREL_DIALOG_SCRIPT", std::nullopt);
    // The opener was made while the script variable was set, yet it now answers differently, so
    // the environment is looked at for each dialog and not once at creation.
    CommandReply headless = f.call("plugin:dialog|open", args);
    EXPECT_FALSE(headless.ok);
    EXPECT_EQ(headless.text, kDialogInPage);
}

// plugin:dialog|list answers from a thread of its own.
CommandReply list_call(Fixture& f, nlohmann::json args) {
    // The promise is shared with the callback because the answer may arrive after the ten-second
    // wait has given up and this function has returned. Asking for the future after the call is
    // fine, since the promise keeps a value that was set earlier.
    auto answer = std::make_shared<std::promise<CommandReply>>();
    f.bridge->call(nullptr, "plugin:dialog|list", std::move(args), [answer](CommandReply r) { answer->set_value(r); });
    std::future<CommandReply> got = answer->get_future();
    if (got.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return reply_error("<no answer>");
    return got.get();
}

// The page's own chooser sees a folder's entries as the native dialog with the same
// options would: folders to go into, and only the files its filters admit.
TEST(BridgeDialogs, TheFolderListingShowsOnlyWhatTheDialogAdmits) {
    Fixture f;
    namespace fs = std::filesystem;
    const fs::path media = f.dir / "media";
    fs::create_directories(media / "clips");
    // The names mix upper and lower case extensions and include a hidden file. The last one is not
    // valid UTF-8, so it cannot be written to JSON as it is; like the broken link and the fifo
    // below, it is absent from every expected list.
    for (const char* name : {"one.mp4", "TWO.MP4", "notes.txt", "cover.png", ".hidden.mp4", "song.Mp3", "\xff.mp4"})
        write_text(media / name, "x");
    fs::create_directory_symlink(media / "clips", media / "linked clips");
    fs::create_symlink(media / "one.mp4", media / "link.mp4");
    fs::create_symlink(media / "missing.mp4", media / "broken.mp4");
    ASSERT_EQ(::mkfifo((media / "pipe.mp4").c_str(), 0600), 0);

    auto with = [](nlohmann::json options) { return nlohmann::json{{"options", std::move(options)}}; };
    const nlohmann::json video = {{"name", "Video"}, {"extensions", {"mp4", "mov"}}};
    const nlohmann::json music = {{"name", "Music"}, {"extensions", {"mp3"}}};
    struct Case {
        const char* name;
        nlohmann::json args;
        // Folders come first, then files, each group in byte order: ".hidden.mp4" precedes
        // "TWO.MP4", which precedes the lower-case names. Links appear under their own names with
        // the kind of their target, and extensions match regardless of case, so "song.Mp3" passes
        // the mp3 filter.
        std::vector<std::string> entries; // "d name" or "f name"
    } cases[] = {
        {"a video filter",
         with({{"multiple", true}, {"filters", {video}}}),
         {"d clips", "d linked clips", "f .hidden.mp4", "f TWO.MP4", "f link.mp4", "f one.mp4"}},
        {"two filters",
         with({{"filters", {video, music}}}),
         {"d clips", "d linked clips", "f .hidden.mp4", "f TWO.MP4", "f link.mp4", "f one.mp4", "f song.Mp3"}},
        {"folders only", with({{"directory", true}, {"filters", {video}}}), {"d clips", "d linked clips"}},
        {"no filters",
         nlohmann::json::object(),
         {"d clips", "d linked clips", "f .hidden.mp4", "f TWO.MP4", "f cover.png", "f link.mp4", "f notes.txt",
          "f one.mp4", "f song.Mp3"}},
        {"every file",
         with({{"filters", {{{"name", "All"}, {"extensions", {"*"}}}}}}),
         {"d clips", "d linked clips", "f .hidden.mp4", "f TWO.MP4", "f cover.png", "f link.mp4", "f notes.txt",
          "f one.mp4", "f song.Mp3"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The path is added here, not in the table, so the case without filters really sends no
        // options.
        c.args["path"] = media.string();
        CommandReply r = list_call(f, c.args);
        ASSERT_TRUE(r.ok) << r.text;
        nlohmann::json reply = nlohmann::json::parse(r.text);
        // The temporary directory may itself be reached through a link, so the expected path is
        // resolved before comparing.
        EXPECT_EQ(reply["path"], fs::canonical(media).string());
        std::vector<std::string> seen;
        for (const auto& e : reply["entries"])
            seen.push_back((e["kind"] == "folder" ? "d " : "f ") + e["name"].get<std::string>());
        EXPECT_EQ(seen, c.entries);
    }

    // A folder reached through a link is named as itself; without a path, the home folder.
    CommandReply linked = list_call(f, {{"path", (media / "linked clips").string()}});
    ASSERT_TRUE(linked.ok) << linked.text;
    EXPECT_EQ(nlohmann::json::parse(linked.text)["path"], fs::canonical(media / "clips").string());
    {
        ScopedEnv home("HOME", (media / "clips").string());
        CommandReply r = list_call(f, nlohmann::json::object());
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(nlohmann::json::parse(r.text)["path"], fs::canonical(media / "clips").string());
    }
}

TEST(BridgeDialogs, TheFolderListingRefusesWhatIsNoAbsoluteFolder) {
    Fixture f;
    const auto file = f.dir / "clip.mp4";
    write_text(file, "x");
    // The first three paths are rejected as arguments, before any folder is read. A missing folder
    // and a plain file pass that check and fail with the system's own message. The last case uses
    // a folder that exists, so its options are the only thing that can be wrong.
    struct Case {
        const char* name;
        nlohmann::json args;
        std::string error;
    } cases[] = {
        {"a relative path",
         {{"path", "media"}},
         "invalid args `path` for command `list`: expected an absolute folder path"},
        {"an empty path", {{"path", ""}}, "invalid args `path` for command `list`: expected an absolute folder path"},
        {"a number", {{"path", 3}}, "invalid args `path` for command `list`: expected an absolute folder path"},
        {"a missing folder",
         {{"path", (f.dir / "gone").string()}},
         "cannot list the folder " + (f.dir / "gone").string() + ": No such file or directory"},
        {"a file",
         {{"path", file.string()}},
         "cannot list the folder " + std::filesystem::canonical(file).string() + ": Not a directory"},
        {"bad options",
         {{"path", f.dir.path().string()}, {"options", {{"filters", "mp4"}}}},
         "invalid args `options` for command `list`: `filters` must be a list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandReply r = list_call(f, c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.error);
    }
}

TEST(BridgeDialogs, SaveAsksForOneFileToWrite) {
    Fixture f;
    std::vector<DialogOptions> seen;
    // Stands in for the native dialog: it records the options it was given and answers at once, as
    // the call helper requires.
    f.bridge->set_dialog_opener(make_dialog_opener([&](const DialogOptions& o, std::function<void(CommandReply)> done) {
        seen.push_back(o);
        done(reply_json("\"/exports/Project.mixconfig\""));
    }));
    // Asks for multiple files on purpose. The same arguments go to save and to open, so the
    // differences in what the dialog received come from the operation alone.
    nlohmann::json args = {{"options",
                            {{"defaultPath", "Project.mixconfig"},
                             {"multiple", true},
                             {"filters", {{{"name", "Vantrel配置"}, {"extensions", {"mixconfig"}}}}}}}};
    EXPECT_EQ(f.call("plugin:dialog|save", args).text, "\"/exports/Project.mixconfig\"");
    EXPECT_EQ(f.call("plugin:dialog|open", args).text, "\"/exports/Project.mixconfig\"");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].save);
    EXPECT_FALSE(seen[0].multiple); // a save is always one file
    EXPECT_EQ(seen[0].default_path, "Project.mixconfig");
    ASSERT_EQ(seen[0].filters.size(), 1u);
    EXPECT_EQ(seen[0].filters[0].extensions, std::vector<std::string>{"mixconfig"});
    EXPECT_FALSE(seen[1].save);
    EXPECT_TRUE(seen[1].multiple);

    CommandReply bad = f.call("plugin:dialog|save", {{"options", {{"defaultPath", 3}}}});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.text.find("defaultPath"), std::string::npos) << bad.text;
}

} // namespace
} // namespace vantrel::shell
