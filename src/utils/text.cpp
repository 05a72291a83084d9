/*
 * Byte-wise string helpers that know nothing of locale or encoding and build their result in a
 * fresh string.
 */
#include "utils/text.h"

namespace vantrel {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string lower_hex(const unsigned char* bytes, size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::string out;
    size_t at = 0;
    for (size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
        out.append(text, at, hit - at);
        out.append(to);
    }
    // at moves only past a hit, so zero means none was found and text stays untouched. With from
    // "aa" and to "b", "aaa" becomes "ba".
    if (at == 0) return;
    out.append(text, at);
    text = std::move(out);
}

} // namespace vantrel
