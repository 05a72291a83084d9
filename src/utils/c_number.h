#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

// strtod in the C locale: plain strtod takes the decimal point of LC_NUMERIC,
// which the window toolkit sets from the user's locale ("1.5e400" as 1).
// For the texts std::from_chars reports out of range: gives ±inf or ±0.
double strtod_c(std::string_view text);

// A number as ffmpeg arguments want it whatever the user's locale: a point,
// exactly `decimals` digits after it ("12.345", "-0.500").
std::string format_fixed_c(double v, int decimals);
// Milliseconds as seconds with three decimals: 12345 → "12.345".
std::string ms_as_seconds_text(int64_t ms);

} // namespace vantrel
