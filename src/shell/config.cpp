/*
 * Builds the application's fixed configuration from constants, and turns its window part into JSON
 * on request. build_app_config is the centre: it takes the version parsed at compile time, draws
 * the icon pixel by pixel, reduces the declared asset patterns to the few folders the asset
 * protocol will open, and derives the GPU setting from the browser arguments. The functions share
 * no mutable state, so each result depends only on its arguments and the constants here. Within
 * build_app_config, a derived value has to be computed after the field it reads.
 */
#include "shell/config.h"

#include <algorithm>
#include <cmath>
#include <string_view>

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
    // t is how far along the segment the nearest point lies. Clamping it to 0..1 makes points past
    // an end measure to that end, which gives the strokes round caps. The two ends must differ, as
    // the divisor is the squared length.
    float t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0f, 1.0f);
    float dx = px - (ax + t * vx), dy = py - (ay + t * vy);
    return std::sqrt(dx * dx + dy * dy);
}
} // namespace

// Computes each pixel independently from distances, so edges are smoothed without drawing at a
// larger size. Colour and alpha stay separate: the colour isn't multiplied by the alpha.
WindowIcon draw_window_icon() {
    // A rounded teal tile with a white "V" of two strokes.
    WindowIcon icon;
    icon.width = icon.height = kIconSize;
    // Four bytes per pixel in the order red, green, blue, alpha: 64 * 64 * 4 = 16384.
    icon.rgba.resize(kIconSize * kIconSize * 4);
    const float half = kIconSize / 2.0f, radius = 14.0f, inset = 2.0f;
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            // Sampled at the pixel's centre, which keeps the tile symmetrical about the middle at
            // 32.
            float px = x + 0.5f, py = y + 0.5f;
            // Rounded-rectangle coverage.
            float qx = std::abs(px - half) - (half - inset - radius);
            float qy = std::abs(py - half) - (half - inset - radius);
            // Signed distance to the tile's edge, negative inside. The inner square reaches 32 - 2
            // - 14 = 16 from the centre and the radius is added around it. At the corner pixel
            // both q values are 15.5, so the distance is about 21.9 - 14 = 7.9 and the pixel is
            // fully transparent.
            float outside =
                std::sqrt(std::max(qx, 0.0f) * std::max(qx, 0.0f) + std::max(qy, 0.0f) * std::max(qy, 0.0f)) +
                std::min(std::max(qx, qy), 0.0f) - radius;
            // The edge fades over 1.5 pixels; exactly on it, coverage is 0.5.
            float tile = 1.0f - smoothstep(-0.75f, 0.75f, outside);
            // Vertical gradient from #1f9a82 to #126656.
            float g = py / kIconSize;
            float r = 0x1f + (0x12 - 0x1f) * g, gr = 0x9a + (0x66 - 0x9a) * g, b = 0x82 + (0x56 - 0x82) * g;
            // The strokes meet at (32, 47). Taking the smaller distance joins them into one shape,
            // with no double blending where they overlap.
            float d = std::min(segment_distance(px, py, 18, 18, 32, 47), segment_distance(px, py, 46, 18, 32, 47));
            // Fully white up to 4 pixels from a stroke's axis, and gone at 5.5.
            float mark = 1.0f - smoothstep(4.0f, 5.5f, d);
            uint8_t* o = &icon.rgba[(y * kIconSize + x) * 4];
            // Blends from the gradient towards white. Both ends lie within 0..255 and mark within
            // 0..1, so the result fits a byte; lround avoids the downward bias of a plain cast.
            o[0] = static_cast<uint8_t>(std::lround(r + (255 - r) * mark));
            o[1] = static_cast<uint8_t>(std::lround(gr + (255 - gr) * mark));
            o[2] = static_cast<uint8_t>(std::lround(b + (255 - b) * mark));
            o[3] = static_cast<uint8_t>(std::lround(255 * tile));
        }
    }
    return icon;
}

