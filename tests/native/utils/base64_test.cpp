#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "utils/base64.h"

using vantrel::decode_base64;

TEST(Base64, DecodesPaddedTextAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"+/8A", std::string("\xfb\xff\x00", 3)},
        {"5a+85YWl", "导入"},
        {"TWE", std::nullopt},      // not a whole group
        {"TQ", std::nullopt},       // unpadded
        {"TR==", std::nullopt},     // bits left over after the last byte
        {"TWF=", std::nullopt},     // the same with one pad
        {"T===", std::nullopt},     // three pads
        {"TQ==TWFu", std::nullopt}, // a pad before the end
        {"TW-u", std::nullopt},     // URL alphabet
        {"TW u", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}
