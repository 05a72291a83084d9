#pragma once

#include <string_view>

namespace vantrel {

// strtod in the C locale: plain strtod takes the decimal point of LC_NUMERIC,
// which the window toolkit sets from the user's locale ("1.5e400" as 1).
// For the texts std::from_chars reports out of range: gives ±inf or ±0.
double strtod_c(std::string_view text);

} // namespace vantrel
