/*
 * Holds the lowest layer of the record code: typed readers that take a parsed JSON value or throw
 * ReadError, the message texts for those errors, and writers that append JSON to a string. Every
 * writer only adds to the end of the caller's buffer, so larger texts are built in one string
 * without temporary pieces. Strings and floats pass through one function each, which keeps their
 * form the same in error messages, compact text and pretty text.
 */
#include "records/json_core.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "utils/utf8.h"

namespace vantrel::records {

using nlohmann::json;

// ---- messages ----

std::string found_text(const json& v) {
    // Signed and unsigned numbers both read as "integer", so the message does not show how the
    // library stored them. The default case covers objects.
    switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get_ref<const json::boolean_t&>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer: {
        std::string s = "integer `";
        append_i64(s, v.get_ref<const json::number_integer_t&>());
        return s + "`";
    }
    case json::value_t::number_unsigned: {
        std::string s = "integer `";
        append_u64(s, v.get_ref<const json::number_unsigned_t&>());
        return s + "`";
    }
    case json::value_t::number_float:
        return "floating point `" + format_f64(v.get_ref<const json::number_float_t&>()) + "`";
    case json::value_t::string: return "string " + json_string(v.get_ref<const std::string&>());
    case json::value_t::array:
    case json::value_t::binary: return "sequence";
    default: return "map";
    }
}

std::string invalid_type_text(std::string_view found, std::string_view expecting) {
    std::string s = "invalid type: ";
    s.append(found).append(", expected ").append(expecting);
    return s;
}

// For the right kind of value outside its range, where invalid_type_text is for the wrong kind: -1
// read as a u32 gives "invalid value: integer `-1`, expected ...".
std::string invalid_value_text(std::string_view found, std::string_view expecting) {
    std::string s = "invalid value: ";
    s.append(found).append(", expected ").append(expecting);
    return s;
}

std::string invalid_length_message(uint64_t n, std::string_view expecting) {
    std::string s = "invalid length ";
    append_u64(s, n);
    s.append(", expected ").append(expecting);
    return s;
}

std::string missing_field_message(std::string_view key) {
    std::string s = "missing field `";
    s.append(key).append("`");
    return s;
}

std::string duplicate_field_message(std::string_view key) {
    std::string s = "duplicate field `";
    s.append(key).append("`");
    return s;
}

std::string invalid_type_message(const json& found, std::string_view expecting) {
    return invalid_type_text(found_text(found), expecting);
}

// Always throws, which is why readers can end on it without returning a value.
void throw_invalid_type(const json& found, std::string_view expecting) {
    throw ReadError(invalid_type_message(found, expecting));
}

// ---- scalar readers ----

std::string read_string_value(const json& v) {
    if (!v.is_string()) throw_invalid_type(v, kExpectString);
    return v.get_ref<const std::string&>();
}

bool read_bool_value(const json& v) {
    if (!v.is_boolean()) throw_invalid_type(v, kExpectBool);
    return v.get_ref<const json::boolean_t&>();
}

