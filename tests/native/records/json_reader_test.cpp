/*
 * Feeds literal texts to the strict JSON text reader and pins down the value kinds, the exact
 * error wording and the line and column it reports. Most checks go through parse_json_value, which
 * takes one whole text, and error_of turns a thrown error into its message, or "" when nothing was
 * thrown. The same texts also go through JsonTextReader directly, where a value can be skipped
 * instead of built and where finish must follow to reject leftovers. Lengths, depths and positions
 * are walked around their limits, so a change in scanning shows up as a shifted column.
 */
#include "records/json_reader.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

#include <gtest/gtest.h>

#include "records_test_util.h"
#include "support/comma_locale.h"

namespace vantrel::records {
namespace {

using nlohmann::json;
using testing::error_of;

// The innermost pair is empty, so the nesting level equals depth: nested('[', ']', 3) gives
// [[[]]].
std::string nested(char open, char close, int depth) { return std::string(depth, open) + std::string(depth, close); }

// The kind follows from the spelling: digits alone are unsigned, a leading minus makes them
// signed, and a fraction, an exponent or an integer outside 64 bits gives a float. "-0" is a float
// too, as an integer could not hold its sign.
TEST(RecordsJsonReader, NumberKinds) {
    struct Case {
        const char* text;
        json::value_t kind;
    };
    const Case cases[] = {
        {"0", json::value_t::number_unsigned},
        {"1080", json::value_t::number_unsigned},
        {"18446744073709551615", json::value_t::number_unsigned},
        {"18446744073709551616", json::value_t::number_float}, // beyond 64 bits
        {"-1", json::value_t::number_integer},
        {"-9223372036854775808", json::value_t::number_integer},
        {"-9223372036854775809", json::value_t::number_float},
        {"-0", json::value_t::number_float},
        {"1080.0", json::value_t::number_float},
        {"1e3", json::value_t::number_float},
        {"1E-3", json::value_t::number_float},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_json_value(c.text).type(), c.kind) << c.text;
    // -0.0 compares equal to 0.0, so the sign bit has to be looked at separately.
    EXPECT_TRUE(std::signbit(parse_json_value("-0").get<double>()));
    // A number too small for a double becomes zero without an error, while one too large, such as
    // 1e400, is refused.
    EXPECT_EQ(parse_json_value("1e-400").get<double>(), 0.0);
    // 2^64 - 1 has more digits than a double can hold, so this fails if the integer ever passes
    // through one.
    EXPECT_EQ(parse_json_value("18446744073709551615").get<uint64_t>(), 18446744073709551615ull);
}

TEST(RecordsJsonReader, OutOfRangeFloatsIgnoreTheUserLocale) {
    // The window toolkit sets LC_NUMERIC from the user's locale; a comma
    // decimal point must not cut "2.5e-400" to 2 or let "1.5e400" through.
    vantrel::test::TempDir dir;
    locale_t comma = vantrel::test::comma_numeric_locale(dir);
    if (!comma) GTEST_SKIP() << "no locale with a comma decimal point, and localedef could not make one";
    // uselocale changes the calling thread only and returns the locale that was set before. That
    // one must be back in place before freelocale, as a locale still in use may not be freed. The
    // results are therefore stored first and checked after the switch back.
    locale_t before = ::uselocale(comma);
    // Probes whether the locale took effect: with a decimal comma strtod reads all of "1,5" as
    // 1.5, otherwise it stops at the comma and gives 1.
    const bool is_comma = std::strtod("1,5", nullptr) == 1.5;
    const double tiny = is_comma ? parse_json_value("-2.5e-400").get<double>() : 1.0;
    const std::string huge = is_comma ? error_of([] { parse_json_value("[1.5e400]"); }) : "";
    ::uselocale(before);
    ::freelocale(comma);
    if (!is_comma) GTEST_SKIP() << "locale does not use a comma decimal point";
    EXPECT_EQ(tiny, 0.0);
    EXPECT_TRUE(std::signbit(tiny));
    // The bracket is column 1 and the seven bytes of 1.5e400 fill columns 2 to 8, so the error
    // points at the last byte of the number.
    EXPECT_EQ(huge, "number out of range at line 1 column 8");
}

TEST(RecordsJsonReader, SyntaxErrorsWithPositions) {
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}\n\n  [", "trailing characters at line 3 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"tru e", "expected ident at line 1 column 4"},
        {"[NaN]", "expected value at line 1 column 2"},
        {"// c\n1", "expected value at line 1 column 1"},
        {"'a'", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"}, // no byte order mark
        {"\f1", "expected value at line 1 column 1"},            // form feed is no whitespace
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"-x", "invalid number at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { parse_json_value(c.text); }), c.message) << c.text;
        // Skipping builds nothing but checks the same, failing at the same place.
        JsonTextReader r(c.text);
        // skip_value stops after the first value, so "{} x" fails only in finish. Both calls are
        // needed to match parse_json_value, which covers the whole text.
        EXPECT_EQ(error_of([&] {
                      r.skip_value();
                      r.finish();
                  }),
                  c.message)
            << c.text;
    }
    // A skipped value ends where a read one does.
    for (const char* text : {"{\"a\":[1,{\"b\":\"\\u00e9\"}],\"a\":null} ,", "-1.5e3 ,", "\"x\\\"y\" ,", "[[],{}] ,"}) {
        // Two readers over the same text keep separate offsets. The comma after each value would
        // be an error for finish, which is not called here, so only the stopping place is
        // compared.
        JsonTextReader read(text), skipped(text);
        read.read_value();
        skipped.skip_value();
        EXPECT_EQ(skipped.offset(), read.offset()) << text;
    }
}

TEST(RecordsJsonReader, DepthLimit127) {
    EXPECT_EQ(error_of([] { parse_json_value(nested('[', ']', 127)); }), "");
    EXPECT_EQ(error_of([] { parse_json_value(nested('[', ']', 128)); }),
              "recursion limit exceeded at line 1 column 128");
    std::string objects;
    // Each round opens one more object, and the scalar 1 in the middle adds no level, so the text
    // is exactly 127 deep.
    for (int i = 0; i < 127; ++i) objects += "{\"k\":";
    objects += "1" + std::string(127, '}');
    EXPECT_EQ(error_of([&] { parse_json_value(objects); }), "");
    // skipped values count as well
    const std::string deep = nested('[', ']', 128);
    JsonTextReader r(deep);
    EXPECT_EQ(error_of([&] { r.skip_value(); }), "recursion limit exceeded at line 1 column 128");
}

TEST(RecordsJsonReader, StringsAndKeys) {
    EXPECT_EQ(parse_json_value(R"("\u0069d \"\\\/\b\f\n\r\t")").get<std::string>(), "id \"\\/\b\f\n\r\t");
    // The two escapes form one surrogate pair: 0x10000 + 0x3D * 0x400 + 0x200 is U+1F600, four
    // bytes in UTF-8. The unescaped character after it passes through unchanged.
    EXPECT_EQ(parse_json_value(R"("\ud83d\ude00 中")").get<std::string>(), "\xF0\x9F\x98\x80 中");
    // The expected string is built by length, since a plain "\0" literal would convert to an empty
    // string.
    EXPECT_EQ(parse_json_value("\"\\u0000\"").get<std::string>(), std::string(1, '\0'));
    // a repeated key keeps its last value; members come out sorted
    json v = parse_json_value(R"({"b":1,"a":2,"b":3})");
    EXPECT_EQ(v.dump(), R"({"a":2,"b":3})");
    // whitespace is SP, TAB, LF, CR only
    EXPECT_EQ(parse_json_value(" \t\r\n[ 1 ,\t2 ] \r\n"), json::parse("[1,2]"));
}

// Runs are scanned several bytes at a time: a byte that matters is found at any
// place of a string of any length.
TEST(RecordsJsonReader, EveryPlaceInAString) {
    for (size_t len = 1; len <= 20; ++len) {
        for (size_t at = 0; at < len; ++at) {
            // Swaps the one byte at this place for put, which may be longer: with "\\n" the body
            // grows to len + 1 bytes.
            auto text = [&](const std::string& put) {
                std::string body(len, 'a');
                body.replace(at, 1, put);
                return "\"" + body + "\"";
            };
            const std::string where = " len " + std::to_string(len) + " at " + std::to_string(at);
            EXPECT_EQ(parse_json_value(text("\\n")).get<std::string>(), std::string(len, 'a').replace(at, 1, "\n"))
                << where;
            EXPECT_EQ(parse_json_value(text("\xC3\xA9")).get<std::string>(),
                      std::string(len, 'a').replace(at, 1, "\xC3\xA9"))
                << where;
            // The opening quote is column 1, so the byte at index at is column at + 2: index 3
            // gives column 5.
            EXPECT_EQ(error_of([&] { parse_json_value(text("\x01")); }),
                      "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                          std::to_string(at + 2))
                << where;
            // Broken UTF-8 is reported at the end of the run, not at the bad byte, so the column
            // depends on len alone: five bytes give column 6 for any place.
            EXPECT_EQ(error_of([&] { parse_json_value(text("\xFF")); }),
                      "invalid unicode code point at line 1 column " + std::to_string(len + 1))
                << where;
            // The inserted quote closes the string at column at + 2, and the byte right after it
            // is the first leftover.
            EXPECT_EQ(error_of([&] { parse_json_value(text("\"")); }),
                      "trailing characters at line 1 column " + std::to_string(at + 3))
                << where;
        }
    }
}

TEST(RecordsJsonReader, LineAndColumnCountBytes) {
    // column counts bytes, not characters: 中 is three bytes
    EXPECT_EQ(error_of([] { parse_json_value("[\"中\" x]"); }), "expected `,` or `]` at line 1 column 8");
    // The empty third line counts as well, and the two spaces before x put it at column 3.
    EXPECT_EQ(error_of([] { parse_json_value("[\n1,\n\n  x]"); }), "expected value at line 4 column 3");
}

} // namespace
} // namespace vantrel::records
