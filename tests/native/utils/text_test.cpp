/*
 * Table-driven checks of in-place substring replacement and of a lower-casing that leaves bytes
 * outside A to Z as they are.
 */
#include <gtest/gtest.h>

#include "utils/text.h"

using namespace vantrel;

TEST(ReplaceAll, LeftToRightWithoutSearchingTheReplacement) {
    struct Case {
        std::string text, from, to, out;
    };
    // Matches don't overlap: in "aaa" the first "aa" becomes "b" and the last "a" stays, giving
    // "ba". An empty pattern changes nothing.
    const Case cases[] = {
        {"a{x}b{x}", "{x}", "YY", "aYYbYY"},
        // A replacement holding the pattern is not replaced again.
        {"{x}", "{x}", "{x}{x}", "{x}{x}"},
        {"aaa", "aa", "b", "ba"},
        {"abc", "z", "y", "abc"},
        {"abc", "", "y", "abc"},
        {"", "a", "b", ""},
        {"中x中", "中", "", "x"},
    };
    for (const auto& c : cases) {
        std::string s = c.text;
        replace_all(s, c.from, c.to);
        EXPECT_EQ(s, c.out) << c.text << " / " << c.from;
    }
}

TEST(AsciiLower, OnlyAsciiLettersChange) {
    EXPECT_EQ(ascii_lower("ÄBC Abc-Z@[`"), "Äbc abc-z@[`");
    EXPECT_EQ(ascii_lower(std::string_view("\xC3\x84\xFF")), "\xC3\x84\xFF");
}
