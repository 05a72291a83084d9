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
// Number of code points (lead bytes) in s.
size_t utf8_length(std::string_view s);
// The first n code points of s.
std::string_view utf8_prefix(std::string_view s, size_t n);
// The longest prefix of at most max_bytes that ends on a UTF-8 boundary.
std::string_view cut_utf8_bytes(std::string_view text, size_t max_bytes);

} // namespace vantrel
