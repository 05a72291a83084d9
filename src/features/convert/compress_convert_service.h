#pragma once
// Compress & Convert: a batch of videos compressed (H.264/AAC in MP4) or
// converted to another format, up to four files at a time, one result per
// input; and the probe that fills the page's list.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/convert_requests.h"
#include "records/record_engine.h"
#include "sidecar/probe.h"
#include "utils/event_sink.h"

namespace vantrel {

using records::CompressConvertBatchRequest;
using records::CompressionSettings;
using records::ConversionSettings;

// ---- checks: the first rule that fails, or nothing ----
std::optional<std::string> validate_compress_batch_request(const CompressConvertBatchRequest& r);
// The folder as given; AppError (message) when relative or not a folder.
std::filesystem::path check_compress_output_dir(const std::string& dir);
std::optional<std::string> validate_compression_settings(const CompressionSettings& s);
std::optional<std::string> validate_conversion_settings(const ConversionSettings& s);
std::optional<std::string> validate_resolution_and_fps(const std::string& resolution_mode, int64_t custom_width,
                                                       int64_t custom_height, const std::string& frame_rate_mode,
                                                       double custom_fps);

// ---- one file's ffmpeg plan ----
struct CompressFfmpegPlan {
    std::optional<uint64_t> size_limit_bytes;
    std::string extension;
    std::vector<std::string> video_options;
    std::vector<std::string> audio_options;
    std::optional<std::string> ffmpeg_video_encoder;
    std::optional<std::string> ffmpeg_audio_encoder;
    std::optional<std::string> filter;
    bool is_gif = false;
};

// AppError (message) with the check's text when the settings are refused.
CompressFfmpegPlan build_compress_args(const CompressConvertBatchRequest& r, const sidecar::VideoProbe& probe,
                                       uint64_t input_size);
std::optional<std::string> build_video_filter_chain(int64_t width, int64_t height, const std::string& resolution_mode,
                                                    int64_t custom_width, int64_t custom_height,
                                                    const std::string& frame_rate_mode, double custom_fps);
std::vector<std::string> bitrate_limit_args(int64_t kbps);
std::string scale_to_480(int64_t width, int64_t height);
// The arguments after the program for one file.
std::vector<std::string> compress_ffmpeg_args(const CompressFfmpegPlan& plan, const std::string& input,
                                              const std::string& tmp_output);

std::filesystem::path compress_output_path(const std::filesystem::path& input, const std::filesystem::path& dir,
                                           const std::string& suffix, const std::string& extension, bool overwrite);

struct CompressWorkItem {
    std::filesystem::path path; // validated
    sidecar::VideoProbe probe;
    size_t position = 0; // in the de-duplicated list
    int64_t original_size = 0;
};

// The free bytes of a folder's volume, or nothing when that cannot be asked.
using FreeSpaceQuery = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;
// AppError (message) when the estimated outputs and 128 MiB do not fit.
void check_free_space(const std::filesystem::path& dir, const CompressConvertBatchRequest& r,
                      const std::vector<CompressWorkItem>& items, const FreeSpaceQuery& query);
std::string format_byte_size(uint64_t bytes);

// ---- probe ----
struct CompressConvertProbeResult {
    std::string file_path;
    std::string file_name;
    int64_t duration_ms = 0;
    int64_t width = 0;
    int64_t height = 0;
    double fps = 0;
    int64_t file_size = 0;
    std::string video_codec;
    std::string audio_codec;
    bool has_audio = false;
    std::string suggested_output_dir;
};
struct ImportFailureRow {
    std::string path;
    std::string reason;
};
struct CompressConvertProbeList {
    std::vector<CompressConvertProbeResult> videos;
    std::vector<ImportFailureRow> failed;
};
std::string write_compress_convert_probe_list(const CompressConvertProbeList& l);

// Blank entries and repeats of one file (any spelling) dropped; the rest as
// sent, in order.
std::vector<std::string> dedupe_compress_inputs(const std::vector<std::string>& paths);
// AppError (message) for an empty list.
CompressConvertProbeList probe_compress_convert_videos(const std::vector<std::string>& paths,
                                                       const std::filesystem::path& root_dir);

// ---- batch ----
struct CompressConvertFileResult {
    std::string input_path;
    std::optional<std::string> output_path;
    std::string status;
    std::optional<std::string> error_message;
    int64_t original_size = 0;
    std::optional<int64_t> output_size;
    int64_t duration_ms = 0;
};
struct CompressConvertBatchResult {
    int64_t total = 0;
    int64_t completed = 0;
    int64_t failed = 0;
    std::vector<CompressConvertFileResult> results;
};
std::string write_compress_convert_batch_result(const CompressConvertBatchResult& r);

inline constexpr const char* kCompressProgressEvent = "compress-convert-progress";

CompressConvertBatchResult process_compress_convert_batch(const CompressConvertBatchRequest& r,
                                                          const std::filesystem::path& root_dir, EventSink* events,
                                                          const FreeSpaceQuery& free_space = {});

} // namespace vantrel

namespace vantrel::records {
VANTREL_RECORD_TABLE(CompressConvertProbeResult)
VANTREL_RECORD_TABLE(ImportFailureRow)
VANTREL_RECORD_TABLE(CompressConvertProbeList)
VANTREL_RECORD_TABLE(CompressConvertFileResult)
VANTREL_RECORD_TABLE(CompressConvertBatchResult)
} // namespace vantrel::records
