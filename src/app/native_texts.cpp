/*
 * Chooses one of three languages from the process's locale variables and picks that language's
 * text from a row.
 */
#include "app/native_texts.h"

#include <cstdlib>

namespace vantrel {

TextLanguage language_of_locale(std::string_view locale) {
    if (locale.starts_with("en")) return TextLanguage::EnUS;
    if (!locale.starts_with("zh")) return TextLanguage::ZhCN;
    // Found anywhere in the name: zh_HK.UTF-8 matches HK, zh_CN.UTF-8 matches none and falls
    // through to Simplified.
    for (std::string_view traditional : {"TW", "HK", "MO", "Hant"})
        if (locale.find(traditional) != std::string_view::npos) return TextLanguage::ZhTW;
    return TextLanguage::ZhCN;
}

TextLanguage system_text_language() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        // The first filled variable decides alone: LC_ALL=C gives ZhCN even when LANG is en_US.
        if (v && *v) return language_of_locale(v);
    }
    return TextLanguage::ZhCN;
}

const char* text_in(const TextRow& row, TextLanguage language) {
    switch (language) {
    case TextLanguage::EnUS: return row.en_us;
    case TextLanguage::ZhTW: return row.zh_tw;
    case TextLanguage::ZhCN: break;
    }
    return row.zh_cn;
}

} // namespace vantrel
