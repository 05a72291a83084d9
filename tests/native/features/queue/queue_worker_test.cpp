/*
 * Checks the render queue worker end to end, from confirmed plans to job rows, output files,
 * export records and logs. The first part runs the command over small generated clips and the real
 * ffmpeg render; the later part calls run_render_queue with a fake render step, which lets a test
 * change the store or report progress in the middle of a job. Tests that stop a run start it on a
 * second thread and steer it through the store's write lock or the cancel command. Jobs are given
 * fixed created_at values where a test depends on which one runs first.
 */
#include "features/queue/queue_service.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <unistd.h>

#include "features/library/library_service.h"
#include "features/queue/queue_test_support.h"
#include "features/render/render_service.h"
#include "sidecar/side_program_support.h"
#include "support/cancel_bound.h"
#include "support/errors.h"
#include "support/eventually.h"

namespace vantrel::queue {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::error_of;

// Real clips imported into the project's first two shots, plans over them
// confirmed the way the page confirms them, and the real render.
struct WorkerBed : test::QueueBed {
    test::TempDir media;
    std::vector<records::Asset> clips;

    // Each clip of its own picture, `seconds` long, into shot `group`.
    records::Asset import_clip(const std::string& name, size_t group, double seconds = 1,
                               const std::string& source = "testsrc2", const std::string& size = "160x90") {
        // The picture and the tone get the same length at 25 frames a second, so `seconds` is the
        // length a test can reckon with when it sets shot durations.
        std::filesystem::path p = media / name;
        test::make_clip(p, {"-f", "lavfi", "-i", source + "=s=" + size + ":r=25:d=" + std::to_string(seconds), "-f",
                            "lavfi", "-i", "sine=f=440:d=" + std::to_string(seconds), "-c:a", "aac", "-shortest",
                            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        library::AssetImportResult r = library::import_video_files(
            library::database_handle_for_import(*state), project_id(), {p.string()}, project.shot_groups[group].id, {});
        // This check does not stop the test by itself; if nothing was imported, the at(0) below
        // throws, so no made-up asset gets into `clips`.
        EXPECT_EQ(r.imported.size(), 1u) << name;
        // The import writes to the store behind the snapshot's back. Without the reload, a later
        // save() would write back a snapshot that does not know the new asset.
        project = store::reload_project_snapshot(handle(), project_id());
        clips.push_back(r.imported.at(0));
        return clips.back();
    }

    // A plan of one shot per asset, in the asset's group.
    records::CombinationPlanItem plan_of(const std::string& id, int64_t seq,
                                         const std::vector<records::Asset>& assets) {
        // Shots pair up by position: assets[i] goes with shot_groups[i], whatever group it was
        // imported into. So {c, a} puts c under the first group even if it came in through the
        // second. The list must not be longer than the project's shot groups, as the index is not
        // checked.
        std::vector<records::CombinationPlanShot> shots;
        for (size_t i = 0; i < assets.size(); ++i) shots.push_back(test::plan_shot(project.shot_groups[i], assets[i]));
        return plan(id, seq, shots);
    }

    // Replaces the snapshot's whole plan list, so a test passes every plan it wants in one call.
    // The save must come before the command, which gets nothing but the project id and reads the
    // plans from the store.
    void confirm_plans(std::vector<records::CombinationPlanItem> plans) {
        project.combination_plans = std::move(plans);
        save();
        ok("confirm_combination_plans_to_queue", by_project());
    }

    // Hands back the raw reply for tests that expect a refusal or compare the exact text;
    // summary() is for runs that must succeed.
    CommandReply run() { return call("render_pending_jobs", by_project()); }
    json summary() {
        CommandReply r = run();
        EXPECT_TRUE(r.ok) << r.text;
        return r.ok ? json::parse(r.text) : json();
    }
    std::string job_of(const std::string& plan_id) const {
        return text("SELECT id FROM render_jobs WHERE plan_id = '" + plan_id + "'");
    }
    std::string status_of(const std::string& plan_id) const {
        return text("SELECT status FROM render_jobs WHERE plan_id = '" + plan_id + "'");
    }
    std::filesystem::path outputs() const { return state->paths.projects_dir / project_id() / "outputs"; }
    size_t files_in(const std::filesystem::path& dir) const {
        // A missing folder counts as 0: opening it sets `ec`, and the loop never starts.
        // Subfolders count as one entry each and are not entered.
        size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec))
            ++n;
        return n;
    }
};

// Runs the queue on a thread of its own; the answer is there once it ends.
struct BackgroundRun {
    WorkerBed& bed;
    // Must stay declared before `thread`: members are initialized in this order, and the new
    // thread assigns to `reply`, which has to exist by then.
    CommandReply reply{false, "(running)"};
    std::thread thread;
    explicit BackgroundRun(WorkerBed& b) : bed(b), thread([this] { reply = bed.run(); }) {}
    // Covers a test that leaves early through a failed ASSERT without calling finish(); destroying
    // a thread that is still joinable would end the whole test process.
    ~BackgroundRun() {
        if (thread.joinable()) thread.join();
    }
    // Joining first makes the read of `reply` free of a race with the thread that writes it. Call
    // it once, since a thread cannot be joined twice.
    CommandReply finish() {
        thread.join();
        return reply;
    }
};

// Live ffmpeg processes this test process started.
int live_ffmpeg_children() {
    int n = 0;
    // Only direct children of this process count, so an ffmpeg that somebody else runs on the
    // machine does not disturb the tests.
    for (const test::ProcessEntry& p : test::processes())
        n += p.ppid == ::getpid() && p.alive && p.name.find("(ffmpeg)") != std::string::npos;
    return n;
}

// The text of every statement run on any connection opened while it lives.
class StatementLog {
public:
    StatementLog() {
        // Set before the hook is registered, so a connection opened right afterwards already finds
        // its log. The destructor goes the other way round: first the hook, then the pointer.
        active() = this;
        // SQLite then calls on_open for each connection opened from here on; connections that are
        // already open are not traced. The cast is there because the API takes a plain function
        // pointer but calls it with the arguments on_open declares.
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&on_open));
    }
    ~StatementLog() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&on_open));
        active() = nullptr;
    }
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;
    std::set<std::string> texts() {
        // The worker may be inserting from another connection or thread, so the set is copied
        // under the lock and the caller gets a snapshot of its own.
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    // One slot for the whole process, because SQLite's callbacks are static functions here without
    // a pointer to the log. Two logs must therefore not live at once: the second would take over
    // the slot.
    static StatementLog*& active() {
        static StatementLog* log = nullptr;
        return log;
    }
    static int on_open(sqlite3* db, const char**, const void*) {
        // The trace stays on the connection after the log has gone, which is why on_statement has
        // to cope with a null log.
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &on_statement, nullptr);
        return SQLITE_OK;
    }
    static int on_statement(unsigned, void*, void* statement, void*) {
        StatementLog* log = active();
        // This is the text as prepared, with placeholders such as ?1 and not the bound values, so
        // running one statement for many rows leaves a single entry in the set.
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (log && sql) {
            std::lock_guard lock(log->mutex_);
            log->texts_.insert(sql);
        }
        return 0;
    }
    std::mutex mutex_;
    std::set<std::string> texts_;
};

