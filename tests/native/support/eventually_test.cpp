// The waiting helper of the tests: what it answers and what a failure says.
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Eventually, HoldsOnceTheStateComesAndSaysWhatWasAwaitedWhenItNeverDoes) {
    std::atomic<bool> set{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(30ms); // a state that comes later
        set = true;
    });
    EXPECT_TRUE(eventually([&] { return set.load(); }, 10s));
    setter.join();

    const auto t0 = Clock::now();
    ::testing::AssertionResult never = eventually([] { return false; }, 50ms);
    EXPECT_FALSE(never);
    EXPECT_GE(Clock::now() - t0, 50ms);
    EXPECT_NE(std::string(never.message()).find("not so within 50 ms"), std::string::npos) << never.message();

    // What the last check saw goes into the failure.
    int checks = 0;
    ::testing::AssertionResult seen =
        eventually([&] { return ::testing::AssertionFailure() << "stage " << ++checks; }, 20ms);
    EXPECT_NE(std::string(seen.message()).find("last seen: stage " + std::to_string(checks)), std::string::npos)
        << seen.message();
}

TEST(Eventually, LooksOnceMoreWhenTheBoundHasPassed) {
    // The only check that finds the state is the one after the bound.
    const auto until = Clock::now() + 30ms;
    EXPECT_TRUE(eventually([&] { return Clock::now() >= until; }, 30ms));
    int checks = 0;
    EXPECT_TRUE(eventually([&] { return ++checks > 0; }, 0ms)) << "a bound of 0 still looks once";
}

TEST(WrittenPid, WaitsForTheWholeLine) {
    TempDir d;
    const auto file = d / "children";
    pid_t pid = -1;
    // Made by the redirection, the digits not yet written: no pid yet.
    write_text(file, "");
    EXPECT_FALSE(written_pid(file, pid, 20ms));
    EXPECT_EQ(pid, 0);
    write_text(file, "123");
    EXPECT_FALSE(written_pid(file, pid, 20ms)) << "a line still being written";
    std::thread writer([&] {
        std::this_thread::sleep_for(30ms); // the writer gets round to it
        write_text(file, "123\n4567\n");
    });
    EXPECT_TRUE(written_pid(file, pid, 10s));
    writer.join();
    EXPECT_EQ(pid, 4567) << "the last line names the newest child";
}

} // namespace
} // namespace vantrel::test
