#pragma once
// Debug lines of the shell, written to stderr only when VANTREL_DEBUG is set.
#include <string_view>

namespace vantrel::shell {

bool debug_enabled();
void debug_log(std::string_view line);

} // namespace vantrel::shell
