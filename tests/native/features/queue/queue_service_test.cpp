/*
 * Checks the life of a render job outside the rendering itself: confirming plans into combinations
 * and jobs, the registry that allows one run per project, the short commands on jobs and records,
 * the recovery after a restart, and the rebuilding of a plan from its stored document. Confirming
 * reads the saved plans, so a test calls save() before it confirms. Later states are mostly set by
 * plain SQL, often by naming a plan after the status its job should get and copying plan_id into
 * status. Commands are then called by name or directly, and their replies and the tables are
 * compared.
 */
#include "features/queue/queue_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "app/folder_lock.h"
#include "features/queue/queue_test_support.h"
#include "support/at_once.h"
#include "support/errors.h"

namespace vantrel::queue {
namespace {

using nlohmann::json;
using test::error_of;
using test::QueueBed;

// Keeps the order of the list and throws if a job has no status text, so a malformed list cannot
// pass as a shorter one.
std::vector<std::string> statuses(const json& jobs) {
    std::vector<std::string> out;
    for (const json& j : jobs) out.push_back(j.at("status").get<std::string>());
    return out;
}

// ---------------------------------------------------------------------------
// Confirming

TEST(Confirm, EachPassedSelectedPlanOnceWhileItsJobWaits) {
    QueueBed b;
    b.project.combination_plans = {b.plan("c", 3), b.plan("a", 1), b.plan("b", 2)};
    b.save();
    EXPECT_EQ(b.ok("confirm_combination_plans_to_queue", b.by_project()), 3);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM combinations WHERE status = 'queued'"), 3);
    // Jobs follow the plans' sequence numbers, whatever the page's order.
    EXPECT_EQ(b.text("SELECT group_concat(plan_id, ',') FROM (SELECT plan_id FROM render_jobs ORDER BY rowid)"),
              "a,b,c");

    // Only the title changes. The signature stays sig-a, so the next confirm meets the combination
    // that already exists.
    for (auto& p : b.project.combination_plans)
        if (p.id == "a") p.title = "renamed";
    b.save();
    // Zero counts new jobs only: each plan still has a waiting job, yet the combination's document
    // is written again.
    EXPECT_EQ(b.confirm(), 0);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM render_jobs"), 3);
    EXPECT_NE(b.text("SELECT combination_json FROM combinations WHERE signature = 'sig-a'").find("\"renamed\""),
              std::string::npos)
        << "the waiting job renders the plan as last confirmed";
}

TEST(Confirm, FreshJobReadsBackWithItsDefaults) {
    QueueBed b;
    b.project.combination_plans = {b.plan("a", 1)};
    b.project.combination_plans[0].diversity_score = 87;
    b.project.combination_plans[0].diversity_level = "极低重复";
    b.save();
    b.confirm();
    CommandReply r = b.call("list_render_jobs", b.by_project());
    ASSERT_TRUE(r.ok) << r.text;
    json job = json::parse(r.text).at(0);
    std::string id = job.at("id"), combination = job.at("combination_id"), created = job.at("created_at");
    // Compared as raw text to fix the field order, which here is not alphabetical, and the forms
    // of the defaults: progress is 0.0 with its decimal, paths are empty texts, and the error, log
    // and times are null. The ids and the time are spliced in because they differ on each run.
    EXPECT_EQ(r.text, "[{\"id\":\"" + id + "\",\"project_id\":\"" + b.project_id() +
                          "\",\"plan_id\":\"a\",\"combination_id\":\"" + combination +
                          "\",\"status\":\"pending\",\"diversity_score\":87,\"diversity_level\":\"极低重复\","
                          "\"progress\":0.0,\"output_path\":\"\",\"temp_path\":\"\",\"error_message\":null,"
                          "\"ffmpeg_log\":null,\"retry_count\":0,\"created_at\":\"" +
                          created + "\",\"started_at\":null,\"finished_at\":null}]");
}

TEST(Confirm, DocumentIsTheSortedCompactCopyOfThePlan) {
    QueueBed b;
    records::CombinationPlanItem p = b.plan("a", 1);
    p.music_asset_id = std::nullopt;
    p.music_name = "";
    p.generation_seed = "seed-1";
    b.project.combination_plans = {p};
    b.save();
    // Written straight into the table to get an unsorted meta object and a shot with a single
    // member. Confirming must sort the one and copy the other without filling in missing members.
    b.exec("UPDATE combination_plans SET diversity_meta_json = '{\"z\":1,\"a\":[true]}', "
           "shots_json = '[{\"asset_id\":\"x\"}]'");
    b.confirm();
    EXPECT_EQ(b.text("SELECT combination_json FROM combinations"),
              "{\"diversity_level\":null,\"diversity_meta\":{\"a\":[true],\"z\":1},\"diversity_score\":null,"
              "\"generation_seed\":\"seed-1\",\"music_asset_id\":null,\"music_name\":\"\",\"plan_id\":\"a\","
              "\"shots\":[{\"asset_id\":\"x\"}],\"title\":\"title a\"}");

    // Unreadable texts: the meta is null, the shots stay as the text they are.
    b.exec("UPDATE combination_plans SET diversity_meta_json = '{oops', shots_json = '[not json'; "
           "UPDATE render_jobs SET status = 'failed'");
    // Broken texts do not stop the confirm. The job was set to failed above, so the plan is due
    // for a new job and its document is written afresh.
    b.confirm();
    std::string doc = b.text("SELECT combination_json FROM combinations");
    EXPECT_NE(doc.find("\"diversity_meta\":null"), std::string::npos) << doc;
    EXPECT_NE(doc.find("\"shots\":\"[not json\""), std::string::npos) << doc;
}

TEST(Confirm, OnlyPassedSelectedPlansOfTheProject) {
    QueueBed b;
    b.project.combination_plans = {b.plan("kept", 1), b.plan("unselected", 2), b.plan("unpassed", 3)};
    // Each of the two other plans misses exactly one condition, so a lost check on either would
    // raise the count to 2.
    b.project.combination_plans[1].selected = false;
    b.project.combination_plans[2].rule_check_status = "failed";
    b.save();
    EXPECT_EQ(b.confirm(), 1);
    EXPECT_EQ(b.text("SELECT plan_id FROM render_jobs"), "kept");
    // An unknown project is not an error; there is just nothing to enqueue.
    EXPECT_EQ(queue::enqueue_confirmed_plans(b.handle(), "no-such-project"), 0);
}

TEST(Confirm, EndedJobsGetANewOneAndCompletedCombinationsNone) {
    QueueBed b;
    b.project.combination_plans = {b.plan("failed", 1), b.plan("canceled", 2), b.plan("done", 3), b.plan("probing", 4)};
    b.save();
    EXPECT_EQ(b.confirm(), 4);
    // The plan ids double as statuses, so one statement gives three jobs their state. The finished
    // plan needs its own statements because its combination has to be completed too.
    b.exec("UPDATE render_jobs SET status = plan_id WHERE plan_id IN ('failed', 'canceled', 'probing');"
           "UPDATE render_jobs SET status = 'completed' WHERE plan_id = 'done';"
           "UPDATE combinations SET status = 'completed' WHERE signature = 'sig-done'");
    // The two are failed and canceled. The probing job still counts as under way, and a completed
    // combination gets no further job.
    EXPECT_EQ(b.confirm(), 2);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM render_jobs WHERE status = 'pending'"), 2);
    // Two plans with one old and one new job each make four rows.
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM render_jobs WHERE plan_id IN ('failed', 'canceled')"), 4)
        << "the old jobs stay in the list";
    EXPECT_EQ(b.text("SELECT status FROM combinations WHERE signature = 'sig-done'"), "completed");
}

TEST(Confirm, DatabaseErrorOnTheThirdPlanLeavesNothing) {
    QueueBed b;
    b.project.combination_plans = {b.plan("a", 1), b.plan("b", 2), b.plan("c", 3)};
    b.save();
    // The trigger sees 0, 1 and 2 rows before the three inserts and aborts the third, when two
    // jobs and their combinations are already written.
    b.exec("CREATE TRIGGER third BEFORE INSERT ON render_jobs WHEN (SELECT COUNT(*) FROM render_jobs) >= 2 "
           "BEGIN SELECT RAISE(ABORT, 'boom'); END;");
    CommandReply r = b.call("confirm_combination_plans_to_queue", b.by_project());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "database error: boom");
    // Both tables must be empty again, which holds only if all plans are confirmed in one
    // transaction.
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM render_jobs"), 0);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM combinations"), 0);
}