// The steps of a statement's query plan.
std::vector<std::string> query_plan(db::Connection& c, const std::string& sql) {
    std::vector<std::string> out;
    // EXPLAIN QUERY PLAN only describes the statement and does not run it, so UPDATE and DELETE
    // texts can be passed as well. Column 3 holds the readable description of a step.
    auto st = c.prepare("EXPLAIN QUERY PLAN " + sql);
    while (st.step()) out.push_back(st.row().text(3));
    return out;
}

// The steps that read a table row by row.
std::vector<std::string> scans(const std::vector<std::string>& plan) {
    // A SCAN step walks a whole table or index, while a SEARCH step goes in by key. json_each and
    // near are let through: the first is a table-valued function over a JSON value, the second a
    // name the statement defines itself in its WITH clause, so neither is a stored table that
    // grows.
    static const std::regex scan(R"(^SCAN (\w+))");
    std::vector<std::string> out;
    for (const std::string& step : plan) {
        std::smatch m;
        if (std::regex_search(step, m, scan) && m[1] != "json_each" && m[1] != "near") out.push_back(step);
    }
    return out;
}

TEST(QueueWorker, EveryStatementOfConfirmingRunningAndListingFindsItsRowsByKey) {
    WorkerBed b;
    auto a = b.import_clip("a.mp4", 0), c = b.import_clip("c.mp4", 1, 1, "smptebars");
    b.project.combination_plans = {b.plan_of("p1", 1, {a, c}), b.plan_of("p2", 2, {c, a})};
    b.save();
    std::set<std::string> texts;
    {
        // The log lives only around the confirm, the run and the two listings. The imports before
        // it and the EXPLAIN statements after it stay out of the set, and the texts are copied out
        // before it ends.
        StatementLog log;
        b.ok("confirm_combination_plans_to_queue", b.by_project());
        EXPECT_EQ(b.summary().at("completed"), 2);
        EXPECT_EQ(b.jobs().size(), 2u);
        EXPECT_EQ(b.ok("list_export_records", b.by_project()).size(), 2u);
        texts = log.texts();
    }
    db::Connection conn = db::open_database(b.handle());
    size_t checked = 0;
    for (const std::string& sql : texts) {
        // rfind(word, 0) == 0 asks whether the text starts with that word. What begins otherwise,
        // such as an INSERT or a BEGIN, is left out of the check.
        if (sql.rfind("SELECT", 0) != 0 && sql.rfind("WITH", 0) != 0 && sql.rfind("UPDATE", 0) != 0 &&
            sql.rfind("DELETE", 0) != 0)
            continue;
        ++checked;
        EXPECT_EQ(scans(query_plan(conn, sql)), std::vector<std::string>{}) << sql;
    }
    // Keeps the loop from passing on an empty log: if the tracing stopped working, there would be
    // no statement to find a scan in.
    EXPECT_GE(checked, 12u) << testing::PrintToString(texts);

    // Where the history grows, the lookup goes by the key that stays small:
    // a search of another index walks every pending job or stored hash.
    struct Lookup {
        // Matched as a substring against the logged texts, so rewording one of these queries in
        // the service means changing it here too.
        const char* statement; // a part of its text
        std::vector<const char*> indexes;
    } lookups[] = {
        {"FROM render_jobs WHERE combination_id = ?1",
         {"idx_render_jobs_combination_id (combination_id=? AND status=?)"}},
        {"FROM render_jobs WHERE project_id = ?1 ORDER BY created_at DESC",
         {"idx_render_jobs_project_id (project_id=?)"}},
        {"FROM render_jobs WHERE project_id = ?1 AND status IN", {"idx_render_jobs_project_id (project_id=?)"}},
        {"FROM export_records WHERE project_id = ?1 ORDER BY", {"idx_export_records_project_id (project_id=?)"}},
        {"WITH near(id)",
         {"idx_keyframe_hashes_quarter_1 (project_id=? AND <expr>=?)",
          "idx_keyframe_hashes_quarter_2 (project_id=? AND <expr>=?)",
          "idx_keyframe_hashes_quarter_3 (project_id=? AND <expr>=?)",
          "idx_keyframe_hashes_quarter_4 (project_id=? AND <expr>=?)", "idx_keyframe_hashes_uneven (project_id=?)",
          "idx_export_records_combination_id (combination_id=? AND output_file=?)"}},
    };
    for (const Lookup& l : lookups) {
        auto sql = std::find_if(texts.begin(), texts.end(),
                                [&](const std::string& t) { return t.find(l.statement) != std::string::npos; });
        // Has to be an ASSERT, because the next step dereferences the iterator.
        ASSERT_NE(sql, texts.end()) << l.statement;
        std::vector<std::string> plan = query_plan(conn, *sql);
        std::string all;
        for (const std::string& step : plan) all += step + "\n";
        // Using some index is not enough: the plan must name this index with these key columns.
        // The check for a temporary B-tree then makes sure that rows come out of the index already
        // in order and are not sorted after being read.
        for (const char* index : l.indexes) EXPECT_NE(all.find(index), std::string::npos) << *sql << "\n" << all;
        EXPECT_EQ(all.find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << *sql << "\n" << all;
    }
}

TEST(QueueWorker, RendersEveryWaitingJobAndRecordsEachOutput) {
    WorkerBed b;
    auto a = b.import_clip("a.mp4", 0), c = b.import_clip("c.mp4", 1, 1, "smptebars");
    // Three plans with two shots each. Material a is used once in p1, once in p2 and twice in p3,
    // which gives the usage count of 4 below; the six shots give the manifest's 6 lines after its
    // header.
    b.confirm_plans({b.plan_of("p1", 1, {a, c}), b.plan_of("p2", 2, {c, a}), b.plan_of("p3", 3, {a, a})});
    CommandReply r = b.run();
    ASSERT_TRUE(r.ok) << r.text;
    // Compared as text and not as parsed JSON, so the order of the keys is held as well.
    EXPECT_EQ(r.text,
              R"({"total_pending":3,"completed":3,"failed":0,"canceled":0,"skipped":0,"stopped":false,"errors":[]})");
    for (const json& job : b.jobs()) {
        EXPECT_EQ(job.at("status"), "completed");
        EXPECT_EQ(job.at("progress"), 100.0);
        std::string out = job.at("output_path");
        EXPECT_EQ(std::filesystem::path(out).parent_path(), b.outputs());
        EXPECT_TRUE(std::filesystem::is_regular_file(out)) << out;
        EXPECT_EQ(job.at("ffmpeg_log").get<std::string>().rfind("encoder=", 0), 0u);
        EXPECT_FALSE(job.at("finished_at").is_null());
    }
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM combinations WHERE status = 'completed' AND rendered_at IS NOT NULL"), 3);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM export_records"), 3);
    EXPECT_EQ(b.count("SELECT usage_count FROM assets WHERE id = '" + a.id + "'"), 4);
    EXPECT_GT(b.count("SELECT COUNT(*) FROM keyframe_hashes"), 0);
    std::string csv = test::read_text(b.outputs() / "manifest.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 6) << "a header and one line per shot";
    EXPECT_EQ(b.files_in(b.state->paths.renders_dir), 0u) << "no temporary file stays";

    // A second run finds nothing waiting: completed jobs are not picked up again, and an empty
    // queue is a success with zero counts.
    EXPECT_EQ(b.summary(), json::parse(R"({"total_pending":0,"completed":0,"failed":0,"canceled":0,"skipped":0,)"
                                       R"("stopped":false,"errors":[]})"));
    EXPECT_EQ(b.ok("cancel_render_queue", b.by_project()), false) << "no run is left behind";
}

