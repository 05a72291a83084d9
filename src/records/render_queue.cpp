/*
 * Maps the render queue's row and event structs to JSON keys, one field table per struct, and from
 * those tables generates the named readers and writers that the header declares. A table entry
 * ties a member pointer to its key, so a member takes part in reading and writing through its
 * entry here. Jobs, export records and duplicate candidates also get list functions, while the run
 * summary and the progress event are handled singly.
 */
#include "records/render_queue.h"

namespace vantrel::records {

namespace {
constexpr Presence opt = Presence::optional;
} // namespace

// Entry order matters: render_job_field_id answers the declared position, so "id" gives 0,
// "status" gives 4 and an unknown key gives 16, the field count. Inserting an entry in the middle
// shifts all later positions.
VANTREL_RECORD_FIELDS(RenderJob, "RenderJob") {
    using R = RenderJob;
    return {
        field<&R::id>("id"),
        field<&R::project_id>("project_id"),
        field<&R::plan_id, opt>("plan_id"),
        field<&R::combination_id, opt>("combination_id"),
        field<&R::status>("status"),
        field<&R::diversity_score, opt>("diversity_score"),
        field<&R::diversity_level, opt>("diversity_level"),
        field<&R::progress>("progress"),
        field<&R::output_path>("output_path"),
        field<&R::temp_path>("temp_path"),
        field<&R::error_message, opt>("error_message"),
        field<&R::ffmpeg_log, opt>("ffmpeg_log"),
        field<&R::retry_count>("retry_count"),
        field<&R::created_at>("created_at"),
        field<&R::started_at, opt>("started_at"),
        field<&R::finished_at, opt>("finished_at"),
    };
}

VANTREL_RECORD_FIELDS(ExportRecord, "ExportRecord") {
    using R = ExportRecord;
    // The key is spelled apart from the member, so renaming a member leaves the JSON unchanged,
    // while editing the string changes what callers must send and receive.
    return {
        field<&R::id>("id"),
        field<&R::project_id>("project_id"),
        field<&R::combination_id, opt>("combination_id"),
        field<&R::output_file>("output_file"),
        field<&R::manifest_json>("manifest_json"),
        field<&R::diversity_score, opt>("diversity_score"),
        field<&R::diversity_level, opt>("diversity_level"),
        field<&R::created_at>("created_at"),
    };
}

VANTREL_RECORD_FIELDS(DuplicateCandidate, "DuplicateCandidate") {
    using R = DuplicateCandidate;
    return {
        field<&R::id>("id"),
        field<&R::project_id>("project_id"),
        field<&R::left_record_id>("left_record_id"),
        field<&R::right_record_id>("right_record_id"),
        field<&R::distance>("distance"),
        field<&R::matched_frames>("matched_frames"),
        field<&R::status>("status"),
        field<&R::created_at>("created_at"),
    };
}

VANTREL_RECORD_FIELDS(RenderQueueSummary, "RenderQueueSummary") {
    using R = RenderQueueSummary;
    // `errors` is a plain list and not an optional one, so a run without errors is represented by
    // an empty list, not by none.
    return {
        field<&R::total_pending>("total_pending"),
        field<&R::completed>("completed"),
        field<&R::failed>("failed"),
        field<&R::canceled>("canceled"),
        field<&R::skipped>("skipped"),
        field<&R::stopped>("stopped"),
        field<&R::errors>("errors"),
    };
}

// Repeats seven of RenderJob's keys with the same member types, but positions differ: "status" is
// 4 there and 1 here.
VANTREL_RECORD_FIELDS(RenderJobChange, "RenderJobChange") {
    using R = RenderJobChange;
    return {
        field<&R::id>("id"),
        field<&R::status>("status"),
        field<&R::progress>("progress"),
        field<&R::output_path>("output_path"),
        field<&R::error_message, opt>("error_message"),
        field<&R::started_at, opt>("started_at"),
        field<&R::finished_at, opt>("finished_at"),
    };
}

VANTREL_RECORD_FIELDS(RenderQueueProgress, "RenderQueueProgress") {
    using R = RenderQueueProgress;
    // Both nested records are optional because one shape serves all events: a changed job fills
    // `job`, a finished run fills `summary`, and an aborted run leaves both empty with `running`
    // false.
    return {
        field<&R::project_id>("project_id"),
        field<&R::running>("running"),
        field<&R::job, opt>("job"),
        field<&R::summary, opt>("summary"),
    };
}

// RenderJobChange has a table but no line here, since it travels inside RenderQueueProgress and
// needs no functions under its own name.
VANTREL_RECORD_IO_DEFINE(RenderJob, render_job)
VANTREL_RECORD_LIST_IO_DEFINE(RenderJob, render_job)
VANTREL_RECORD_IO_DEFINE(ExportRecord, export_record)
VANTREL_RECORD_LIST_IO_DEFINE(ExportRecord, export_record)
VANTREL_RECORD_IO_DEFINE(DuplicateCandidate, duplicate_candidate)
VANTREL_RECORD_LIST_IO_DEFINE(DuplicateCandidate, duplicate_candidate)
VANTREL_RECORD_IO_DEFINE(RenderQueueSummary, render_queue_summary)
VANTREL_RECORD_IO_DEFINE(RenderQueueProgress, render_queue_progress)

} // namespace vantrel::records
