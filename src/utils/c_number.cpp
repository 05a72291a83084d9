#include "utils/c_number.h"

#include <cstdlib>
#include <locale.h>
#include <string>

namespace vantrel {

double strtod_c(std::string_view text) {
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return ::strtod_l(std::string(text).c_str(), nullptr, c_locale);
}

} // namespace vantrel
