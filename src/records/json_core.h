#pragma once
// The scalar pieces every record reader and writer shares: the reading error,
// scalar readers over a parsed value, string escaping, float printing and the
// writers of free JSON values.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::records {

// Thrown by every reader; what() is the reader's message. Readers over a parsed
// value carry no position; readers over text end with " at line L column C".
class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Expecting texts of the scalar field types.
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectI64 = "i64";
inline constexpr std::string_view kExpectU32 = "u32";
inline constexpr std::string_view kExpectU64 = "u64";
inline constexpr std::string_view kExpectF64 = "f64";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectFewerElements = "fewer elements in array";

// ---- messages ----
// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string found_text(const nlohmann::json& v);
// "invalid type: <found>, expected <expecting>" for a parsed value, and the
// same from an already made found text.
std::string invalid_type_message(const nlohmann::json& found, std::string_view expecting);
std::string invalid_type_text(std::string_view found, std::string_view expecting);
std::string invalid_value_text(std::string_view found, std::string_view expecting);
std::string invalid_length_message(uint64_t n, std::string_view expecting);
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);
[[noreturn]] void throw_invalid_type(const nlohmann::json& found, std::string_view expecting);

// ---- scalar readers over a parsed value ----
std::string read_string_value(const nlohmann::json& v); // expected "a string"
bool read_bool_value(const nlohmann::json& v);          // expected "a boolean"
// Fractions and exponents are floats (invalid type); integers above the i64
// range are an invalid value.
int64_t read_i64_value(const nlohmann::json& v);
uint32_t read_u32_value(const nlohmann::json& v);
uint64_t read_u64_value(const nlohmann::json& v);
double read_f64_value(const nlohmann::json& v);                           // any number
std::vector<std::string> read_string_list_value(const nlohmann::json& v); // expected "a sequence"

// ---- writers ----
// Appends s as a JSON string: quote, backslash and U+0000..U+001F escaped
// (\b \t \n \f \r, else \u00xx), everything else as it stands. Text that is not
// valid UTF-8 is written with U+FFFD in place of each broken sequence.
void write_json_string(std::string& out, std::string_view s);
std::string json_string(std::string_view s); // the quoted literal

// Shortest round-trip digits; "2.0", "0.35", "1000000000000000.0", "0.00001",
// "1e16", "1.5e-7", "-0.0". Plain notation for decimal exponents -5..15.
// Non-finite values give "null".
std::string format_f64(double d);
void append_f64(std::string& out, double d);
void append_i64(std::string& out, int64_t v);
void append_u64(std::string& out, uint64_t v);

// Text of a free JSON value: object members in the value's (sorted) key order,
// floats by format_f64, non-finite floats as null.
std::string write_value_compact(const nlohmann::json& v);
void append_value_compact(std::string& out, const nlohmann::json& v);
// Indented, two spaces a level, starting at `level`; empty [] and {} stay on
// their line; no final line feed.
void append_value_pretty(std::string& out, const nlohmann::json& v, int level);
std::string write_value_pretty(const nlohmann::json& v);

// Appends "\n" and 2*level spaces.
void append_newline_indent(std::string& out, int level);

} // namespace vantrel::records
