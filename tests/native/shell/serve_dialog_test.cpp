// Browser mode with a display: a GTK file dialog, open on a virtual screen of
// the test's own, holds up neither calls nor page files, and its call is
// answered once a choice is typed in or it is cancelled.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "shell/window.h"
#include "sidecar/process.h"
#include "support/eventually.h"
#include "support/served_app.h"
#include "support/temp_dir.h"
#include "support/x_tools.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> xdotool(const std::string& display, const std::vector<std::string>& args) {
    return x_tool(display, "xdotool", args);
}

TEST(ServeDialog, AnOpenDialogBlocksNoCallAndIsAnsweredWhenClosed) {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    if (!fs::exists(fs::path(VANTREL_BINARY_DIR) / shell::kWindowLibrary)) GTEST_SKIP() << "this build has no window";
    // A screen of our own; Xvfb tells its number on the descriptor we name.
    ChildWithOutput x("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    const std::string display = ":" + x.line();

    ServedHome served; // ends before its screen
    const fs::path picked = served.home / "clip.mp4";
    write_text(picked, "not really a clip");
    served.start({{"DISPLAY", display}, {"VANTREL_DIALOG_SCRIPT", ""}, {"GTK_USE_PORTAL", "0"}, {"NO_AT_BRIDGE", "1"}});
    PageConnection& page = *served.page;

    const fs::path target = served.home / "new.mixconfig";
    struct Case {
        const char* how;
        const char* cmd;
        std::vector<std::vector<std::string>> keys; // xdotool commands once the dialog has the focus
        const char* closing_key; // pressed until the dialog is gone (a completion popup may take the first)
        nlohmann::json answer;
    };
    const Case cases[] = {
        // The location entry drops keys that come before GTK has drawn it (on a loaded
        // machine the leading "/" went): the path is typed once more over the first.
        {"a typed path",
         "plugin:dialog|open",
         {{"key", "ctrl+l"},
          {"type", "--delay", "20", picked.string()},
          {"key", "ctrl+a"},
          {"type", "--delay", "20", picked.string()}},
         "Return",
         picked.string()},
        {"Escape", "plugin:dialog|open", {}, "Escape", nullptr},
        {"a typed target",
         "plugin:dialog|save",
         {{"key", "ctrl+a"}, {"type", "--delay", "20", target.string()}},
         "Return",
         target.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        int dialog = page.send(c.cmd, {{"options", {{"title", "Pick a clip"}}}});
        std::optional<std::string> window =
            xdotool(display, {"search", "--sync", "--onlyvisible", "--name", "^Pick a clip$"});
        if (!window) {
            // Without the window built there is no GTK to ask: the call is refused at once.
            nlohmann::json r = page.reply(dialog);
            if (r.contains("err") && r["err"] == shell::kDialogInPage)
                GTEST_SKIP() << "this build has no desktop window: " << r.dump();
            FAIL() << "no dialog on the screen; the call answered " << r.dump();
        }
        std::string id = window->substr(0, window->find('\n'));

        // While it is open: a command through the dispatcher, a shell operation and a page file.
        nlohmann::json r = page.call("bootstrap_project");
        EXPECT_TRUE(r.contains("ok") && r["ok"].is_object()) << r.dump().substr(0, 300);
        r = page.call("plugin:app|version");
        EXPECT_TRUE(r.contains("ok") && r["ok"].is_string()) << r.dump();
        auto res = page.get("/index.html");
        EXPECT_EQ(res.result_int(), 200);
        EXPECT_NE(res.body().find("<html"), std::string::npos);
        EXPECT_FALSE(page.has_reply(dialog)) << "answered before anything was chosen";

        ASSERT_TRUE(xdotool(display, {"windowfocus", "--sync", id}));
        for (const auto& k : c.keys) ASSERT_TRUE(xdotool(display, k)) << k[0];
        // A key a quarter of a second, as a user presses it.
        ASSERT_TRUE(eventually(
            [&]() -> ::testing::AssertionResult {
                if (!xdotool(display, {"search", "--onlyvisible", "--name", "^Pick a clip$"}))
                    return ::testing::AssertionSuccess();
                if (!xdotool(display, {"key", c.closing_key, "sleep", "0.25"}))
                    return ::testing::AssertionFailure() << "xdotool could not press " << c.closing_key;
                return ::testing::AssertionFailure() << "the dialog is still open";
            },
            std::chrono::seconds(10)));
        r = page.reply(dialog);
        EXPECT_EQ(r, (nlohmann::json{{"id", dialog}, {"ok", c.answer}}));
    }
}

} // namespace
} // namespace vantrel::test
