/*
 * Moves render jobs through their states in SQLite and runs the worker that renders them.
 * Confirming turns selected plans into combinations, each with a self-contained JSON copy of its
 * plan, and pending jobs. A run registers itself for the project, loads the waiting jobs once, and
 * for each rebuilds the plan from that copy, takes the job, renders it and records the outcome.
 * The registry in AppState links a run to cancelling and clearing, while status conditions in the
 * SQL keep two runs from taking one job. No transaction is open during a render.
 */
#include "features/queue/queue_service.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>
#include <unistd.h>

#include "app/crash.h"
#include "app/folder_lock.h"
#include "features/project/project_service.h"
#include "features/queue/queue_fingerprints.h"
#include "features/queue/queue_outputs.h"
#include "features/render/render_service.h"
#include "records/json_core.h"
#include "records/json_reader.h"
#include "utils/ordered_work.h"
#include "utils/output_files.h"
#include "utils/time.h"
#include "utils/uuid.h"

namespace fs = std::filesystem;

namespace vantrel::queue {

using db::Connection;
using records::CombinationPlanItem;
using records::RenderJob;

db::DatabaseHandle database_handle_for_queue(const AppState& state) { return db::database_paths(state.database_path); }

// ---------------------------------------------------------------------------
// Run registry

namespace {

// A lock that cannot be taken reads as an unusable registry.
template <class Step>
auto with_runs(Step&& step) {
    try {
        return step();
    } catch (const std::system_error&) {
        throw AppError::message(kQueueStateUnavailable);
    }
}

} // namespace

// The registry tests and inserts in one call, and an empty answer means that the project already
// has a run. The registration belongs to the returned QueueRun, so the run stays listed for as
// long as the caller keeps that object.
QueueRun acquire_queue_run(const AppState& state, const std::string& project_id) {
    JobRegistry& runs = *state.render_queue_runs;
    std::optional<CancelFlag> flag = with_runs([&] { return runs.insert_if_absent(project_id); });
    if (!flag) throw AppError::message(kQueueAlreadyRunning);
    return QueueRun{*flag, RegisteredJob(runs, project_id, *flag)};
}

// Swallows a lock failure instead of turning it into an AppError as with_runs does, so the caller
// gets no error from releasing.
void release_queue_run(const AppState& state, const std::string& project_id) {
    try {
        state.render_queue_runs->remove(project_id);
    } catch (const std::system_error&) {}
}

// Only raises the flag. The worker reads it between jobs and hands the same flag to the render
// step, so the answer comes back before the run has stopped.
bool cancel_render_queue(const AppState& state, const std::string& project_id) {
    try {
        // The run holds its flag for as long as it is registered.
        return with_runs([&] { return state.render_queue_runs->signal(project_id); });
    } catch (const AppError&) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// Confirming

namespace {

// The members stand in the order of the SELECT in load_confirmable_plans, which fills them by
// position; a member added in the middle must move the column too.
struct ConfirmedPlan {
    std::string id;
    std::string signature;
    int64_t sequence_number = 0;
    std::string shots_json;
    std::string title;
    std::optional<std::string> music_asset_id;
    std::string music_name;
    std::optional<int64_t> diversity_score;
    std::optional<std::string> diversity_level;
    std::optional<std::string> diversity_meta_json;
    std::optional<std::string> generation_seed;
};

nlohmann::json optional_value(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

// The plan as it stands now, self-contained: members sorted by name, compact.
std::string combination_document(const ConfirmedPlan& p) {
    nlohmann::json doc = nlohmann::json::object();
    doc["diversity_level"] = optional_value(p.diversity_level);
    // Stays null both when the plan has no meta and when its text does not parse; neither keeps
    // the plan out of the queue.
    doc["diversity_meta"] = nullptr;
    if (p.diversity_meta_json) {
        try {
            doc["diversity_meta"] = records::parse_json_value(*p.diversity_meta_json);
        } catch (const std::exception&) {}
    }
    doc["diversity_score"] = p.diversity_score ? nlohmann::json(*p.diversity_score) : nlohmann::json();
    doc["generation_seed"] = optional_value(p.generation_seed);
    doc["music_asset_id"] = optional_value(p.music_asset_id);
    doc["music_name"] = p.music_name;
    doc["plan_id"] = p.id;
    // A shot list that does not parse is kept as its raw text. plan_from_combination has a branch
    // for that string form, so an unreadable list fails its own job later instead of the whole
    // confirmation now.
    try {
        doc["shots"] = records::parse_json_value(p.shots_json);
    } catch (const std::exception&) {
        doc["shots"] = p.shots_json;
    }
    doc["title"] = p.title;
    return records::write_value_compact(doc);
}

// Takes only plans that are selected and passed the rule check. The rows are collected in full
// before the caller starts writing, and their sequence order becomes the order in which jobs are
// inserted.
std::vector<ConfirmedPlan> load_confirmable_plans(Connection& conn, const std::string& project_id) {
    auto st = conn.cached(
        "SELECT id, signature, sequence_number, shots_json, title, music_asset_id, music_name, diversity_score, "
        "diversity_level, diversity_meta_json, generation_seed FROM combination_plans WHERE project_id = ?1 AND "
        "rule_check_status = 'passed' AND selected = 1 ORDER BY sequence_number ASC");
    st.bind(1, project_id);
    std::vector<ConfirmedPlan> out;
    while (st.step()) {
        db::Row r = st.row();
        out.push_back({r.text(0), r.text(1), r.integer(2), r.text(3), r.text(4), r.optional_text(5), r.text(6),
                       r.optional_integer(7), r.optional_text(8), r.optional_text(9), r.optional_text(10)});
    }
    return out;
}

} // namespace

// Returns the number of new jobs, not of plans. With three selected plans, one already completed
// and one with a job still pending, the answer is 1. Confirming again while nothing else has
// changed gives 0.
int64_t enqueue_confirmed_plans(const db::DatabaseHandle& handle, const std::string& project_id) {
    Connection conn = db::open_database(handle);
    // Takes the write lock before the first read: a deferred one would fail at
    // its first write whenever a run committed a job state in between.
    db::Transaction tx(conn);
    int64_t created = 0;
    for (const ConfirmedPlan& plan : load_confirmable_plans(conn, project_id)) {
        std::optional<std::string> combination_id;
        {
            auto st = conn.cached("SELECT id, status FROM combinations WHERE signature = ?1");
            st.bind(1, plan.signature);
            if (st.step()) {
                db::Row r = st.row();
                // A completed combination gets no further job from here, even after its job rows
                // have been cleared, because this status is read from combinations and not from
                // render_jobs.
                if (r.text(1) == records::job_status::kCompleted) continue;
                combination_id = r.text(0);
            }
        }
        std::string document = combination_document(plan);
        if (!combination_id) {
            combination_id = new_uuid_v4();
            auto st = conn.cached(
                "INSERT INTO combinations(id, project_id, signature, sequence_number, combination_json, status, "
                "created_at) VALUES(?1, ?2, ?3, ?4, ?5, 'queued', ?6)");
            st.bind(1, *combination_id).bind(2, project_id).bind(3, plan.signature).bind(4, plan.sequence_number);
            st.bind(5, document).bind(6, now_rfc3339());
            st.execute();
        } else {
            // Refreshes the stored copy even when a job already waits and the check below adds
            // none. The worker reads the document only at the job's turn, so a waiting job renders
            // the plan as last confirmed.
            auto st = conn.cached(
                "UPDATE combinations SET combination_json = ?1, status = 'queued' WHERE id = ?2 AND status != "
                "'completed'");
            st.bind(1, document).bind(2, *combination_id);
            st.execute();
        }
        {
            auto st =
                conn.cached("SELECT id FROM render_jobs WHERE combination_id = ?1 AND status IN ('pending', 'probing', "
                            "'rendering') LIMIT 1");
            st.bind(1, *combination_id);
            // Skips only the insert of a second job; the refreshed document above is still part of
            // the transaction.
            if (st.step()) continue;
        }
        auto st = conn.cached(
            "INSERT INTO render_jobs(id, project_id, plan_id, combination_id, status, progress, diversity_score, "
            "diversity_level, created_at) VALUES(?1, ?2, ?3, ?4, 'pending', 0, ?5, ?6, ?7)");
        st.bind(1, new_uuid_v4()).bind(2, project_id).bind(3, plan.id).bind(4, *combination_id);
        st.bind(5, plan.diversity_score).bind(6, plan.diversity_level).bind(7, now_rfc3339());
        st.execute();
        ++created;
    }
    // The plans go in together: an exception at any of them leaves before this line, and none of
    // the call's rows are committed.
    tx.commit();
    return created;
}

// ---------------------------------------------------------------------------
// Lists, retry, clear

namespace {

// The column order is a contract with read_job_into, which reads by number. Callers append their
// condition directly after the project filter, so it has to begin with AND or ORDER BY.
constexpr const char* kJobColumns =
    "SELECT id, project_id, plan_id, combination_id, status, diversity_score, diversity_level, progress, "
    "output_path, temp_path, error_message, ffmpeg_log, retry_count, created_at, started_at, finished_at "
    "FROM render_jobs WHERE project_id = ?1 ";

// Into a record kept from row to row, so its texts' buffers are reused;
// columns in order, the first that fails ends the read.
void read_job_into(const db::Row& r, RenderJob& j) {
    // The record still holds the previous row, so each member must be written for each row; one
    // left out would show the value of the job before.
    r.text_into(0, j.id);
    r.text_into(1, j.project_id);
    r.optional_text_into(2, j.plan_id);
    r.optional_text_into(3, j.combination_id);
    r.text_into(4, j.status);
    j.diversity_score = r.optional_integer(5);
    r.optional_text_into(6, j.diversity_level);
    j.progress = r.number(7);
    r.text_into(8, j.output_path);
    r.text_into(9, j.temp_path);
    r.optional_text_into(10, j.error_message);
    r.optional_text_into(11, j.ffmpeg_log);
    j.retry_count = r.integer(12);
    r.text_into(13, j.created_at);
    r.optional_text_into(14, j.started_at);
    r.optional_text_into(15, j.finished_at);
}

// A given count function is called once, before the first row. It gets the number of all jobs of
// the project without regard to the condition, so it suits only a caller that reads the whole
// list. Count and rows come from two statements with no transaction around them, which makes the
// number a hint for sizing and not a promise.
void each_job(const db::DatabaseHandle& handle, const std::string& project_id, const char* condition,
              const std::function<void(size_t)>& count, const std::function<void(const RenderJob&)>& each) {
    Connection conn = db::open_database(handle);
    if (count) {
        auto n = conn.prepare("SELECT COUNT(*) FROM render_jobs WHERE project_id = ?1");
        n.bind(1, project_id);
        count(size_t(n.single_integer()));
    }
    auto st = conn.prepare(std::string(kJobColumns) + condition);
    st.bind(1, project_id);
    RenderJob job;
    while (st.step()) {
        read_job_into(st.row(), job);
        // The same record is overwritten by the next row, so a callback must copy what it wants to
        // keep, as load_jobs does.
        each(job);
    }
}

std::vector<RenderJob> load_jobs(const db::DatabaseHandle& handle, const std::string& project_id,
                                 const char* condition) {
    std::vector<RenderJob> out;
    each_job(handle, project_id, condition, nullptr, [&](const RenderJob& j) { out.push_back(j); });
    return out;
}

// The statement takes the project id as its only parameter, and read must pick the columns in the
// order the statement selects them.
template <class Row, class Read>
std::vector<Row> load_rows(const db::DatabaseHandle& handle, const char* sql, const std::string& project_id,
                           Read&& read) {
    Connection conn = db::open_database(handle);
    auto st = conn.prepare(sql);
    st.bind(1, project_id);
    std::vector<Row> out;
    while (st.step()) out.push_back(read(st.row()));
    return out;
}

// The id is whatever ?1 means in the given statement: the delete functions pass a project,
// reset_job_for_retry passes a job. The answer is the number of rows changed.
int64_t run_for_project(const db::DatabaseHandle& handle, const char* sql, const std::string& id) {
    Connection conn = db::open_database(handle);
    auto st = conn.prepare(sql);
    st.bind(1, id);
    return st.execute();
}

} // namespace

constexpr const char* kNewestFirst = "ORDER BY created_at DESC";

std::vector<RenderJob> load_render_jobs(const db::DatabaseHandle& handle, const std::string& project_id) {
    return load_jobs(handle, project_id, kNewestFirst);
}

void for_each_render_job(const db::DatabaseHandle& handle, const std::string& project_id,
                         const std::function<void(size_t)>& count, const std::function<void(const RenderJob&)>& each) {
    each_job(handle, project_id, kNewestFirst, count, each);
}

// Reading the rows and writing their text cost about the same, so a long
// list is written on a second thread a batch of jobs behind the reading.
std::string render_jobs_text(const db::DatabaseHandle& handle, const std::string& project_id) {
    // Two paths give the same text. Below 8192 jobs the rows are written here as they arrive; from
    // 8192 on they are collected into batches for the second thread. A list of 10000 jobs makes
    // two batches of 4096 and a last one of 1808.
    constexpr size_t kBatch = 4096;
    struct Batch {
        std::vector<records::RenderJob> jobs; // kept from batch to batch, so their texts' buffers are reused
        // Only the first `used` jobs are current; those behind them are left from an earlier
        // filling. The writer must therefore stop at this count and not at the vector's size.
        size_t used = 0;
        void clear() { used = 0; }
    };
    // Puts commas only between the jobs of its own batch; the comma between two batches is passed
    // along by hand_over.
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
        // Makes the next job fetch a new batch; the one just handed over now belongs to the
        // writing thread and must not be touched here.
        batch = nullptr;
    };
    try {
        auto count = [&](size_t n) {
            total = n;
            // With fewer jobs `work` stays empty, and that alone selects the direct path for each
            // job below.
            if (n < 2 * kBatch) return;
            work.emplace(1, 2);
            // The bracket is needed again, because the finished text replaces `out` together with
            // the bracket it started with.
            work->add_text("[");
        };
        for_each_render_job(handle, project_id, count, [&](const records::RenderJob& job) {
            if (work) {
                if (!batch) batch = &work->next();
                // The vector grows only until it has held this many jobs once; after that the copy
                // assignment reuses the job already in place.
                if (batch->used == batch->jobs.size()) batch->jobs.emplace_back();
                batch->jobs[batch->used++] = job;
                if (batch->used == kBatch) hand_over();
                return;
            }
            // A length of 1 means that only the bracket is there, so the first job gets no comma.
            if (out.size() > 1) out += ',';
            records::write_render_job_compact(out, job);
            // Room for all of them at the first one's size and a half: the text
            // is not copied as it grows, and room never written costs no page.
            if (total) {
                out.reserve(out.size() * total * 3 / 2);
                // Makes the reservation happen once, at the first job only.
                total = 0;
            }
        });
        if (work) {
            // Hands over the last, partly filled batch. When the number of jobs is a multiple of
            // 4096 the final batch has already gone and the pointer is null.
            if (batch) hand_over();
            out = work->finish();
        }
    } catch (...) {
        // The work is told of the error while it still exists, before the rethrow destroys it
        // together with its thread.
        if (work) work->fail(std::current_exception());
        throw;
    }
    // Closes the text of either path; a project without jobs gives [].
    out += ']';
    return out;
}

// Newest first, an order that the manifest files keep because manifest_documents does not sort
// again.
std::vector<records::ExportRecord> load_export_records(const db::DatabaseHandle& handle,
                                                       const std::string& project_id) {
    return load_rows<records::ExportRecord>(
        handle,
        "SELECT id, project_id, combination_id, output_file, manifest_json, diversity_score, diversity_level, "
        "created_at FROM export_records WHERE project_id = ?1 ORDER BY created_at DESC",
        project_id, [](const db::Row& r) {
            return records::ExportRecord{r.text(0),          r.text(1), r.optional_text(2),
                                         r.text(3),          r.text(4), r.optional_integer(5),
                                         r.optional_text(6), r.text(7)};
        });
}

std::vector<records::DuplicateCandidate> load_duplicate_candidates(const db::DatabaseHandle& handle,
                                                                   const std::string& project_id) {
    return load_rows<records::DuplicateCandidate>(
        handle,
        "SELECT id, project_id, left_record_id, right_record_id, distance, matched_frames, status, created_at "
        "FROM duplicate_candidates WHERE project_id = ?1 ORDER BY created_at DESC",
        project_id, [](const db::Row& r) {
            return records::DuplicateCandidate{r.text(0),    r.text(1),    r.text(2), r.text(3),
                                               r.integer(4), r.integer(5), r.text(6), r.text(7)};
        });
}

// The job keeps its row and id and returns to pending, so the next run finds it like a new one.
// The status condition leaves a waiting, running or completed job untouched, and its retry count
// with it.
void reset_job_for_retry(const db::DatabaseHandle& handle, const std::string& job_id) {
    run_for_project(handle,
                    "UPDATE render_jobs SET status = 'pending', progress = 0, error_message = NULL, retry_count = "
                    "retry_count + 1, started_at = NULL, finished_at = NULL WHERE id = ?1 AND status IN ('failed', "
                    "'canceled', 'interrupted')",
                    job_id);
}

// Refuses while a run of the project is registered, since the worker updates these rows by id and
// expects them to be there. An unusable registry also throws instead of being taken for "no run".
int64_t delete_project_render_jobs(const AppState& state, const db::DatabaseHandle& handle,
                                   const std::string& project_id) {
    if (with_runs([&] { return state.render_queue_runs->contains(project_id); }))
        throw AppError::message(kQueueStillRunning);
    return run_for_project(handle, "DELETE FROM render_jobs WHERE project_id = ?1", project_id);
}

// Makes no check of the registry, unlike the function above: pending and rendering rows do not
// match the condition, so the remaining work of a live run stays in place.
int64_t delete_completed_render_jobs(const db::DatabaseHandle& handle, const std::string& project_id) {
    return run_for_project(handle, "DELETE FROM render_jobs WHERE project_id = ?1 AND status = 'completed'",
                           project_id);
}

// ---------------------------------------------------------------------------
// After a restart

namespace {
// Must end inside its WHERE clause, because interrupt_project_renders appends a project condition
// to this text.
constexpr const char* kInterruptRenderingSql =
    "UPDATE render_jobs SET status = 'interrupted', progress = 0, error_message = NULL WHERE status = 'rendering'";
} // namespace

// Acts on the jobs of all projects, so the caller must know that no render is live;
// recover_after_restart establishes that with the data folder lock.
int64_t interrupt_stale_renders(const db::DatabaseHandle& handle) {
    Connection conn = db::open_database(handle);
    return conn.prepare(kInterruptRenderingSql).execute();
}

size_t remove_render_leftovers(const AppPaths& paths) noexcept {
    size_t removed = 0;
    for (const fs::path* dir : {&paths.renders_dir, &paths.previews_dir}) {
        std::error_code ec;
        fs::directory_iterator it(*dir, ec);
        // A folder that cannot be opened, such as one not created yet, is passed over and the
        // other one is still cleaned.
        if (ec) continue;
        // Advances with an error code, because ++ may throw and an exception leaving this noexcept
        // function would end the program.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path& p = it->path();
            std::error_code type_ec;
            // Only regular files directly in the folder with this ending are removed. A finished
            // video under another ending stays, and subfolders are not searched.
            if (!p.filename().native().ends_with(".tmp.mp4") || !it->is_regular_file(type_ec)) continue;
            if (::unlink(p.c_str()) == 0) ++removed;
        }
    }
    return removed;
}

// Has to run before this process starts any render, because it marks all rendering jobs
// interrupted and deletes the temporary files. A database error is logged and does not keep the
// files from being removed.
void recover_after_restart(const AppState& state) noexcept {
    // Only the holder of the data folder may call a "rendering" job or a
    // temporary file left over: another instance's are live.
    if (!holds_data_folder_lock(state.paths)) {
        write_app_log_line(state.paths.logs_dir,
                           "render queue after restart: another instance uses this data folder; its renders stay");
        return;
    }
    try {
        interrupt_stale_renders(database_handle_for_queue(state));
    } catch (const std::exception& e) {
        write_app_log_line(state.paths.logs_dir, std::string("render queue after restart: ") + e.what());
    }
    remove_render_leftovers(state.paths);
}

// ---------------------------------------------------------------------------
// The worker

CombinationPlanItem plan_from_combination(const std::string& project_id, const CombinationRow& row) {
    // Reads back what combination_document wrote. Unreadable JSON and a missing or unreadable shot
    // list are errors. A text that is missing or of another type falls back instead: the plan id
    // to the combination's id, title and music name to the empty text, the others to absent.
    nlohmann::json doc;
    try {
        doc = records::parse_json_value(row.combination_json);
    } catch (const std::exception& e) {
        throw AppError::json(e.what());
    }
    if (!doc.is_object() || !doc.contains("shots")) throw AppError::message(kCombinationMissingShots);
    CombinationPlanItem plan;
    try {
        nlohmann::json& shots = doc["shots"];
        // The string form is the raw text kept by combination_document. The other form is moved
        // out of the document, so "shots" must not be read from it after this.
        if (shots.is_string()) plan.shots = records::read_plan_shot_list_json(shots.get_ref<const std::string&>());
        else plan.shots = records::read_plan_shot_list_owned_value(std::move(shots));
    } catch (const std::exception& e) {
        throw AppError::json(e.what());
    }
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = doc.find(key);
        if (it == doc.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    plan.id = text("plan_id").value_or(row.id);
    plan.project_id = project_id;
    plan.sequence_number = row.sequence_number;
    plan.title = text("title").value_or("");
    plan.music_asset_id = text("music_asset_id");
    plan.music_name = text("music_name").value_or("");
    plan.signature = row.signature;
    // The document does not carry these states. Only selected plans that passed the check are
    // confirmed, so both can be set here without asking the database.
    plan.rule_check_status = std::string(records::kRuleCheckPassed);
    plan.locked = true;
    plan.selected = true;
    // Unsigned is tested first because is_number_integer is true for unsigned values as well. A
    // score above the int64_t maximum is left absent instead of wrapping to a negative number, and
    // so is a fraction such as 7.5.
    if (auto it = doc.find("diversity_score"); it != doc.end()) {
        if (it->is_number_unsigned()) {
            uint64_t v = it->get<uint64_t>();
            if (v <= uint64_t(std::numeric_limits<int64_t>::max())) plan.diversity_score = int64_t(v);
        } else if (it->is_number_integer()) {
            plan.diversity_score = it->get<int64_t>();
        }
    }
    plan.diversity_level = text("diversity_level");
    if (auto it = doc.find("diversity_meta"); it != doc.end()) plan.diversity_meta = std::move(*it);
    plan.generation_seed = text("generation_seed");
    plan.created_at = row.created_at;
    plan.updated_at = now_rfc3339();
    return plan;
}

namespace {

// Interrupted jobs wait like pending ones, so a render cut off by a restart starts over in the
// next run without a manual retry. The oldest job comes first.
std::vector<RenderJob> load_queued_render_jobs(const db::DatabaseHandle& handle, const std::string& project_id) {
    return load_jobs(handle, project_id, "AND status IN ('pending', 'interrupted') ORDER BY created_at ASC");
}

std::optional<CombinationRow> load_combination(const db::DatabaseHandle& handle, const std::string& id) {
    Connection conn = db::open_database(handle);
    auto st = conn.prepare(
        "SELECT id, project_id, signature, sequence_number, combination_json, created_at FROM combinations WHERE "
        "id = ?1");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    db::Row r = st.row();
    return CombinationRow{r.text(0), r.text(1), r.text(2), r.integer(3), r.text(4), r.text(5)};
}

// Binds the given texts to one statement; answers how many rows it changed.
int64_t write_job(const db::DatabaseHandle& handle, const char* sql, std::initializer_list<std::string_view> values) {
    Connection conn = db::open_database(handle);
    auto st = conn.prepare(sql);
    int i = 1;
    // Values are bound in list order to ?1, ?2 and so on, so a caller's list must follow the
    // numbers in its statement. A view may point at a temporary such as a fresh time text, which
    // lives until the caller's whole expression ends.
    for (std::string_view v : values) st.bind(i++, v);
    return st.execute();
}

// Tells the page of each change the run writes to a job, read back from the
// row so that it says what is stored; a page that cannot be told changes
// nothing for the run.
class RunEvents {
public:
    RunEvents(EventSink* sink, const db::DatabaseHandle& handle, std::string project_id)
        : sink_(sink), handle_(handle), project_id_(std::move(project_id)) {}

    // To be called after the change is committed, because it reads the row through a connection of
    // its own. Errors end here, since the function is noexcept and a failed notice must not stop
    // the run.
    void job_changed(const std::string& job_id) const noexcept {
        if (!sink_) return;
        // The second member says whether the run is still going: true here, false in ended().
        records::RenderQueueProgress event{project_id_, true, std::nullopt, std::nullopt};
        try {
            Connection conn = db::open_database(handle_);
            auto st = conn.cached("SELECT status, progress, output_path, error_message, started_at, finished_at FROM "
                                  "render_jobs WHERE id = ?1");
            st.bind(1, job_id);
            // A job whose row has been deleted meanwhile is not reported.
            if (!st.step()) return;
            db::Row r = st.row();
            event.job = records::RenderJobChange{
                job_id, r.text(0), r.number(1), r.text(2), r.optional_text(3), r.optional_text(4), r.optional_text(5)};
            emit(event);
        } catch (const std::exception&) {}
    }

    // Once the run's registration is gone: a page told of it may start the next.
    void ended(const records::RenderQueueSummary* summary) const noexcept {
        if (!sink_) return;
        try {
            // Without a summary the page learns only that the run is over; this is the case when
            // the run ended with an exception.
            emit({project_id_, false, std::nullopt,
                  summary ? std::optional<records::RenderQueueSummary>(*summary) : std::nullopt});
        } catch (const std::exception&) {}
    }

private:
    void emit(const records::RenderQueueProgress& event) const {
        emit_quietly(sink_, kRenderQueueProgressEvent, records::write_render_queue_progress_compact(event));
    }

    EventSink* sink_;
    // Borrowed like the sink. Both are arguments of run_render_queue, so they outlive the events
    // object that lives inside that call.
    const db::DatabaseHandle& handle_;
    std::string project_id_;
};

// Takes the job only while it still waits, so that no two runs ever render
// one job; false when another run has taken it meanwhile.
bool take_waiting_job(const db::DatabaseHandle& handle, const std::string& job_id) {
    // Test and change are one statement, so when two runs try the same job the second finds it
    // rendering, changes 0 rows and gets false. The stored progress of 1 is also where
    // JobProgressWriter starts counting.
    return write_job(handle,
                     "UPDATE render_jobs SET status = 'rendering', progress = 1, started_at = ?1, error_message = NULL "
                     "WHERE id = ?2 AND status IN ('pending', 'interrupted')",
                     {now_rfc3339(), job_id}) == 1;
}

// A job that failed before it was taken: only while it still waits, so a job
// another run is rendering keeps its state. False when it no longer waits.
bool fail_waiting_job(const db::DatabaseHandle& handle, const std::string& job_id, const std::string& error) {
    return write_job(handle,
                     "UPDATE render_jobs SET status = 'failed', progress = 0, error_message = ?1, finished_at = ?2 "
                     "WHERE id = ?3 AND status IN ('pending', 'interrupted')",
                     {error, now_rfc3339(), job_id}) == 1;
}

// The stored progress of a rendering job follows its ffmpeg, written at most
// about twice a second and only forward; each write is told to the page.
class JobProgressWriter {
public:
    JobProgressWriter(const db::DatabaseHandle& handle, std::string job_id, const RunEvents& events)
        : handle_(handle), job_id_(std::move(job_id)), events_(events) {}

    // Only whole percents count: after 41.2 has been stored as 41, a report of 41.9 writes
    // nothing. Time and value are noted before the write, so after a failed write that step is not
    // tried again and the next higher one waits its half second as usual.
    void operator()(double percent) {
        const double whole = std::floor(percent);
        const auto now = std::chrono::steady_clock::now();
        if (whole <= written_ || now - last_ < std::chrono::milliseconds(500)) return;
        last_ = now;
        written_ = whole;
        try {
            Connection conn = db::open_database(handle_);
            // The status condition keeps a late report from changing a job that has already left
            // the rendering state.
            auto st = conn.prepare("UPDATE render_jobs SET progress = ?1 WHERE id = ?2 AND status = 'rendering'");
            st.bind(1, whole).bind(2, job_id_);
            // No row changed means that nothing new is stored, so the page is not told.
            if (st.execute() == 0) return;
        } catch (const std::exception&) {
            // A busy database costs one step of the bar, not the render.
            return;
        }
        events_.job_changed(job_id_);
    }

private:
    const db::DatabaseHandle& handle_;
    std::string job_id_;
    const RunEvents& events_;
    double written_ = 1; // what taking the job stored
    std::chrono::steady_clock::time_point last_{};
};

// Sets the state without looking at the old one, unlike fail_waiting_job, so it is meant only for
// a job this run has already taken.
void mark_job_failed(const db::DatabaseHandle& handle, const std::string& job_id, const std::string& error) {
    write_job(handle,
              "UPDATE render_jobs SET status = 'failed', progress = 0, error_message = ?1, finished_at = ?2 WHERE "
              "id = ?3",
              {error, now_rfc3339(), job_id});
}

// False when the job is no longer active; the worker then sends no event. The error text is
// cleared, because a cancelled render does not count as a failure.
bool mark_job_canceled(const db::DatabaseHandle& handle, const std::string& job_id) {
    return write_job(handle,
                     "UPDATE render_jobs SET status = 'canceled', progress = 0, error_message = NULL, finished_at = ?1 "
                     "WHERE id = ?2 AND status IN ('probing', 'rendering')",
                     {now_rfc3339(), job_id}) == 1;
}

// A finished job's rows in one transaction: its status, its combination's,
// the export record with its manifest and one more use of each material and
// track. All of them or none; answers the export record's id.
std::string record_completed_job(const db::DatabaseHandle& handle, const RenderJob& job,
                                 const records::ProjectSnapshot& snapshot, const CombinationPlanItem& plan,
                                 const RenderedOutput& out) {
    // The job must have a combination id, which is dereferenced below; the worker skips jobs
    // without one before they get here.
    Connection conn = db::open_database(handle);
    db::Transaction tx(conn);
    std::string now = now_rfc3339();
    {
        auto st = conn.prepare(
            "UPDATE render_jobs SET status = 'completed', progress = 100, output_path = ?1, ffmpeg_log = ?2, "
            "finished_at = ?3 WHERE id = ?4");
        st.bind(1, out.output_path).bind(2, out.ffmpeg_log).bind(3, now).bind(4, job.id);
        st.execute();
    }
    {
        auto st = conn.prepare("UPDATE combinations SET status = 'completed', rendered_at = ?1 WHERE id = ?2");
        st.bind(1, now).bind(2, *job.combination_id);
        st.execute();
    }
    // This and the usage counts use the connection that holds the transaction, which is what ties
    // them to the status changes above.
    std::string record_id = insert_export_record(conn, snapshot, plan, job.combination_id, out.output_path);
    bump_usage_counts(conn, plan);
    tx.commit();
    return record_id;
}

// The project's jobs left "rendering" by a run that no longer lives: this
// project's run is ours now, so nothing renders them. Answers their ids.
std::vector<std::string> interrupt_project_renders(const db::DatabaseHandle& handle, const std::string& project_id) {
    Connection conn = db::open_database(handle);
    // RETURNING yields the ids of exactly the rows that were changed, so the caller can report
    // those jobs and no others.
    auto st = conn.prepare(std::string(kInterruptRenderingSql) + " AND project_id = ?1 RETURNING id");
    st.bind(1, project_id);
    std::vector<std::string> ids;
    while (st.step()) ids.push_back(st.row().text(0));
    return ids;
}

// A cancelled render arrives as an ordinary AppError and is told apart by its kind and exact text.
// A render step that reports cancelling with another message would have its job stored as failed.
bool is_cancel(const AppError& e) {
    return e.kind() == AppError::Kind::Message && e.detail() == render::kRenderCancelled;
}

// The folder the jobs render into must take a file before the first render,
// not fail each job after it: the jobs stay waiting. A folder setting that
// cannot be used at all is left to each job's own error.
void require_output_folder(const db::DatabaseHandle& handle, const AppState& state, const std::string& project_id) {
    // The lambda closes the connection before the folder is tried out, so slow storage does not
    // keep the database open.
    records::ProjectSnapshot snapshot = [&] {
        Connection conn = db::open_database(handle);
        return store::load_project_settings(conn, project_id);
    }();
    fs::path folder;
    try {
        folder = render::project_output_folder(state, snapshot);
    } catch (const AppError&) {
        return;
    }
    require_folder_takes_files(folder);
}

// Puts the job's id before the text, so that each line in the summary's error list can be traced
// to its job.
std::string job_error(const std::string& job_id, const std::string& text) { return "任务 " + job_id + "：" + text; }

} // namespace

namespace {

records::RenderQueueSummary render_queued_jobs(const QueueRun& run, const fs::path& root_dir,
                                               const db::DatabaseHandle& handle, const AppState& state,
                                               const std::string& project_id, const RenderStep& render,
                                               const RunEvents& events) {
    // Without the data folder lock another instance may still be rendering these jobs, so they are
    // left alone. This comes before the list is loaded, so the jobs it interrupts are picked up by
    // this same run.
    if (holds_data_folder_lock(state.paths))
        for (const std::string& id : interrupt_project_renders(handle, project_id)) events.job_changed(id);
    // Loaded once, so jobs confirmed during the run wait for the next one. An entry can be out of
    // date when its turn comes, which is why taking or failing it checks the stored status again.
    std::vector<RenderJob> jobs = load_queued_render_jobs(handle, project_id);
    // An empty queue ends normally even when the output folder cannot be written to.
    if (!jobs.empty()) require_output_folder(handle, state, project_id);
    records::RenderQueueSummary summary;
    // Counts the interrupted jobs as well, since they are loaded as waiting.
    summary.total_pending = uint32_t(jobs.size());
    auto count_failed = [&](const RenderJob& job, const std::string& text) {
        ++summary.failed;
        summary.errors.push_back(job_error(job.id, text));
    };
    auto fail = [&](const RenderJob& job, const std::string& text) {
        // Stored first and reported second, because the event is read back from the row.
        mark_job_failed(handle, job.id, text);
        events.job_changed(job.id);
        count_failed(job, text);
    };
    // Before the job is taken: one that another run has taken is skipped.
    auto fail_waiting = [&](const RenderJob& job, const std::string& text) {
        if (fail_waiting_job(handle, job.id, text)) {
            events.job_changed(job.id);
            count_failed(job, text);
        } else {
            ++summary.skipped;
        }
    };
    // After a job's bookkeeping the run goes on, whatever failed.
    auto best_effort = [&](const RenderJob& job, const char* stage, auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            write_app_log_line(state.paths.logs_dir, "render job " + job.id + ": " + stage + ": " + e.what());
        }
    };
    for (const RenderJob& job : jobs) {
        // Jobs not reached yet keep their waiting state, so a later run can continue with them.
        if (run.cancel->load()) {
            summary.stopped = true;
            break;
        }
        // Such a job has no document to render from. It is only counted as skipped, and its row
        // stays as it is.
        if (!job.combination_id) {
            ++summary.skipped;
            continue;
        }
        // The project's settings as they stand now; of its materials only those the plan names.
        records::ProjectSnapshot snapshot = [&] {
            Connection conn = db::open_database(handle);
            return store::load_project_settings(conn, project_id);
        }();
        // A job whose document cannot give a plan fails alone; the others still render.
        std::optional<CombinationPlanItem> plan;
        // A missing row and an unreadable document both leave the plan empty. The job then passes
        // by the render below but still reaches the cancel check at the end of the loop.
        if (std::optional<CombinationRow> row = load_combination(handle, *job.combination_id)) {
            try {
                plan = plan_from_combination(project_id, *row);
            } catch (const AppError& e) {
                fail_waiting(job, e.display());
            }
        } else {
            fail_waiting(job, AppError::database(db::kNoRowsMessage).display());
        }
        if (plan) {
            Connection conn = db::open_database(handle);
            store::load_plan_materials(conn, snapshot, *plan);
        }
        // Taken only after the plan and its materials are loaded, so an exception from loading
        // them leaves the job waiting for another run instead of rendering.
        if (plan && !take_waiting_job(handle, job.id)) {
            ++summary.skipped;
            plan.reset();
        }
        if (plan) {
            events.job_changed(job.id);
            std::optional<RenderedOutput> out;
            try {
                JobProgressWriter progress(handle, job.id, events);
                // Passed by reference so that there is one writer for the whole render; a copy
                // would go on from its own percent and time and the half-second limit would no
                // longer hold.
                out = render(snapshot, *plan, run.cancel, std::ref(progress));
            } catch (const AppError& e) {
                // Cancelling ends the whole run and not just this job, whereas any other AppError
                // is stored on the job and the loop goes on.
                if (is_cancel(e)) {
                    if (mark_job_canceled(handle, job.id)) events.job_changed(job.id);
                    ++summary.canceled;
                    summary.stopped = true;
                    break;
                }
                fail(job, e.display());
            }
            // Empty after a failed render, so nothing below is recorded for that job.
            if (out) {
                // Has to be committed first: the fingerprints need the record's id, and the
                // manifests read the export records through another connection. An exception here
                // ends the run, unlike one in the two best-effort steps that follow.
                std::string record_id = record_completed_job(handle, job, snapshot, *plan, *out);
                events.job_changed(job.id);
                best_effort(job, "fingerprints", [&] {
                    record_output_fingerprints(handle, project_id, job.id, record_id, out->output_path, root_dir);
                });
                fs::path folder = fs::path(out->output_path).parent_path();
                // A bare file name such as "a.mp4" has an empty parent path; the manifests then go
                // to the project's own outputs folder.
                if (folder.empty()) folder = state.paths.projects_dir / project_id / "outputs";
                best_effort(job, "manifests", [&] { write_queue_manifests(handle, project_id, folder); });
                // Reached even when fingerprints or manifests failed, since the video and its rows
                // are already in place.
                ++summary.completed;
            }
        }
        // Needed besides the check at the top of the loop: a flag raised during the last job would
        // otherwise go unreported, because the loop ends without coming back there.
        if (run.cancel->load()) {
            summary.stopped = true;
            break;
        }
    }
    return summary;
}

} // namespace

records::RenderQueueSummary run_render_queue(const fs::path& root_dir, const db::DatabaseHandle& handle,
                                             const AppState& state, const std::string& project_id,
                                             const RenderStep& render, EventSink* sink) {
    // Acquired outside the try block, so a refused second start sends no end event, which the page
    // could take for the end of the first run. The optional lets the registration be dropped at a
    // chosen point instead of at the end of the function.
    std::optional<QueueRun> run(acquire_queue_run(state, project_id));
    const RunEvents events(sink, handle, project_id);
    records::RenderQueueSummary summary;
    try {
        summary = render_queued_jobs(*run, root_dir, handle, state, project_id, render, events);
    } catch (...) {
        // The same order as on success: the registration goes first, so a page that starts the
        // next run on hearing of the end is not refused.
        run.reset();
        events.ended(nullptr);
        throw;
    }
    run.reset();
    events.ended(&summary);
    return summary;
}

// Supplies the render step that writes into the project's output folder, and keeps only the path
// and the ffmpeg log of its result. The step captures the state by reference, which holds because
// it is used only while this call runs.
records::RenderQueueSummary run_render_queue(const fs::path& root_dir, const db::DatabaseHandle& handle,
                                             const AppState& state, const std::string& project_id, EventSink* events) {
    return run_render_queue(
        root_dir, handle, state, project_id,
        [&state](const records::ProjectSnapshot& snapshot, const CombinationPlanItem& plan, const CancelFlag& cancel,
                 const JobProgress& progress) {
            render::RenderResult r =
                render::render_into_output_folder(state, snapshot, plan, std::nullopt, cancel, progress);
            return RenderedOutput{r.output_path, r.ffmpeg_log};
        },
        events);
}

} // namespace vantrel::queue
