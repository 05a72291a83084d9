#pragma once
// Text written into an ffmpeg filter graph.
#include <string>
#include <string_view>

namespace vantrel::sidecar {

// A value for inside '…' of a filter argument: a backslash doubled, a quote
// closed, escaped and reopened ('\\\''), and : [ ] , ; escaped.
std::string escape_filter_value(std::string_view text);

} // namespace vantrel::sidecar
