#include "shell/config.h"

#include <algorithm>
#include <cmath>

namespace vantrel::shell {

namespace {
constexpr int kIconSize = 64;

float smoothstep(float e0, float e1, float x) {
    float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Distance from p to the segment a-b.
float segment_distance(float px, float py, float ax, float ay, float bx, float by) {
    float vx = bx - ax, vy = by - ay;
    float t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0f, 1.0f);
    float dx = px - (ax + t * vx), dy = py - (ay + t * vy);
    return std::sqrt(dx * dx + dy * dy);
}
} // namespace

WindowIcon draw_window_icon() {
    // A rounded teal tile with a white "V" of two strokes.
    WindowIcon icon;
    icon.width = icon.height = kIconSize;
    icon.rgba.resize(kIconSize * kIconSize * 4);
    const float half = kIconSize / 2.0f, radius = 14.0f, inset = 2.0f;
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            float px = x + 0.5f, py = y + 0.5f;
            // Rounded-rectangle coverage.
            float qx = std::abs(px - half) - (half - inset - radius);
            float qy = std::abs(py - half) - (half - inset - radius);
            float outside =
                std::sqrt(std::max(qx, 0.0f) * std::max(qx, 0.0f) + std::max(qy, 0.0f) * std::max(qy, 0.0f)) +
                std::min(std::max(qx, qy), 0.0f) - radius;
            float tile = 1.0f - smoothstep(-0.75f, 0.75f, outside);
            // Vertical gradient from #1f9a82 to #126656.
            float g = py / kIconSize;
            float r = 0x1f + (0x12 - 0x1f) * g, gr = 0x9a + (0x66 - 0x9a) * g, b = 0x82 + (0x56 - 0x82) * g;
            float d = std::min(segment_distance(px, py, 18, 18, 32, 47), segment_distance(px, py, 46, 18, 32, 47));
            float mark = 1.0f - smoothstep(4.0f, 5.5f, d);
            uint8_t* o = &icon.rgba[(y * kIconSize + x) * 4];
            o[0] = static_cast<uint8_t>(std::lround(r + (255 - r) * mark));
            o[1] = static_cast<uint8_t>(std::lround(gr + (255 - gr) * mark));
            o[2] = static_cast<uint8_t>(std::lround(b + (255 - b) * mark));
            o[3] = static_cast<uint8_t>(std::lround(255 * tile));
        }
    }
    return icon;
}

AppConfig build_app_config(const PageTable& pages) {
    AppConfig c;
    c.product_name = "BelquorVantrel";
    c.version = VANTREL_VERSION; // the project version CMake holds
    c.identifier = "com.fendrimvantrel.desktop";

    WindowConfig& w = c.window;
    w.label = "main";
    w.url = "index.html";
    w.title = "BelquorVantrel";
    w.width = 1440;
    w.height = 900;
    w.min_width = 1224;
    w.min_height = 760;
    w.decorations = false;
    w.gpu_rendering = false;

    c.icon = draw_window_icon();
    // Only the application's own cache and temp folders, in both folder modes.
    c.asset_scope = {ScopeFolder::Cache, ScopeFolder::Temp};
    c.allowed_operations = {
        "plugin:app|version",
        "plugin:autostart|disable",
        "plugin:autostart|enable",
        "plugin:autostart|is_enabled",
        "plugin:dialog|list",
        "plugin:dialog|open",
        "plugin:dialog|save",
        "plugin:event|listen",
        "plugin:event|unlisten",
        "plugin:shell|open",
        "plugin:window|close",
        "plugin:window|internal_toggle_maximize",
        "plugin:window|is_maximized",
        "plugin:window|minimize",
        "plugin:window|set_theme",
        "plugin:window|start_dragging",
        "plugin:window|toggle_maximize",
    };
    c.pages = &pages;
    return c;
}

} // namespace vantrel::shell
