/*
 * Parses JSON in one forward pass over a shared cursor, p_, either handing typed scalars straight
 * to the caller or building a json tree. The readers call peek() to skip whitespace and choose a
 * path by the next byte, and a mismatch goes to invalid_type, which describes what stands there.
 * Error positions are worked out from the cursor, so consuming a byte before failing decides the
 * reported column. Containers go begin, then next_element, or next_key and read_colon, around each
 * value, then close, which keeps remaining_depth_ balanced. Strings with escapes are decoded into
 * scratch_, which the next such string overwrites.
 */
#include "records/json_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "utils/c_number.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace vantrel::records {

using nlohmann::json;

namespace {
// Indexed by unsigned byte. Bytes from 0x80 up do not stop a run; their UTF-8 form is checked once
// the run has ended.
constexpr auto kStringStop = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = t['\\'] = true;
    return t;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Does any of the eight bytes end a plain string run (below 0x20, quote, backslash)?
bool stops_run(uint64_t x) {
    // Tests eight bytes with plain integer arithmetic: a subtraction that borrows sets the byte's
    // high bit, and the & ~ term drops bytes whose high bit was already set. For example 0x1F -
    // 0x20 gives 0xFF and stops, 0x20 - 0x20 gives 0 and does not. A borrow can wrongly mark a
    // higher byte, but only when a lower one really matched, so the yes or no stays exact.
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    // The XOR turns a matching byte into zero, and subtracting one from zero sets its high bit.
    const uint64_t quote = x ^ (ones * '"'), backslash = x ^ (ones * '\\');
    const uint64_t below_space = (x - ones * 0x20) & ~x;
    return ((below_space | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash)) & highs) != 0;
}

} // namespace

// ---- position and errors ----

std::pair<size_t, size_t> JsonTextReader::line_column(size_t offset) const noexcept {
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (begin_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return {line, offset - line_start};
}

namespace {
[[noreturn]] void throw_at(std::string_view message, std::pair<size_t, size_t> lc) {
    std::string s(message);
    s += " at line ";
    append_u64(s, lc.first);
    s += " column ";
    append_u64(s, lc.second);
    throw ReadError(s);
}
} // namespace

void JsonTextReader::fail(std::string_view message) const { throw_at(message, line_column(offset())); }

void JsonTextReader::fail_peek(std::string_view message) const {
    size_t size = static_cast<size_t>(end_ - begin_);
    // At the end of the text there is no next byte to count, so the position is held at the text
    // size.
    throw_at(message, line_column(std::min(offset() + 1, size)));
}

// A scalar is parsed in full first, so a malformed one raises its own syntax error instead, and
// the type error points at the scalar's last byte. For [ and { the cursor stays put and the
// position is the byte before the bracket.
void JsonTextReader::invalid_type(std::string_view expecting) {
    std::string found;
    switch (peek()) {
    case -1: fail_peek("EOF while parsing a value");
    case 'n':
        ++p_;
        parse_ident("ull");
        found = "null";
        break;
    case 't':
        ++p_;
        parse_ident("rue");
        found = "boolean `true`";
        break;
    case 'f':
        ++p_;
        parse_ident("alse");
        found = "boolean `false`";
        break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': found = number_found_text(parse_number()); break;
    case '"':
        ++p_;
        found = "string " + json_string(parse_string());
        break;
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: fail_peek("expected value");
    }
    fail(invalid_type_text(found, expecting));
}

void JsonTextReader::finish() {
    if (peek() != -1) fail_peek("trailing characters");
}

// ---- scalars ----

void JsonTextReader::parse_ident(std::string_view rest) {
    // The caller has already consumed the first letter. A wrong byte is consumed before failing so
    // that the column points at it: "nulx" fails at column 4.
    for (char want : rest) {
        if (p_ == end_) fail("EOF while parsing a value");
        if (*p_++ != want) fail("expected ident");
    }
}

// The cursor must stand on '-' or a digit, as the first byte is read without an end check. The
// kind follows the spelling, not the value: 1.0 and 1e2 are F64, 1 is U64.
JsonTextReader::Number JsonTextReader::parse_number() {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
        negative = true;
        ++p_;
    }
    if (p_ == end_) fail("EOF while parsing a value");
    uint64_t u = 0;
    bool is_float = false;
    // A leading zero must stand alone: "0" and "0.5" pass, "01" fails at the 1.
    if (*p_ == '0') {
        ++p_;
        if (p_ != end_ && is_digit(*p_)) fail_peek("invalid number");
    } else if (is_digit(*p_)) {
        while (p_ != end_ && is_digit(*p_)) {
            unsigned d = static_cast<unsigned>(*p_ - '0');
            // Tests before multiplying, so u never wraps. With u at 1844674407370955161 a final 5
            // still fits and gives 18446744073709551615, while a 6 makes the number a float. From
            // then on u is meaningless and only is_float counts, as the digits are read again from
            // start.
            if (u > (std::numeric_limits<uint64_t>::max() - d) / 10) is_float = true; // beyond 64 bits
            else u = u * 10 + d;
            ++p_;
        }
    } else {
        ++p_;
        fail("invalid number");
    }
    auto need_digit = [&] {
        if (p_ == end_) fail("EOF while parsing a value");
        if (!is_digit(*p_)) {
            ++p_;
            fail("invalid number");
        }
        while (p_ != end_ && is_digit(*p_)) ++p_;
    };
    if (p_ != end_ && *p_ == '.') {
        ++p_;
        need_digit();
        is_float = true;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        need_digit();
        is_float = true;
    }
    Number n{Number::U64};
    if (!is_float) {
        if (!negative) {
            n.u = u;
            return n;
        }
        // An integer would lose the sign of -0, so it becomes a float; read_i64 therefore reports
        // it as an invalid type.
        if (u == 0) {
            n.kind = Number::F64;
            n.f = -0.0;
            return n;
        }
        // The negative range reaches one further than the positive: a magnitude of
        // 9223372036854775808 is still I64, and one more falls through to the float path. Negating
        // as unsigned avoids signed overflow at that lowest value.
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
            n.kind = Number::I64;
            n.i = static_cast<int64_t>(0 - u);
            return n;
        }
    }
    n.kind = Number::F64;
    // Converts the whole literal from its first byte, sign included, so the result does not depend
    // on u.
    auto r = std::from_chars(start, p_, n.f);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large is an error; too small rounds to (signed) zero or a subnormal.
        double d = strtod_c(std::string_view(start, static_cast<size_t>(p_ - start)));
        if (std::isinf(d)) fail("number out of range");
        n.f = d;
    }
    return n;
}