TEST(QueueWorker, OneRunPerProject) {
    WorkerBed b;
    // Holds the project's run registration until the test ends, so the command meets a project
    // that is already taken, without any thread or timing.
    QueueRun held = acquire_queue_run(*b.state, b.project_id());
    CommandReply r = b.run();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "当前渲染队列已经在运行");
}

TEST(QueueWorker, BadJobsFailAloneAndTheRunGoesOn) {
    WorkerBed b;
    auto a = b.import_clip("a.mp4", 0), c = b.import_clip("c.mp4", 1, 1, "smptebars");
    b.confirm_plans({b.plan_of("gone", 1, {a, c}), b.plan_of("broken", 2, {a}), b.plan_of("loose", 3, {c}),
                     b.plan_of("fine", 4, {a})});
    // Fixes the order of the jobs: sequence number 2 becomes 2020-01-02T00:00:00Z. The summary
    // lists its errors in the order the jobs ran, so the expected text depends on this. The
    // pattern holds for one-digit numbers only.
    b.exec("UPDATE render_jobs SET created_at = '2020-01-0' || (SELECT sequence_number FROM combination_plans WHERE "
           "id = plan_id) || 'T00:00:00Z';"
           "UPDATE combinations SET combination_json = '{\"title\":\"x\"}' WHERE signature = 'sig-broken';"
           "UPDATE render_jobs SET combination_id = NULL WHERE plan_id = 'loose'");
    // Clip c is used by "gone" and by "loose", but only "gone" fails for it; "loose" has lost its
    // combination and is skipped. Together with "broken" and "fine" that makes 1 completed + 2
    // failed + 1 skipped = 4 pending.
    std::filesystem::remove(c.file_path);
    json s = b.summary();
    std::string gone = b.job_of("gone"), broken = b.job_of("broken");
    EXPECT_EQ(s, json::parse(R"({"total_pending":4,"completed":1,"failed":2,"canceled":0,"skipped":1,"stopped":false,)"
                             R"("errors":["任务 )" +
                             gone + "：素材文件不存在：c.mp4\",\"任务 " + broken + "：组合记录缺少镜头素材明细\"]}"));
    EXPECT_EQ(b.status_of("gone"), "failed");
    EXPECT_EQ(b.text("SELECT error_message FROM render_jobs WHERE plan_id = 'gone'"), "素材文件不存在：c.mp4");
    EXPECT_EQ(b.status_of("broken"), "failed");
    EXPECT_EQ(b.status_of("loose"), "pending") << "a job without a combination is not touched";
    EXPECT_EQ(b.status_of("fine"), "completed");
}

