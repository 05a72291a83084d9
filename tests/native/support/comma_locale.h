#pragma once

#include <cstdlib>
#include <locale.h>
#include <string>

#include "support/temp_dir.h"

namespace vantrel::test {

// A numeric locale whose decimal point is a comma, as a German user's: an
// installed one, else one compiled into `dir` with localedef. Null when
// neither works (the caller skips). The caller frees it.
inline locale_t comma_numeric_locale(const TempDir& dir) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
        if (locale_t l = ::newlocale(LC_NUMERIC_MASK, name, locale_t(nullptr))) return l;
    const std::string out = (dir / "de_DE.UTF-8").string();
    const std::string cmd = "localedef -i de_DE -f UTF-8 '" + out + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return locale_t(nullptr);
    ScopedEnv path("LOCPATH", dir.path().string());
    return ::newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", locale_t(nullptr));
}

} // namespace vantrel::test
