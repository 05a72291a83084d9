/*
 * Binds the queue's command names to the service functions: a handler reads its texts from the
 * arguments, calls the service and wraps the result as an integer, boolean, JSON or null reply.
 * The database handle is resolved anew on each call from the shared state. Rendering is registered
 * as Async and the other commands as Sync. The handlers catch nothing, so an AppError from the
 * service passes through them to the dispatcher.
 */
#include "features/queue/commands.h"

#include "features/queue/queue_service.h"

namespace vantrel {

using namespace queue;

namespace {
db::DatabaseHandle handle_of(const CommandContext& c) { return database_handle_for_queue(c.st()); }
} // namespace

void register_queue_commands(CommandTable& t) {
    const auto sync = CommandMode::Sync;
    t.add("confirm_combination_plans_to_queue", sync, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        return reply_int(enqueue_confirmed_plans(handle_of(c), project_id));
    });
    t.add("render_pending_jobs", CommandMode::Async, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        return reply_json(records::write_render_queue_summary_compact(
            run_render_queue(c.st().root_dir, handle_of(c), c.st(), project_id, c.app)));
    });
    // Works on the run registry in memory and needs no database handle. The service turns an
    // unusable registry into false, so this command reports that case as a plain false too.
    t.add(
        "cancel_render_queue", sync,
        [](CommandContext& c) { return reply_bool(cancel_render_queue(c.st(), c.args.text("projectId"))); },
        RunsAtOnce::Yes);
    t.add("list_render_jobs", sync, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        return reply_json(render_jobs_text(handle_of(c), project_id));
    });
    // The reply is null whether or not a row changed: an id whose job is not failed, canceled or
    // interrupted passes without an error.
    t.add("retry_render_job", sync, [](CommandContext& c) {
        std::string job_id = c.args.text("jobId");
        reset_job_for_retry(handle_of(c), job_id);
        return reply_null();
    });
    t.add("clear_render_jobs", sync, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        return reply_int(delete_project_render_jobs(c.st(), handle_of(c), project_id));
    });
    t.add("clear_completed_render_jobs", sync, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        return reply_int(delete_completed_render_jobs(handle_of(c), project_id));
    });
    t.add("list_export_records", sync, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        return reply_json(records::write_export_record_list_compact(load_export_records(handle_of(c), project_id)));
    });
    t.add("list_duplicate_candidates", sync, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        return reply_json(
            records::write_duplicate_candidate_list_compact(load_duplicate_candidates(handle_of(c), project_id)));
    });
}

} // namespace vantrel
