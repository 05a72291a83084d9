// One app per data folder: a second start on the folder of a running app
// changes nothing in it, says why (on stderr, and in a small dialog where the
// window would have opened) and ends non-zero; the first goes on undisturbed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "database/connection.h"
#include "shell/window.h"
#include "sidecar/process.h"
#include "support/served_app.h"
#include "support/temp_dir.h"
#include "support/x_tools.h"
#include "utils/file_helpers.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using Env = EnvList;

// Every entry under `dir` with its kind, size, mode and change time.
std::map<std::string, std::string> tree(const fs::path& dir) {
    // Keys are paths relative to the folder, which has no entry of its own. File contents are not
    // read; a write is expected to show in the sizes and times.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // lstat describes a symbolic link itself and not the file it points to.
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        // The change time is included because it also moves when only the mode or owner changes,
        // and a program cannot set it back the way it can the modification time.
        out[fs::relative(e.path(), dir).string()] =
            std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
            "." + std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_nsec);
    }
    return out;
}

// A running app with a fresh project open. The project's id is kept so that later calls can show
// the same app is still serving the same project.
struct FirstApp : ServedHome {
    std::string project_id;

    explicit FirstApp(const std::string& display = "") {
        // The two GTK settings keep it away from desktop portals and the accessibility bridge,
        // services a test machine may not have.
        start({{"DISPLAY", display}, {"GTK_USE_PORTAL", "0"}, {"NO_AT_BRIDGE", "1"}});
        // Needs the app started above. at() throws if the reply has no "ok", so a failed setup
        // ends the test here.
        project_id = page->call("bootstrap_fresh_project_session").at("ok").at("project").at("id");
    }
    fs::path data() const { return local(); }
    // Still serving, on the project it started with.
    void expect_undisturbed() {
        nlohmann::json r = page->call("bootstrap_project");
        // Fatal only for this function: the calling test records the failure and goes on.
        ASSERT_TRUE(r.contains("ok")) << r.dump();
        EXPECT_EQ(r["ok"]["project"]["id"], project_id);
    }
};

// Builds on the first app's environment so that both starts resolve to the same data folder;
// `extra` adds what a case needs, such as its language.
sidecar::ProcessOptions second_start(const FirstApp& first, std::vector<std::string> args, Env extra = {}) {
    sidecar::ProcessOptions o;
    o.program = vantrel_executable().string();
    o.args = std::move(args);
    o.env = with_env(first.env, extra);
    // A second start that wrongly began to serve would not end by itself. The limit turns that
    // into a timed_out result instead of a hanging test.
    o.timeout = std::chrono::seconds(60);
    return o;
}

