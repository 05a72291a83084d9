#pragma once
// The few texts the native side shows itself, before any page is there to
// show them: in the page's three languages, chosen by the user's locale (the
// page's own choice lives in its storage, out of reach at that moment).
#include <string_view>

namespace vantrel {

enum class TextLanguage { ZhCN, ZhTW, EnUS };

// One text in each language, in the order of the page's text rows.
struct TextRow {
    const char* en_us;
    const char* zh_cn;
    const char* zh_tw;
};

// From a locale name ("zh_TW.UTF-8", "en_GB", "C"): Traditional Chinese for
// zh with TW, HK, MO or Hant, Simplified for any other zh, English for en, and
// the page's default, Simplified Chinese, for anything else.
TextLanguage language_of_locale(std::string_view locale);
// LC_ALL, else LC_MESSAGES, else LANG (the first that is set and not empty).
TextLanguage system_text_language();

const char* text_in(const TextRow& row, TextLanguage language);

} // namespace vantrel
