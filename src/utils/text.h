#pragma once
#include <string>
#include <string_view>

namespace vantrel {

// A-Z lowered; every other byte kept, so UTF-8 passes through unchanged.
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);

// Each byte as two lower-case hexadecimal digits.
std::string lower_hex(const unsigned char* bytes, size_t n);

// Every occurrence of a non-empty `from`, left to right, replaced by `to`;
// the replacement itself is not searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to);

} // namespace vantrel
