#pragma once
// What the media tools (GIF, watermark, fixed audio) answer and report: the
// one file a run wrote, and the payload of their progress events.
#include <cstdint>
#include <string>

#include "records/record_engine.h"

namespace vantrel::records {

// The reply of a command that wrote one media file.
struct OutputFileResult {
    std::string output_path;
    int64_t duration_ms = 0;
    int64_t file_size = 0;
};
std::string write_output_file_result(const OutputFileResult& r);

// The payload of "gif-convert-progress" and of the watermark tools' events.
struct ToolJobProgress {
    std::string job_id;
    double progress = 0; // percent
    int64_t out_time_ms = 0;
    std::string message;
};
std::string tool_job_progress_json(const std::string& job_id, double progress, int64_t out_time_ms,
                                   const std::string& message);

VANTREL_RECORD_TABLE(OutputFileResult)
VANTREL_RECORD_TABLE(ToolJobProgress)

} // namespace vantrel::records