TEST(Confirm, WaitsForAWriterThatCommitsAfterItsFirstRead) {
    // A run writing job states commits while confirming reads: a transaction
    // that reads before it takes the write lock could not write afterwards.
    QueueBed b;
    b.project.combination_plans = {b.plan("a", 1)};
    b.save();
    db::Connection writer = db::open_database(b.handle());
    // BEGIN IMMEDIATE takes the write lock at once, before the thread starts, so the confirm is
    // sure to find it held. The changed name makes the later commit a real change to the database.
    writer.exec("BEGIN IMMEDIATE; UPDATE projects SET name = name || '.';");
    std::thread commit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400)); // a write that takes its time
        writer.exec("COMMIT");
    });
    // error_of catches what confirm throws, so join() below is reached in any case. Destroying a
    // thread that has not been joined would end the whole test program.
    std::string failure = error_of([&] { EXPECT_EQ(b.confirm(), 1); });
    commit.join();
    EXPECT_EQ(failure, "<no error>");
}

// ---------------------------------------------------------------------------
// Run registry

TEST(RunRegistry, OneRunPerProjectEachWithAFreshFlag) {
    const AppState state;
    std::string first_flag_state;
    {
        QueueRun run = acquire_queue_run(state, "p1");
        // The second registration is refused with an error, not queued or merged with the first.
        EXPECT_EQ(error_of([&] { acquire_queue_run(state, "p1"); }), "当前渲染队列已经在运行");
        QueueRun other = acquire_queue_run(state, "p2"); // another project is not held up
        // The answer says whether a run is registered, not whether the flag changed, so a second
        // cancel is true as well.
        EXPECT_TRUE(cancel_render_queue(state, "p1"));
        EXPECT_TRUE(cancel_render_queue(state, "p1"));
        EXPECT_TRUE(run.cancel->load());
        EXPECT_FALSE(other.cancel->load());
    }
    EXPECT_FALSE(cancel_render_queue(state, "p1")) << "the guard ended the registration";
    QueueRun again = acquire_queue_run(state, "p1");
    // The cancel given to the earlier run of p1 must not carry over, or a new run would stop at
    // once.
    EXPECT_FALSE(again.cancel->load());
    release_queue_run(state, "p1");
    EXPECT_FALSE(cancel_render_queue(state, "p1")) << "released, though its guard still lives";
    // Succeeds while the guard named again is still alive: the explicit release alone frees the
    // project.
    QueueRun after_release = acquire_queue_run(state, "p1");
    release_queue_run(state, "never-ran"); // nothing to remove
}

