/*
 * Takes URLs, request targets, query strings and Range headers apart, and maps file names to media
 * types. The functions keep no state between calls, and input they cannot use is reported through
 * an empty result or RangeParse::None. Splitting leaves escapes as sent: parse_url and
 * split_target return raw path and query, query_param decodes just the value it finds, and a path
 * has to go through percent_decode separately. Decoding before splitting would turn an escaped "&"
 * or "?" into a separator.
 */
#include "shell/http_util.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <new>
#include <utility>

#include <curl/curl.h>

#include "utils/text.h"

namespace vantrel::shell {

namespace {
// What libcurl allocates, freed by it.
struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

// Succeeds only if the whole text is decimal digits that fit 64 bits: signs, spaces and overflow
// fail. After a failure `out` may still have changed, as "12x" stores 12 before the leftover "x"
// is noticed.
bool parse_u64(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}
} // namespace

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied unchanged. For "%41"
        // the digits 4 and 1 give 4 * 16 + 1 = 65, the letter "A".
        const int high = s[i] == '%' && i + 2 < s.size() ? hex_value(s[i + 1]) : -1;
        const int low = high >= 0 ? hex_value(s[i + 2]) : -1;
        if (low < 0) {
            out += s[i]; // not an escape: kept as it is
            continue;
        }
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string percent_encode(std::string_view s) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // Where char is signed, a byte such as 0xE9 would be negative and its shifted value no
        // valid index into kDigits. As unsigned it gives 14 and 9, hence "%E9".
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kDigits[u >> 4];
            out += kDigits[u & 15];
        }
    }
    return out;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        // Without a further "&", find gives npos and substr takes all that is left; the query then
        // becomes empty, which ends the loop after this pair.
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        // The first match wins, and only the first "=" separates: "a=b=c" gives "b=c" for "a".
        if (key == name) return percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    }
    return std::nullopt;
}

std::optional<UrlParts> parse_url(std::string_view url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u) throw std::bad_alloc();
    // As sent: no dot segments resolved, nothing encoded or decoded; a space
    // (which no request line holds) is kept rather than refused.
    if (url.find('\0') != std::string_view::npos || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(),
                                                                 CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return std::nullopt;
    // A part the URL lacks becomes nullopt. Flags of 0 ask for the part as it stands, with no
    // default port filled in and no decoding.
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* raw = nullptr;
        if (curl_url_get(u.get(), which, &raw, 0) != CURLUE_OK) return std::nullopt;
        CurlText text(raw);
        return std::string(text.get());
    };
    std::optional<std::string> scheme = part(CURLUPART_SCHEME), host = part(CURLUPART_HOST);
    if (!scheme || (*scheme != "http" && *scheme != "https") || !host) return std::nullopt;
    UrlParts out;
    out.host = std::move(*host);
    if (std::optional<std::string> port = part(CURLUPART_PORT)) {
        uint64_t n = 0;
        // The limit is checked before the cast, which would otherwise wrap 65536 to 0.
        if (!parse_u64(*port, n) || n > 65535) return std::nullopt;
        out.port = uint16_t(n);
    }
    out.path = part(CURLUPART_PATH).value_or("/");
    out.query = part(CURLUPART_QUERY).value_or("");
    return out;
}

// Read as the path of a URL on a fixed host would be (so nothing in it names another),
// without a URL parser: every request needs it, and libcurl's is loaded only for the
// few that parse whole URLs.
std::optional<Target> split_target(std::string_view target) {
    if (target.empty() || target.front() != '/') return std::nullopt;
    // Control characters, CR and LF among them, and DEL reject the whole target. Bytes from 0x80
    // up pass, which relies on the unsigned cast.
    const bool control = std::any_of(target.begin(), target.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
    if (control) return std::nullopt;
    target = target.substr(0, target.find('#')); // a fragment is never sent
    const size_t q = target.find('?');
    if (q == std::string_view::npos) return Target{std::string(target), {}};
    // Later question marks belong to the query: "/a?b?c" splits into "/a" and "b?c".
    return Target{std::string(target.substr(0, q)), std::string(target.substr(q + 1))};
}

std::string_view content_type_for_extension(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"ico", "image/vnd.microsoft.icon"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"webp", "image/webp"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"wasm", "application/wasm"},
        {"txt", "text/plain"},
        {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},
        {"mov", "video/quicktime"},
        {"webm", "video/webm"},
        {"mkv", "video/x-matroska"},
        {"avi", "video/x-msvideo"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"aac", "audio/aac"},
        {"wav", "audio/wav"},
        {"flac", "audio/flac"},
        {"ogg", "audio/ogg"},
        {"opus", "audio/opus"},
    };
    // Only the last path segment is searched, so a dot in a folder name, as in "/v1.2/readme", is
    // not taken for an extension.
    size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    // The count includes the dot, so at most 7 characters of extension remain, which fit the
    // 8-byte buffer below. A longer table entry would need both sizes raised. A name ending in a
    // dot has no type.
    if (dot == std::string_view::npos || dot + 1 >= name.size() || name.size() - dot > 8) return {};
    std::array<char, 8> buf{};
    std::string_view ext_raw = name.substr(dot + 1);
    for (size_t i = 0; i < ext_raw.size(); ++i) buf[i] = ascii_lower(ext_raw[i]);
    std::string_view ext(buf.data(), ext_raw.size());
    for (const auto& [e, type] : kTypes)
        if (e == ext) return type;
    return {};
}

// `out` is written only when the result is Satisfiable; in the other cases the caller's range
// stays as it was.
RangeParse parse_range(std::string_view header, uint64_t size, ByteRange& out) {
    header = trim(header);
    constexpr std::string_view kUnit = "bytes=";
    if (header.size() < kUnit.size()) return RangeParse::None;
    for (size_t i = 0; i < kUnit.size(); ++i)
        if (ascii_lower(header[i]) != kUnit[i]) return RangeParse::None;
    std::string_view spec = trim(header.substr(kUnit.size()));
    // Several ranges would need a multipart reply: the whole file answers them.
    if (spec.find(',') != std::string_view::npos) return RangeParse::None;
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeParse::None;
    std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
    uint64_t first = 0, last = 0;
    if (a.empty()) {
        // Suffix form: the last N bytes.
        uint64_t n = 0;
        if (!parse_u64(b, n)) return RangeParse::None;
        // Asking for zero bytes, or for the end of an empty file, is well formed but selects
        // nothing. This check also keeps size - 1 from wrapping below zero.
        if (n == 0 || size == 0) return RangeParse::Unsatisfiable;
        // With size 1000, "bytes=-200" gives 800 to 999; a suffix of 1000 or more starts at 0 and
        // covers the whole file.
        out.first = n >= size ? 0 : size - n;
        out.last = size - 1;
        return RangeParse::Satisfiable;
    }
    if (!parse_u64(a, first)) return RangeParse::None;
    if (b.empty()) {
        // An open end runs to the last byte. For an empty file 0 avoids the wrap, and the check on
        // `first` below then refuses the range.
        last = size == 0 ? 0 : size - 1;
    } else {
        // Reversed bounds such as "5-2" make the header unusable. They are compared before
        // clamping, so "1500-1600" on 1000 bytes counts as well formed and ends as Unsatisfiable,
        // while "900-5000" becomes 900 to 999.
        if (!parse_u64(b, last) || last < first) return RangeParse::None;
        if (size > 0 && last >= size) last = size - 1;
    }
    if (first >= size) return RangeParse::Unsatisfiable;
    out.first = first;
    out.last = last;
    return RangeParse::Satisfiable;
}

} // namespace vantrel::shell
