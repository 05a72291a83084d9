#pragma once
// Video to Audio: the sound of up to 200 MP4 videos written as MP3 files, one
// video after another, never over an existing file, stoppable; and the
// listing of the MP4 files of one folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "records/convert_requests.h"
#include "records/record_engine.h"
#include "utils/event_sink.h"
#include "utils/output_files.h"

namespace vantrel {

using records::VideoToAudioBatchRequest;

struct VideoToAudioFileResult {
    std::string input_path;
    std::optional<std::string> output_path;
    std::string status; // "completed", "failed", "canceled"
    std::optional<std::string> error_code;
    std::optional<int64_t> output_size;
};

struct VideoToAudioBatchResult {
    uint64_t total = 0;
    uint64_t completed = 0;
    uint64_t failed = 0;
    uint64_t canceled = 0;
    std::vector<VideoToAudioFileResult> files;
};
std::string write_video_to_audio_batch_result(const VideoToAudioBatchResult& r);

inline constexpr const char* kVideoToAudioProgressEvent = "video-to-audio-progress";
inline constexpr size_t kMaxAudioBatch = 200;

// Repeats of one file (any spelling) dropped, the rest as sent and in order.
std::vector<std::string> dedupe_input_paths(const std::vector<std::string>& paths);
// The extension is "mp4" in any ASCII case.
bool has_mp4_extension(const std::filesystem::path& p);
// The first free name for the stem: base.mp3, base_2.mp3 … base_10000.mp3.
std::filesystem::path reserve_mp3_output_path(const std::filesystem::path& dir, const std::string& stem);

// AppError (message) when the batch cannot start. Each MP3 is placed under a
// free name (place_file), `rename` standing in for its move in tests.
VideoToAudioBatchResult process_video_to_audio_batch(const VideoToAudioBatchRequest& r,
                                                     const std::filesystem::path& root_dir, JobRegistry& jobs,
                                                     EventSink* events, const RenameCall& rename = {});
bool cancel_video_to_audio_job(JobRegistry& jobs, const std::string& job_id);

// The MP4 files directly in a folder, sorted by their lower-cased text.
// AppError: "Invalid video folder", "Too many MP4 files in folder", io.
std::vector<std::string> scan_mp4_folder(const std::string& folder);

} // namespace vantrel

namespace vantrel::records {
VANTREL_RECORD_TABLE(VideoToAudioFileResult)
VANTREL_RECORD_TABLE(VideoToAudioBatchResult)
} // namespace vantrel::records
