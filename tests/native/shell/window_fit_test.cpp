/*
 * Checks that fit_window cuts the configured size and minimum to the work area, each direction on
 * its own, and asks for a maximized window once the area is below the minimum either way.
 */
#include "shell/window.h"

#include <gtest/gtest.h>

#include "shell/page_table.h"

namespace vantrel::shell {
namespace {

// The app's own window (1440×900, at least 1224×760) on work areas of every kind.
TEST(WindowFit, TheWindowOpensNoLargerThanTheWorkAreaItOpensOn) {
    // An empty page table will do, since only the config's window part is used.
    const PageTable pages;
    const WindowConfig window = build_app_config(pages).window;
    struct Case {
        const char* name;
        int area_width, area_height;
        // On 1280×720 the height and its minimum both drop to 720, so the minimum never exceeds
        // the size; 720 < 760 sets maximized. A 0×0 area keeps the configured sizes.
        WindowFit want;
    } cases[] = {
        {"a large screen", 1920, 1080, {1440, 900, 1224, 760, false}},
        {"the window's own size", 1440, 900, {1440, 900, 1224, 760, false}},
        {"narrower than the window", 1366, 1040, {1366, 900, 1224, 760, false}},
        {"lower than the window", 1600, 800, {1440, 800, 1224, 760, false}},
        {"the minimum itself", 1224, 760, {1224, 760, 1224, 760, false}},
        {"a panel takes height below the minimum", 1280, 720, {1280, 720, 1224, 720, true}},
        {"narrower than the minimum", 1024, 768, {1024, 768, 1024, 760, true}},
        {"smaller both ways", 800, 600, {800, 600, 800, 600, true}},
        {"an unknown work area", 0, 0, {1440, 900, 1224, 760, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowFit fit = fit_window(window, c.area_width, c.area_height);
        EXPECT_EQ(fit.width, c.want.width);
        EXPECT_EQ(fit.height, c.want.height);
        EXPECT_EQ(fit.min_width, c.want.min_width);
        EXPECT_EQ(fit.min_height, c.want.min_height);
        EXPECT_EQ(fit.maximized, c.want.maximized);
    }
}

} // namespace
} // namespace vantrel::shell