TEST(SecondStart, InBrowserModeItSaysSoOnStderrInTheUsersLanguageAndTouchesNothing) {
    FirstApp first;
    // An empty folder would also compare equal before and after, so the database has to be there
    // for the comparisons to mean anything.
    ASSERT_TRUE(tree(first.data()).count("FendrimVantrel/data/app.db")) << "the first app's folder is there";
    const std::pair<const char*, const char*> languages[] = {
        {"en_US.UTF-8", "Belquor Vantrel is already running with this data folder ("},
        {"zh_CN.UTF-8", "BelquorVantrel 已在使用此数据文件夹（"},
        {"zh_TW.UTF-8", "BelquorVantrel 已在使用此資料夾（"},
    };
    // Three languages, each tried with --serve and with no arguments, make six second starts
    // against one first app.
    for (const auto& [lang, text] : languages)
        for (const auto& args : {std::vector<std::string>{"--serve", "--port", "0"}, std::vector<std::string>{}}) {
            SCOPED_TRACE(std::string(lang) + (args.empty() ? " (no display)" : " --serve"));
            // Taken again each time: the first app's own reads may touch its database's files.
            const auto before = tree(first.data());
            // LC_ALL and LC_MESSAGES take precedence over LANG; setting them empty lets LANG
            // choose the language whatever the machine running the test has set.
            sidecar::ProcessResult r =
                sidecar::run_process(second_start(first, args, {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", lang}}));
            EXPECT_FALSE(r.timed_out) << "the second start served: " << r.stdout_text;
            EXPECT_EQ(r.exit_code, 1) << r.stderr_text;
            EXPECT_EQ(r.stdout_text, "") << "no address: nothing is served";
            // The expected text ends with the opening bracket, so the folder's path has to follow
            // it directly.
            EXPECT_NE(r.stderr_text.find(std::string(text) + (first.data() / "FendrimVantrel").string()),
                      std::string::npos)
                << r.stderr_text;
            // Compared before the first app is called again, because answering that call may
            // itself touch the database's files.
            EXPECT_EQ(tree(first.data()), before) << "nothing in the data folder was touched";
            first.expect_undisturbed();
        }
}

// The lock names the folder itself: whatever becomes of the lock file while
// the first app runs, a second start is refused before it calls the first
// one's running job interrupted or sweeps its temporary files.
TEST(SecondStart, IsRefusedWhenTheLockFileIsRemovedReplacedOrMadeAFolder) {
    // Each change alters what stands at the lock file's path. A lock tied only to the file found
    // there could then be taken a second time.
    const std::pair<const char*, void (*)(const fs::path&)> changes[] = {
        {"removed", [](const fs::path& lock) { fs::remove(lock); }},
        {"replaced", [](const fs::path& lock) { write_file_atomic(lock, ""); }},
        {"made a folder",
         [](const fs::path& lock) {
             // A folder cannot be created where a file still stands, so the file goes first.
             fs::remove(lock);
             fs::create_directory(lock);
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(std::string("the lock file ") + what);
        // Each case gets an app and folder of its own, so one case's altered lock does not carry
        // over to the next.
        FirstApp first;
        const fs::path root = first.data() / "FendrimVantrel";
        {
            // The block closes this connection before the snapshot below, so that closing it
            // cannot show up as a change made by the second start.
            db::Connection conn = db::open_database(db::database_paths(root / "data" / "app.db"));
            // No render actually runs. The row alone stands for one in progress at 40, the kind a
            // start that took over the folder would mark as interrupted.
            const std::string job = "INSERT INTO render_jobs (id, project_id, status, progress, created_at) "
                                    "VALUES ('live', '" +
                                    first.project_id + "', 'rendering', 40, 't')";
            conn.exec(job.c_str());
        }
        // A temporary file named after the job's id, there to be lost if the second start sweeps
        // the folder.
        const fs::path live = root / "temp" / "renders" / "live.tmp.mp4";
        write_file_atomic(live, "x");
        change(root / "data" / "app.lock");
        // Taken after the lock file was changed, so the test's own change is not counted.
        const auto before = tree(first.data());

        sidecar::ProcessOptions o = second_start(first, {"--serve", "--port", "0"}, {{"LC_ALL", "en_US.UTF-8"}});
        o.timeout = std::chrono::seconds(20);
        sidecar::ProcessResult r = sidecar::run_process(o);
        EXPECT_FALSE(r.timed_out) << "the second start served: " << r.stdout_text;
        EXPECT_EQ(r.exit_code, 1) << r.stderr_text;
        EXPECT_NE(r.stderr_text.find("Belquor Vantrel is already running with this data folder (" + root.string()),
                  std::string::npos)
            << r.stderr_text;
        EXPECT_EQ(tree(first.data()), before) << "nothing in the data folder was touched";
        EXPECT_TRUE(fs::exists(live)) << "the running render's temporary file stays";
        // The status is asked of the first app, and exactly one job is expected: the row inserted
        // above.
        nlohmann::json jobs = first.page->call("list_render_jobs", {{"projectId", first.project_id}});
        ASSERT_TRUE(jobs.contains("ok")) << jobs.dump();
        ASSERT_EQ(jobs["ok"].size(), 1u) << jobs.dump();
        EXPECT_EQ(jobs["ok"][0]["status"], "rendering") << "the running job is not called interrupted";
        first.expect_undisturbed();
    }
}

TEST(SecondStart, WhereTheWindowWouldOpenADialogSaysSoAndTheStartEndsOnceItIsClosed) {
    // The checks for tools and the window library come before anything is started, so a skipped
    // test leaves no process behind.
    for (const char* tool : {"Xvfb", "xdotool", "xprop"})
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    if (!fs::exists(fs::path(VANTREL_BINARY_DIR) / shell::kWindowLibrary)) GTEST_SKIP() << "this build has no window";
    // With -displayfd 1 the server picks a free display number and prints it on its standard
    // output once it is ready. Reading that line both waits for the server and gives the name, for
    // example "99" becomes ":99".
    ChildWithOutput x("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    const std::string display = ":" + x.line();
    FirstApp first(display);
    auto before = tree(first.data());

    sidecar::ProcessResult second;
    // run_process returns only when the second start has ended, and that waits for the dialog to
    // be closed, so it runs on a thread of its own. `second` belongs to that thread until the
    // join.
    std::thread run([&] { second = sidecar::run_process(second_start(first, {}, {{"LC_ALL", "en_US.UTF-8"}})); });
    // --sync waits for the window to appear, and the anchored pattern accepts only a title that is
    // exactly this text.
    std::optional<std::string> found =
        x_tool(display, "xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Belquor Vantrel$"});
    if (!found) {
        // The join comes first because the message reads `second`, and because destroying a thread
        // that is still joinable ends the whole program.
        run.join();
        FAIL() << "no dialog on the screen; the second start ended with " << second.exit_code << ": "
               << second.stderr_text;
    }
    // The search prints one window id per line; the first is used. Without a line break, find
    // gives npos and substr keeps the whole text.
    const std::string id = found->substr(0, found->find('\n'));
    std::optional<std::string> type = x_tool(display, "xprop", {"-id", id, "_NET_WM_WINDOW_TYPE"});
    EXPECT_TRUE(type && type->find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos) << type.value_or("(none)");
    // A wider pattern than the first search, so a window with a longer title is listed too and
    // makes the two outputs differ.
    std::optional<std::string> visible = x_tool(display, "xdotool", {"search", "--onlyvisible", "--name", "Vantrel"});
    EXPECT_EQ(visible.value_or(""), *found) << "the dialog is the only window: no second app window opened";
    EXPECT_EQ(tree(first.data()), before) << "nothing in the data folder was touched";
    first.expect_undisturbed();
    // Taken anew, since the call just made to the first app may have touched its files.
    before = tree(first.data());

    // No window manager was started on this display, so the dialog is given the keyboard focus
    // explicitly before keys are sent.
    ASSERT_TRUE(x_tool(display, "xdotool", {"windowfocus", "--sync", id}));
    // Presses Return until the search no longer finds the dialog, since one press may come before
    // it takes keys. At most 40 rounds with a quarter-second pause each give it about ten seconds.
    for (int i = 0; i < 40 && x_tool(display, "xdotool", {"search", "--onlyvisible", "--name", "^Belquor Vantrel$"});
         ++i)
        ASSERT_TRUE(x_tool(display, "xdotool", {"key", "Return", "sleep", "0.25"}));
    // From here on the thread has finished and its result can be read.
    run.join();
    EXPECT_FALSE(second.timed_out);
    EXPECT_EQ(second.exit_code, 1) << second.stderr_text;
    EXPECT_NE(second.stderr_text.find("Belquor Vantrel is already running with this data folder"), std::string::npos)
        << second.stderr_text;
    EXPECT_EQ(tree(first.data()), before) << "nothing in the data folder was touched";
    first.expect_undisturbed();
}

} // namespace
} // namespace vantrel::test
