#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel {

bool is_valid_utf8(std::string_view s);
// Length of the well-formed sequence that starts at byte i (1 for ASCII), or 0
// when it is broken.
size_t utf8_sequence_length(std::string_view s, size_t i);
// Replaces every ill-formed sequence by U+FFFD.
std::string to_valid_utf8(std::string_view s);
// A path as text, lossy: what is not valid UTF-8 becomes U+FFFD.
inline std::string path_text(const std::filesystem::path& p) { return to_valid_utf8(p.native()); }
// The first n code points of s.
std::string_view utf8_prefix(std::string_view s, size_t n);
// The last n code points of s.
std::string_view utf8_suffix(std::string_view s, size_t n);
// The longest prefix of at most max_bytes that ends on a UTF-8 boundary.
std::string_view cut_utf8_bytes(std::string_view text, size_t max_bytes);

// Decodes the code point at byte i of valid UTF-8 and moves i past it.
char32_t decode_utf8(std::string_view valid, size_t& i);
// The scalar values of s; each ill-formed sequence is read as U+FFFD.
std::u32string utf8_to_u32(std::string_view s);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t cp);
std::string u32_to_utf8(std::u32string_view s);

// Unicode's White_Space property.
bool is_unicode_space(char32_t c);

// Each character replaced by its simple lower-case mapping (text that is not
// valid UTF-8 is read with U+FFFD).
std::string unicode_lower(std::string_view text);

// Unicode white space removed at both ends (text that is not valid UTF-8 is
// read with U+FFFD).
std::string trim_unicode_space(std::string_view text);

// The first run of characters after any leading Unicode white space, up to
// the next white space ("" when none); text must be valid UTF-8.
std::string_view first_word(std::string_view valid);

} // namespace vantrel
