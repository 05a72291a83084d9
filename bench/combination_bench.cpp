// The two combination rows through the command table's dispatcher, over a
// project of 12 shot groups of 40 materials each (40^12 combinations) and
// one of 4 groups of 5,000 (20k materials), next to bare sqlite3 doing the
// same database work in the same run:
// - calculate_combination_total beside a bare read of the same groups, links
//   and materials;
// - generate_combinations of 1,000 beside bare statements running the same
//   SELECTs and INSERTs (pools, the last number, one signature lookup and one
//   insert per combination) in one transaction, on a copy of the database.
// Rounds alternate which side goes first: the bare side writes the rows our
// last call stored, so when it goes first it writes the previous round's
// under new signatures and numbers.
//
//   build/bench/combination_bench [rounds=7]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/dispatch.h"
#include "database/migrations.h"
#include "features/command_table.h"
#include "features/planning/combination_service.h"
#include "features/project/project_service.h"
#include "records/json_reader.h"
#include "support/bench_setup.h"
#include "support/bench_timing.h"
#include "support/big_project.h"
#include "utils/hash.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using Clock = std::chrono::steady_clock;
using bench::BareProject;

constexpr int kCount = 1000;

using bench::fail;

using bench::ms_since;

using bench::median;

struct Prepared {
    sqlite3_stmt* st = nullptr;
    Prepared(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
    }
    ~Prepared() { sqlite3_finalize(st); }
};

std::string column_text(sqlite3_stmt* st, int i) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), size_t(sqlite3_column_bytes(st, i)));
}

size_t pool_rows(int groups, int per_group) { return size_t(groups + 2 * groups * per_group); }

// The groups, links and materials the pools are made of, copied out; the
// number of enabled rows.
size_t bare_read_pools(sqlite3* db, const std::string& project_id) {
    size_t rows = 0, bytes = 0;
    for (const char* sql : {"SELECT id, name, enabled FROM shot_groups WHERE project_id = ?1 ORDER BY sort_order ASC",
                            "SELECT shot_group_id, asset_id, enabled FROM shot_group_assets\n"
                            "WHERE shot_group_id IN (SELECT id FROM shot_groups WHERE project_id = ?1)",
                            "SELECT id, name, enabled FROM assets ORDER BY created_at DESC"}) {
        Prepared p(db, sql);
        if (sqlite3_bind_parameter_count(p.st) > 0) BareProject::bind_text(p.st, 1, project_id);
        while (sqlite3_step(p.st) == SQLITE_ROW) {
            std::string a = column_text(p.st, 0), b = column_text(p.st, 1);
            bytes += a.size() + b.size();
            rows += size_t(sqlite3_column_int64(p.st, 2) != 0);
        }
    }
    if (bytes == 0) fail("bare read nothing");
    return rows;
}

struct Row {
    std::string id, signature, json, created_at;
    int64_t number;
};

// What one generate call stored, written again by bare statements.
void bare_generate(const fs::path& database, const std::string& project_id, const std::vector<Row>& rows,
                   size_t pools) {
    sqlite3* db = BareProject::open_file(database);
    BareProject::exec(db, "BEGIN IMMEDIATE");
    if (bare_read_pools(db, project_id) != pools) fail("bare pools differ");
    {
        Prepared last(db, "SELECT COALESCE(MAX(sequence_number), 0) + 1 FROM combinations WHERE project_id = ?1");
        BareProject::bind_text(last.st, 1, project_id);
        if (sqlite3_step(last.st) != SQLITE_ROW || sqlite3_column_int64(last.st, 0) != rows.front().number)
            fail("bare numbering differs");
    }
    Prepared known(db, "SELECT id FROM combinations WHERE signature = ?1");
    Prepared insert(db, "INSERT INTO combinations(id, project_id, signature, sequence_number, combination_json, "
                        "status, created_at)\nVALUES(?1, ?2, ?3, ?4, ?5, 'planned', ?6)");
    for (const Row& r : rows) {
        BareProject::bind_text(known.st, 1, r.signature);
        if (sqlite3_step(known.st) != SQLITE_DONE) fail("bare signature already stored");
        sqlite3_reset(known.st);
        BareProject::bind_text(insert.st, 1, r.id);
        BareProject::bind_text(insert.st, 2, project_id);
        BareProject::bind_text(insert.st, 3, r.signature);
        sqlite3_bind_int64(insert.st, 4, r.number);
        BareProject::bind_text(insert.st, 5, r.json);
        BareProject::bind_text(insert.st, 6, r.created_at);
        if (sqlite3_step(insert.st) != SQLITE_DONE) fail(sqlite3_errmsg(db));
        sqlite3_reset(insert.st);
    }
    BareProject::exec(db, "COMMIT");
    sqlite3_close_v2(db);
}

