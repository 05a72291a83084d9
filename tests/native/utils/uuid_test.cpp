#include "utils/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace vantrel {
namespace {

// Version 4, the RFC variant, lower-case digits; every byte drawn: a thousand never repeat.
TEST(Uuid, VersionFourInBothFormsAndNeverRepeated) {
    const std::regex hyphenated("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::regex plain("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string a = new_uuid_v4(), b = new_uuid_v4_simple();
        ASSERT_TRUE(std::regex_match(a, hyphenated)) << a;
        ASSERT_TRUE(std::regex_match(b, plain)) << b;
        seen.insert(a.substr(24));
        seen.insert(b.substr(20));
    }
    // The last 12 digits alone: a source that filled only the first bytes would repeat them.
    EXPECT_EQ(seen.size(), 2000u);
}

} // namespace
} // namespace vantrel