TEST(QueueWorker, AJobIsJudgedByTheWholeProjectAsItStandsWhenItsTurnComes) {
    // What a render checks reaches past the plan's own materials: a fixed
    // shot length is held against every material of the shot.
    struct Case {
        const char* what;
        const char* change; // SQL; $A the plan's material, $B its shot's other one, $G that shot
        const char* error;
    } cases[] = {
        {"its material's row gone", "DELETE FROM assets WHERE id = '$A'", "组合计划引用了不存在的素材：a.mp4"},
        {"a fixed length over the shot's shortest material",
         "UPDATE shot_groups SET shot_duration_enabled = 1, shot_duration_ms = 1500 WHERE id = '$G'",
         "镜头“镜头A”的镜头时长不能超过当前素材可用时长 1.000 秒"},
    };
    for (const Case& c : cases) {
        WorkerBed b;
        // The plan uses only the 2 second clip; the 1 second clip merely sits in the same shot. A
        // fixed length of 1500 ms would fit the first (2000 ms) but not the second (1000 ms), so
        // the error shows that the whole shot was looked at.
        auto a = b.import_clip("a.mp4", 0, 2), other = b.import_clip("b.mp4", 0, 1, "smptebars");
        b.confirm_plans({b.plan_of("p1", 1, {a})});
        std::string sql = c.change;
        // Each placeholder is two characters long, hence the 2 in replace(). The inner loop
        // repeats until the placeholder is no longer found, so it may occur more than once in a
        // case's SQL.
        for (auto [key, value] : {std::pair{"$A", a.id}, {"$B", other.id}, {"$G", b.project.shot_groups[0].id}})
            for (size_t at; (at = sql.find(key)) != std::string::npos;) sql.replace(at, 2, value);
        // Done after confirming, so the job was queued while the project was still in order, and
        // the failure can only come from the check made when its turn comes.
        b.exec(sql);
        json s = b.summary();
        EXPECT_EQ(s.at("failed"), 1) << c.what;
        EXPECT_EQ(s.at("errors"), json::array({"任务 " + b.job_of("p1") + "：" + c.error})) << c.what;
        // In SQL, joining anything with NULL gives NULL, so the expected text also proves that
        // output_path is an empty string and not NULL. The two 1s say that a job which fails its
        // checks still gets both a start and a finish time.
        EXPECT_EQ(b.text("SELECT status || ' ' || progress || ' ' || error_message || ' ' || (started_at IS NOT NULL) "
                         "|| ' ' || (finished_at IS NOT NULL) || ' ' || output_path || '|' FROM render_jobs"),
                  std::string("failed 0.0 ") + c.error + " 1 1 |")
            << c.what;
        EXPECT_EQ(b.count("SELECT COUNT(*) FROM export_records"), 0) << c.what;
    }
}

TEST(QueueWorker, AJobLeftRenderingByAnEndedRunIsRenderedByTheNext) {
    // An aborted run leaves its job "rendering"; only this project's run could
    // render it, and that run is the one starting now.
    WorkerBed b;
    auto a = b.import_clip("a.mp4", 0);
    b.confirm_plans({b.plan_of("p1", 1, {a})});
    b.exec("UPDATE render_jobs SET status = 'rendering', progress = 1");
    EXPECT_EQ(b.summary().at("completed"), 1);
    EXPECT_EQ(b.status_of("p1"), "completed");
}

TEST(QueueWorker, StopBeforeTheFirstJobTouchesNone) {
    WorkerBed b;
    auto a = b.import_clip("a.mp4", 0);
    b.confirm_plans({b.plan_of("p1", 1, {a}), b.plan_of("p2", 2, {a})});
    // The run waits on the store's write lock right after it registers.
    db::Connection lock = db::open_database(b.handle());
    // Taken before the thread starts: BEGIN IMMEDIATE claims the write lock at once, so the run
    // cannot change a job until the COMMIT below.
    lock.exec("BEGIN IMMEDIATE");
    BackgroundRun run(b);
    // The cancel answers false as long as no run is registered. Polling it thus waits for the
    // registration and sets the stop with the same call that first succeeds.
    ASSERT_TRUE(test::eventually([&] { return cancel_render_queue(*b.state, b.project_id()); }));
    lock.exec("COMMIT");
    CommandReply r = run.finish();
    // The waiting jobs still count in total_pending, but none shows up under another heading: a
    // job the run never got to is not a canceled one.
    EXPECT_EQ(r.text,
              R"({"total_pending":2,"completed":0,"failed":0,"canceled":0,"skipped":0,"stopped":true,"errors":[]})");
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM render_jobs WHERE status = 'pending'"), 2);
}