struct Bench {
    bench::BenchDir dir{"combination-bench"};
    std::shared_ptr<AppState> state;
    Dispatcher dispatcher{command_table(), [](std::function<void()> f) { f(); }, fs::path()};
    fs::path bare_db;
    std::string project_id;
    int groups, per_group;

    Bench(int shot_groups, int materials_per_group) : groups(shot_groups), per_group(materials_per_group) {
        state = std::make_shared<AppState>(make_app_state(derive_app_paths(dir / "root", false), std::nullopt));
        create_app_folders(state->paths);
        run_migrations(state->paths.database_path, state->paths.backups_dir);
        dispatcher.set_state(state);

        db::DatabaseHandle h = db::database_paths(state->paths.database_path);
        records::ProjectSnapshot s = store::load_or_create_latest_project(h);
        project_id = s.project.id;
        for (const auto& g : s.shot_groups) store::delete_shot_group(h, g.id);
        s.shot_groups.clear();
        const std::string t = "2025-05-01T10:00:00Z";
        for (int g = 0; g < groups; ++g) {
            std::string gid = "group-" + std::to_string(g);
            s.shot_groups.push_back(records::new_shot_group(gid, project_id, "镜头" + std::to_string(g), g, t));
            for (int i = 0; i < per_group; ++i) {
                records::Asset a;
                a.id = "a1b2c3d4-0000-4000-8000-" + std::to_string(100000000000 + g * per_group + i);
                a.name = "素材 clip_" + std::to_string(g * per_group + i) + ".mp4";
                a.file_path = "/home/user/Videos/batch/" + a.name;
                a.file_hash = "hash-" + a.id;
                a.duration_ms = 4000;
                a.created_at = a.updated_at = t;
                s.shot_asset_links.push_back(records::new_shot_asset_link(gid, a.id));
                s.assets.push_back(std::move(a));
            }
        }
        store::save_project_snapshot(h, s);
        // The bare side's own copy, made before anything is generated.
        db::Connection(db::open_database(h)).exec("PRAGMA wal_checkpoint(TRUNCATE)");
        bare_db = dir / "bare.db";
        fs::copy_file(state->paths.database_path, bare_db);
    }

    std::string call(const std::string& name, nlohmann::json args) {
        CommandReply got{false, "(no reply)"};
        CommandCall c;
        c.name = name;
        c.args = std::move(args);
        c.reply = [&](CommandReply r) { got = std::move(r); };
        dispatcher.dispatch(std::move(c));
        if (!got.ok) fail(name + " failed: " + got.text);
        return got.text;
    }
};

// The rows a reply describes, with ids and times of the same form.
std::vector<Row> rows_of(const std::string& reply, int round) {
    nlohmann::json v = records::parse_json_value(reply);
    if (v["actual_count"] != kCount) fail("generate_combinations recorded " + v["actual_count"].dump());
    std::vector<Row> rows;
    int i = 0;
    for (const auto& c : v["combinations"]) {
        char id[64];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%06d%06d", round, i++);
        rows.push_back({id, c["signature"], c["combination_json"], "2025-05-01T10:00:00Z", c["sequence_number"]});
    }
    return rows;
}

