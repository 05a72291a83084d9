#pragma once
// The fixed configuration the shell starts with: identity, the one window,
// the asset scope and the page's allowed shell operations. All constants.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "shell/page_table.h"

namespace vantrel::shell {

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool center = false;
    bool decorations = true;
    bool resizable = true, closable = true;
    bool visible = true, focus = true;
    bool maximized = false;
    bool always_on_top = false, skip_taskbar = false;
    bool gpu_rendering = true; // false: the page renders without the graphics processor
};

// Folders of the application state from which the asset protocol serves.
enum class ScopeFolder { Cache, Temp };

struct WindowIcon {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba; // width * height * 4
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowConfig window;
    WindowIcon icon;
    std::vector<ScopeFolder> asset_scope;
    // "plugin:..." operations the page may call; every other plugin call is refused.
    std::set<std::string> allowed_operations;
    const PageTable* pages = nullptr;
};

AppConfig build_app_config(const PageTable& pages);

// Our own window icon, drawn at start-up: 64 x 64 RGBA.
WindowIcon draw_window_icon();

} // namespace vantrel::shell