TEST(RunRegistry, RegistrationsAtOnceGetOneRunPerProject) {
    const AppState state;
    // Keeps all guards alive to the end; one dropped early would free the project and let a second
    // thread succeed. The size is fixed beforehand and each thread fills its own element, so no
    // lock is needed.
    std::vector<std::optional<QueueRun>> runs(16);
    auto failures = test::failures_of(test::in_threads_at_once(16, [&](int i) {
        // The eight even numbers compete for one project, while the eight odd ones each have their
        // own.
        runs[size_t(i)].emplace(acquire_queue_run(state, i % 2 ? "at-once-" + std::to_string(i) : "one-project"));
    }));
    // Of the eight competitors one wins and seven get the error; the odd ones add no failure.
    EXPECT_EQ(failures, std::vector<std::string>(7, "当前渲染队列已经在运行"));
}

TEST(RunRegistry, ClearIsRefusedOnlyWhileThatProjectRuns) {
    QueueBed b;
    b.project.combination_plans = {b.plan("a", 1), b.plan("b", 2)};
    b.save();
    b.confirm();
    {
        QueueRun run = acquire_queue_run(*b.state, b.project_id());
        QueueRun other = acquire_queue_run(*b.state, "another-project");
        CommandReply r = b.call("clear_render_jobs", b.by_project());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, "渲染队列仍在运行，请先停止队列再清空任务");
        // The refusal comes before anything is deleted.
        EXPECT_EQ(b.count("SELECT COUNT(*) FROM render_jobs"), 2);
        // Runs of other projects do not block a clear; this project just has no jobs to remove.
        EXPECT_EQ(b.ok("clear_render_jobs", {{"projectId", "third-project"}}), 0);
    }
    // The guards ended with the block, so the same command now goes through and answers with the
    // number of jobs removed.
    EXPECT_EQ(b.ok("clear_render_jobs", b.by_project()), 2);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM render_jobs"), 0);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM combinations"), 2) << "combinations stay";
}

