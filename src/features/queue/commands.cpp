#include "features/queue/commands.h"

#include <optional>
#include <vector>

#include "features/queue/queue_service.h"
#include "utils/ordered_work.h"

namespace vantrel {

using namespace queue;

namespace {
db::DatabaseHandle handle_of(const CommandContext& c) { return database_handle_for_queue(c.st()); }

// The project's jobs, newest first, as one list text written as the rows
// come: a long history is never held as records first. Reading the rows and
// writing their text cost about the same, so a long list is written on a
// second thread a batch of jobs behind the reading.
std::string render_jobs_text(const db::DatabaseHandle& handle, const std::string& project_id) {
    constexpr size_t kBatch = 4096;
    struct Batch {
        std::vector<records::RenderJob> jobs; // kept from batch to batch, so their texts' buffers are reused
        size_t used = 0;
        void clear() { used = 0; }
    };
    const OrderedTextWork<Batch>::Write write_batch = [](const Batch& b, std::string& out) {
        for (size_t i = 0; i < b.used; ++i) {
            if (i) out += ',';
            records::write_render_job_compact(out, b.jobs[i]);
            // Room for the batch at its first job's size and a half.
            if (i == 0) out.reserve(out.size() * b.used * 3 / 2);
        }
    };

    std::string out = "[";
    size_t total = 0;
    std::optional<OrderedTextWork<Batch>> work;
    Batch* batch = nullptr;
    bool first = true;
    auto hand_over = [&] {
        work->hand_over(write_batch, first ? "" : ",");
        first = false;
        batch = nullptr;
    };
    try {
        auto count = [&](size_t n) {
            total = n;
            if (n < 2 * kBatch) return;
            work.emplace(1, 2);
            work->add_text("[");
        };
        for_each_render_job(handle, project_id, count, [&](const records::RenderJob& job) {
            if (work) {
                if (!batch) batch = &work->next();
                if (batch->used == batch->jobs.size()) batch->jobs.emplace_back();
                batch->jobs[batch->used++] = job;
                if (batch->used == kBatch) hand_over();
                return;
            }
            if (out.size() > 1) out += ',';
            records::write_render_job_compact(out, job);
            // Room for all of them at the first one's size and a half: the text
            // is not copied as it grows, and room never written costs no page.
            if (total) {
                out.reserve(out.size() * total * 3 / 2);
                total = 0;
            }
        });
        if (work) {
            if (batch) hand_over();
            out = work->finish();
        }
    } catch (...) {
        if (work) work->fail(std::current_exception());
        throw;
    }
    out += ']';
    return out;
}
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
    t.add(
        "cancel_render_queue", sync,
        [](CommandContext& c) { return reply_bool(cancel_render_queue(c.args.text("projectId"))); }, RunsAtOnce::Yes);
    t.add("list_render_jobs", sync, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        return reply_json(render_jobs_text(handle_of(c), project_id));
    });
    t.add("retry_render_job", sync, [](CommandContext& c) {
        std::string job_id = c.args.text("jobId");
        reset_job_for_retry(handle_of(c), job_id);
        return reply_null();
    });
    t.add("clear_render_jobs", sync, [](CommandContext& c) {
        std::string project_id = c.args.text("projectId");
        return reply_int(delete_project_render_jobs(handle_of(c), project_id));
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
