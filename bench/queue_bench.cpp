// The render queue, each part next to its bare floor measured in the same
// run, rounds alternating which side goes first:
// - render: a run of 8 confirmed plans (3 shot groups of a fixed 3 s, two of
//   them joined by a dissolve, over 6 generated 1080x1920 clips with sound)
//   through run_render_queue, next to the bare side programs the queue must
//   run for the same plans, one after another: the ffmpeg render with the
//   argument list build_render_command gives, the ffprobe check of the result
//   and the key-frame pass of the fingerprints, each started with posix_spawn,
//   its output read to the end and waited for. Each round confirms the plans
//   into a queue emptied of the last round's jobs, outputs and fingerprints.
// - dedup: the near-duplicate bookkeeping of one new output
//   (record_output_fingerprints) with 0 / 1,000 / 2,000 / 4,000 earlier
//   outputs of five hashes each, next to the bare ffmpeg key-frame pass.
// - confirm: enqueue_confirmed_plans of 5k / 10k / 20k plans, next to bare
//   sqlite3 writing the rows it stored (combinations and jobs) in one
//   transaction on a copy of the database.
// - overhead: 30 short jobs through run_render_queue, next to the same bare
//   side programs, in a project of only their 120 materials and 30 plans and
//   in one of 20k materials and 50k plans. Both sides start ffmpeg and
//   ffprobe through a wrapper that logs when each starts and ends: what a job
//   adds is the time between its side programs (the run's time with none
//   running, over 30) beyond the same gaps of the bare loop, and what the
//   project's size adds the difference of the two projects' figures.
// - list: the list_render_jobs command of a project with 50k jobs next to a
//   bare SELECT of the same rows, and of a project of 1k jobs with no other
//   project's jobs and with 50k of them.
//
//   build/bench/queue_bench [--runs N] [--only render|dedup|confirm|overhead|list]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "database/migrations.h"
#include "features/command_table.h"
#include "features/library/library_service.h"
#include "features/project/project_service.h"
#include "features/queue/queue_fingerprints.h"
#include "features/queue/queue_service.h"
#include "features/render/render_plan.h"
#include "sidecar/locator.h"
#include "sidecar/probe.h"
#include "support/bare_run.h"
#include "support/bench_setup.h"
#include "support/bench_timing.h"
#include "support/big_project.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using Clock = std::chrono::steady_clock;
using bench::BareProject;
using bench::median;
using bench::ms_since;

using bench::fail;

// A migrated store in a folder of its own, holding the default project.
struct Store {
    bench::BenchDir dir{"queue-bench"};
    fs::path ffmpeg = bench::require_on_path(sidecar::kFfmpeg), ffprobe = bench::require_on_path(sidecar::kFfprobe);
    AppState state;
    db::DatabaseHandle handle;
    records::ProjectSnapshot snapshot;

