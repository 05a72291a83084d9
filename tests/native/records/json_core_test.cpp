/*
 * Pins the exact text that the shared JSON code writes and the exact errors it raises when
 * reading. Tables cover floats, string escapes and broken UTF-8, scalar readers with their range
 * limits, and whole values in compact and indented form. Results are compared character for
 * character, so a change in spacing, number form or wording shows up here.
 */
#include "records/json_core.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vantrel::records {
namespace {

using nlohmann::json;

struct FloatCase {
    double value;
    const char* text;
};

// The form changes with size: 1e15 is written out in digits and 1e16 takes an exponent; at the
// small end 0.00001 is written out and 0.000001 becomes 1e-6. A whole value written out keeps
// ".0", so it reads back as a float. 9007199254740993 is 2^53 + 1, which a double cannot hold,
// hence the 2 at the end of the expected digits.
TEST(RecordsJsonCore, FloatPrinterTable) {
    const FloatCase cases[] = {
        {2.0, "2.0"},
        {0.35, "0.35"},
        {1e15, "1000000000000000.0"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {1e16, "1e16"},
        {2.5e20, "2.5e20"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {30.0, "30.0"},
        {1.0, "1.0"},
        {-1.25, "-1.25"},
        {123456.789, "123456.789"},
        {0.1 + 0.2, "0.30000000000000004"},
        {9007199254740993.0, "9007199254740992.0"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

TEST(RecordsJsonCore, StringEscapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The control-character case passes a length of 3, since its NUL would otherwise end the text
    // early. The literal with \xff is split because a following b would be taken as another hex
    // digit. A character cut short, E4 B8, gives one U+FFFD, while C0 AF gives two and the
    // surrogate's ED A0 80 gives three, one for each byte.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\tb\"c\\d", "\"a\\tb\\\"c\\\\d\""},
        {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
        {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
        {"/\x7f", "\"/\x7f\""},
        {"中文é", "\"中文é\""},
        // broken UTF-8 never fails the writer
        {"a\xff"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xE4\xB8", "\"\xEF\xBF\xBD\""},
        {"中\"\n\xE4\xB8\xADx\xC0\xAF", "\"中\\\"\\n中x\xEF\xBF\xBD\xEF\xBF\xBD\""}, // broken after escapes
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},                // a surrogate's bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_string(c.in), c.out);
        // Appended after what the text already holds.
        std::string out = "[1,";
        write_json_string(out, c.in);
        EXPECT_EQ(out, "[1," + c.out);
    }
}

// Long plain runs are skipped 8 bytes at a time: a character that needs a look
// is caught at every offset inside a run, next to bytes one off from it.
TEST(RecordsJsonCore, StringEscapesInsideLongRuns) {
    struct Case {
        std::string in, out;
    };
    // The neighbours are chosen by code: space follows 0x1f, the last control character; ! and #
    // lie on either side of the quote; [ and ] on either side of the backslash. A block test that
    // is off by one would escape one of them or miss the real one.
    const Case specials[] = {
        {"\"", "\\\""},      {"\\", "\\\\"},
        {"\n", "\\n"},       {std::string(1, '\0'), "\\u0000"},
        {"\x1f", "\\u001f"}, {"\x7f", "\x7f"},
        {" ", " "},          {"!", "!"},
        {"#", "#"},          {"[", "["},
        {"]", "]"},          {"é", "é"},
        {"中", "中"},        {"\xff", "\xEF\xBF\xBD"},
    };
    const std::string run = "abcdefghijklmnopq"; // 17 bytes: two blocks and a tail
    for (const Case& c : specials) {
        // Runs up to and including run.size(), so the last pass puts the character after the whole
        // run, where substr(17) is an empty text and not an error. With at = 7 the two bytes of é
        // are bytes 7 and 8 of the input.
        for (size_t at = 0; at <= run.size(); ++at) {
            const std::string in = run.substr(0, at) + c.in + run.substr(at);
            EXPECT_EQ(json_string(in), "\"" + run.substr(0, at) + c.out + run.substr(at) + "\"")
                << c.out << " at " << at;
        }
    }
}

TEST(RecordsJsonCore, ScalarValueReaders) {
    EXPECT_EQ(read_i64_value(json(-1)), -1);
    // Both ends of the int64 range must be read without loss.
    EXPECT_EQ(read_i64_value(json::parse("9223372036854775807")), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(read_i64_value(json::parse("-9223372036854775808")), std::numeric_limits<int64_t>::min());
    // A whole number is accepted where a float is expected; the reverse, 1080.0 as i64, is refused
    // below.
    EXPECT_EQ(read_f64_value(json(30)), 30.0);
    EXPECT_EQ(read_string_value(json("x")), "x");
    EXPECT_TRUE(read_bool_value(json(true)));
    EXPECT_EQ(read_string_list_value(json::array({"a", "b"})), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(read_u32_value(json(7)), 7u);

    struct Bad {
        // Wrapped in a function so that the read throws inside the try of the loop and not while
        // the table is being built.
        std::function<void()> read;
        const char* message;
    };
    // "invalid type" means the wrong kind of value, "invalid value" an integer outside the range:
    // 4294967296 is 2^32, one more than u32 holds. In a list the error names the element at fault,
    // not the list.
    const Bad bad[] = {
        {[] { read_string_value(json(5)); }, "invalid type: integer `5`, expected a string"},
        {[] { read_string_value(json()); }, "invalid type: null, expected a string"},
        {[] { read_bool_value(json(1)); }, "invalid type: integer `1`, expected a boolean"},
        {[] { read_bool_value(json("true")); }, "invalid type: string \"true\", expected a boolean"},
        {[] { read_i64_value(json(1.5)); }, "invalid type: floating point `1.5`, expected i64"},
        {[] { read_i64_value(json(1080.0)); }, "invalid type: floating point `1080.0`, expected i64"},
        {[] { read_i64_value(json::parse("9223372036854775808")); },
         "invalid value: integer `9223372036854775808`, expected i64"},
        {[] { read_i64_value(json::array()); }, "invalid type: sequence, expected i64"},
        {[] { read_f64_value(json()); }, "invalid type: null, expected f64"},
        {[] { read_f64_value(json::object()); }, "invalid type: map, expected f64"},
        {[] { read_u32_value(json(-1)); }, "invalid value: integer `-1`, expected u32"},
        {[] { read_u32_value(json(4294967296LL)); }, "invalid value: integer `4294967296`, expected u32"},
        {[] { read_u32_value(json(1.0)); }, "invalid type: floating point `1.0`, expected u32"},
        {[] { read_string_list_value(json()); }, "invalid type: null, expected a sequence"},
        {[] {
             read_string_list_value(json::array({"a", 2}));
         },
         "invalid type: integer `2`, expected a string"},
        {[] { read_bool_value(json("a\"b\n")); }, "invalid type: string \"a\\\"b\\n\", expected a boolean"},
    };
    for (const auto& b : bad) {
        try {
            b.read();
            ADD_FAILURE() << "no error for " << b.message;
        } catch (const ReadError& e) {
            EXPECT_EQ(std::string(e.what()), b.message);
        }
    }
}

TEST(RecordsJsonCore, ValueWritersSortKeysAndPrintFloats) {
    json v = json::parse(R"({"b":[1,2.0,-3],"a":{"z":null,"y":"\u0001"},"c":{},"d":[]})");
    // Set in code because JSON text cannot spell NaN; it is written as null.
    v["e"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(write_value_compact(v), R"({"a":{"y":"\u0001","z":null},"b":[1,2.0,-3],"c":{},"d":[],"e":null})");
    // Empty lists and objects stay on one line even in the indented form.
    EXPECT_EQ(write_value_pretty(json::parse(R"({"k":[1,{"x":[]}],"e":{}})")),
              "{\n  \"e\": {},\n  \"k\": [\n    1,\n    {\n      \"x\": []\n    }\n  ]\n}");
    EXPECT_EQ(write_value_compact(json(1e16)), "1e16");
}

} // namespace
} // namespace vantrel::records