std::string JsonTextReader::number_found_text(const Number& n) {
    std::string s;
    switch (n.kind) {
    case Number::U64:
        s = "integer `";
        append_u64(s, n.u);
        break;
    case Number::I64:
        s = "integer `";
        append_i64(s, n.i);
        break;
    case Number::F64: s = "floating point `" + format_f64(n.f); break;
    }
    return s + "`";
}

// The error is placed at the cursor, which parse_string has left at the end of the run, not at the
// broken byte itself.
void JsonTextReader::check_utf8(const char* from, const char* to) const {
    if (!is_valid_utf8(std::string_view(from, static_cast<size_t>(to - from)))) fail("invalid unicode code point");
}

uint32_t JsonTextReader::parse_hex4() {
    // With fewer than four bytes left the cursor jumps to the end, so the error is reported at the
    // end of the text even if a bad digit came earlier.
    if (end_ - p_ < 4) {
        p_ = end_;
        fail("EOF while parsing a string");
    }
    uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
        int h = hex_value(*p_++);
        if (h < 0) fail("invalid escape");
        n = (n << 4) | static_cast<uint32_t>(h);
    }
    return n;
}

// Appends the decoded character to scratch_, so parse_string must already have cleared it and
// added the text before the backslash.
void JsonTextReader::parse_escape() {
    // p_ is just past the backslash
    if (p_ == end_) fail("EOF while parsing a string");
    char e = *p_++;
    switch (e) {
    case '"': scratch_ += '"'; return;
    case '\\': scratch_ += '\\'; return;
    case '/': scratch_ += '/'; return;
    case 'b': scratch_ += '\b'; return;
    case 'f': scratch_ += '\f'; return;
    case 'n': scratch_ += '\n'; return;
    case 'r': scratch_ += '\r'; return;
    case 't': scratch_ += '\t'; return;
    case 'u': break;
    default: fail("invalid escape");
    }
    uint32_t n = parse_hex4();
    // A low surrogate is valid only as the second half of a pair, which is consumed below, so one
    // met here has no partner.
    if (n >= 0xDC00 && n <= 0xDFFF) fail("lone leading surrogate in hex escape");
    if (n >= 0xD800 && n <= 0xDBFF) {
        for (char want : {'\\', 'u'}) {
            if (p_ == end_) fail("EOF while parsing a string");
            if (*p_++ != want) fail("unexpected end of hex escape");
        }
        uint32_t low = parse_hex4();
        if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
        n = 0x10000 + ((n - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(scratch_, n);
}

// Without escapes the result is a view into the input and nothing is copied. Otherwise scratch_
// collects runs and decoded escapes in turn: for a\tb it takes "a", then the tab, then "b" at the
// closing quote.
std::string_view JsonTextReader::parse_string() {
    const char* run = p_;
    bool escaped = false;
    for (;;) {
        // Eight bytes at a time while none stops the run; bytes past 0x7F are noted for the UTF-8 check.
        uint64_t high = 0;
        while (end_ - p_ >= 8) {
            uint64_t x;
            std::memcpy(&x, p_, 8);
            // The block holding the stop byte is left unconsumed; the byte loop below walks to the
            // exact place.
            if (stops_run(x)) break;
            high |= x;
            p_ += 8;
        }
        while (p_ != end_ && !kStringStop[static_cast<unsigned char>(*p_)]) high |= static_cast<unsigned char>(*p_++);
        if (p_ == end_) fail("EOF while parsing a string");
        // Runs can be checked one by one because they end at ASCII bytes, which never occur inside
        // a multi-byte UTF-8 sequence.
        if (high & 0x8080808080808080ULL) check_utf8(run, p_);
        char c = *p_;
        if (c == '"') {
            if (!escaped) {
                std::string_view s(run, static_cast<size_t>(p_ - run));
                ++p_;
                return s;
            }
            scratch_.append(run, p_);
            ++p_;
            return scratch_;
        }
        if (c == '\\') {
            // Clear only at the first escape; clearing again would lose the part already decoded.
            if (!escaped) {
                scratch_.clear();
                escaped = true;
            }
            scratch_.append(run, p_);
            ++p_;
            parse_escape();
            run = p_;
            continue;
        }
        ++p_;
        fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

std::string JsonTextReader::read_string() {
    if (peek() == '"') {
        ++p_;
        // Copies the text, since the view may point into scratch_.
        return std::string(parse_string());
    }
    invalid_type(kExpectString);
}

bool JsonTextReader::read_bool() {
    int c = peek();
    if (c == 't') {
        ++p_;
        parse_ident("rue");
        return true;
    }
    if (c == 'f') {
        ++p_;
        parse_ident("alse");
        return false;
    }
    invalid_type(kExpectBool);
}

int64_t JsonTextReader::read_i64() {
    int c = peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
        Number n = parse_number();
        switch (n.kind) {
        case Number::I64: return n.i;
        case Number::U64:
            // Non-negative literals arrive as U64, so the upper bound is checked here:
            // 9223372036854775807 passes, 9223372036854775808 is an invalid value.
            if (n.u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(n.u);
            fail(invalid_value_text(number_found_text(n), kExpectI64));
        case Number::F64: fail(invalid_type_text(number_found_text(n), kExpectI64));
        }
    }
    invalid_type(kExpectI64);
}

uint32_t JsonTextReader::read_u32() {
    int c = peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
        Number n = parse_number();
        switch (n.kind) {
        case Number::U64:
            if (n.u <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(n.u);
            fail(invalid_value_text(number_found_text(n), kExpectU32));
        // parse_number uses I64 only for values below zero, so this kind is out of range for an
        // unsigned field.
        case Number::I64: fail(invalid_value_text(number_found_text(n), kExpectU32));
        case Number::F64: fail(invalid_type_text(number_found_text(n), kExpectU32));
        }
    }
    invalid_type(kExpectU32);
}

uint64_t JsonTextReader::read_u64() {
    int c = peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
        Number n = parse_number();
        switch (n.kind) {
        case Number::U64: return n.u;
        case Number::I64: fail(invalid_value_text(number_found_text(n), kExpectU64));
        case Number::F64: fail(invalid_type_text(number_found_text(n), kExpectU64));
        }
    }
    invalid_type(kExpectU64);
}

double JsonTextReader::read_f64() {
    int c = peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
        Number n = parse_number();
        switch (n.kind) {
        // Integers beyond 2^53 may be rounded, as a double has 53 bits of precision.
        case Number::U64: return static_cast<double>(n.u);
        case Number::I64: return static_cast<double>(n.i);
        case Number::F64: return n.f;
        }
    }
    invalid_type(kExpectF64);
}

bool JsonTextReader::take_null() {
    if (peek() != 'n') return false;
    ++p_;
    parse_ident("ull");
    return true;
}

// ---- arrays and objects ----

void JsonTextReader::enter() {
    // The count starts at 128, so the 127th open level leaves 1 and the 128th fails before its
    // bracket is consumed. This also bounds the recursion of walk_value. Every successful entry
    // needs its close_array or close_object, or the level stays used up.
    if (--remaining_depth_ == 0) fail_peek("recursion limit exceeded");
    ++p_;
}

void JsonTextReader::begin_array() { enter(); }
void JsonTextReader::begin_object() { enter(); }

// The caller sets first to true for each array and must consume the element between calls. A comma
// directly after "[" is not caught here: the call returns true and the element's reader meets the
// comma.
bool JsonTextReader::next_element(bool& first) {
    int c = peek();
    if (c == ']') return false;
    if (c == -1) fail_peek("EOF while parsing a list");
    if (first) {
        first = false;
        return true;
    }
    if (c != ',') fail_peek("expected `,` or `]`");
    ++p_;
    c = peek();
    // The comma is already consumed, so "[1,]" fails at the bracket.
    if (c == ']') fail_peek("trailing comma");
    if (c == -1) fail_peek("EOF while parsing a value");
    return true;
}

bool JsonTextReader::next_key(bool& first, std::string_view& key) {
    int c = peek();
    if (c == '}') return false;
    if (c == -1) fail_peek("EOF while parsing an object");
    if (!first) {
        if (c != ',') fail_peek("expected `,` or `}`");
        ++p_;
        c = peek();
        if (c == '}') fail_peek("trailing comma");
    }
    first = false;
    if (c == -1) fail_peek("EOF while parsing a value");
    if (c != '"') fail_peek("key must be a string");
    ++p_;
    // Decoding may use scratch_, so a caller that needs the key after reading a string value has
    // to copy it or act on it first.
    key = parse_string();
    return true;
}

void JsonTextReader::read_colon() {
    int c = peek();
    if (c == ':') {
        ++p_;
        return;
    }
    if (c == -1) fail_peek("EOF while parsing an object");
    fail_peek("expected `:`");
}

void JsonTextReader::end_fixed_array() {
    int c = peek();
    if (c == ']') {
        close_array();
        return;
    }
    if (c == -1) fail_peek("EOF while parsing a list");
    // Any further element is an error. The comma is consumed first so that the position falls on
    // the extra element: a two-element form given [1,2,3] fails at the 3.
    if (c == ',') {
        ++p_;
        if (peek() == ']') fail_peek("trailing comma");
    }
    fail_peek("trailing characters");
}

// One grammar for reading and skipping: Keep builds the value, otherwise the
// same steps run (every check and error at the same place) and nothing is kept.
template <bool Keep>
json JsonTextReader::walk_value() {
    switch (peek()) {
    case -1: fail_peek("EOF while parsing a value");
    case 'n':
        ++p_;
        parse_ident("ull");
        return nullptr;
    case 't':
        ++p_;
        parse_ident("rue");
        return true;
    case 'f':
        ++p_;
        parse_ident("alse");
        return false;
    case '"': {
        ++p_;
        std::string_view s = parse_string();
        // The json value needs its own copy, because the view does not outlive the next string.
        if constexpr (Keep) return std::string(s);
        return nullptr;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
        Number n = parse_number();
        if constexpr (Keep) {
            switch (n.kind) {
            case Number::U64: return n.u;
            case Number::I64: return n.i;
            case Number::F64: return n.f;
            }
        }
        return nullptr;
    }
    case '[': {
        begin_array();
        // When skipping, a stays a null json and is returned as such; skip_value discards it.
        json a = Keep ? json::array() : json();
        bool first = true;
        while (next_element(first)) {
            if constexpr (Keep) a.push_back(walk_value<true>());
            else walk_value<false>();
        }
        close_array();
        return a;
    }
    case '{': {
        begin_object();
        json o = Keep ? json::object() : json();
        bool first = true;
        std::string_view key;
        while (next_key(first, key)) {
            if constexpr (Keep) {
                // Copied before the value is read, since a string inside the value may overwrite
                // scratch_, where an escaped key lives.
                std::string k(key);
                read_colon();
                o[std::move(k)] = walk_value<true>(); // a repeated key keeps its last value
            } else {
                read_colon();
                walk_value<false>();
            }
        }
        close_object();
        return o;
    }
    default: fail_peek("expected value");
    }
}

json JsonTextReader::read_value() { return walk_value<true>(); }

void JsonTextReader::skip_value() { (void)walk_value<false>(); }

json parse_json_value(std::string_view text) {
    JsonTextReader r(text);
    json v = r.read_value();
    // read_value stops right after the first value, so without this "1 2" would be accepted as 1;
    // it fails at column 3.
    r.finish();
    return v;
}

} // namespace vantrel::records