// The same rows as the next call would store them: numbers after theirs,
// signatures of the same length that no call made.
std::vector<Row> next_rows(std::vector<Row> rows, int round) {
    for (size_t i = 0; i < rows.size(); ++i) {
        Row& r = rows[i];
        r.number += kCount;
        r.signature = sha256_hex(r.signature + " round " + std::to_string(round)).substr(0, r.signature.size());
        char id[64];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%06d%06zu", round, i);
        r.id = id;
    }
    return rows;
}

void run_size(int groups, int per_group, int rounds) {
    Bench b(groups, per_group);
    const size_t pools = pool_rows(groups, per_group);
    const nlohmann::json count_args = {{"projectId", b.project_id}};
    std::string total = b.call("calculate_combination_total", count_args);
    std::printf("\n%d shot groups x %d materials: %s combinations\n", groups, per_group, total.c_str());
    std::printf("%-6s %10s %10s %7s %12s %10s %7s\n", "round", "total ms", "bare ms", "ratio", "generate ms", "bare ms",
                "ratio");

    std::vector<double> counts, bare_counts, count_ratios, gens, bare_gens, gen_ratios;
    std::vector<Row> last_rows;
    for (int r = 0; r < rounds; ++r) {
        // The count is short: each figure is the mean of 200 calls, 20 at the big size.
        const int calls = per_group > 100 ? 20 : 200;
        auto ours_count = [&] {
            auto t = Clock::now();
            for (int i = 0; i < calls; ++i)
                if (b.call("calculate_combination_total", count_args) != total) fail("the total changed");
            counts.push_back(ms_since(t) / calls);
        };
        auto bare_count = [&] {
            auto t = Clock::now();
            for (int i = 0; i < calls; ++i) {
                sqlite3* db = BareProject::open_file(b.state->paths.database_path);
                if (bare_read_pools(db, b.project_id) != pools) fail("bare pools differ");
                sqlite3_close_v2(db);
            }
            bare_counts.push_back(ms_since(t) / calls);
        };
        std::string reply;
        const nlohmann::json gen_args = {
            {"projectId", b.project_id}, {"count", kCount}, {"seed", "round " + std::to_string(r)}};
        auto ours_gen = [&] {
            auto t = Clock::now();
            reply = b.call("generate_combinations", gen_args);
            gens.push_back(ms_since(t));
            last_rows = rows_of(reply, r);
        };
        auto bare_gen = [&](const std::vector<Row>& rows) {
            auto t = Clock::now();
            bare_generate(b.bare_db, b.project_id, rows, pools);
            bare_gens.push_back(ms_since(t));
        };
        // Alternate who goes first, so neither always meets a warm or a cold cache.
        if (r % 2 == 0) {
            ours_count(), bare_count();
            ours_gen();
            bare_gen(last_rows);
        } else {
            bare_count(), ours_count();
            bare_gen(next_rows(last_rows, r));
            ours_gen();
        }
        count_ratios.push_back(counts.back() / bare_counts.back());
        gen_ratios.push_back(gens.back() / bare_gens.back());
        std::printf("%-6d %10.3f %10.3f %7.2f %12.1f %10.1f %7.2f\n", r + 1, counts.back(), bare_counts.back(),
                    count_ratios.back(), gens.back(), bare_gens.back(), gen_ratios.back());
    }
    std::printf("median calculate_combination_total: ours %.3f ms, bare sqlite3 read %.3f ms, ratio %.2f "
                "(target <= 2)\n",
                median(counts), median(bare_counts), median(count_ratios));
    std::printf("median generate_combinations of %d: ours %.1f ms, bare sqlite3 in one transaction %.1f ms, ratio %.2f "
                "(target <= 3)\n",
                kCount, median(gens), median(bare_gens), median(gen_ratios));
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    if (rounds < 1) fail("rounds must be at least 1");
    std::printf("combination_bench, load %s\n", bench::load_average().c_str());
    run_size(12, 40, rounds);
    run_size(4, 5000, rounds);
    std::printf("\nload at the end %s\n", bench::load_average().c_str());
    return 0;
}
