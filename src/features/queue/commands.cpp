#include "features/queue/commands.h"

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "features/queue/queue_service.h"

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
    std::string out = "[";
    size_t total = 0;
    auto write = [&](const records::RenderJob& job) {
        if (out.size() > 1) out += ',';
        records::write_render_job_compact(out, job);
        // Room for all of them at the first one's size and a half: the text
        // is not copied as it grows, and room never written costs no page.
        if (total) {
            out.reserve(out.size() * total * 3 / 2);
            total = 0;
        }
    };

    struct Batch {
        std::vector<records::RenderJob> jobs; // kept from batch to batch, so their texts' buffers are reused
        size_t used = 0;
        bool full = false; // handed to the writer
    };
    std::array<Batch, 2> batches;
    size_t reading = 0;
    bool ended = false;
    std::mutex m;
    std::condition_variable changed;
    std::thread writer;

    std::exception_ptr writer_failed; // set under `m`; the reading stops at its next hand-over
    auto write_batches = [&] {
        for (size_t b = 0;; b ^= 1) {
            {
                std::unique_lock lock(m);
                changed.wait(lock, [&] { return batches[b].full || ended; });
                if (!batches[b].full) return; // batches are handed over in turn: none is left
            }
            try {
                for (size_t i = 0; i < batches[b].used; ++i) write(batches[b].jobs[i]);
            } catch (...) {
                std::lock_guard lock(m);
                writer_failed = std::current_exception();
                batches[0].full = batches[1].full = false;
                changed.notify_all();
                return;
            }
            {
                std::lock_guard lock(m);
                batches[b].full = false;
            }
            changed.notify_all();
        }
    };
    auto hand_over = [&] {
        {
            std::lock_guard lock(m);
            batches[reading].full = true;
        }
        changed.notify_all();
        reading ^= 1;
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return !batches[reading].full; });
        if (writer_failed) std::rethrow_exception(writer_failed);
        batches[reading].used = 0;
    };
    auto end_writer = [&] {
        {
            std::lock_guard lock(m);
            ended = true;
        }
        changed.notify_all();
        writer.join();
        if (writer_failed) std::rethrow_exception(writer_failed);
    };

    try {
        auto count = [&](size_t n) {
            total = n;
            if (n < 2 * kBatch) return;
            try {
                writer = std::thread(write_batches);
            } catch (const std::system_error&) {} // no thread to be had: this one writes them
        };
        for_each_render_job(handle, project_id, count, [&](const records::RenderJob& job) {
            if (!writer.joinable()) return write(job);
            Batch& b = batches[reading];
            if (b.used == b.jobs.size()) b.jobs.emplace_back();
            b.jobs[b.used++] = job;
            if (b.used == kBatch) hand_over();
        });
        if (writer.joinable()) {
            if (batches[reading].used) hand_over();
            end_writer();
        }
    } catch (...) {
        if (writer.joinable()) end_writer();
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
            run_render_queue(c.st().root_dir, handle_of(c), c.st(), project_id)));
    });
    t.add("cancel_render_queue", sync,
          [](CommandContext& c) { return reply_bool(cancel_render_queue(c.args.text("projectId"))); });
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