    Store() {
        state = make_app_state(derive_app_paths(dir / "root", false), std::nullopt);
        create_app_folders(state.paths);
        run_migrations(state.paths.database_path, state.paths.backups_dir);
        handle = queue::database_handle_for_queue(state);
        snapshot = store::load_or_create_latest_project(handle);
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& project_id() const { return snapshot.project.id; }
    void exec(const char* sql) const { db::open_database(handle).exec(sql); }
    int64_t count(const char* sql) const { return db::open_database(handle).prepare(sql).single_integer(); }

    // A clip of `source`, `seconds` long at `size`, with a tone.
    fs::path make_clip(const std::string& name, const std::string& source, const std::string& size, int seconds,
                       int tone) const {
        fs::create_directories(dir / "clips");
        fs::path clip = dir / "clips" / name;
        std::string d = std::to_string(seconds);
        std::vector<std::string> args = {
            "-y",   "-hide_banner", "-loglevel", "error",
            "-f",   "lavfi",        "-i",        source + "=s=" + size + ":r=30:d=" + d,
            "-f",   "lavfi",        "-i",        "sine=f=" + std::to_string(tone) + ":d=" + d,
            "-c:v", "libx264",      "-preset",   "ultrafast",
            "-g",   "30",           "-pix_fmt",  "yuv420p",
            "-c:a", "aac",          "-shortest", clip.string()};
        if (!bench::bare_run(ffmpeg, args).ok) fail("making a clip failed");
        return clip;
    }

    // The queue emptied of every job, combination, output and fingerprint.
    void empty_queue() {
        exec("DELETE FROM render_jobs; DELETE FROM combinations; DELETE FROM export_records; "
             "DELETE FROM duplicate_candidates; DELETE FROM keyframe_hashes;");
        std::error_code ec;
        fs::remove_all(state.paths.projects_dir, ec);
    }

    // The project's confirmed jobs rendered by the queue; the time of the run.
    double timed_queue(uint32_t expected) {
        empty_queue();
        if (queue::enqueue_confirmed_plans(handle, project_id()) != expected) fail("confirming failed");
        auto t = Clock::now();
        records::RenderQueueSummary s = queue::run_render_queue(state.root_dir, handle, state, project_id());
        double ms = ms_since(t);
        if (s.completed != expected)
            fail("the queue completed " + std::to_string(s.completed) + " of " + std::to_string(expected));
        return ms;
    }
};

struct Bare {
    double render = 0, probe = 0, keyframes = 0;
    double total() const { return render + probe + keyframes; }
};

// The side programs the queue runs for these plans, one after another.
Bare timed_bare(const Store& f, const std::vector<records::CombinationPlanItem>& plans, int round) {
    Bare b;
    fs::path out_dir = f.dir / ("bare-" + std::to_string(round));
    fs::create_directories(out_dir);
    for (const auto& plan : plans) {
        fs::path out = out_dir / (plan.id + ".mp4");
        render::RenderCommand cmd = render::build_render_command(f.snapshot, plan, out.string(),
                                                                 render::kSoftwareEncoder, render::RenderMode::Final);
        auto t = Clock::now();
        if (!bench::bare_run(f.ffmpeg, cmd.args).ok) fail("a bare render failed");
        b.render += ms_since(t);
        t = Clock::now();
        if (!bench::bare_run(f.ffprobe, sidecar::probe_video_args(out.string())).ok) fail("a bare probe failed");
        b.probe += ms_since(t);
        t = Clock::now();
        if (bench::bare_run(f.ffmpeg, queue::keyframe_pass_args(out)).out.size() < 64) fail("no key frame");
        b.keyframes += ms_since(t);
    }
    fs::remove_all(out_dir);
    return b;
}

// Runs ours and the bare side in the order the round gives.
template <class Ours, class Floor>
void alternate(int round, Ours&& ours, Floor&& floor) {
    if (round % 2 == 0) ours(), floor();
    else floor(), ours();
}

// ---------------------------------------------------------------------------
// render: 8 plans of 1080x1920 clips

struct RenderBed : Store {
    RenderBed() {
        const char* sources[] = {"testsrc2", "testsrc", "smptebars", "rgbtestsrc", "smptehdbars", "pal100bars"};
        for (int i = 0; i < 6; ++i) {
            fs::path clip = make_clip("clip" + std::to_string(i) + ".mp4", sources[i], "1080x1920", 4, 300 + 50 * i);
            auto r = library::import_video_files(library::database_handle_for_import(state), project_id(),
                                                 {clip.string()}, snapshot.shot_groups[size_t(i / 2)].id, {});
            if (r.imported.size() != 1) fail("importing a clip failed");
        }
        snapshot = store::reload_project_snapshot(handle, project_id());
        for (size_t g = 0; g < snapshot.shot_groups.size(); ++g) {
            records::ShotGroup& group = snapshot.shot_groups[g];
            group.enabled = g < 3;
            if (!group.enabled) continue;
            group.shot_duration_enabled = true;
            group.shot_duration_ms = 3000;
            group.transition_type = g == 1 || g == 2 ? "dissolve" : "none";
            group.transition_duration_ms = 400;
        }
        // One material of each group's two per plan: all 8 combinations.
        snapshot.combination_plans.clear();
        for (int n = 0; n < 8; ++n) {
            records::CombinationPlanItem p;
            p.id = "plan-" + std::to_string(n);
            p.project_id = project_id();
            p.sequence_number = n + 1;
            p.signature = "bench-signature-" + std::to_string(n);
            p.rule_check_status = "passed";
            p.selected = true;
            p.created_at = p.updated_at = "2025-01-01T00:00:00Z";
            for (size_t g = 0; g < 3; ++g) {
                const records::ShotGroup& group = snapshot.shot_groups[g];
                const std::string& asset_id = material_of(group.id, (n >> g) & 1);
                records::CombinationPlanShot s;
                s.shot_group_id = group.id;
                s.shot_group_name = group.name;
                s.asset_id = asset_id;
                for (const auto& a : snapshot.assets)
                    if (a.id == asset_id) s.asset_name = a.name;
                p.shots.push_back(s);
            }
            snapshot.combination_plans.push_back(p);
        }
        snapshot = store::save_project_snapshot(handle, snapshot);
    }