TEST(QueueWorker, StopDuringARenderCancelsItAtOnceAndKeepsTheRest) {
    WorkerBed b;
    // A minute of video at a larger size keeps the encoder busy long enough for the stop to arrive
    // while it works.
    auto a = b.import_clip("long.mp4", 0, 60, "testsrc2", "640x360");
    b.confirm_plans({b.plan_of("p1", 1, {a}), b.plan_of("p2", 2, {a})});
    // Moves p1 ahead of p2, which keeps its recent time, so the job that gets stopped is known
    // beforehand.
    b.exec("UPDATE render_jobs SET created_at = '2020-01-01T00:00:00Z' WHERE plan_id = 'p1'");
    BackgroundRun run(b);
    // Both conditions are needed: the row's status alone does not show that an encoder is running,
    // and the test is about stopping a live process.
    ASSERT_TRUE(test::eventually([&] { return b.status_of("p1") == "rendering" && live_ffmpeg_children() > 0; }));
    ASSERT_TRUE(b.ok("cancel_render_queue", b.by_project()).get<bool>());
    // The clock starts when the cancel command has returned, so the bound covers the time until
    // the row reads "canceled", polling included.
    auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(test::eventually([&] { return b.status_of("p1") == "canceled"; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, test::kCancelAnswered);
    CommandReply r = run.finish();
    EXPECT_EQ(r.text,
              R"({"total_pending":2,"completed":0,"failed":0,"canceled":1,"skipped":0,"stopped":true,"errors":[]})");
    // ifnull is needed because a NULL message would turn the whole joined text into NULL. A
    // canceled job keeps no error and falls back to progress 0.
    EXPECT_EQ(b.text("SELECT ifnull(error_message, 'null') || ' ' || progress FROM render_jobs WHERE plan_id = 'p1'"),
              "null 0.0");
    EXPECT_EQ(b.status_of("p2"), "pending");
    EXPECT_EQ(b.files_in(b.state->paths.renders_dir), 0u);
    EXPECT_EQ(b.files_in(b.outputs()), 0u);
    EXPECT_TRUE(test::eventually([] { return live_ffmpeg_children() == 0; }, 10s));
}

TEST(QueueWorker, StopDuringBookkeepingLetsThatJobComplete) {
    WorkerBed b;
    auto a = b.import_clip("a.mp4", 0);
    b.confirm_plans({b.plan_of("p1", 1, {a}), b.plan_of("p2", 2, {a})});
    b.exec("UPDATE render_jobs SET created_at = '2020-01-01T00:00:00Z' WHERE plan_id = 'p1'");
    BackgroundRun run(b);
    // The lock below may only be taken once the job is "rendering", since that status is itself a
    // write that the lock would hold up.
    ASSERT_TRUE(test::eventually([&] { return b.status_of("p1") == "rendering"; }));
    // The finished file is in place before the job's state is written: hold that write.
    db::Connection lock = db::open_database(b.handle());
    lock.exec("BEGIN IMMEDIATE");
    // Placed: from here on the job is done whatever the stop (its check of
    // the new file and the held write take no cancel).
    ASSERT_TRUE(test::eventually([&] { return b.files_in(b.outputs()) > 0; }));
    // True, because the run is still registered while it waits for the lock. The stop therefore
    // takes effect between the jobs: p1 is completed and p2 stays pending.
    EXPECT_TRUE(cancel_render_queue(*b.state, b.project_id()));
    lock.exec("COMMIT");
    CommandReply r = run.finish();
    EXPECT_EQ(r.text,
              R"({"total_pending":2,"completed":1,"failed":0,"canceled":0,"skipped":0,"stopped":true,"errors":[]})");
    EXPECT_EQ(b.status_of("p1"), "completed");
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM export_records"), 1);
    EXPECT_EQ(b.status_of("p2"), "pending");
}

TEST(QueueWorker, FailedBookkeepingKeepsTheJobCompletedAndIsLogged) {
    WorkerBed b;
    auto a = b.import_clip("a.mp4", 0);
    b.confirm_plans({b.plan_of("p1", 1, {a})});
    // Refuses each keyframe hash, so the fingerprint step fails while the job's other rows can
    // still be written.
    b.exec("CREATE TRIGGER no_hashes BEFORE INSERT ON keyframe_hashes BEGIN SELECT RAISE(ABORT, 'no hashes'); END;");
    // A folder that is not empty takes the place of the manifest file, so no file can be written
    // or moved there. The two failures are independent, and the log must name both: the first must
    // not keep the manifest step from being tried.
    std::filesystem::create_directories(b.outputs() / "manifest.json" / "in-the-way");
    EXPECT_EQ(b.run().text,
              R"({"total_pending":1,"completed":1,"failed":0,"canceled":0,"skipped":0,"stopped":false,"errors":[]})");
    EXPECT_EQ(b.status_of("p1"), "completed");
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(b.state->paths.logs_dir / "app"))
        log += test::read_text(e.path());
    std::string job = b.job_of("p1");
    EXPECT_NE(log.find("render job " + job + ": fingerprints: database error: no hashes"), std::string::npos) << log;
    EXPECT_NE(log.find("render job " + job + ": manifests: io error: "), std::string::npos) << log;
}

// A finished job's rows go in together: when one of them is refused, none
// is kept, and the job is not counted done.
TEST(QueueWorker, AFinishedJobsRowsAreKeptAllOrNone) {
    // Each trigger refuses one kind of row. The second fires only on updates that name
    // usage_count, so other changes to a material still go through.
    const struct {
        const char* refused;
        const char* trigger;
    } cases[] = {
        {"the export record", "BEFORE INSERT ON export_records"},
        {"a material's use", "BEFORE UPDATE OF usage_count ON assets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        WorkerBed b;
        auto a = b.import_clip("a.mp4", 0);
        b.confirm_plans({b.plan_of("p1", 1, {a})});
        b.exec(std::string("CREATE TRIGGER refuse ") + c.trigger + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        CommandReply r = b.run();
        // Unlike failed fingerprints or manifests, a refused row here fails the whole command, and
        // the reply carries the store's own message.
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, "database error: refused");
        // Only "not completed" is asked for; the test leaves open which state the job is in after
        // the aborted run.
        EXPECT_NE(b.status_of("p1"), "completed");
        EXPECT_EQ(b.count("SELECT COUNT(*) FROM combinations WHERE status = 'completed'"), 0);
        EXPECT_EQ(b.count("SELECT COUNT(*) FROM export_records"), 0);
        EXPECT_EQ(b.count("SELECT usage_count FROM assets WHERE id = '" + a.id + "'"), 0);
    }
}

TEST(QueueWorker, SameShotsUnderAnotherTitleAreASuspectedDuplicate) {
    WorkerBed b;
    auto a = b.import_clip("a.mp4", 0), c = b.import_clip("c.mp4", 1, 1, "smptebars");
    // The two plans differ in id, signature and title but show the same clips in the same order,
    // so their pictures match and the distance is 0. One candidate is expected, so the pair is not
    // listed a second time with its sides swapped.
    records::CombinationPlanItem first = b.plan_of("p1", 1, {a, c}), second = b.plan_of("p2", 2, {a, c});
    second.title = "another title";
    b.confirm_plans({first, second});
    b.summary();
    json candidates = b.ok("list_duplicate_candidates", b.by_project());
    ASSERT_EQ(candidates.size(), 1u) << candidates.dump();
    EXPECT_EQ(candidates[0].at("distance"), 0);
    EXPECT_EQ(candidates[0].at("status"), "suspected");
    EXPECT_NE(candidates[0].at("left_record_id"), candidates[0].at("right_record_id"));
}

TEST(QueueWorker, AnOutputFolderThatTakesNoFileFailsTheRunBeforeAnyRender) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into every folder";
    namespace fs = std::filesystem;
    WorkerBed b;
    auto a = b.import_clip("a.mp4", 0);
    b.confirm_plans({b.plan_of("p1", 1, {a}), b.plan_of("p2", 2, {a})});
    fs::create_directories(b.outputs());
    fs::create_directories(b.media / "locked");
    // Read and execute let the folder be listed and entered, but without write permission no file
    // or subfolder can be created in it.
    for (const fs::path& p : {b.outputs(), b.media / "locked"})
        fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        std::string settings; // the settings' output folder; "" for the project's own
        fs::path named;
    };
    const std::vector<Case> cases = {
        {"", b.outputs()},
        // A chosen folder that is missing and cannot be made.
        {(b.media / "locked" / "out").string(), b.media / "locked" / "out"},
    };
    for (const Case& c : cases) {
        b.project.global_settings.output_dir = c.settings;
        // The run gets only the project id, so the output folder must be in the store before it
        // starts.
        b.save();
        CommandReply r = b.run();
        EXPECT_FALSE(r.ok) << c.named;
        // The message names the folder that was asked for. In the second case that is "out", which
        // does not exist, and not its locked parent.
        EXPECT_EQ(r.text, "输出目录无法写入：" + c.named.string() + "（Permission denied）");
        EXPECT_EQ(b.status_of("p1"), "pending");
        EXPECT_EQ(b.status_of("p2"), "pending");
        // Together with the two status checks this shows that the jobs were left as they were, so
        // they can run once the folder is usable again.
        EXPECT_EQ(b.count("SELECT COUNT(*) FROM render_jobs WHERE error_message IS NOT NULL OR progress > 0"), 0);
        EXPECT_EQ(b.files_in(b.state->paths.renders_dir), 0u) << "nothing was rendered";
    }
    for (const fs::path& p : {b.outputs(), b.media / "locked"}) fs::permissions(p, fs::perms::owner_all);
    EXPECT_EQ(b.files_in(b.outputs()), 0u);
    EXPECT_EQ(b.ok("cancel_render_queue", b.by_project()), false) << "the failed start holds no run";
}

