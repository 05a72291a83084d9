#pragma once
// Video to GIF: one clip of a local video becomes a looping palette GIF in one
// ffmpeg run; before that, the video is probed and given a small playable
// preview for trimming.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/convert_requests.h"
#include "records/record_engine.h"
#include "records/tool_results.h"
#include "utils/event_sink.h"

namespace vantrel {

using records::GifConvertRequest;

struct GifProbeResult {
    std::string file_path;
    std::string file_name;
    int64_t duration_ms = 0;
    int64_t width = 0;
    int64_t height = 0;
    double fps = 0;
    std::string preview_path;
    std::string suggested_output_dir;
    std::string suggested_file_name;
};
std::string write_gif_probe_result(const GifProbeResult& r);

inline constexpr const char* kGifProgressEvent = "gif-convert-progress";
inline constexpr uint64_t kMaxPreviewBytes = uint64_t(256) << 20;

// The first rule the request breaks, or nothing.
std::optional<std::string> validate_gif_request(const GifConvertRequest& r, int64_t video_duration_ms);
// The folder as given, when it is absolute and not something other than a folder.
std::filesystem::path check_gif_output_dir(const std::string& dir);
// The first free name for the wanted one (never an existing file).
std::filesystem::path gif_output_path(const std::filesystem::path& dir, const std::string& wanted);
// max(ms, 0) / 1000 with three decimals.
std::string format_seconds_arg(int64_t ms);
std::vector<std::string> gif_ffmpeg_args(const GifConvertRequest& r, const std::string& input,
                                         const std::string& tmp_output);

records::OutputFileResult convert_video_to_gif(const GifConvertRequest& r, const std::filesystem::path& root_dir,
                                               EventSink* events);

// The preview's width for a source width: 120 to 720, even.
int64_t preview_width(int64_t source_width);
GifProbeResult probe_gif_video(const std::string& input_path, const std::filesystem::path& root_dir,
                               const std::filesystem::path& cache_dir);
// The bytes of a preview inside cache_dir/gif-previews, as a JSON array of numbers.
std::string read_gif_preview_json(const std::string& preview_path, const std::filesystem::path& cache_dir);

} // namespace vantrel

namespace vantrel::records {
VANTREL_RECORD_TABLE(GifProbeResult)
} // namespace vantrel::records
