#pragma once
// The render queue: confirmed plans become pending jobs, one run per project
// renders its waiting jobs one after another. The job table holds the
// progress; each change the worker writes to a job is also sent as an event
// for the page's live view. Export records, manifests and fingerprints are in
// queue_outputs.h and queue_fingerprints.h.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "database/connection.h"
#include "records/records.h"
#include "records/render_queue.h"
#include "utils/cancel.h"
#include "utils/event_sink.h"

namespace vantrel::queue {

db::DatabaseHandle database_handle_for_queue(const AppState& state);

// ---- run registry: one run per project, each with its own cancel flag ----

inline constexpr const char* kQueueStateUnavailable = "渲染队列状态不可用，请重试";
inline constexpr const char* kQueueAlreadyRunning = "当前渲染队列已经在运行";
inline constexpr const char* kQueueStillRunning = "渲染队列仍在运行，请先停止队列再清空任务";

// Owned by the run: its project's entry in the app's render_queue_runs,
// given up when the guard goes, on every way out of the run.
using QueueRunGuard = RegisteredJob;

struct QueueRun {
    CancelFlag cancel;
    QueueRunGuard guard;
};

// Throws AppError (message) kQueueAlreadyRunning while the project's run lives.
QueueRun acquire_queue_run(const AppState& state, const std::string& project_id);
// Removes the project's entry; a lock that cannot be taken removes nothing.
// A run's guard gives up its own entry; this is the registry's release step
// for a holder without one.
void release_queue_run(const AppState& state, const std::string& project_id);
// True when a run of the project was found and its flag raised.
bool cancel_render_queue(const AppState& state, const std::string& project_id);

// ---- confirming ----

// The passed and selected plans of the project, in sequence order, each into
// its combination (made or refreshed) and a new pending job unless the
// combination has an active one. All or nothing. Returns the jobs made.
int64_t enqueue_confirmed_plans(const db::DatabaseHandle& handle, const std::string& project_id);

// ---- the queue's short commands ----

// The project's jobs, newest first. Kept as the named reading of list_render_jobs,
// whose reply streams the same rows through for_each_render_job.
std::vector<records::RenderJob> load_render_jobs(const db::DatabaseHandle& handle, const std::string& project_id);
// The same jobs, newest first, handed over one at a time as each row is read
// (the record is valid only during the call); `count` hears first how many
// there are, so a writer can size its text once.
void for_each_render_job(const db::DatabaseHandle& handle, const std::string& project_id,
                         const std::function<void(size_t jobs)>& count,
                         const std::function<void(const records::RenderJob&)>& each);
// The same jobs as one list text written as the rows come: a long history is
// never held as records first.
std::string render_jobs_text(const db::DatabaseHandle& handle, const std::string& project_id);
std::vector<records::ExportRecord> load_export_records(const db::DatabaseHandle& handle, const std::string& project_id);
std::vector<records::DuplicateCandidate> load_duplicate_candidates(const db::DatabaseHandle& handle,
                                                                   const std::string& project_id);
// A failed, canceled or interrupted job back to pending; anything else stays.
void reset_job_for_retry(const db::DatabaseHandle& handle, const std::string& job_id);
// Refused while the project's run is registered.
int64_t delete_project_render_jobs(const AppState& state, const db::DatabaseHandle& handle,
                                   const std::string& project_id);
int64_t delete_completed_render_jobs(const db::DatabaseHandle& handle, const std::string& project_id);

// ---- after a restart ----

// No run lives at start-up: every "rendering" job was cut off and becomes
// "interrupted", to be taken up by the next run. Returns how many.
int64_t interrupt_stale_renders(const db::DatabaseHandle& handle);
// The "*.tmp.mp4" files a cut-off render or preview left in temp/renders and
// cache/previews. Returns how many went; never throws.
size_t remove_render_leftovers(const AppPaths& paths) noexcept;
// Both, at start-up before any command runs, when this process holds the data
// folder's lock (app/folder_lock.h); a failure is logged, not raised.
void recover_after_restart(const AppState& state) noexcept;

// ---- the worker ----

struct CombinationRow {
    std::string id;
    std::string project_id;
    std::string signature;
    int64_t sequence_number = 0;
    std::string combination_json;
    std::string created_at;
};

// The plan to render, rebuilt from the combination document. Throws AppError
// (json) or the message "组合记录缺少镜头素材明细".
records::CombinationPlanItem plan_from_combination(const std::string& project_id, const CombinationRow& row);

inline constexpr const char* kCombinationMissingShots = "组合记录缺少镜头素材明细";

// What a finished render leaves: the final file and ffmpeg's log.
struct RenderedOutput {
    std::string output_path;
    std::string ffmpeg_log;
};
// How far the job's render has come, in percent.
using JobProgress = std::function<void(double percent)>;
// One job's render: output folder and name, a temporary file, the run itself,
// telling its progress as it goes. Throws AppError; the message
// "RENDER_CANCELLED" when the flag stopped it.
using RenderStep =
    std::function<RenderedOutput(const records::ProjectSnapshot& snapshot, const records::CombinationPlanItem& plan,
                                 const CancelFlag& cancel, const JobProgress& progress)>;

// A records::RenderQueueProgress: each job the run changes, as stored after
// the change, then the run's end once its registration is gone.
inline constexpr const char* kRenderQueueProgressEvent = "render-queue-progress";

// Renders the project's pending and interrupted jobs, oldest first, telling
// `events` (may be null) of each change. Throws AppError when the run cannot
// start (no event then) or is aborted.
records::RenderQueueSummary run_render_queue(const std::filesystem::path& root_dir, const db::DatabaseHandle& handle,
                                             const AppState& state, const std::string& project_id,
                                             const RenderStep& render, EventSink* events = nullptr);
// With the render engine's final render into the project's output folder.
records::RenderQueueSummary run_render_queue(const std::filesystem::path& root_dir, const db::DatabaseHandle& handle,
                                             const AppState& state, const std::string& project_id,
                                             EventSink* events = nullptr);

} // namespace vantrel::queue
