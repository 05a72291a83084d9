/*
 * Describes the conversion jobs as plain structs and declares a field table for each. The batch
 * request owns its two settings records by value, so both exist in every batch whatever its mode.
 * The structs check nothing themselves: ranges and mode texts are up to the code that uses them.
 */
#pragma once
// What the page asks of the conversion tools: a GIF clip, a compress/convert
// batch with its settings, and a video-to-audio batch.
#include <cstdint>
#include <string>
#include <vector>

#include "records/record_engine.h"

namespace vantrel::records {

struct GifConvertRequest {
    std::string job_id;
    std::string input_path;
    std::string output_dir;
    std::string output_file_name;
    int64_t start_time_ms = 0;
    int64_t end_time_ms = 0;
    int64_t fps = 0;
    int64_t output_width = 0;
};

struct CompressionSettings {
    std::string method;
    // A double, so a target such as 7.5 keeps its fraction.
    double target_size_mb = 0;
    int64_t video_bitrate_kbps = 0;
    int64_t crf = 0;
    std::string resolution_mode;
    int64_t custom_width = 0;
    int64_t custom_height = 0;
    std::string frame_rate_mode;
    double custom_fps = 0;
};

struct ConversionSettings {
    std::string output_format;
    std::string video_encoder;
    std::string audio_encoder;
    std::string quality;
    std::string resolution_mode;
    int64_t custom_width = 0;
    int64_t custom_height = 0;
    std::string frame_rate_mode;
    double custom_fps = 0;
};

struct CompressConvertBatchRequest {
    std::string job_id;
    std::string mode;
    std::vector<std::string> input_paths;
    std::string output_dir;
    std::string output_suffix;
    bool overwrite = false;
    // Starts at 1 where the other numbers start at 0, so a request built in code has one worker's
    // worth by default.
    int64_t concurrency = 1;
    CompressionSettings compression;
    ConversionSettings conversion;
};

struct VideoToAudioBatchRequest {
    std::string job_id;
    std::vector<std::string> input_paths;
    std::string output_dir;
};

// Each declaration here needs its VANTREL_RECORD_FIELDS block in the source file.
VANTREL_RECORD_TABLE(GifConvertRequest)
VANTREL_RECORD_TABLE(CompressionSettings)
VANTREL_RECORD_TABLE(ConversionSettings)
VANTREL_RECORD_TABLE(CompressConvertBatchRequest)
VANTREL_RECORD_TABLE(VideoToAudioBatchRequest)

} // namespace vantrel::records
