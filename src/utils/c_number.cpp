/*
 * Converts between numbers and text with a decimal point, independent of the process locale.
 */
#include "utils/c_number.h"

#include <charconv>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace vantrel {

double strtod_c(std::string_view text) {
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    // The copy supplies the terminating NUL that strtod_l needs and a string_view may lack.
    return ::strtod_l(std::string(text).c_str(), nullptr, c_locale);
}

std::string format_fixed_c(double v, int decimals) {
    // The largest double has 309 digits before the point, so sign, point and usual decimals fit; a
    // longer result becomes "0".
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

std::string ms_as_seconds_text(int64_t ms) { return format_fixed_c(double(ms) / 1000.0, 3); }

} // namespace vantrel