// ---------------------------------------------------------------------------
// The short commands

TEST(QueueCommands, RetryTakesBackOnlyEndedJobs) {
    QueueBed b;
    b.project.combination_plans = {b.plan("completed", 1), b.plan("pending", 2),  b.plan("rendering", 3),
                                   b.plan("failed", 4),    b.plan("canceled", 5), b.plan("interrupted", 6)};
    b.save();
    b.confirm();
    // Fills each field with a value that is not its default, so the checks can tell what a retry
    // resets from what it leaves.
    b.exec("UPDATE render_jobs SET status = plan_id, progress = 100, error_message = 'e', started_at = 's', "
           "finished_at = 'f', output_path = '/out.mp4', ffmpeg_log = 'log'");
    // The command answers null whether or not it changed the job, so a caller cannot read from the
    // reply that a retry took place.
    for (const json& job : b.jobs()) EXPECT_EQ(b.ok("retry_render_job", {{"jobId", job.at("id")}}), nullptr);
    // An id that matches no job is no error either.
    b.ok("retry_render_job", {{"jobId", "no-such-job"}});
    for (const json& job : b.jobs()) {
        std::string plan = job.at("plan_id");
        bool retried = plan == "failed" || plan == "canceled" || plan == "interrupted";
        EXPECT_EQ(job.at("status"), retried ? "pending" : plan) << plan;
        // The failed, canceled and interrupted jobs go back to pending with one more retry and
        // cleared progress, error and start time. The other three keep everything.
        EXPECT_EQ(job.at("retry_count"), retried ? 1 : 0) << plan;
        EXPECT_EQ(job.at("progress"), retried ? 0.0 : 100.0) << plan;
        EXPECT_EQ(job.at("error_message").is_null(), retried) << plan;
        EXPECT_EQ(job.at("started_at").is_null(), retried) << plan;
        // The old output path and log stay on a retried job too.
        EXPECT_EQ(job.at("output_path"), "/out.mp4") << plan;
        EXPECT_EQ(job.at("ffmpeg_log"), "log") << plan;
    }
}

TEST(QueueCommands, TwoRetriesAcrossTwoFailuresCountTwo) {
    QueueBed b;
    b.project.combination_plans = {b.plan("a", 1)};
    b.save();
    b.confirm();
    std::string id = b.jobs().at(0).at("id");
    for (int i = 0; i < 2; ++i) {
        // A retry leaves a pending job alone, so the job has to fail again before the second one
        // can count.
        b.exec("UPDATE render_jobs SET status = 'failed'");
        b.ok("retry_render_job", {{"jobId", id}});
    }
    EXPECT_EQ(b.jobs().at(0).at("retry_count"), 2);
}

