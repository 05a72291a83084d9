#pragma once
// Link extraction: a video link's spoken text from its uploader subtitles,
// its automatic captions or local recognition of its audio, with the yt-dlp
// runs, the daily log and the subtitle reading and writing it needs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/link_extract.h"
#include "utils/cancel.h"

namespace vantrel::link {

using records::LinkSubtitleSegment;

// "LINK_EXTRACT_ERROR::<code>::<message>"
std::string link_extract_error_text(std::string_view code, std::string_view message);
// Thrown with the coded text as its plain message.
[[noreturn]] void throw_link_error(std::string_view code, std::string_view message);
bool is_cancel_marked(std::string_view error_text);
inline constexpr const char* kCancelledMessage = "任务已取消";
inline constexpr const char* kNetworkMessage = "网络连接失败，请检查网络后重试";

// A job id names a folder that is later removed with everything in it, so
// only plain names are taken: [A-Za-z0-9-]{1,64}.
bool is_safe_job_id(std::string_view id);

// Throws the coded error of the first failed check.
void validate_link_extract_request(const records::LinkExtractRequest& request);

struct LinkExtractContext {
    std::filesystem::path root_dir;
    std::filesystem::path logs_dir;
    std::optional<std::filesystem::path> resource_dir;
};

// ---- daily log ----
std::string link_extract_log_file_name(std::chrono::system_clock::time_point now);
// The JSON line (without its line feed).
std::string build_link_extract_log_record(std::string_view job_id, std::string_view stage,
                                          std::optional<int32_t> exit_code, std::string_view detail,
                                          std::chrono::system_clock::time_point now);
// Never fails; one write per record on an append descriptor.
void write_link_extract_log(const LinkExtractContext& ctx, std::string_view job_id, std::string_view stage,
                            std::optional<int32_t> exit_code, std::string_view detail) noexcept;

// ---- yt-dlp ----
std::vector<std::filesystem::path> yt_dlp_dirs(const LinkExtractContext& ctx);
std::optional<std::filesystem::path> locate_yt_dlp(const LinkExtractContext& ctx);
std::vector<std::string> yt_dlp_common_args();
std::vector<std::string> yt_dlp_impersonation_args(std::vector<std::string> args);
// An --output template in folder: "%" of the folder written "%%".
std::string yt_dlp_output_template(const std::filesystem::path& folder, std::string_view file_template);

struct CodedError {
    std::string code;
    std::string message;
    std::string text() const { return link_extract_error_text(code, message); }
};
CodedError classify_ytdlp_error(std::string_view stderr_text);

struct YtDlpRun {
    std::vector<std::string> args;
    const LinkExtractContext* ctx = nullptr;
    std::filesystem::path program;
    std::filesystem::path working_dir;
    std::string job_id;
    std::string stage;
    CancelFlag cancel;
};
struct YtDlpOutcome {
    bool ok = false;
    std::string stdout_bytes; // on success
    std::string error;        // coded text on failure
    // Set for a run that ended with an exit code other than 0.
    std::optional<int> exit_code;
    std::string stderr_text;
};
YtDlpOutcome run_yt_dlp(const YtDlpRun& run);
YtDlpOutcome run_yt_dlp_with_retry(const YtDlpRun& run);

// ---- metadata and tracks ----
struct YtDlpSubtitleFormat {
    std::optional<std::string> ext;
};
// In the order the JSON object lists them.
using TrackMap = std::vector<std::pair<std::string, std::vector<YtDlpSubtitleFormat>>>;
struct YtDlpMetadata {
    std::string id;
    std::string title;
    std::optional<double> duration;
    std::optional<std::string> webpage_url;
    std::optional<std::string> original_url;
    std::optional<std::string> language;
    TrackMap subtitles;
    TrackMap automatic_captions;
};
// Throws std::exception (the reader's message) on anything unreadable.
YtDlpMetadata read_yt_dlp_metadata(std::string_view text);

std::vector<std::string> list_subtitle_tracks(const TrackMap& tracks);
int subtitle_language_matches(std::string_view key, std::string_view requested,
                              const std::optional<std::string>& metadata_language);
std::optional<std::string> select_subtitle_track(const TrackMap& tracks, std::string_view requested,
                                                 const std::optional<std::string>& metadata_language);

std::optional<std::filesystem::path> find_downloaded_subtitle(const std::filesystem::path& folder);
std::optional<std::filesystem::path> find_downloaded_media(const std::filesystem::path& folder);
// Subtitle files of an earlier download removed, so the next track's file is the one read.
void remove_downloaded_subtitles(const std::filesystem::path& folder) noexcept;
inline constexpr uint64_t kMaxSubtitleBytes = 32ull << 20;

// ---- subtitle files ----
// "\r\n" and then every other "\r" written "\n".
std::string normalise_line_ends(std::string_view s);
std::optional<int64_t> parse_subtitle_timestamp(std::string_view text);
std::optional<std::pair<int64_t, int64_t>> parse_cue_timing(std::string_view line);
std::string clean_subtitle_text(std::string_view text);
std::vector<LinkSubtitleSegment> merge_rolling_segments(const std::vector<LinkSubtitleSegment>& raw);
// Throws the coded "subtitle_format" error for another extension or unreadable json3.
std::vector<LinkSubtitleSegment> parse_subtitle_file(std::string_view extension, std::string_view content);
// The SRT block reader without the rolling merge.
std::vector<LinkSubtitleSegment> read_srt_blocks(std::string_view content);

// ---- exports ----
std::string format_srt(const std::vector<LinkSubtitleSegment>& segments);
std::string format_srt_time(int64_t ms);
struct WrittenText {
    std::filesystem::path path;
    uint64_t file_size = 0;
};
// Writes data under stem.ext in folder, else stem_001.ext … stem_9999.ext,
// else stem_<uuid>.ext: a temporary file renamed onto a name nothing holds,
// so two writers never share a name and no half file is left. Throws AppError (io).
WrittenText write_text_to_free_name(const std::filesystem::path& folder, const std::string& stem, std::string_view ext,
                                    std::string_view data);
std::string write_text_export_result(const WrittenText& w);

WrittenText export_link_extract_srt(const records::LinkSrtExportRequest& request);
WrittenText export_copy_extract_text(const records::CopyExtractExportRequest& request);

} // namespace vantrel::link

