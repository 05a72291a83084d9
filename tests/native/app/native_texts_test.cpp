/*
 * Checks how a locale name picks the text language, which environment variable supplies that name,
 * and that the folder-in-use message comes out in the language chosen.
 */
#include "app/native_texts.h"

#include <gtest/gtest.h>

#include "app/folder_lock.h"
#include "support/temp_dir.h"

namespace vantrel {
namespace {

TEST(NativeTexts, TheLocaleChoosesOneOfThePagesLanguages) {
    // Traditional Chinese needs a TW, HK or Hant mark or the like; bare zh falls to ZhCN, and so
    // do C and de_DE, which match no language here.
    const std::pair<const char*, TextLanguage> cases[] = {
        {"zh_CN.UTF-8", TextLanguage::ZhCN}, {"zh_SG", TextLanguage::ZhCN},       {"zh", TextLanguage::ZhCN},
        {"zh_TW.UTF-8", TextLanguage::ZhTW}, {"zh_HK.UTF-8", TextLanguage::ZhTW}, {"zh_MO", TextLanguage::ZhTW},
        {"zh_Hant", TextLanguage::ZhTW},     {"en_US.UTF-8", TextLanguage::EnUS}, {"en_GB", TextLanguage::EnUS},
        {"C", TextLanguage::ZhCN},           {"C.UTF-8", TextLanguage::ZhCN},     {"de_DE.UTF-8", TextLanguage::ZhCN},
    };
    for (const auto& [locale, language] : cases) EXPECT_EQ(language_of_locale(locale), language) << locale;
}

TEST(NativeTexts, LcAllOverLcMessagesOverLang) {
    test::ScopedEnv all("LC_ALL", "en_US.UTF-8"), messages("LC_MESSAGES", "zh_TW.UTF-8"), lang("LANG", "zh_CN.UTF-8");
    EXPECT_EQ(system_text_language(), TextLanguage::EnUS);
    {
        // An empty LC_ALL counts as not set, so the choice passes to LC_MESSAGES, zh_TW.
        test::ScopedEnv unset("LC_ALL", "");
        EXPECT_EQ(system_text_language(), TextLanguage::ZhTW);
        test::ScopedEnv unset_messages("LC_MESSAGES", std::nullopt);
        EXPECT_EQ(system_text_language(), TextLanguage::ZhCN);
        // The full-width brackets around the path show the Chinese wording.
        EXPECT_NE(data_folder_in_use_text("/data/root").find("（/data/root）"), std::string::npos);
    }
    // The inner overrides have ended, so LC_ALL is en_US again and the same call now answers in
    // English: the language is looked up per call, not kept from the first.
    EXPECT_NE(data_folder_in_use_text("/data/root").find("already running with this data folder (/data/root)"),
              std::string::npos);
}

} // namespace
} // namespace vantrel