TEST(QueueCommands, ClearCompletedKeepsTheRestAndListsAreThisProjects) {
    QueueBed b;
    b.project.combination_plans = {b.plan("a", 1), b.plan("b", 2)};
    b.save();
    b.confirm();
    b.exec("UPDATE render_jobs SET status = 'completed' WHERE plan_id = 'a'");
    EXPECT_EQ(b.ok("clear_completed_render_jobs", b.by_project()), 1);
    EXPECT_EQ(statuses(b.jobs()), std::vector<std::string>{"pending"});
    // A project without rows gives an empty array, not null or an error, in all three lists.
    for (const char* list : {"list_render_jobs", "list_export_records", "list_duplicate_candidates"})
        EXPECT_EQ(b.ok(list, {{"projectId", "no-such-project"}}), json::array()) << list;
}

TEST(QueueCommands, RecordsAnswerInFieldOrderNewestFirst) {
    QueueBed b;
    // The older record is inserted first, so the order expected below must come from created_at
    // and not from the order of insertion.
    b.exec("INSERT INTO export_records(id, project_id, combination_id, output_file, manifest_json, diversity_score, "
           "diversity_level, created_at) VALUES('r1', '" +
           b.project_id() +
           "', NULL, '/o/1.mp4', '{\"a\":1}', NULL, "
           "NULL, '2025-01-01T00:00:00Z'), ('r2', '" +
           b.project_id() +
           "', NULL, '/o/2.mp4', '{}', 90, '高差异', "
           "'2025-01-02T00:00:00Z');"
           "INSERT INTO duplicate_candidates(id, project_id, left_record_id, right_record_id, distance, "
           "matched_frames, created_at) VALUES('d1', '" +
           b.project_id() + "', 'r1', 'r2', 3, 1, 't')");
    CommandReply records = b.call("list_export_records", b.by_project());
    // The stored manifest is handed out as a text, with its quotes escaped, and not as a nested
    // object.
    EXPECT_EQ(records.text,
              "[{\"id\":\"r2\",\"project_id\":\"" + b.project_id() +
                  "\",\"combination_id\":null,\"output_file\":\"/o/2.mp4\",\"manifest_json\":\"{}\","
                  "\"diversity_score\":90,\"diversity_level\":\"高差异\",\"created_at\":\"2025-01-02T00:00:00Z\"},"
                  "{\"id\":\"r1\",\"project_id\":\"" +
                  b.project_id() +
                  "\",\"combination_id\":null,\"output_file\":\"/o/1.mp4\",\"manifest_json\":\"{\\\"a\\\":1}\","
                  "\"diversity_score\":null,\"diversity_level\":null,\"created_at\":\"2025-01-01T00:00:00Z\"}]");
    CommandReply candidates = b.call("list_duplicate_candidates", b.by_project());
    // The INSERT names no status, so "suspected" is the default.
    EXPECT_EQ(candidates.text, "[{\"id\":\"d1\",\"project_id\":\"" + b.project_id() +
                                   "\",\"left_record_id\":\"r1\",\"right_record_id\":\"r2\",\"distance\":3,"
                                   "\"matched_frames\":1,\"status\":\"suspected\",\"created_at\":\"t\"}]");
}

TEST(QueueCommands, AValueThatDoesNotFitFailsTheWholeList) {
    QueueBed b;
    b.project.combination_plans = {b.plan("a", 1), b.plan("b", 2)};
    b.save();
    b.confirm();
    // SQLite keeps a text that is no number even in an integer column, so the bad value is only
    // noticed when the row is read.
    b.exec("UPDATE render_jobs SET retry_count = 'many' WHERE plan_id = 'b'");
    CommandReply r = b.call("list_render_jobs", b.by_project());
    // Job a is readable, yet no partial list is given: one bad row turns the whole reply into an
    // error.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("database error: ", 0), 0u) << r.text;
}

