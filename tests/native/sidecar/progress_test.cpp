/*
 * Checks how the key=value progress text of ffmpeg is read, in three ways: a whole text at once, a
 * single line, and a reader fed line by line that keeps the latest time and whether the end was
 * seen. Times given in microseconds come out as whole milliseconds, and an absent optional stands
 * for no usable value.
 */
#include <gtest/gtest.h>

#include "sidecar/progress.h"

using vantrel::sidecar::out_time_ms_line_value;
using vantrel::sidecar::parse_progress_duration_ms;
using vantrel::sidecar::ProgressReader;

// A duration needs a progress=end line, before or after the time, and a last time value above
// zero. A later unreadable value wipes an earlier good one.
TEST(ParseProgressDurationMs, Table) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<int64_t> expected;
    };
    const std::optional<int64_t> none;
    // Rounding adds 500 and divides by 1000: 1500 gives 2000 / 1000 = 2, while 1499 gives 1999 /
    // 1000 = 1. For the largest 64-bit value that sum would overflow, so it stays at the maximum
    // and yields 9223372036854775. Twenty digits do not fit at all and count as unreadable.
    const Case cases[] = {
        {"rounds to the nearest ms", "out_time_us=1234567\nprogress=end\n", 1235},
        {"half rounds up", "out_time_us=1500\nprogress=end", 2},
        {"just below half", "out_time_us=1499\nprogress=end", 1},
        {"CRLF endings", "frame=1\r\nout_time_us=1234567\r\nprogress=end\r\n", 1235},
        {"end before the time", "progress=end\nout_time_us=2000\n", 2},
        {"blanks around the end line", "out_time_us=3000\n  progress=end \t\n", 3},
        {"blank before the key", " out_time_us=5000\nprogress=end\n", none},
        {"blank after the equals sign", "out_time_us= 5000\nprogress=end\n", 5},
        {"plus sign", "out_time_us=+5000\nprogress=end\n", 5},
        {"last value decides", "out_time_us=5000000\nprogress=continue\nout_time_us=N/A\nprogress=end\n", none},
        {"a later valid value", "out_time_us=N/A\nout_time_us=7000\nprogress=end\n", 7},
        {"zero", "out_time_us=0\nprogress=end\n", none},
        {"negative", "out_time_us=-5000\nprogress=end\n", none},
        {"lone sign", "out_time_us=-\nprogress=end\n", none},
        {"empty value", "out_time_us=\nprogress=end\n", none},
        {"twenty digits", "out_time_us=12345678901234567890\nprogress=end\n", none},
        {"twenty digits then a valid one", "out_time_us=12345678901234567890\nout_time_us=9000\nprogress=end\n", 9},
        {"saturating sum", "out_time_us=9223372036854775807\nprogress=end\n", 9223372036854775},
        {"killed run: no end line", "out_time_us=5000000\nprogress=continue\n", none},
        {"continue is not the end", "out_time_us=5000000\nprogress=continue", none},
        {"other keys are ignored", "out_time_ms=5000000\nprogress=end\n", none},
        {"key case matters", "OUT_TIME_US=5000\nprogress=end\n", none},
        {"empty text", "", none},
        {"last line without LF", "progress=end\nout_time_us=4000", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_progress_duration_ms(c.text), c.expected) << c.name;
}

// The number is returned as written, without scaling or rounding, and a negative one is passed on
// rather than dropped. Blanks around it are accepted.
TEST(OutTimeMsLineValue, OnlyTheValueOfAnOutTimeMsLine) {
    struct Case {
        const char* line;
        std::optional<int64_t> value;
    } cases[] = {
        {"out_time_ms=1500000", 1500000},  {"out_time_ms= 1500999 ", 1500999}, {"out_time_ms=-2000", -2000},
        {"out_time_ms=N/A", std::nullopt}, {"out_time_ms=", std::nullopt},     {"out_time_us=1500000", std::nullopt},
        {"frame=12", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(out_time_ms_line_value(c.line), c.value) << c.line;
}

// Lines may come with or without their line ending. The running time is available during the run,
// but the final duration stays empty until the end line: 1000400 then gives 1000900 / 1000 = 1000.
TEST(ProgressReader, FollowsARunLineByLine) {
    ProgressReader r;
    r.feed_line("out_time_us=250000");
    r.feed_line("progress=continue\n");
    EXPECT_EQ(r.out_time_ms(), 250);
    EXPECT_FALSE(r.ended());
    EXPECT_EQ(r.final_duration_ms(), std::nullopt);
    r.feed_line("out_time_us=1000400\r\n");
    r.feed_line("progress=end");
    EXPECT_TRUE(r.ended());
    EXPECT_EQ(r.out_time_us(), 1000400);
    EXPECT_EQ(r.final_duration_ms(), 1000);
}