    const std::string& material_of(const std::string& group_id, int which) const {
        int seen = 0;
        for (const auto& l : snapshot.shot_asset_links)
            if (l.shot_group_id == group_id && seen++ == which) return l.asset_id;
        fail("a shot group lacks its materials");
    }
};

void render_part(int rounds) {
    std::printf("\n== render: 8 plans over 6 clips of 1080x1920\n");
    RenderBed f;
    std::printf("%-6s %12s %12s %12s %10s %10s %8s %8s\n", "round", "queue ms", "bare ms", "renders", "ffprobe",
                "keyframes", "ratio", "/renders");
    std::vector<double> ours, bares, renders, ratios, render_ratios;
    for (int r = 0; r < rounds; ++r) {
        double q = 0;
        Bare b;
        alternate(
            r, [&] { q = f.timed_queue(8); }, [&] { b = timed_bare(f, f.snapshot.combination_plans, r); });
        ours.push_back(q);
        bares.push_back(b.total());
        renders.push_back(b.render);
        ratios.push_back(q / b.total());
        render_ratios.push_back(q / b.render);
        std::printf("%-6d %12.1f %12.1f %12.1f %10.1f %10.1f %8.3f %8.3f\n", r + 1, q, b.total(), b.render, b.probe,
                    b.keyframes, ratios.back(), render_ratios.back());
    }
    std::printf("median: queue %.1f ms, bare render + ffprobe + key-frame pass %.1f ms, ratio %.3f (target <= 1.050); "
                "bare renders alone %.1f ms, ratio %.3f\n",
                median(ours), median(bares), median(ratios), median(renders), median(render_ratios));
}

// ---------------------------------------------------------------------------
// dedup: one new output against a growing history

struct DedupBed : Store {
    fs::path video = make_clip("new.mp4", "testsrc2", "320x180", 5, 440);
    std::vector<queue::FrameHash> own;
    int outputs = 0;

    DedupBed() {
        own = queue::average_hash_frames(bench::bare_run(ffmpeg, queue::keyframe_pass_args(video)).out);
        if (own.size() != 5) fail("the new output has " + std::to_string(own.size()) + " key frames");
        db::Connection c = db::open_database(handle);
        auto st = c.prepare("INSERT INTO render_jobs(id, project_id, status, output_path, created_at) "
                            "VALUES('new-job', ?1, 'completed', ?2, '2025-05-02T00:00:00Z')");
        st.bind(1, project_id()).bind(2, video.string());
        st.execute();
    }