TEST(QueueWorker, WaitingJobsRenderAfterAFreshSession) {
    WorkerBed b;
    auto a = b.import_clip("a.mp4", 0), c = b.import_clip("c.mp4", 1, 1, "smptebars");
    b.confirm_plans({b.plan_of("p1", 1, {a, c}), b.plan_of("p2", 2, {c})});
    // The bed's own snapshot is not reloaded afterwards; the run finds its jobs and their
    // materials through the store, by project id.
    store::start_fresh_project_session(b.handle()); // what the page does on every start
    EXPECT_EQ(b.summary().at("completed"), 2);
}

} // namespace
} // namespace vantrel::queue

namespace vantrel::queue {
namespace {

// Another run on the same store takes a job between this run's listing and its
// turn: this run skips it, whatever the other made of it, and never renders it.
TEST(QueueWorker, AJobTakenByAnotherRunMeanwhileIsSkipped) {
    struct Case {
        const char* taken_as;
        bool unreadable_document; // this run fails to rebuild it before it could take it
    };
    for (const Case& c : {Case{"rendering", false}, Case{"completed", false}, Case{"rendering", true}}) {
        SCOPED_TRACE(std::string(c.taken_as) + (c.unreadable_document ? ", unreadable document" : ""));
        WorkerBed b;
        // These plans have no shots, which is enough because the render step is replaced and needs
        // no material.
        b.confirm_plans({b.plan("p1", 1), b.plan("p2", 2), b.plan("p3", 3)});
        // Takes the digit out of the plan id, so "p2" becomes 2020-01-02T00:00:00Z and the jobs
        // run as p1, p2, p3.
        b.exec("UPDATE render_jobs SET created_at = '2020-01-0' || substr(plan_id, 2) || 'T00:00:00Z'");
        // A document without shots would normally make the job fail. Here it has to count as
        // skipped, because by then the job belongs to the other run and this one must not write a
        // failure over it.
        if (c.unreadable_document)
            b.exec("UPDATE combinations SET combination_json = '{\"title\":\"x\"}' WHERE signature = 'sig-p2'");
        std::vector<std::string> rendered;
        // Stands in for ffmpeg: it notes which plans reach the render and returns a small text
        // file as the output. It runs on the test's own thread, within the call to
        // run_render_queue.
        RenderStep step = [&](const records::ProjectSnapshot&, const records::CombinationPlanItem& plan,
                              const CancelFlag&, const JobProgress&) {
            rendered.push_back(plan.id);
            // The moment matters: the run has already listed p2 as pending but has not come to it
            // yet. The other run is played by a plain UPDATE.
            if (plan.id == "p1")
                b.exec(std::string("UPDATE render_jobs SET status = '") + c.taken_as + "' WHERE plan_id = 'p2'");
            std::filesystem::path out = b.outputs() / (plan.id + ".mp4");
            test::write_text(out, "video");
            return RenderedOutput{out.string(), "encoder=test"};
        };
        records::RenderQueueSummary s = run_render_queue(b.state->root_dir, b.handle(), *b.state, b.project_id(), step);
        // p2 is missing here, yet it counts in total_pending, which was settled when the jobs were
        // listed: 2 completed + 1 skipped = 3.
        EXPECT_EQ(rendered, (std::vector<std::string>{"p1", "p3"}));
        EXPECT_EQ(s.total_pending, 3u);
        EXPECT_EQ(s.completed, 2u);
        EXPECT_EQ(s.skipped, 1u);
        EXPECT_EQ(s.failed, 0u);
        EXPECT_TRUE(s.errors.empty());
        EXPECT_EQ(b.status_of("p2"), c.taken_as) << "the other run's job keeps what it made of it";
        EXPECT_EQ(b.count("SELECT COUNT(*) FROM export_records"), 2);
    }
}

// The stored progress follows the render as it reports, forward only and at
// most about twice a second, so the page's once-a-second reads see it move.
TEST(QueueWorker, AJobsStoredProgressFollowsItsRender) {
    WorkerBed b;
    b.confirm_plans({b.plan("p1", 1)});
    // The cast cuts off the fraction, so a stored 30.6 reads as 30.
    auto stored = [&] { return b.count("SELECT CAST(progress AS INTEGER) FROM render_jobs"); };
    std::vector<int64_t> seen;
    RenderStep step = [&](const records::ProjectSnapshot&, const records::CombinationPlanItem& plan, const CancelFlag&,
                          const JobProgress& progress) {
        // The readings are taken inside the render step, between the reports, so they show what
        // another reader of the store would see at that moment.
        seen.push_back(stored()); // taken: 1
        progress(30.6);
        seen.push_back(stored());
        progress(40); // within the half second: not yet
        seen.push_back(stored());
        // Time passing is what the throttle is about.
        std::this_thread::sleep_for(std::chrono::milliseconds(550));
        progress(20); // a restarted pass (the libx264 retry) does not step back
        seen.push_back(stored());
        // Written at once: the last stored value is 30.6 from more than half a second ago, and the
        // refused 20 did not start a new waiting time. The readings are thus 1, 30, 30, 30, 75,
        // and completing the job sets 100.
        progress(75);
        seen.push_back(stored());
        std::filesystem::path out = b.outputs() / (plan.id + ".mp4");
        test::write_text(out, "video");
        return RenderedOutput{out.string(), "encoder=test"};
    };
    records::RenderQueueSummary s = run_render_queue(b.state->root_dir, b.handle(), *b.state, b.project_id(), step);
    EXPECT_EQ(s.completed, 1u);
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 30, 30, 30, 75}));
    EXPECT_EQ(stored(), 100);
}

} // namespace
} // namespace vantrel::queue

