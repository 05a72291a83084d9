#pragma once
// The render queue's rows as the commands answer them: jobs, export records,
// near-duplicate candidates, the summary of one queue run and its live events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_engine.h"
#include "records/record_io.h"

namespace vantrel::records {

struct RenderJob {
    std::string id;
    std::string project_id;
    std::optional<std::string> plan_id;
    std::optional<std::string> combination_id;
    std::string status;
    std::optional<int64_t> diversity_score;
    std::optional<std::string> diversity_level;
    double progress = 0; // written with a fraction: 0.0, 1.0, 100.0
    std::string output_path;
    std::string temp_path;
    std::optional<std::string> error_message;
    std::optional<std::string> ffmpeg_log;
    int64_t retry_count = 0;
    std::string created_at;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;

    bool operator==(const RenderJob&) const = default;
};

struct ExportRecord {
    std::string id;
    std::string project_id;
    std::optional<std::string> combination_id;
    std::string output_file;
    std::string manifest_json; // the manifest document as text, not as an object
    std::optional<int64_t> diversity_score;
    std::optional<std::string> diversity_level;
    std::string created_at;

    bool operator==(const ExportRecord&) const = default;
};

struct DuplicateCandidate {
    std::string id;
    std::string project_id;
    std::string left_record_id;  // the earlier output's export record
    std::string right_record_id; // the new output's export record
    int64_t distance = 0;
    int64_t matched_frames = 0;
    std::string status;
    std::string created_at;

    bool operator==(const DuplicateCandidate&) const = default;
};

struct RenderQueueSummary {
    uint32_t total_pending = 0;
    uint32_t completed = 0;
    uint32_t failed = 0;
    uint32_t canceled = 0;
    uint32_t skipped = 0;
    bool stopped = false;
    std::vector<std::string> errors;

    bool operator==(const RenderQueueSummary&) const = default;
};

// What the page's live view of a run needs of a job that changed: the fields
// the worker writes, as they stand in the row after the write.
struct RenderJobChange {
    std::string id;
    std::string status;
    double progress = 0;
    std::string output_path;
    std::optional<std::string> error_message;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;

    bool operator==(const RenderJobChange&) const = default;
};

// One event of a run: a job that changed while `running`; once the run is
// over (and another may start), `running` false with no job and the run's
// summary (none when the run was aborted).
struct RenderQueueProgress {
    std::string project_id;
    bool running = true;
    std::optional<RenderJobChange> job;
    std::optional<RenderQueueSummary> summary;

    bool operator==(const RenderQueueProgress&) const = default;
};

// The seven job states; only five are ever written here.
namespace job_status {
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kProbing = "probing";
inline constexpr std::string_view kRendering = "rendering";
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kCanceled = "canceled";
inline constexpr std::string_view kInterrupted = "interrupted";
} // namespace job_status

VANTREL_RECORD_TABLE(RenderJob)
VANTREL_RECORD_TABLE(ExportRecord)
VANTREL_RECORD_TABLE(DuplicateCandidate)
VANTREL_RECORD_TABLE(RenderQueueSummary)
VANTREL_RECORD_TABLE(RenderJobChange)
VANTREL_RECORD_TABLE(RenderQueueProgress)
#undef VANTREL_QUEUE_RECORD_TYPE

VANTREL_RECORD_IO_DECLARE(RenderJob, render_job)
VANTREL_RECORD_LIST_IO_DECLARE(RenderJob, render_job)
VANTREL_RECORD_IO_DECLARE(ExportRecord, export_record)
VANTREL_RECORD_LIST_IO_DECLARE(ExportRecord, export_record)
VANTREL_RECORD_IO_DECLARE(DuplicateCandidate, duplicate_candidate)
VANTREL_RECORD_LIST_IO_DECLARE(DuplicateCandidate, duplicate_candidate)
VANTREL_RECORD_IO_DECLARE(RenderQueueSummary, render_queue_summary)
VANTREL_RECORD_IO_DECLARE(RenderQueueProgress, render_queue_progress)

} // namespace vantrel::records