    // Earlier outputs up to `total`, each a combination, its completed job,
    // its export record and five hashes; one in a hundred is a near copy of
    // the new output (a bit or two apart), the others random.
    void grow_to(int total) {
        db::Connection c = db::open_database(handle);
        db::Transaction tx(c);
        std::mt19937_64 random(uint64_t(outputs) + 1);
        for (; outputs < total; ++outputs) {
            const std::string n = std::to_string(outputs), comb = "comb-" + n, job = "job-" + n;
            const std::string out = "/home/user/Videos/outputs/out-" + n + ".mp4", at = "2025-05-01T10:00:00Z";
            auto st = c.cached("INSERT INTO combinations(id, project_id, signature, sequence_number, "
                               "combination_json, status, created_at) VALUES(?1, ?2, ?3, ?4, '{}', 'completed', ?5)");
            st.bind(1, comb).bind(2, project_id()).bind(3, "dedup-" + n).bind(4, int64_t(outputs)).bind(5, at);
            st.execute();
            auto j = c.cached("INSERT INTO render_jobs(id, project_id, combination_id, status, output_path, "
                              "created_at) VALUES(?1, ?2, ?3, 'completed', ?4, ?5)");
            j.bind(1, job).bind(2, project_id()).bind(3, comb).bind(4, out).bind(5, at);
            j.execute();
            auto e = c.cached("INSERT INTO export_records(id, project_id, combination_id, output_file, "
                              "manifest_json, created_at) VALUES(?1, ?2, ?3, ?4, '{}', ?5)");
            e.bind(1, "record-" + n).bind(2, project_id()).bind(3, comb).bind(4, out).bind(5, at);
            e.execute();
            for (int k = 0; k < 5; ++k) {
                uint64_t bits = random();
                if (outputs % 100 == 0) {
                    bits = std::stoull(own[size_t(k)].hash, nullptr, 16) ^ (uint64_t{1} << (outputs / 100 % 64));
                }
                char hex[17];
                std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
                auto h = c.cached("INSERT INTO keyframe_hashes(id, project_id, asset_id, render_job_id, frame_ms, "
                                  "hash, created_at) VALUES(?1, ?2, NULL, ?3, ?4, ?5, ?6)");
                h.bind(1, "hash-" + n + "-" + std::to_string(k)).bind(2, project_id()).bind(3, job);
                h.bind(4, int64_t(k) * 1000).bind(5, std::string(hex)).bind(6, at);
                h.execute();
            }
        }
        tx.commit();
    }

    // The new output's bookkeeping, timed after the last one's rows went; the candidates it found.
    int64_t record(double& ms) {
        exec("DELETE FROM keyframe_hashes WHERE render_job_id = 'new-job'; DELETE FROM duplicate_candidates;");
        ms = bench::timed_ms([&] {
            queue::record_output_fingerprints(handle, project_id(), "new-job", "new-record", video.string(),
                                              state.root_dir);
        });
        return count("SELECT COUNT(*) FROM duplicate_candidates");
    }
};

void dedup_part(int rounds) {
    std::printf("\n== dedup: one new output of 5 key frames against the earlier outputs\n");
    DedupBed f;
    std::printf("%-8s %-6s %12s %12s %8s %11s\n", "earlier", "round", "ours ms", "bare ms", "ratio", "candidates");
    for (int size : {0, 1000, 2000, 4000}) {
        f.grow_to(size);
        std::vector<double> ours, bares, ratios;
        int64_t found = 0;
        for (int r = 0; r < rounds; ++r) {
            alternate(
                r,
                [&] {
                    double t = 0;
                    found = f.record(t);
                    ours.push_back(t);
                },
                [&] {
                    bares.push_back(bench::timed_ms([&] {
                        if (bench::bare_run(f.ffmpeg, queue::keyframe_pass_args(f.video)).out.size() < 64)
                            fail("no key frame");
                    }));
                });
            ratios.push_back(ours.back() / bares.back());
            std::printf("%-8d %-6d %12.1f %12.1f %8.3f %11lld\n", size, r + 1, ours.back(), bares.back(), ratios.back(),
                        static_cast<long long>(found));
        }
        std::printf("median at %d earlier outputs: ours %.1f ms, bare key-frame pass %.1f ms, ratio %.3f "
                    "(target at 4000 <= 1.3)\n",
                    size, median(ours), median(bares), median(ratios));
    }
}

// ---------------------------------------------------------------------------
// confirm: plans into jobs

// Every row of a table, copied as sqlite3 holds it, to be written elsewhere.
struct TableRows {
    std::string insert_sql;
    std::vector<std::vector<sqlite3_value*>> rows;

    TableRows(sqlite3* db, const std::string& table) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, ("SELECT * FROM " + table).c_str(), -1, &st, nullptr) != SQLITE_OK)
            fail(sqlite3_errmsg(db));
        int n = sqlite3_column_count(st);
        insert_sql = "INSERT INTO " + table + " VALUES(";
        for (int i = 0; i < n; ++i) insert_sql += i ? ", ?" : "?";
        insert_sql += ")";
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<sqlite3_value*> row;
            for (int i = 0; i < n; ++i) row.push_back(sqlite3_value_dup(sqlite3_column_value(st, i)));
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(st);
    }
    ~TableRows() {
        for (auto& row : rows)
            for (sqlite3_value* v : row) sqlite3_value_free(v);
    }
    TableRows(const TableRows&) = delete;
    TableRows& operator=(const TableRows&) = delete;

    void write(sqlite3* db) const {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, insert_sql.c_str(), -1, &st, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
        for (const auto& row : rows) {
            for (size_t i = 0; i < row.size(); ++i) sqlite3_bind_value(st, int(i + 1), row[i]);
            if (sqlite3_step(st) != SQLITE_DONE) fail(sqlite3_errmsg(db));
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }
};