namespace vantrel::queue {
namespace {

// Keeps each event with the job's row as stored when the event went out.
struct EventLog : EventSink {
    // Only a reference, so the bed has to outlive the log.
    const test::QueueBed& bed;
    std::vector<records::RenderQueueProgress> events;
    // Runs parallel to `events`, with an empty entry for an event without a job. If a told job is
    // not found in the store, nothing is added, and the size comparison in the test catches it.
    std::vector<std::optional<records::RenderJobChange>> rows;
    // Starts as true and changes only when a new run could be acquired at the end event, so an end
    // that was never told also counts as a failure.
    bool registered_at_end = true;
    explicit EventLog(const test::QueueBed& b) : bed(b) {}

    void emit(const std::string& event, const std::string& payload) override {
        EXPECT_EQ(event, "render-queue-progress");
        events.push_back(records::read_render_queue_progress_json(payload));
        const records::RenderQueueProgress& e = events.back();
        if (!e.job) {
            // The run is no longer registered: a page told of its end may start the next.
            try {
                // Trying to acquire is the test itself: it throws while the old run is registered.
                // On success the new registration is given up again when the block ends.
                QueueRun next = acquire_queue_run(*bed.state, e.project_id);
                registered_at_end = false;
            } catch (const AppError&) {}
            rows.emplace_back();
            return;
        }
        // Reads the store while the worker waits in emit(), so the row is compared as it was at
        // that event and not as later changes left it.
        for (const records::RenderJob& j : load_render_jobs(bed.handle(), bed.project_id()))
            if (j.id == e.job->id)
                rows.push_back(records::RenderJobChange{j.id, j.status, j.progress, j.output_path, j.error_message,
                                                        j.started_at, j.finished_at});
    }
};

// Every change the worker writes to a job is told as the row then stands, in
// order, and the run's end comes last, once another run may start.
TEST(QueueWorker, EachStoredChangeOfAJobIsToldAsStored) {
    WorkerBed b;
    b.confirm_plans({b.plan("p1", 1), b.plan("p2", 2), b.plan("p3", 3), b.plan("p4", 4), b.plan("p5", 5)});
    b.exec("UPDATE render_jobs SET created_at = '2020-01-0' || substr(plan_id, 2) || 'T00:00:00Z'");
    // No run is registered for this job, so the new run must first mark it "interrupted" and then
    // take it up as waiting work.
    b.exec("UPDATE render_jobs SET status = 'rendering', progress = 40 WHERE plan_id = 'p1'"); // a dead run's
    b.exec("UPDATE combinations SET combination_json = '{\"title\":\"x\"}' WHERE signature = 'sig-p3'");
    // Each plan takes another way out: p1 returns a file, p2 throws an ordinary error, and p4 sets
    // the cancel flag and throws the cancel message, as a stopped render does. p3 is not expected
    // to get here, since its document has no shots.
    RenderStep step = [&](const records::ProjectSnapshot&, const records::CombinationPlanItem& plan,
                          const CancelFlag& cancel, const JobProgress& progress) {
        progress(40.7);
        if (plan.id == "p2") throw AppError::message("ffmpeg 失败");
        if (plan.id == "p4") {
            cancel->store(true);
            throw AppError::message(render::kRenderCancelled);
        }
        std::filesystem::path out = b.outputs() / (plan.id + ".mp4");
        test::write_text(out, "video");
        return RenderedOutput{out.string(), "encoder=test"};
    };
    EventLog log(b);
    records::RenderQueueSummary s =
        run_render_queue(b.state->root_dir, b.handle(), *b.state, b.project_id(), step, &log);
    EXPECT_EQ(s.completed, 1u);
    EXPECT_EQ(s.failed, 2u);
    EXPECT_EQ(s.canceled, 1u);

    std::vector<std::string> told;
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(log.rows.size(), log.events.size());
    for (size_t i = 0; i < log.events.size(); ++i) {
        const records::RenderQueueProgress& e = log.events[i];
        EXPECT_EQ(e.project_id, b.project_id());
        if (!e.job) continue;
        SCOPED_TRACE(e.job->id + " " + e.job->status);
        EXPECT_TRUE(e.running);
        EXPECT_EQ(e.job, log.rows[i]);
        EXPECT_FALSE(e.summary);
        // int() cuts 40.7 to 40. The plan id is looked up because events carry the job's id, which
        // is not known beforehand.
        told.push_back(b.text("SELECT plan_id FROM render_jobs WHERE id = '" + e.job->id + "'") + " " + e.job->status +
                       " " + std::to_string(int(e.job->progress)));
    }
    // p1 is told as interrupted before it is taken. p3 goes straight to "failed" without ever
    // being "rendering", because it cannot be rebuilt from its document. p5 does not appear at
    // all: the cancel in p4 ends the run first.
    EXPECT_EQ(told,
              (std::vector<std::string>{"p1 interrupted 0", "p1 rendering 1", "p1 rendering 40", "p1 completed 100", //
                                        "p2 rendering 1", "p2 rendering 40", "p2 failed 0",                          //
                                        "p3 failed 0",                                                               //
                                        "p4 rendering 1", "p4 rendering 40", "p4 canceled 0"}));
    const records::RenderQueueProgress& end = log.events.back();
    EXPECT_FALSE(end.running);
    EXPECT_FALSE(end.job);
    // The end event carries the same summary the caller gets, so a listener need not ask for the
    // counts again.
    EXPECT_EQ(end.summary, s);
    EXPECT_FALSE(log.registered_at_end);
    EXPECT_EQ(b.status_of("p5"), "pending");
}

// A run that cannot start (another lives) tells nothing; one aborted by a
// failing write still tells its end, without a summary.
TEST(QueueWorker, OnlyARunThatStartedTellsItsEnd) {
    WorkerBed b;
    b.confirm_plans({b.plan("p1", 1)});
    EventLog log(b);
    RenderStep step = [&](const records::ProjectSnapshot&, const records::CombinationPlanItem&, const CancelFlag&,
                          const JobProgress&) -> RenderedOutput {
        // With the table gone, the finished job's export record cannot be stored, which aborts the
        // run after its start.
        b.exec("DROP TABLE export_records");
        return RenderedOutput{(b.outputs() / "p1.mp4").string(), "encoder=test"};
    };
    {
        // Held only within this block. Once it is released, the same call below gets past the
        // registration and reaches the render step.
        QueueRun other = acquire_queue_run(*b.state, b.project_id());
        EXPECT_THROW(run_render_queue(b.state->root_dir, b.handle(), *b.state, b.project_id(), step, &log), AppError);
        EXPECT_TRUE(log.events.empty());
    }
    EXPECT_ANY_THROW(run_render_queue(b.state->root_dir, b.handle(), *b.state, b.project_id(), step, &log));
    // An ASSERT, because back() on an empty list is undefined.
    ASSERT_FALSE(log.events.empty());
    EXPECT_FALSE(log.events.back().running);
    EXPECT_FALSE(log.events.back().summary);
    // Even after an abort the registration is given up before the end is told, so a listener may
    // start the next run right away.
    EXPECT_FALSE(log.registered_at_end);
}

} // namespace
} // namespace vantrel::queue