namespace {
// The version CMake holds, read as major.minor.patch when this file is compiled.
struct VersionParts {
    uint64_t part[3] = {0, 0, 0};
    bool valid = false;
};

// Accepts exactly three runs of digits with single dots between them. "1.12.3" gives 1, 12, 3;
// "1.2" stops at the missing dot and "1..3" at the empty run, both leaving valid false.
constexpr VersionParts parse_version(std::string_view text) {
    VersionParts v;
    size_t i = 0;
    for (int n = 0; n < 3; ++n) {
        if (n > 0) {
            if (i >= text.size() || text[i] != '.') return v;
            ++i;
        }
        size_t start = i;
        // Builds the number digit by digit: "12" goes 0, 1, 12.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            v.part[n] = v.part[n] * 10 + static_cast<uint64_t>(text[i++] - '0');
        if (i == start) return v;
    }
    // Anything left after the third number makes the text invalid, so "1.2.3-rc1" fails although
    // its numbers were read.
    v.valid = i == text.size();
    return v;
}

// constexpr forces the parse to happen during compilation, which is what lets the assertion below
// stop the build on a malformed version.
constexpr VersionParts kVersion = parse_version(VANTREL_VERSION);
static_assert(kVersion.valid, "the project version must be major.minor.patch, without pre-release or build part");

constexpr const char* kBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --disable-gpu --disable-gpu-compositing";

// Matches a whole space-separated word, not a prefix: "--disable-gpu" isn't found in
// "--disable-gpu-compositing" alone, because a '-' follows it. A switch written with "=value"
// doesn't match its bare name either. name must not be empty, or the search would stop advancing.
bool has_switch(const std::string& args, std::string_view name) {
    size_t at = 0;
    while ((at = args.find(name, at)) != std::string::npos) {
        size_t end = at + name.size();
        if ((at == 0 || args[at - 1] == ' ') && (end == args.size() || args[end] == ' ')) return true;
        at = end;
    }
    return false;
}

template <typename T>
nlohmann::json optional_json(const std::optional<T>& v) {
    // An unset value becomes null, so its key stays present in the object.
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}
} // namespace

// Each key is written whatever its value. The scroll bar and title bar styles are constants here
// rather than fields of the config, and gpu_rendering is left out, so changing it doesn't show in
// this JSON.
nlohmann::json window_keys(const WindowConfig& w) {
    return {
        {"create", w.create},
        {"label", w.label},
        {"url", w.url},
        {"title", w.title},
        {"width", w.width},
        {"height", w.height},
        {"minWidth", w.min_width},
        {"minHeight", w.min_height},
        {"maxWidth", optional_json(w.max_width)},
        {"maxHeight", optional_json(w.max_height)},
        {"x", optional_json(w.x)},
        {"y", optional_json(w.y)},
        {"center", w.center},
        {"decorations", w.decorations},
        {"resizable", w.resizable},
        {"maximizable", w.maximizable},
        {"minimizable", w.minimizable},
        {"closable", w.closable},
        {"visible", w.visible},
        {"focus", w.focus},
        {"focusable", w.focusable},
        {"shadow", w.shadow},
        {"fullscreen", w.fullscreen},
        {"maximized", w.maximized},
        {"transparent", w.transparent},
        {"alwaysOnTop", w.always_on_top},
        {"alwaysOnBottom", w.always_on_bottom},
        {"skipTaskbar", w.skip_taskbar},
        {"contentProtected", w.content_protected},
        {"visibleOnAllWorkspaces", w.visible_on_all_workspaces},
        {"theme", optional_json(w.theme)},
        {"dragDropEnabled", w.drag_drop_enabled},
        {"additionalBrowserArgs", w.additional_browser_args},
        {"incognito", w.incognito},
        {"dataDirectory", optional_json(w.data_directory)},
        {"useHttpsScheme", w.use_https_scheme},
        {"zoomHotkeysEnabled", w.zoom_hotkeys_enabled},
        {"browserExtensionsEnabled", w.browser_extensions_enabled},
        {"javascriptDisabled", w.javascript_disabled},
        {"devtools", optional_json(w.devtools)},
        {"generalAutofillEnabled", w.general_autofill_enabled},
        {"scrollBarStyle", "default"},
        {"userAgent", optional_json(w.user_agent)},
        {"proxyUrl", optional_json(w.proxy_url)},
        {"backgroundColor", optional_json(w.background_color)},
        {"backgroundThrottling", optional_json(w.background_throttling)},
        {"windowClassname", optional_json(w.window_classname)},
        {"parent", optional_json(w.parent)},
        {"windowEffects", optional_json(w.window_effects)},
        {"preventOverflow", optional_json(w.prevent_overflow)},
        {"titleBarStyle", "visible"},
        {"hiddenTitle", w.hidden_title},
        {"trafficLightPosition", optional_json(w.traffic_light_position)},
        {"tabbingIdentifier", optional_json(w.tabbing_identifier)},
        {"acceptFirstMouse", w.accept_first_mouse},
        {"allowLinkPreview", w.allow_link_preview},
        {"disableInputAccessoryView", w.disable_input_accessory_view},
        {"dataStoreIdentifier", optional_json(w.data_store_identifier)},
        {"activityName", optional_json(w.activity_name)},
        {"createdByActivityName", optional_json(w.created_by_activity_name)},
        {"requestedBySceneIdentifier", optional_json(w.requested_by_scene_identifier)},
    };
}

