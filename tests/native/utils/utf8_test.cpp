/*
 * Checks UTF-8 decoding, encoding and repair, along with Unicode white space, lower-casing,
 * trimming and word splitting. Ill-formed bytes must turn into U+FFFD instead of failing. Decoding
 * and then encoding has to give the same text as the repair function, so the two can't drift apart
 * in how many replacements they emit.
 */
#include <gtest/gtest.h>

#include <set>

#include "utils/utf8.h"

using namespace vantrel;

TEST(Utf8Decode, IllFormedSequencesReadAsReplacementCharacters) {
    struct Case {
        std::string in;
        std::u32string out;
    };
    // ED may only be followed by 80 to 9F, so in ED A0 80 no byte belongs to a valid prefix and
    // each gives its own U+FFFD. E4 B8 is a valid start, so it gives one.
    const Case cases[] = {
        {"a中😀", U"a中😀"},
        {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         U"\x7F\x80\x7FF\x800\xFFFF\x10000\x10FFFF"},
        // An overlong space must not come back as a space.
        {"\xC0\xA0x", U"\uFFFD\uFFFDx"},
        // A cut sequence is one replacement, whatever its length.
        {"\xE4\xB8", U"\uFFFD"},
        {"\xF0\x9F\x98x", U"\uFFFDx"},
        // Surrogates and values past U+10FFFF are not scalar values.
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xFF", U"\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_u32(c.in), c.out) << c.in;
        // The lossy decode reads just what the lossy repair keeps.
        EXPECT_EQ(u32_to_utf8(utf8_to_u32(c.in)), to_valid_utf8(c.in)) << c.in;
    }
}

TEST(Utf8Encode, EveryLengthBoundaryRoundTrips) {
    // Both sides of each change in encoded length, and D7FF and E000, the neighbours of the
    // surrogates, which have no valid encoding.
    for (char32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        std::string s;
        append_utf8(s, cp);
        ASSERT_TRUE(is_valid_utf8(s)) << std::hex << unsigned(cp);
        size_t i = 0;
        EXPECT_EQ(decode_utf8(s, i), cp);
        // The decoder must move the index past the whole sequence, or a caller's loop would reread
        // continuation bytes.
        EXPECT_EQ(i, s.size());
    }
}

TEST(UnicodeSpace, IsExactlyTheWhiteSpaceProperty) {
    const std::set<char32_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    std::set<char32_t> found;
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        if (is_unicode_space(c)) found.insert(c);
    EXPECT_EQ(found, white);
    EXPECT_FALSE(is_unicode_space(0x110000));
}

TEST(UnicodeLower, SimpleMappingOfEveryScript) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The last row splits its literals because a hex escape takes in every hex digit after it, and
    // "B" is one.
    const Case cases[] = {
        {"ABC xyz-09", "abc xyz-09"},
        {"ÄÖÜ ÀÉ", "äöü àé"},
        {"ΑΒΣ", "αβσ"}, // no final-sigma context
        {"ЖЁ", "жё"},
        {"ＡＢ", "ａｂ"},
        {"ǅ", "ǆ"}, // title case
        {"ẞ", "ß"},
        {"İ", "i"}, // one character for one, never "i̇"
        {"中文かな", "中文かな"},
        {"a\xFF"
         "B",
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

TEST(UnicodeSpaceText, TrimAtBothEndsAndFirstWord) {
    struct Case {
        std::string in, trimmed, first;
    };
    const Case cases[] = {
        {"", "", ""},
        {" \t\r\n", "", ""},
        {"one two ", "one two", "one"},
        {"\xC2\x85\xC2\xA0x y\xE3\x80\x80\xE2\x80\xA9", "x y", "x"},
        {"\xE3\x80\x80中文\xC2\xA0x", "中文\xC2\xA0x", "中文"},
        // A zero-width space is no white space.
        {"\xE2\x80\x8Bx y", "\xE2\x80\x8Bx y", "\xE2\x80\x8Bx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode_space(c.in), c.trimmed) << c.in;
        EXPECT_EQ(first_word(c.in), c.first) << c.in;
    }
    // Trimming also repairs: FF becomes U+FFFD, which is no white space, so the space after it is
    // kept.
    EXPECT_EQ(trim_unicode_space("\xFF a "), "\xEF\xBF\xBD a");
}