namespace vantrel {
class EventSink;
}

namespace vantrel::link {

struct LinkJob {
    LinkExtractContext ctx;
    EventSink* sink = nullptr;
    records::LinkExtractRequest request;
    CancelFlag cancel;
    std::filesystem::path work_dir;
    std::filesystem::path temp_dir; // the app's, for the recognition runtime
};

void emit_link_extract_progress(EventSink* sink, const std::string& job_id, std::string_view stage);

std::vector<LinkSubtitleSegment> download_link_subtitles(const LinkJob& job, const std::filesystem::path& yt_dlp,
                                                         const std::string& track, bool automatic);

// The whole pipeline of one validated request; throws AppError with a coded text.
records::LinkCopyResult run_link_extraction(const LinkJob& job);

int64_t duration_ms_from_seconds(std::optional<double> seconds);
std::string wrap_recognition_error(const std::string& text);

} // namespace vantrel::link

namespace vantrel::douyin {
class DouyinBrowserError;
struct DouyinPageResult;
} // namespace vantrel::douyin

namespace vantrel::link {

// The coded text a failure of the browser road answers with.
std::string douyin_error_to_link_error(const douyin::DouyinBrowserError& error);
// The metadata a page read in the browser stands for.
YtDlpMetadata build_browser_result(const douyin::DouyinPageResult& page, const records::LinkExtractRequest& request);

} // namespace vantrel::link