struct ConfirmBed : Store {
    int plans;
    fs::path bare_db = dir / "bare.db";
    std::unique_ptr<TableRows> combinations, jobs;

    explicit ConfirmBed(int n) : plans(n) {
        BareProject(state.paths.database_path, bench::big_snapshot(snapshot, bench::kBigAssets, n)).write();
        exec("PRAGMA wal_checkpoint(TRUNCATE)");
        fs::copy_file(state.paths.database_path, bare_db);
    }

    double ours() {
        exec("DELETE FROM render_jobs; DELETE FROM combinations;");
        auto t = Clock::now();
        if (queue::enqueue_confirmed_plans(handle, project_id()) != plans) fail("confirming made other jobs");
        double ms = ms_since(t);
        sqlite3* db = BareProject::open_file(state.paths.database_path);
        combinations = std::make_unique<TableRows>(db, "combinations");
        jobs = std::make_unique<TableRows>(db, "render_jobs");
        sqlite3_close_v2(db);
        return ms;
    }

    // The rows our last call stored, written by bare statements in one transaction.
    double bare() const {
        sqlite3* db = BareProject::open_file(bare_db);
        BareProject::exec(db, "DELETE FROM render_jobs; DELETE FROM combinations;");
        auto t = Clock::now();
        BareProject::exec(db, "BEGIN IMMEDIATE");
        combinations->write(db);
        jobs->write(db);
        BareProject::exec(db, "COMMIT");
        double ms = ms_since(t);
        sqlite3_close_v2(db);
        return ms;
    }
};

void confirm_part(int rounds) {
    std::printf("\n== confirm: enqueue_confirmed_plans, next to one bare INSERT transaction of the same rows\n");
    std::printf("%-7s %-6s %12s %12s %8s\n", "plans", "round", "ours ms", "bare ms", "ratio");
    for (int n : {5000, 10000, 20000}) {
        ConfirmBed f(n);
        std::vector<double> ours, bares, ratios;
        for (int r = 0; r < rounds; ++r) {
            // The bare side writes what our call stored: it needs one call first.
            if (r == 0) ours.push_back(f.ours()), bares.push_back(f.bare());
            else
                alternate(
                    r, [&] { ours.push_back(f.ours()); }, [&] { bares.push_back(f.bare()); });
            ratios.push_back(ours.back() / bares.back());
            std::printf("%-7d %-6d %12.1f %12.1f %8.3f\n", n, r + 1, ours.back(), bares.back(), ratios.back());
        }
        std::printf("median at %d plans: ours %.1f ms, bare %.1f ms, ratio %.3f (target at 20000 <= 3)\n", n,
                    median(ours), median(bares), median(ratios));
    }
}

// ---------------------------------------------------------------------------
// overhead: short jobs in a big project

constexpr int kBigProjectAssets = 20000;
constexpr int kBigProjectPlans = 50000;
constexpr int kShortJobs = 30;

struct OverheadBed : Store {
    std::vector<records::CombinationPlanItem> jobs;

    OverheadBed(int materials, int plans) {
        std::vector<fs::path> clips;
        const char* sources[] = {"testsrc2", "smptebars", "rgbtestsrc", "testsrc"};
        for (int i = 0; i < 4; ++i)
            clips.push_back(make_clip("short" + std::to_string(i) + ".mp4", sources[i], "180x320", 1, 300 + 100 * i));
        records::ProjectSnapshot s = bench::big_snapshot(snapshot, materials, plans);
        s.global_settings.width = 180;
        s.global_settings.height = 320;
        // The materials of the first plans are real clips; the rest only rows.
        for (int i = 0; i < kShortJobs * bench::kBigShotsPerPlan; ++i) {
            records::Asset& a = s.assets[size_t(i)];
            a.file_path = fs::canonical(clips[size_t(i) % clips.size()]).string();
            a.duration_ms = 1000;
            a.width = 180;
            a.height = 320;
        }
        for (auto& p : s.combination_plans) p.selected = p.sequence_number <= kShortJobs;
        BareProject(state.paths.database_path, s).write();
        snapshot = store::reload_project_snapshot(handle, project_id());
        for (const auto& p : snapshot.combination_plans)
            if (p.selected) jobs.push_back(p);
        if (jobs.size() != size_t(kShortJobs)) fail("the short jobs' plans are not selected");
    }
};

