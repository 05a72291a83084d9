#pragma once
// Small pieces of URL and HTTP handling shared by the page files, the asset
// protocol and both transports.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::shell {

// Decodes %XX escapes into raw bytes; a "%" not followed by two hex digits
// stays as it is, and so does "+".
std::string percent_decode(std::string_view s);

// Encodes everything but unreserved characters (A-Z a-z 0-9 - _ . ~).
std::string percent_encode(std::string_view s);

// The decoded value of the first parameter `name` of "a=1&b=2" (no leading
// "?"); a name without "=" has the empty value. Names are compared as sent.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// The parts of an http(s) URL as sent: path and query still percent-encoded,
// the fragment dropped. Empty when the URL is malformed.
struct UrlParts {
    std::string host;
    std::optional<uint16_t> port; // as written; none when the URL names none
    std::string path;             // "/" at least
    std::string query;            // without the "?"
};
std::optional<UrlParts> parse_url(std::string_view url);

// Splits a request's "/path?query" at the first "?". Empty for a target that
// is not a path (one not starting with "/", or malformed).
struct Target {
    std::string path;
    std::string query;
};
std::optional<Target> split_target(std::string_view target);

// Media type by file extension (case-insensitive); empty when unknown.
std::string_view content_type_for_extension(std::string_view path);

// A byte range of a file of `size` bytes, already clamped.
struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0; // inclusive
};
enum class RangeParse { None, Satisfiable, Unsatisfiable };
// Reads a "bytes=" Range header of one range. None: no usable header (absent,
// malformed or several ranges, so the whole file is served).
RangeParse parse_range(std::string_view header, uint64_t size, ByteRange& out);

} // namespace vantrel::shell
