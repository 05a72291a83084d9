/*
 * Covers how the shell parses its command line, runs a setup hook before serving, holds the shared
 * state and spawns tasks. Where the process should exit, the call runs in a gtest death test: a
 * child process ends, and the parent checks its exit code, its error output and the files it left.
 * The run tests unset both display variables and use port 0 or an occupied port, so they need no
 * desktop and no fixed free port.
 */
#include "shell/app.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/temp_dir.h"
#include "utils/app_error.h"

namespace vantrel::shell {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The argv pointers refer into the strings of args, so args is taken by value and must outlive the
// parse. The inserted program name makes parse({"--serve"}) arrive with argc 2.
RunOptions parse(std::vector<std::string> args) {
    args.insert(args.begin(), "vantrel");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return parse_run_options(static_cast<int>(argv.size()), argv.data());
}

TEST(ShellAppOptions, CommandLine) {
    EXPECT_FALSE(parse({}).serve);
    EXPECT_FALSE(parse({}).port.has_value());
    EXPECT_TRUE(parse({"--serve"}).serve);
    EXPECT_EQ(parse({"--serve", "--port", "0"}).port, 0);
    EXPECT_EQ(parse({"--serve", "--port=17421"}).port, 17421);
    EXPECT_EQ(parse({"--port", "80", "--serve"}).port, 80);

    // Parsing ends the process on bad input, hence the death test. 65536 is one above the largest
    // port, "12ab" has trailing characters, and a port without --serve is refused too.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--serve", "--port"},
                                         {"--serve", "--port", "65536"},
                                         {"--serve", "--port", "-1"},
                                         {"--serve", "--port", "12ab"},
                                         {"--port", "1"},
                                         {"--window"}}) {
        EXPECT_EXIT(parse(bad), ::testing::ExitedWithCode(2), "usage: vantrel") << bad.back();
    }
}

TEST(ShellAppRun, AFailingSetupHookEndsWithCodeOneALineAndACrashRecord) {
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    PageTable pages;
    // The App is built inside the statement so that it lives only in the child. The variables
    // above are set first because the child inherits them.
    EXPECT_EXIT(
        {
            App app;
            app.setup([](App&) { throw AppError::message("无法读取 LOCALAPPDATA"); });
            app.run(build_app_config(pages), RunOptions{true, 0, true});
        },
        ::testing::ExitedWithCode(1), "vantrel: start-up failed: 无法读取 LOCALAPPDATA");

    std::string records;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        if (e.is_regular_file()) records += test::read_text(e.path());
    EXPECT_NE(records.find("\"event_type\":\"desktop_shell_setup_failed\""), std::string::npos) << records;
    EXPECT_NE(records.find("无法读取 LOCALAPPDATA"), std::string::npos);
}

TEST(ShellAppRun, ABusyPortIsAnErrorThatSaysWhatToDo) {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const int port = taken.local_endpoint().port();
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    PageTable pages;
    App app;
    bool setup_ran = false;
    app.setup([&](App&) { setup_ran = true; });
    // The acceptor still holds the port here. Unlike a failing hook, which exits, this failure
    // comes back as text.
    std::string error = app.run(build_app_config(pages), RunOptions{true, port, true});
    EXPECT_TRUE(setup_ran);
    EXPECT_EQ(error, "port " + std::to_string(port) +
                         " on 127.0.0.1 is in use (is Vantrel already running?); start with --port N");
}

TEST(ShellApp, FirstRegistrationWins) {
    App app;
    auto first = std::make_shared<AppState>();
    app.manage(first);
    app.manage(std::make_shared<AppState>());
    EXPECT_EQ(app.state(), first);
}

TEST(ShellApp, StateWithinWaitsForTheSetupToRegisterIt) {
    App app;
    EXPECT_EQ(app.state_within(std::chrono::milliseconds(20)), nullptr);
    auto state = std::make_shared<AppState>();
    std::thread setup([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        app.manage(state);
    });
    // The 30 seconds are only an upper limit: the wait ends once the other thread registers the
    // state.
    EXPECT_EQ(app.state_within(std::chrono::seconds(30)), state);
    setup.join();
}

TEST(ShellApp, SpawnerRunsOnTheTaskRuntime) {
    App app;
    std::promise<std::thread::id> ran;
    app.spawner()([&] { ran.set_value(std::this_thread::get_id()); });
    auto f = ran.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(f.get(), std::this_thread::get_id());
}

} // namespace
} // namespace vantrel::shell