// Patterns are compared as whole strings, and an unrecognised one adds no folder, so a new pattern
// grants nothing until it gets a case here. An empty result makes the asset protocol refuse each
// request.
std::vector<ScopeFolder> narrow_asset_scope(const AssetProtocolScope& scope) {
    std::vector<ScopeFolder> out;
    auto add = [&](ScopeFolder f) {
        // Two patterns can map to the same folder; it is kept once, at its first position.
        if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    };
    for (const std::string& pattern : scope.allow) {
        // The local data folders hold the application root: of them, its cache
        // folder (thumbnails, previews). Of the temporary folder, the
        // application's own temp folder. The user's executables: nothing.
        if (pattern == "$LOCALDATA/**" || pattern == "$APPLOCALDATA/**") add(ScopeFolder::Cache);
        else if (pattern == "$TEMP/**") add(ScopeFolder::Temp);
    }
    return out;
}

// The result keeps a pointer to pages, and copies of the config share it, so the table must
// outlive them all.
AppConfig build_app_config(const PageTable& pages) {
    AppConfig c;
    c.product_name = "BelquorVantrel";
    c.version = VANTREL_VERSION; // the project version CMake holds
    c.identifier = "com.fendrimvantrel.desktop";

    c.package.name = c.product_name;
    // Comes from the same macro as c.version, so the text and the numbers can't disagree.
    c.package.version.major = kVersion.part[0];
    c.package.version.minor = kVersion.part[1];
    c.package.version.patch = kVersion.part[2];
    c.package.description = "Local-first batch video remix desktop application";
    c.package.package_name = "vantrel";
    c.package.authors = {"Fendrim"};

    WindowConfig& w = c.window;
    w.label = "main";
    w.url = "index.html";
    w.title = "BelquorVantrel";
    w.width = 1440;
    w.height = 900;
    w.min_width = 1224;
    w.min_height = 760;
    w.decorations = false;
    w.additional_browser_args = kBrowserArgs;
    // Read from the arguments just set, so it must stay after them. They contain "--disable-gpu"
    // as a word of its own, which makes this false; removing only that word would turn it true
    // even with "--disable-gpu-compositing" left in.
    w.gpu_rendering = !has_switch(w.additional_browser_args, "--disable-gpu");

    c.icon = draw_window_icon();

    c.security.asset_protocol_scope.allow = {"$LOCALDATA/**", "$APPLOCALDATA/**", "$TEMP/**", "$EXE/**"};
    c.asset_scope = narrow_asset_scope(c.security.asset_protocol_scope);

    c.build.frontend_dist = "../dist";
    c.build.dev_url = "http://127.0.0.1:1420/";

    c.bundle.icon = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
    c.bundle.external_bin = {"binaries/ffmpeg", "binaries/ffprobe", "binaries/yt-dlp"};

    // Of the shell's operations, those the page calls, and the event operations
    // whole so that the page can send events as well as follow them.
    c.allowed_operations = {
        "plugin:app|version",
        "plugin:autostart|disable",
        "plugin:autostart|enable",
        "plugin:autostart|is_enabled",
        "plugin:dialog|list",
        "plugin:dialog|open",
        "plugin:dialog|save",
        "plugin:event|emit",
        "plugin:event|emit_to",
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
