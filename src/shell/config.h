#pragma once
// The fixed configuration the shell starts with: identity, the one window,
// the asset scope and the page's allowed shell operations. All constants.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "shell/page_table.h"

namespace vantrel::shell {

struct PackageInfo {
    std::string name;
    std::string version;
    int version_major = 0, version_minor = 0, version_patch = 0;
    std::string description;
    std::string package_name;
    std::vector<std::string> authors;
};

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool create = true;
    bool center = false;
    bool decorations = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool visible = true, focus = true;
    bool shadow = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, skip_taskbar = false;
    bool drag_drop_enabled = true;
    bool incognito = false;           // persistent profile: local storage survives restarts
    bool zoom_hotkeys_enabled = false;
    bool gpu_rendering = true;        // false: the page renders without the graphics processor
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
    PackageInfo package;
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