// A long list is written a batch behind the reading: the same text, whatever
// the length, and a row that cannot be read late in it still fails the whole.
TEST(QueueCommands, ALongListIsTheSameTextAsTheRowsRead) {
    for (int jobs : {8191, 8192, 12288, 13000}) {
        SCOPED_TRACE(jobs);
        QueueBed b;
        // One recursive statement makes all the rows. The time is built from i, so each row has
        // its own: 13000 gives 03:36:40. Every third score is null, and the paths and logs bring
        // in non-ASCII letters and line feeds, which the writer must handle the same way in every
        // batch.
        b.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(jobs) +
               ") INSERT INTO render_jobs(id, project_id, plan_id, status, progress, output_path, ffmpeg_log, "
               "diversity_score, created_at) SELECT 'job-' || i, '" +
               b.project_id() +
               "', 'plan-' || i, 'completed', 100, '/out/夏日_' || i || '.mp4', 'encoder=libx264' || char(10) || "
               "'duration=' || i, CASE WHEN i % 3 THEN i END, printf('2025-05-01T%02d:%02d:%02d.000Z', i / 3600, "
               "i / 60 % 60, i % 60) FROM n");
        CommandReply r = b.call("list_render_jobs", b.by_project());
        // Cut to 300 characters because the reply holds thousands of jobs.
        ASSERT_TRUE(r.ok) << r.text.substr(0, 300);
        // The expected text comes from loading all rows first and writing them in one go. The
        // plain comparison inside EXPECT_TRUE avoids printing both long texts on a failure, as
        // EXPECT_EQ would.
        EXPECT_TRUE(r.text == records::write_render_job_list_compact(load_render_jobs(b.handle(), b.project_id())));
        EXPECT_EQ(json::parse(r.text).size(), size_t(jobs));

        b.exec("UPDATE render_jobs SET retry_count = 'many' WHERE id = 'job-1'"); // the oldest: read last
        r = b.call("list_render_jobs", b.by_project());
        // By the time the bad row is reached, earlier rows may already be written as text; none of
        // that may show up as a successful reply.
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text.rfind("database error: ", 0), 0u) << r.text.substr(0, 300);
    }
}

// ---------------------------------------------------------------------------
// After a restart

TEST(Restart, RenderingJobsBecomeInterruptedAndOthersStay) {
    QueueBed b;
    b.project.combination_plans = {b.plan("rendering", 1), b.plan("pending", 2), b.plan("completed", 3)};
    b.save();
    b.confirm();
    // All jobs get a progress and an old error, so the loop below can show that only the rendering
    // one is reset.
    b.exec("UPDATE render_jobs SET status = plan_id, progress = 1, error_message = 'old'");
    EXPECT_EQ(interrupt_stale_renders(b.handle()), 1);
    for (const json& job : b.jobs()) {
        std::string plan = job.at("plan_id");
        EXPECT_EQ(job.at("status"), plan == "rendering" ? "interrupted" : plan);
        EXPECT_EQ(job.at("progress"), plan == "rendering" ? 0.0 : 1.0);
        EXPECT_EQ(job.at("error_message").is_null(), plan == "rendering");
    }
    // Being interrupted does not count as a retry; the count rises from 0 to 1 only with this
    // command.
    b.ok("retry_render_job", {{"jobId", b.text("SELECT id FROM render_jobs WHERE plan_id = 'rendering'")}});
    EXPECT_EQ(b.text("SELECT retry_count FROM render_jobs WHERE plan_id = 'rendering'"), "1");
}