int64_t read_i64_value(const json& v) {
    // Unsigned must be tested first, because the library's is_number_integer is also true for
    // unsigned numbers and the range check would be skipped. 9223372036854775807 is accepted, one
    // more is refused.
    if (v.is_number_unsigned()) {
        uint64_t u = v.get_ref<const json::number_unsigned_t&>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            throw ReadError(invalid_value_text(found_text(v), kExpectI64));
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get_ref<const json::number_integer_t&>();
    throw_invalid_type(v, kExpectI64);
}

uint32_t read_u32_value(const json& v) {
    if (v.is_number_unsigned()) {
        uint64_t u = v.get_ref<const json::number_unsigned_t&>();
        if (u > std::numeric_limits<uint32_t>::max()) throw ReadError(invalid_value_text(found_text(v), kExpectU32));
        return static_cast<uint32_t>(u);
    }
    // The parser stores non-negative integers as unsigned, so from parsed text this branch sees
    // negatives; positive signed values come from JSON built in code.
    if (v.is_number_integer()) {
        int64_t i = v.get_ref<const json::number_integer_t&>();
        if (i < 0 || i > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
            throw ReadError(invalid_value_text(found_text(v), kExpectU32));
        return static_cast<uint32_t>(i);
    }
    throw_invalid_type(v, kExpectU32);
}

uint64_t read_u64_value(const json& v) {
    if (v.is_number_unsigned()) return v.get_ref<const json::number_unsigned_t&>();
    if (v.is_number_integer()) {
        int64_t i = v.get_ref<const json::number_integer_t&>();
        if (i < 0) throw ReadError(invalid_value_text(found_text(v), kExpectU64));
        return static_cast<uint64_t>(i);
    }
    throw_invalid_type(v, kExpectU64);
}

// Whole numbers are accepted too, so 30 reads as 30.0. Integers beyond 2^53 may be rounded to the
// nearest double.
double read_f64_value(const json& v) {
    switch (v.type()) {
    case json::value_t::number_float: return v.get_ref<const json::number_float_t&>();
    case json::value_t::number_unsigned: return static_cast<double>(v.get_ref<const json::number_unsigned_t&>());
    case json::value_t::number_integer: return static_cast<double>(v.get_ref<const json::number_integer_t&>());
    default: throw_invalid_type(v, kExpectF64);
    }
}

std::vector<std::string> read_string_list_value(const json& v) {
    if (!v.is_array()) throw_invalid_type(v, kExpectSequence);
    std::vector<std::string> out;
    out.reserve(v.size());
    // One element that is not a string fails the whole list.
    for (const json& e : v) out.push_back(read_string_value(e));
    return out;
}

// ---- writers ----

namespace {
// 0: written as is; 1: two-character escape; 2: \u00xx.
constexpr auto kEscapeClass = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 2;
    t['\b'] = t['\t'] = t['\n'] = t['\f'] = t['\r'] = 1;
    t['"'] = t['\\'] = 1;
    return t;
}();

char short_escape(unsigned char c) {
    switch (c) {
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return static_cast<char>(c); // quote and backslash
    }
}

// Escapes without checking UTF-8, so the caller must pass valid text. Plain bytes are collected as
// a run and appended at the next escape: for a, newline, b the run "a" goes out at i = 1, run
// becomes 2, and the last append writes "b".
void append_escaped(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    size_t run = 0; // start of the pending run of plain bytes
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned char cls = kEscapeClass[c];
        if (!cls) continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        if (cls == 1) {
            out += '\\';
            out += short_escape(c);
        } else {
            char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(u, 6);
        }
    }
    out.append(s.data() + run, s.size() - run);
}

// True when none of the 8 bytes at p needs a look of its own: all ASCII,
// none a control character, a quote or a backslash. A true answer is exact;
// a false one only sends the bytes the slow way.
bool plain_block(const unsigned char* p) {
    constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    uint64_t x;
    // Copying avoids an unaligned read. Byte order does not matter, since every byte gets the same
    // test.
    std::memcpy(&x, p, 8);
    // A byte's high bit in each term: below 0x20, equal to '"', equal to '\\'.
    const uint64_t q = x ^ (ones * '"'), b = x ^ (ones * '\\');
    // Subtracting 0x20 sets the high bit of a smaller byte: 0x0a becomes 0xea. For quote and
    // backslash the XOR turns a match into 0, and taking 1 away gives 0xff. A borrow into the next
    // byte starts only at a byte that is itself flagged, so it cannot hide a hit.
    const uint64_t control = (x - ones * 0x20) & ~x;
    const uint64_t quote = (q - ones) & ~q;
    const uint64_t backslash = (b - ones) & ~b;
    return ((x | control | quote | backslash) & high) == 0;
}

} // namespace

void write_json_string(std::string& out, std::string_view s) {
    // One pass for the common text: plain runs appended whole, escapes written,
    // multi-byte sequences checked as they come. A broken one starts over with
    // the text made valid.
    const size_t start = out.size();
    out += '"';
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    size_t run = 0;
    for (size_t i = 0; i < s.size();) {
        while (i + 8 <= s.size() && plain_block(b + i)) i += 8;
        // The 8-byte steps can land exactly on the end, where b[i] must not be read.
        if (i == s.size()) break;
        const unsigned char c = b[i];
        if (c >= 0x80) {
            const size_t n = utf8_sequence_length(s, i);
            if (!n) {
                // Cuts back to just after the opening quote, which drops this string's partial
                // output but keeps what the buffer held before the call.
                out.resize(start + 1);
                append_escaped(out, to_valid_utf8(s));
                out += '"';
                return;
            }
            // A valid sequence stays in the pending run and is copied with it later.
            i += n;
            continue;
        }
        if (!kEscapeClass[c]) {
            ++i;
            continue;
        }
        // Flushes the run before the escape, then restarts it behind the escaped byte; without the
        // step past it the raw byte would be written as well.
        out.append(s.data() + run, i - run);
        append_escaped(out, s.substr(i, 1));
        run = ++i;
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

std::string json_string(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    write_json_string(out, s);
    return out;
}

void append_i64(std::string& out, int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters. to_chars writes no terminator,
    // so r.ptr marks the end.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_u64(std::string& out, uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_f64(std::string& out, double d) {
    // JSON has no form for NaN or infinity, so such a value becomes null and does not come back as
    // a number.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // Tests the sign bit and not d < 0, so negative zero is written as "-0.0".
    if (std::signbit(d)) out += '-';
    d = std::fabs(d);
    if (d == 0) {
        out += "0.0";
        return;
    }
    // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]xx".
    char buf[40];
    // The text is split into bare digits and the exponent k: 1500 gives "1.5e+03", so digits "15",
    // n = 2 and k = 3. A double needs at most 17 digits here.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    size_t e = sci.find('e');
    char digits[24];
    size_t n = 0;
    for (size_t i = 0; i < e; ++i)
        if (sci[i] != '.') digits[n++] = sci[i];
    int k = 0;
    // from_chars accepts a minus but no plus, so a plus is stepped over.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), k);
    // Plain notation from 1e-5 up to below 1e16. With k = 3 and digits "15", int_len is 4, so two
    // zeros and ".0" follow: "1500.0". Digits "12345" with k = 2 split into "123.45". For 0.00012,
    // k = -4 puts three zeros after "0.".
    if (k >= -5 && k <= 15) {
        if (k >= 0) {
            size_t int_len = static_cast<size_t>(k) + 1;
            if (n <= int_len) {
                out.append(digits, n);
                out.append(int_len - n, '0');
                // The ".0" keeps a whole float recognisable as a float when it is read again.
                out += ".0";
            } else {
                out.append(digits, int_len);
                out += '.';
                out.append(digits + int_len, n - int_len);
            }
        } else {
            out += "0.";
            out.append(static_cast<size_t>(-k - 1), '0');
            out.append(digits, n);
        }
        return;
    }
    // Exponent form has no plus, no padding and no added ".0": 1.5e+20 becomes "1.5e20" and 1e-07
    // becomes "1e-7".
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits + 1, n - 1);
    }
    out += 'e';
    append_i64(out, k);
}

