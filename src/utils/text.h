#pragma once
#include <string>
#include <string_view>

namespace vantrel {

// A-Z lowered; every other byte kept, so UTF-8 passes through unchanged.
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);

// The value of one hexadecimal digit of either case; -1 for any other character.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each byte as two lower-case hexadecimal digits.
std::string lower_hex(const unsigned char* bytes, size_t n);

// Every occurrence of a non-empty `from`, left to right, replaced by `to`;
// the replacement itself is not searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to);

} // namespace vantrel
