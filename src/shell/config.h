#pragma once
// The fixed configuration the shell starts with: identity, package
// information, the one window and its web view, security settings, the asset
// scope, the page build, the packaging lists and the page's allowed shell
// operations. All constants.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/page_table.h"

namespace vantrel::shell {

// Major, minor and patch; the version has no pre-release and no build part.
struct SemanticVersion {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release; // empty
    std::string build;       // empty
};

// Handed to the shell beside the configuration; the name and version are the
// application's own.
struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string description;
    std::string package_name;
    std::vector<std::string> authors;
};

enum class ScrollBarStyle { Default };
enum class TitleBarStyle { Visible };

// The one window, with every setting by its configuration key (see window_keys).
// The GTK window applies the label (as the window role), url, title, sizes,
// position, centring, frame, resize and close buttons, visibility, focus,
// fullscreen and maximised state, keep-above, taskbar hint, the persistent
// profile, JavaScript and, from the browser arguments, the GPU switch. The other
// keys have no GTK form here: they are held as the shell's defaults.
struct WindowConfig {
    bool create = true;
    std::string label;
    std::string url;
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    std::optional<int> max_width, max_height; // not set: no upper bound
    std::optional<int> x, y;                  // not set: the system places the window
    bool center = false;
    bool decorations = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool visible = true, focus = true, focusable = true;
    bool shadow = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false, skip_taskbar = false, content_protected = false,
         visible_on_all_workspaces = false;
    std::optional<std::string> theme; // not set: the system's until the page sets one
    bool drag_drop_enabled = true;
    std::string additional_browser_args;
    bool incognito = false; // persistent profile: local storage survives restarts
    std::optional<std::string> data_directory;
    bool use_https_scheme = false;
    bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false, javascript_disabled = false;
    std::optional<bool> devtools;
    bool general_autofill_enabled = true;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
    std::optional<std::string> user_agent, proxy_url, background_color, background_throttling, window_classname, parent,
        window_effects, prevent_overflow;
    // Used on other operating systems only; the shell's defaults.
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    bool hidden_title = false;
    std::optional<std::string> traffic_light_position, tabbing_identifier;
    bool accept_first_mouse = false;
    bool allow_link_preview = true;
    bool disable_input_accessory_view = false;
    std::optional<std::string> data_store_identifier, activity_name, created_by_activity_name,
        requested_by_scene_identifier;

    // The GTK form of "--disable-gpu" in the browser arguments: false renders the
    // page without the graphics processor.
    bool gpu_rendering = true;
};

// The window's settings under their configuration keys; a setting that is not set is null.
nlohmann::json window_keys(const WindowConfig& w);

// The asset protocol's scope as configured: glob patterns over folder
// variables, in order, and a deny list.
struct AssetProtocolScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct SecurityConfig {
    std::optional<std::string> csp;     // none: no policy header, no nonces
    std::optional<std::string> dev_csp; // none in development either
    bool freeze_prototype = false;
    bool isolation = false; // the page talks to the command bridge directly
    std::vector<std::pair<std::string, std::string>> headers;
    bool global_script_interface = false;  // the page uses the shell's own bridge object
    std::vector<std::string> capabilities; // none: the main window's permissions are allowed_operations
    AssetProtocolScope asset_protocol_scope;
};

// The page build. The shell never reads these: CMake builds the page and embeds
// it (UI_DIST), and the shell always serves the embedded files.
struct BuildConfig {
    std::string frontend_dist; // relative to the page's sources, ui/src: ui/dist
    std::string dev_url;       // the page's development server (ui/vite.config.ts)
    std::optional<std::string> runner, before_dev_command, before_build_command, before_bundle_command;
    std::vector<std::string> features;
};

// The packaging lists. Nothing is packaged on Linux: the app is run from its
// build and finds its side programs on the search path or beside itself.
struct BundleConfig {
    std::vector<std::string> icon;
    std::vector<std::string> external_bin;
};

// Folders of the application state from which the asset protocol serves.
enum class ScopeFolder { Cache, Temp };

// The folders the asset protocol really serves: the configured scope narrowed to
// the application's own cache and temp folders, in both folder modes. The page
// only loads thumbnails and previews, which live there; the configured scope
// whole would let it read any file under the user's data folders.
std::vector<ScopeFolder> narrow_asset_scope(const AssetProtocolScope& scope);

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
    SecurityConfig security;
    BuildConfig build;
    BundleConfig bundle;
    // What the asset protocol serves: narrow_asset_scope of security.asset_protocol_scope.
    std::vector<ScopeFolder> asset_scope;
    // "plugin:..." operations the page may call; every other plugin call is refused.
    std::set<std::string> allowed_operations;
    const PageTable* pages = nullptr;
};

AppConfig build_app_config(const PageTable& pages);

// Our own window icon, drawn at start-up: 64 x 64 RGBA.
WindowIcon draw_window_icon();

} // namespace vantrel::shell