TEST(Restart, LeftoverTemporaryRendersGoAndEverythingElseStays) {
    test::TempDir d;
    AppPaths paths = derive_app_paths(d / "root", false);
    create_app_folders(paths);
    // Only the first two should go. The others each miss one condition: two lack the .tmp.mp4
    // ending, and the last has it but lies outside the renders and previews folders.
    for (const auto& p :
         {paths.renders_dir / "a.tmp.mp4", paths.previews_dir / "b.tmp.mp4", paths.previews_dir / "cached.mp4",
          paths.renders_dir / "note.txt", paths.temp_dir / "c.tmp.mp4"})
        test::write_text(p, "x");
    // The name matches but it is a folder, so it must be neither removed nor counted.
    std::filesystem::create_directories(paths.renders_dir / "folder.tmp.mp4");
    EXPECT_EQ(remove_render_leftovers(paths), 2u);
    EXPECT_FALSE(std::filesystem::exists(paths.renders_dir / "a.tmp.mp4"));
    EXPECT_FALSE(std::filesystem::exists(paths.previews_dir / "b.tmp.mp4"));
    for (const auto& p : {paths.previews_dir / "cached.mp4", paths.renders_dir / "note.txt",
                          paths.temp_dir / "c.tmp.mp4", paths.renders_dir / "folder.tmp.mp4"})
        EXPECT_TRUE(std::filesystem::exists(p)) << p;
    std::filesystem::remove_all(paths.previews_dir);
    EXPECT_EQ(remove_render_leftovers(paths), 0u) << "a missing folder is no failure";
}