// What one job reads of the store, without the side programs: the whole
// project as the worker read it for every job before, next to what it reads
// now (the project's settings, the plan's materials), each job's plan taken
// from its combination document.
void job_reads(OverheadBed& f, int rounds) {
    f.empty_queue();
    if (queue::enqueue_confirmed_plans(f.handle, f.project_id()) != kShortJobs) fail("confirming failed");
    std::vector<records::CombinationPlanItem> plans;
    {
        db::Connection c = db::open_database(f.handle);
        auto st = c.prepare("SELECT id, project_id, signature, sequence_number, combination_json, created_at FROM "
                            "combinations");
        while (st.step()) {
            db::Row r = st.row();
            plans.push_back(queue::plan_from_combination(
                f.project_id(), {r.text(0), r.text(1), r.text(2), r.integer(3), r.text(4), r.text(5)}));
        }
    }
    std::vector<double> whole, needed;
    size_t assets = 0;
    for (int r = 0; r < rounds; ++r) {
        alternate(
            r,
            [&] {
                whole.push_back(bench::timed_ms([&] {
                                    for (size_t i = 0; i < 3; ++i)
                                        assets +=
                                            store::reload_project_snapshot(f.handle, f.project_id()).assets.size();
                                }) /
                                3);
            },
            [&] {
                needed.push_back(bench::timed_ms([&] {
                                     for (const auto& plan : plans) {
                                         db::Connection c = db::open_database(f.handle);
                                         records::ProjectSnapshot s = store::load_project_settings(c, f.project_id());
                                         store::load_plan_materials(c, s, plan);
                                         assets += s.assets.size();
                                     }
                                 }) /
                                 double(plans.size()));
            });
    }
    std::printf("a job's reads: the whole project %.1f ms, the plan's materials %.2f ms (%zu materials read)\n",
                median(whole), median(needed), assets);
}

// ffmpeg and ffprobe behind wrappers that append "start|end PID SECONDS" to
// one log around the real program; bash's own clock, so the wrapper starts
// nothing more.
struct LoggedPrograms {
    fs::path dir, log, ffmpeg, ffprobe;

    LoggedPrograms(const fs::path& in, const Store& f) : dir(in / "logged"), log(dir / "programs.log") {
        fs::create_directories(dir);
        ffmpeg = wrap("ffmpeg", f.ffmpeg);
        ffprobe = wrap("ffprobe", f.ffprobe);
    }

