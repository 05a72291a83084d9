#pragma once
// Strict JSON read straight from text, one token at a time, so that records can
// be filled without building a value first and every error can say where it
// happened (" at line L column C", bytes counted).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "records/json_core.h"

namespace vantrel::records {

class JsonTextReader {
public:
    explicit JsonTextReader(std::string_view text) noexcept
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    // ---- position and errors ----
    size_t offset() const noexcept { return static_cast<size_t>(p_ - begin_); }
    // Line from 1; column = bytes from the start of that line up to `offset`.
    std::pair<size_t, size_t> line_column(size_t offset) const noexcept;
    // Fails at the last byte read.
    [[noreturn]] void fail(std::string_view message) const;
    // Fails counting the next, unread byte as read (the byte that is wrong).
    [[noreturn]] void fail_peek(std::string_view message) const;
    // Describes the value that stands next (consuming a scalar, not a [ or {)
    // and fails with "invalid type: <found>, expected <expecting>".
    [[noreturn]] void invalid_type(std::string_view expecting);

    // Skips whitespace (space, tab, LF, CR); the next byte, or -1 at the end.
    int peek() noexcept {
        while (p_ != end_) {
            char c = *p_;
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
            ++p_;
        }
        return -1;
    }
    // Only whitespace may remain ("trailing characters").
    void finish();

    // ---- scalars, each with its invalid-type expectation ----
    std::string read_string(); // "a string"
    bool read_bool();          // "a boolean"
    int64_t read_i64();        // "i64"; above the range: invalid value
    uint32_t read_u32();       // "u32"; negative or above the range: invalid value
    uint64_t read_u64();       // "u64"; negative: invalid value
    double read_f64();         // "f64"; any number
    // Consumes a null that stands next; false (nothing consumed) otherwise.
    bool take_null();
    // Any value: non-negative integers unsigned, negative ones signed, the rest
    // (fraction, exponent, -0, beyond 64 bits) float; a repeated key keeps its
    // last value.
    nlohmann::json read_value();
    // Any well-formed value, dropped: the checks and errors of read_value,
    // nothing built.
    void skip_value();

    // ---- arrays and objects ----
    // Enter the [ or { that peek() found; at most 127 levels stand open.
    void begin_array();
    void begin_object();
    // Next element of an open array: false at "]" (left unread).
    bool next_element(bool& first);
    // Next key of an open object, escapes decoded: false at "}" (left unread).
    // The view lives until the next string is read.
    bool next_key(bool& first, std::string_view& key);
    void read_colon();
    // Consume the "]" / "}" that next_element / next_key stopped at.
    void close_array() noexcept {
        ++p_;
        ++remaining_depth_;
    }
    void close_object() noexcept {
        ++p_;
        ++remaining_depth_;
    }
    // After the last element an array form may hold: "]" must follow
    // ("trailing comma", "trailing characters", "EOF while parsing a list").
    void end_fixed_array();

private:
    struct Number {
        enum Kind { U64, I64, F64 } kind;
        uint64_t u = 0;
        int64_t i = 0;
        double f = 0;
    };
    Number parse_number();
    static std::string number_found_text(const Number& n);
    // After the opening quote; the view is into the text or into scratch_.
    std::string_view parse_string();
    void parse_escape();
    uint32_t parse_hex4();
    void parse_ident(std::string_view rest);
    void check_utf8(const char* from, const char* to) const;
    void enter();
    template <bool Keep>
    nlohmann::json walk_value();

    const char* begin_;
    const char* p_;
    const char* end_;
    int remaining_depth_ = 128;
    std::string scratch_;
};

// A whole text as a value, by the reader's rules (text errors with position).
nlohmann::json parse_json_value(std::string_view text);

} // namespace vantrel::records
