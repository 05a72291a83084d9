/*
 * Pins the overflow rule shared by the int64 helpers: a result that fits comes back as a value and
 * one that does not comes back as nullopt, first for single operations, then for a sum taken over
 * a container through a projection.
 */
#include "utils/checked_math.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace vantrel {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(CheckedMath, AddSubMulAtTheEdges) {
    EXPECT_EQ(checked_add_i64(kMax - 1, 1), kMax);
    EXPECT_EQ(checked_add_i64(kMax, 1), std::nullopt);
    EXPECT_EQ(checked_add_i64(kMin, -1), std::nullopt);
    EXPECT_EQ(checked_add_i64(kMin, kMax), -1);
    EXPECT_EQ(checked_sub_i64(kMin, 1), std::nullopt);
    // 0 - kMin would be 2^63, one more than kMax, while -1 - kMin is exactly kMax.
    EXPECT_EQ(checked_sub_i64(0, kMin), std::nullopt);
    EXPECT_EQ(checked_sub_i64(-1, kMin), kMax);
    // kMax is odd, so halving drops 1 and doubling gives kMax - 1.
    EXPECT_EQ(checked_mul_i64(kMax / 2, 2), kMax - 1);
    EXPECT_EQ(checked_mul_i64(kMax / 2 + 1, 2), std::nullopt);
    EXPECT_EQ(checked_mul_i64(kMin, -1), std::nullopt);
}

TEST(CheckedMath, SumsStopAtOverflow) {
    const auto same = [](int64_t v) { return v; };
    EXPECT_EQ(checked_sum_of(std::vector<int64_t>{}, same), 0);
    EXPECT_EQ(checked_sum_of(std::vector<int64_t>{1500, 2500, -1000}, same), 3000);
    EXPECT_EQ(checked_sum_of(std::vector<int64_t>{kMax, 1, -5}, same), std::nullopt); // no wrap back into range
    struct Piece {
        int64_t duration_ms;
    };
    std::vector<Piece> pieces{{kMax}, {0}};
    EXPECT_EQ(checked_sum_of(pieces, [](const Piece& p) { return p.duration_ms; }), kMax);
    // The sum already stands at kMax, so one more millisecond tips it over.
    pieces.push_back({1});
    EXPECT_EQ(checked_sum_of(pieces, [](const Piece& p) { return p.duration_ms; }), std::nullopt);
}

} // namespace
} // namespace vantrel