    fs::path wrap(const std::string& name, const fs::path& real) const {
        const fs::path w = dir / name;
        const std::string to_log = " >> '" + log.native() + "'\n";
        std::ofstream(w) << "#!/bin/bash\n"
                         << "printf 'start %s %s\\n' $$ \"$EPOCHREALTIME\"" << to_log << "'" << real.native()
                         << "' \"$@\"\n"
                         << "rc=$?\n"
                         << "printf 'end %s %s\\n' $$ \"$EPOCHREALTIME\"" << to_log << "exit $rc\n";
        fs::permissions(w, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        return w;
    }

    // The time in ms from the first logged start to the last end with no
    // logged program running; the log is emptied.
    double idle_ms(size_t& programs) const {
        std::ifstream in(log);
        std::string what;
        long pid = 0;
        double at = 0;
        std::map<long, double> started;
        std::vector<std::pair<double, double>> runs;
        while (in >> what >> pid >> at) {
            if (what == "start") started[pid] = at;
            else if (auto it = started.find(pid); it != started.end())
                runs.push_back({it->second, at}), started.erase(it);
        }
        in.close();
        fs::remove(log);
        programs = runs.size();
        if (runs.empty()) return 0;
        std::sort(runs.begin(), runs.end());
        double idle = 0, busy_until = runs.front().second;
        for (const auto& [from, to] : runs) {
            if (from > busy_until) idle += from - busy_until;
            busy_until = std::max(busy_until, to);
        }
        return idle * 1000;
    }
};

void overhead_part(int rounds) {
    // The same jobs in a project of only their own materials and plans first:
    // what grows with the project is the difference.
    std::vector<double> small_per_job;
    for (auto [materials, plans] : {std::pair{kShortJobs * bench::kBigShotsPerPlan, kShortJobs},
                                    std::pair{kBigProjectAssets, kBigProjectPlans}}) {
        std::printf("\n== overhead: %d short jobs in a project of %d materials and %d plans\n", kShortJobs, materials,
                    plans);
        OverheadBed f(materials, plans);
        // The queue finds the wrappers through the override variables, the bare loop through f.
        const LoggedPrograms logged(f.dir, f);
        f.ffmpeg = logged.ffmpeg;
        f.ffprobe = logged.ffprobe;
        ::setenv(sidecar::kFfmpeg.override_var, logged.ffmpeg.c_str(), 1);
        ::setenv(sidecar::kFfprobe.override_var, logged.ffprobe.c_str(), 1);
        std::printf("%-6s %12s %12s %8s %12s %12s %14s\n", "round", "queue ms", "bare ms", "ratio", "gaps/job",
                    "bare gaps", "added per job");
        std::vector<double> ours, bares, ratios, per_job;
        for (int r = 0; r < rounds; ++r) {
            double q = 0, q_idle = 0, b_idle = 0;
            size_t q_programs = 0, b_programs = 0;
            Bare b;
            alternate(
                r,
                [&] {
                    q = f.timed_queue(kShortJobs);
                    q_idle = logged.idle_ms(q_programs) / kShortJobs;
                },
                [&] {
                    b = timed_bare(f, f.jobs, r);
                    b_idle = logged.idle_ms(b_programs) / kShortJobs;
                });
            if (q_programs != b_programs)
                fail("the queue ran " + std::to_string(q_programs) + " side programs, the bare loop " +
                     std::to_string(b_programs));
            ours.push_back(q);
            bares.push_back(b.total());
            ratios.push_back(q / b.total());
            per_job.push_back(q_idle - b_idle);
            std::printf("%-6d %12.1f %12.1f %8.3f %12.2f %12.2f %14.2f\n", r + 1, q, b.total(), ratios.back(), q_idle,
                        b_idle, per_job.back());
        }
        ::unsetenv(sidecar::kFfmpeg.override_var);
        ::unsetenv(sidecar::kFfprobe.override_var);
        std::printf("median: queue %.1f ms, bare render + ffprobe + key-frame pass %.1f ms, ratio %.3f; "
                    "added per job (between its side programs, beyond the bare loop's) %.2f ms\n",
                    median(ours), median(bares), median(ratios), median(per_job));
        if (small_per_job.empty()) {
            small_per_job = per_job;
            continue;
        }
        std::printf("added per job beyond the small project's: %.2f ms (target <= 50)\n",
                    median(per_job) - median(small_per_job));
        job_reads(f, rounds);
    }
}

// ---------------------------------------------------------------------------
// list: list_render_jobs through the command table

struct ListBed : Store {
    std::shared_ptr<AppState> shared = std::make_shared<AppState>(state);
    Dispatcher dispatcher{command_table(), [](std::function<void()> f) { f(); }, fs::path()};
    ListBed() { dispatcher.set_state(shared); }

    // `count` jobs of a project (made when missing), finished ones with their log.
    void add_jobs(const std::string& project, int count) {
        db::Connection c = db::open_database(handle);
        db::Transaction tx(c);
        auto p = c.cached("INSERT OR IGNORE INTO projects(id, name, created_at, updated_at) VALUES(?1, 'other', "
                          "'2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')");
        p.bind(1, project);
        p.execute();
        for (int i = 0; i < count; ++i) {
            char at[40];
            std::snprintf(at, sizeof at, "2025-05-%02dT%02d:%02d:%02d.%03dZ", 1 + i / 86400 % 28, i / 3600 % 24,
                          i / 60 % 60, i % 60, i % 1000);
            const std::string n = project + "-" + std::to_string(i);
            auto st =
                c.cached("INSERT INTO render_jobs(id, project_id, plan_id, status, progress, output_path, ffmpeg_log, "
                         "diversity_score, diversity_level, created_at, started_at, finished_at) VALUES(?1, ?2, ?3, "
                         "'completed', 100, ?4, ?5, 88, '低重复', ?6, ?6, ?6)");
            st.bind(1, "job-" + n).bind(2, project).bind(3, "plan-" + n);
            st.bind(4, "/home/user/Videos/outputs/夏日_" + n + ".mp4");
            st.bind(5,
                    "encoder=libx264\nduration=12.000\nfilter=[0:v]trim=start=0:duration=3,setpts=PTS-STARTPTS[v0]\n");
            st.bind(6, std::string(at));
            st.execute();
        }
        tx.commit();
    }

