#pragma once
// Douyin links that yt-dlp cannot read: the page is opened in a headless
// browser driven over a DevTools pipe, the video's title and media address
// are read from the page's own detail request or from the loaded page, and
// the media is then downloaded over HTTP.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "utils/cancel.h"

namespace vantrel::douyin {

// The one error of the browser road; the caller maps its kind, the display
// text only goes to the log.
class DouyinBrowserError : public std::exception {
public:
    enum class Kind { Cancelled, EdgeMissing, NoPlayableVideo, Resolver, Download };
    explicit DouyinBrowserError(Kind kind, std::string detail = {});
    static DouyinBrowserError resolver(std::string detail) {
        return DouyinBrowserError(Kind::Resolver, std::move(detail));
    }
    static DouyinBrowserError download(std::string detail) {
        return DouyinBrowserError(Kind::Download, std::move(detail));
    }
    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    const std::string& display() const { return display_; }
    const char* what() const noexcept override { return display_.c_str(); }

private:
    Kind kind_;
    std::string detail_;
    std::string display_;
};

struct DouyinPageResult {
    std::string title;
    std::string aweme_id;
    std::string webpage_url;
    std::string media_url;
    bool operator==(const DouyinPageResult&) const = default;
};

// ---- small functions ----
// What this system's resolver and network stack say when there is no
// network (glibc, curl), ASCII lower-case.
inline constexpr const char* kOfflinePhrases[] = {"name or service not known", "temporary failure in name resolution",
                                                  "network is unreachable", "could not resolve host"};
// A text that says the network cannot be reached: one of the phrases above,
// or the browser's own name for such a failure (net::ERR_NAME_NOT_RESOLVED, ...).
bool is_offline_failure(std::string_view text);
// The host (ASCII lower-cased) is douyin.com or iesdouyin.com, or a subdomain of one.
bool is_douyin_url(std::string_view link);
// An absolute URL whose scheme is http or https.
bool is_http_url(std::string_view text);
std::optional<std::string> first_http_url(const nlohmann::json& value);
std::string clean_douyin_title(std::string_view text);
std::string douyin_video_id_from_url(std::string_view link);
// The body of the page's own video detail request.
std::optional<DouyinPageResult> parse_aweme_detail(const nlohmann::json& detail, std::string_view page_url);
std::string media_extension_for_mime(std::string_view content_type);

// ---- the browser ----
// One of the "targetInfos" that Target.getTargets answers with.
struct CdpTarget {
    std::string type;
    std::string url;
    std::optional<std::string> target_id;
};
// Throws std::exception when the value is not a list of targets (an element
// without "type" included).
std::vector<CdpTarget> parse_cdp_targets(const nlohmann::json& target_infos);
std::optional<CdpTarget> find_douyin_page_target(const std::vector<CdpTarget>& targets);

// The first regular executable file among: microsoft-edge, msedge on the
// search path, msedge in `msedge_dir`, chromium, google-chrome. Only
// absolute entries of `search_path` count.
std::optional<std::filesystem::path> locate_edge_in(std::string_view search_path,
                                                    const std::filesystem::path& msedge_dir);
// The same with $PATH and /opt/microsoft/msedge.
std::optional<std::filesystem::path> locate_edge();

// The browser's command line after the program name.
std::vector<std::string> browser_launch_args(const std::filesystem::path& profile, std::string_view link, bool as_root);

// The expression the page evaluates to {title, webpageUrl, mediaUrl}.
extern const char* const kPageProbeScript;

// Time limits; the defaults are the ones the app runs with, tests shorten them.
struct BrowserLimits {
    std::chrono::milliseconds polling{35'000};
    std::chrono::milliseconds pause{400};
    std::chrono::milliseconds capture{22'000};
    std::chrono::milliseconds frame{4'000}; // each DevTools wait: the target list, an attach, a reply, a frame
};

// Opens the link in a headless browser (DevTools on a pipe of its own,
// profile folder inside work_dir) and reads the page's title and media. The browser is always
// closed, its whole process group killed and reaped, before this returns.
// Throws DouyinBrowserError.
DouyinPageResult resolve_douyin_page(const std::string& link, const std::filesystem::path& work_dir,
                                     const CancelFlag& cancel, const BrowserLimits& limits = {});

// ---- the media download ----
struct DownloadLimits {
    uint64_t max_bytes = uint64_t(2) << 30;
    std::chrono::milliseconds stall{60'000};
};
inline constexpr const char* kDownloadUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 "
    "Safari/537.36";

// Streams page.media_url to work_dir/"douyin-audio-source.<ext>". Throws
// DouyinBrowserError (Cancelled or Download).
std::filesystem::path download_douyin_media(const DouyinPageResult& page, const std::filesystem::path& work_dir,
                                            const CancelFlag& cancel, const DownloadLimits& limits = {});

} // namespace vantrel::douyin