// A second instance started on the same data folder finds the first one's
// render live: it must neither call the job stale nor delete its temporary file.
TEST(Restart, AnotherInstanceOnTheDataFolderLeavesItsRenderAlone) {
    QueueBed b;
    b.project.combination_plans = {b.plan("live", 1)};
    b.save();
    b.confirm();
    // Without the other instance this is exactly what a crash leaves: a rendering job and its
    // temporary file.
    b.exec("UPDATE render_jobs SET status = 'rendering', progress = 40");
    const auto temp = b.state->paths.renders_dir / "live.tmp.mp4";
    test::write_text(temp, "x");

    // The other instance: flock locks belong to the open file, so a second
    // open in this process stands in for another process.
    int other = ::open(data_folder_lock_file(b.state->paths).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    // Must be held before the recovery runs. LOCK_NB makes the test fail at once, instead of
    // hanging, if something else already has the lock.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    // A lock held elsewhere is no error here: the call returns and leaves both the job and the
    // file as they are.
    recover_after_restart(*b.state);
    EXPECT_EQ(statuses(b.jobs()), std::vector<std::string>{"rendering"});
    EXPECT_TRUE(std::filesystem::exists(temp));

    ::close(other); // that instance has gone
    // Closing the descriptor gave up its flock, so the same call on the same state now does the
    // full recovery. The earlier skipped attempt must not prevent it.
    recover_after_restart(*b.state);
    EXPECT_EQ(statuses(b.jobs()), std::vector<std::string>{"interrupted"});
    EXPECT_FALSE(std::filesystem::exists(temp));
}

// ---------------------------------------------------------------------------
// Rebuilding the plan from its document

CombinationRow row_with(const std::string& document) {
    // In order: the combination's id, its project, signature, sequence number, document and
    // creation time. The tests look for these values where the plan is filled from the row and not
    // from the document.
    return {"comb-1", "p", "sig-1", 7, document, "2025-01-01T00:00:00Z"};
}

TEST(PlanFromCombination, FillsThePlanFromDocumentAndRow) {
    records::CombinationPlanItem p = plan_from_combination(
        "proj", row_with(R"({"diversity_level":"低重复","diversity_meta":null,"diversity_score":75,)"
                         R"("generation_seed":"s","music_asset_id":"m","music_name":"song","plan_id":"plan-1",)"
                         R"("shots":[{"shot_group_id":"g","shot_group_name":"G","asset_id":"a","asset_name":"a.mp4"}],)"
                         R"("title":"T"})"));
    EXPECT_EQ(p.id, "plan-1");
    // The row says "p", so the project id given by the caller is the one that counts.
    EXPECT_EQ(p.project_id, "proj");
    EXPECT_EQ(p.sequence_number, 7);
    ASSERT_EQ(p.shots.size(), 1u);
    EXPECT_EQ(p.shots[0].asset_id, "a");
    EXPECT_EQ(p.title, "T");
    EXPECT_EQ(p.music_asset_id, "m");
    EXPECT_EQ(p.music_name, "song");
    EXPECT_EQ(p.signature, "sig-1");
    // The document has no member for the rule check or the two flags. A combination exists only
    // for a plan that was selected and had passed, so they are set to fixed values.
    EXPECT_EQ(p.rule_check_status, "passed");
    EXPECT_TRUE(p.locked && p.selected && p.rule_check_messages.empty());
    EXPECT_EQ(p.diversity_score, 75);
    EXPECT_EQ(p.diversity_level, "低重复");
    EXPECT_EQ(p.generation_seed, "s");
    EXPECT_EQ(p.created_at, "2025-01-01T00:00:00Z");
    // Neither the document nor the row holds this time, so the test only asks that it is filled.
    EXPECT_FALSE(p.updated_at.empty());
}

TEST(PlanFromCombination, MembersOfTheWrongKindAreLeftOut) {
    // Each member except the shots has a kind that does not fit. Such a member falls back to its
    // default or to null, and the plan is still built.
    records::CombinationPlanItem p = plan_from_combination(
        "proj", row_with(R"({"shots":"[]","plan_id":5,"title":null,"music_asset_id":1,"diversity_score":80.0,)"
                         R"("diversity_level":3,"generation_seed":false})"));
    EXPECT_EQ(p.id, "comb-1") << "without a plan id the combination's id";
    EXPECT_TRUE(p.shots.empty()) << "shots kept as text are read from it";
    EXPECT_EQ(p.title, "");
    EXPECT_EQ(p.music_asset_id, std::nullopt);
    // 80.0 is a floating-point number in JSON, so it is left out although its value is whole.
    EXPECT_EQ(p.diversity_score, std::nullopt);
    EXPECT_EQ(p.diversity_level, std::nullopt);
    EXPECT_EQ(p.generation_seed, std::nullopt);
    EXPECT_EQ(p.diversity_meta, std::nullopt);
    // This score is 2 to the power of 63, one more than a signed 64-bit integer can hold. It must
    // be dropped, not wrapped to a negative number.
    EXPECT_EQ(
        plan_from_combination("p", row_with(R"({"shots":[],"diversity_score":9223372036854775808})")).diversity_score,
        std::nullopt);
}

TEST(PlanFromCombination, DocumentsThatGiveNoPlan) {
    // Shots are the one thing a plan cannot do without. A document without that member, even one
    // that is no object, gets the message about missing shots. Text that cannot be parsed or shots
    // of the wrong kind give a JSON error.
    struct Case {
        const char* document;
        const char* error_start;
    } cases[] = {
        {"{}", "组合记录缺少镜头素材明细"},
        {"[1]", "组合记录缺少镜头素材明细"},
        {"not json", "json error: "},
        {R"({"shots":"[not json"})", "json error: "},
        {R"({"shots":7})", "json error: invalid type: integer `7`, expected a sequence"},
        {R"({"shots":[{"asset_id":1}]})", "json error: "},
    };
    for (const Case& c : cases) {
        std::string got = error_of([&] { plan_from_combination("p", row_with(c.document)); });
        // Only the start is compared, because the rest of a parse error is wording that may differ
        // by case.
        EXPECT_EQ(got.rfind(c.error_start, 0), 0u) << c.document << " -> " << got;
    }
}

} // namespace
} // namespace vantrel::queue