    size_t ours(const std::string& project) {
        CommandReply got{false, "(no reply)"};
        CommandCall c;
        c.name = "list_render_jobs";
        c.args = {{"projectId", project}};
        c.reply = [&](CommandReply r) { got = std::move(r); };
        dispatcher.dispatch(std::move(c));
        if (!got.ok) fail("list_render_jobs failed: " + got.text);
        return got.text.size();
    }

    // The same statement, every column copied out.
    size_t bare(const std::string& project) const {
        sqlite3* db = BareProject::open_file(state.paths.database_path);
        sqlite3_stmt* st = nullptr;
        const char* sql = "SELECT id, project_id, plan_id, combination_id, status, diversity_score, diversity_level, "
                          "progress, output_path, temp_path, error_message, ffmpeg_log, retry_count, created_at, "
                          "started_at, finished_at FROM render_jobs WHERE project_id = ?1 ORDER BY created_at DESC";
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
        BareProject::bind_text(st, 1, project);
        size_t bytes = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < 16; ++i) {
                if (sqlite3_column_type(st, i) == SQLITE_TEXT)
                    bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                         size_t(sqlite3_column_bytes(st, i)))
                                 .size();
                else bytes += size_t(sqlite3_column_int64(st, i) & 1);
            }
        }
        sqlite3_finalize(st);
        sqlite3_close_v2(db);
        return bytes;
    }

    // The command (its JSON reply too), the jobs read alone (the rows as the command reads them, no
    // reply written) and the bare SELECT.
    void measure(const char* what, const std::string& project, int rounds) {
        std::vector<double> command_ms, load_ms, bare_ms;
        for (int r = 0; r < rounds; ++r) {
            alternate(
                r,
                [&] {
                    command_ms.push_back(bench::timed_ms([&] { ours(project); }));
                    load_ms.push_back(bench::timed_ms([&] {
                        size_t jobs = 0;
                        queue::for_each_render_job(handle, project, nullptr,
                                                   [&](const records::RenderJob&) { ++jobs; });
                        if (jobs == 0) fail("no jobs read");
                    }));
                },
                [&] { bare_ms.push_back(bench::timed_ms([&] { bare(project); })); });
        }
        double bare_median = median(bare_ms);
        std::printf("%-32s bare SELECT %7.2f ms; jobs read %7.2f ms, ratio %.2f; the command with its reply %7.2f "
                    "ms, ratio %.2f (target <= 1.5)\n",
                    what, bare_median, median(load_ms), median(load_ms) / bare_median, median(command_ms),
                    median(command_ms) / bare_median);
    }
};

void list_part(int rounds) {
    std::printf("\n== list: list_render_jobs next to a bare SELECT of the same rows (medians of %d)\n", rounds);
    ListBed f;
    const std::string small = f.project_id();
    f.add_jobs(small, 1000);
    f.measure("1k jobs, no other project's", small, rounds);
    f.add_jobs("big-project", 50000);
    f.measure("1k jobs, 50k of another project", small, rounds);
    f.measure("50k jobs", "big-project", rounds);
}

} // namespace

int main(int argc, char** argv) {
    bench::BenchArgs args = bench::read_bench_args(argc, argv);
    std::printf("queue_bench, load %s\n", bench::load_average().c_str());
    if (args.wants("render")) render_part(args.runs);
    if (args.wants("dedup")) dedup_part(args.runs);
    if (args.wants("confirm")) confirm_part(args.runs);
    if (args.wants("overhead")) overhead_part(args.runs);
    if (args.wants("list")) list_part(args.runs);
    std::printf("\nload at the end %s\n", bench::load_average().c_str());
    return 0;
}
