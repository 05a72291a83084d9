/*
 * Checks window_edge_at, which maps a pointer position and a window size to a border side, a
 * corner or None, at points on both sides of its thresholds.
 */
#include "shell/window.h"

#include <gtest/gtest.h>

namespace vantrel::shell {
namespace {

TEST(WindowEdge, PressesNearTheBorderResize) {
    // A 400×300 window, 5 px border, 16 px corners.
    struct Case {
        // Fractional positions count: 4.9 is still West while 5 is None; on the far side 395 (400
        // - 5) is East.
        double x, y;
        WindowEdge want;
    } cases[] = {
        {200, 150, WindowEdge::None},      {5, 150, WindowEdge::None},      {0, 150, WindowEdge::West},
        {4.9, 150, WindowEdge::West},      {399, 150, WindowEdge::East},    {395, 150, WindowEdge::East},
        {394, 150, WindowEdge::None},      {200, 0, WindowEdge::North},     {200, 299, WindowEdge::South},
        {0, 0, WindowEdge::NorthWest},     {15, 2, WindowEdge::NorthWest},  {2, 15, WindowEdge::NorthWest},
        {16, 2, WindowEdge::North},        {398, 1, WindowEdge::NorthEast}, {1, 298, WindowEdge::SouthWest},
        {398, 290, WindowEdge::SouthEast}, {-1, 150, WindowEdge::None},     {400, 150, WindowEdge::None},
        {200, 300, WindowEdge::None},
    };
    for (const auto& c : cases) EXPECT_EQ(window_edge_at(c.x, c.y, 400, 300), c.want) << c.x << "," << c.y;
}

TEST(WindowEdge, AnEmptyWindowHasNoEdge) {
    // The same point is NorthWest at 400×300, so the zero size alone gives None.
    EXPECT_EQ(window_edge_at(0, 0, 0, 300), WindowEdge::None);
    EXPECT_EQ(window_edge_at(0, 0, 400, 0), WindowEdge::None);
}

} // namespace
} // namespace vantrel::shell
