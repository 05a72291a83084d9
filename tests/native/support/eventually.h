#pragma once
// Waiting for a state a test can observe: the condition is checked in short
// pauses until it holds or the bound has passed. Use it in place of a sleep
// that guesses how long a state takes to come; a bound only says when to give
// up, so it can be generous without making a passing test slower.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vantrel::test {

// For a state that comes at all: a loaded machine (sanitizers, tests side by
// side) takes seconds where an idle one takes milliseconds.
inline constexpr std::chrono::milliseconds kStateReached{30000};

// Whether `condition` (answering bool, or an AssertionResult whose message
// says what it saw) held before `bound` passed. It is checked once more when
// the bound has passed, so a state reached during the last pause counts. In
// EXPECT_TRUE/ASSERT_TRUE a failure shows the awaited expression, the bound
// and, for an AssertionResult, what the last check saw.
template <class Condition>
::testing::AssertionResult eventually(Condition&& condition, std::chrono::milliseconds bound = kStateReached) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + bound;
    auto pause = std::chrono::milliseconds(1);
    for (int checks = 1;; ++checks) {
        const bool last = Clock::now() >= until;
        ::testing::AssertionResult now(condition());
        if (now) return ::testing::AssertionSuccess();
        if (last) {
            ::testing::AssertionResult out = ::testing::AssertionFailure();
            out << "not so within " << bound.count() << " ms (" << checks << " checks)";
            if (*now.message()) out << "; last seen: " << now.message();
            return out;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
}

// Whether `file` came to hold a whole line of digits (alone or last) within
// `bound`; the pid it names goes to `pid`. The file exists as soon as its
// writer opens it, so a pid read before its line ends may be cut short.
inline ::testing::AssertionResult written_pid(const std::filesystem::path& file, pid_t& pid,
                                              std::chrono::milliseconds bound = kStateReached) {
    pid = 0;
    return eventually(
        [&]() -> ::testing::AssertionResult {
            std::string text = read_text(file);
            if (text.empty() || text.back() != '\n')
                return ::testing::AssertionFailure() << file << " holds \"" << text << "\"";
            text.pop_back();
            const std::string line = text.substr(text.rfind('\n') + 1); // npos + 1 is 0
            if (line.empty() || line.size() > 9 || line.find_first_not_of("0123456789") != std::string::npos)
                return ::testing::AssertionFailure() << file << " holds \"" << text << "\\n\"";
            pid = pid_t(std::stol(line));
            return ::testing::AssertionSuccess();
        },
        bound);
}

} // namespace vantrel::test
