#pragma once
// Base64 in the standard alphabet, padded.
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The bytes, or nothing for a text that is not padded Base64 or leaves stray
// bits in its last group.
std::optional<std::string> decode_base64(std::string_view in);

} // namespace vantrel
