#pragma once
// The bridge object the shell places on the page before its own script runs
// (window.__VANTREL_IPC__).
#include <string>
#include <string_view>

namespace vantrel::shell {

// URL path prefix under which the asset protocol serves local files:
// "<origin>/__asset/<percent-encoded absolute path>".
inline constexpr std::string_view kAssetPrefix = "/__asset/";
// Event the shell emits after the window's size changed.
inline constexpr std::string_view kResizeEvent = "vantrel://resize";
// Attribute that marks the page's drag area (press: move, double click: maximize).
inline constexpr std::string_view kDragRegionAttribute = "data-vantrel-drag-region";

// Browser mode admits one page at a time. A page asks for the seat with this
// call, args {"force":bool,"page":"<id kept across reloads>"}, answered true
// when it holds it; a call from a page without it gets kOpenElsewhereError;
// the socket of a page whose seat another took is closed with this code.
inline constexpr std::string_view kClaimSeatCall = "plugin:seat|claim";
inline constexpr std::string_view kOpenElsewhereError = "Vantrel is open in another page";
inline constexpr int kSeatTakenCloseCode = 4001;

enum class IpcPlatform { Window, Browser };

// The script text. Window mode talks through the script message handler
// "vantrel"; browser mode through a WebSocket at /ipc of the page's origin.
// origin: the page's origin for asset URLs; empty uses location.origin.
std::string ipc_script(IpcPlatform platform, std::string_view origin = {});

// The script wrapped in a <script> element, placed as the first child of
// <head> (or in front of the document when it has none).
std::string inject_ipc_script(std::string_view html, IpcPlatform platform);

} // namespace vantrel::shell