std::string format_f64(double d) {
    std::string s;
    append_f64(s, d);
    return s;
}

void append_newline_indent(std::string& out, int level) {
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
}

namespace {
void append_scalar(std::string& out, const json& v) {
    switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded: out += "null"; break;
    case json::value_t::boolean: out += v.get_ref<const json::boolean_t&>() ? "true" : "false"; break;
    case json::value_t::number_integer: append_i64(out, v.get_ref<const json::number_integer_t&>()); break;
    case json::value_t::number_unsigned: append_u64(out, v.get_ref<const json::number_unsigned_t&>()); break;
    case json::value_t::number_float: append_f64(out, v.get_ref<const json::number_float_t&>()); break;
    case json::value_t::string: write_json_string(out, v.get_ref<const std::string&>()); break;
    // Containers and binary values write nothing here; append_value handles them before it falls
    // through to this function.
    default: break;
    }
}

// Binary values (never produced by our readers) are written as arrays of bytes.
json binary_as_array(const json& v) {
    json a = json::array();
    for (uint8_t b : v.get_binary()) a.push_back(b);
    return a;
}

// pretty < 0: compact.
void append_value(std::string& out, const json& v, int pretty) {
    // pretty is both switch and depth: children sit at pretty + 1, the closing bracket at pretty,
    // and -1 is handed down so compact stays compact. {"a":[1]} from level 0 puts "a" at 2 spaces,
    // 1 at 4, ] at 2 and } at 0. The recursion goes as deep as the value is nested.
    switch (v.type()) {
    case json::value_t::object: {
        // An empty object stays "{}" in pretty form too, with no line break inside.
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ',';
            first = false;
            if (pretty >= 0) append_newline_indent(out, pretty + 1);
            write_json_string(out, it.key());
            out += pretty >= 0 ? ": " : ":";
            append_value(out, it.value(), pretty >= 0 ? pretty + 1 : -1);
        }
        if (pretty >= 0) append_newline_indent(out, pretty);
        out += '}';
        return;
    }
    case json::value_t::array: {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const json& e : v) {
            if (!first) out += ',';
            first = false;
            if (pretty >= 0) append_newline_indent(out, pretty + 1);
            append_value(out, e, pretty >= 0 ? pretty + 1 : -1);
        }
        if (pretty >= 0) append_newline_indent(out, pretty);
        out += ']';
        return;
    }
    case json::value_t::binary: append_value(out, binary_as_array(v), pretty); return;
    default: append_scalar(out, v);
    }
}
} // namespace

void append_value_compact(std::string& out, const json& v) { append_value(out, v, -1); }

std::string write_value_compact(const json& v) {
    std::string s;
    append_value(s, v, -1);
    return s;
}

// level is the depth of the line the value starts on, so a value can be placed inside a larger
// pretty text. The opening bracket is not indented here, and a negative level would give the
// compact form.
void append_value_pretty(std::string& out, const json& v, int level) { append_value(out, v, level); }

std::string write_value_pretty(const json& v) {
    std::string s;
    append_value(s, v, 0);
    return s;
}

} // namespace vantrel::records
