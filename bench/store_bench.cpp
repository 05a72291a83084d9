// Loading and saving a large project (2,000 materials, 20 shot groups, 5,000
// plans) through the store, next to bare sqlite3 statements that read and
// write the same rows in the same run; and an import's duplicate check in a
// library of 5,000 materials next to bare statements reading that row and its
// tags.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

#include "database/migrations.h"
#include "services/library_service.h"
#include "services/project_service.h"
#include "services/store_rows.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using records::ProjectSnapshot;

constexpr int kAssets = 2000;
constexpr int kGroups = 20;
constexpr int kPlans = 5000;
constexpr int kShotsPerPlan = 4;
constexpr int kLibraryAssets = 5000;

ProjectSnapshot big_snapshot(const ProjectSnapshot& base, int assets = kAssets) {
    ProjectSnapshot s = base;
    s.shot_groups.clear();
    const std::string t = "2025-05-01T10:00:00Z";
    for (int g = 0; g < kGroups; ++g)
        s.shot_groups.push_back(records::new_shot_group("group-" + std::to_string(g), s.project.id,
                                                        "镜头" + std::to_string(g), g, t));
    for (int i = 0; i < assets; ++i) {
        records::Asset a;
        a.id = "a1b2c3d4-0000-4000-8000-" + std::to_string(100000000000 + i);
        a.name = "素材 clip_" + std::to_string(i) + ".mp4";
        a.file_path = "/home/user/Videos/batch/clip_" + std::to_string(i) + ".mp4";
        a.file_hash = "hash-" + std::to_string(i);
        a.duration_ms = 1000 + 37 * i;
        a.width = 1080;
        a.height = 1920;
        a.fps = 30;
        a.video_codec = "h264";
        a.audio_codec = "aac";
        a.has_audio = true;
        a.thumbnail_path = "/cache/thumbnails/" + a.id + ".jpg";
        a.file_size = 10'000'000 + i;
        a.orientation = "portrait";
        a.tags.topic = {"美食", "travel"};
        a.tags.custom_tags = {"tag " + std::to_string(i % 7)};
        a.created_at = a.updated_at = t;
        s.shot_asset_links.push_back(records::new_shot_asset_link("group-" + std::to_string(i % kGroups), a.id));
        s.assets.push_back(std::move(a));
    }
    for (int p = 0; p < kPlans; ++p) {
        records::CombinationPlanItem plan;
        plan.id = "plan-" + std::to_string(p);
        plan.project_id = s.project.id;
        plan.sequence_number = p + 1;
        for (int g = 0; g < kShotsPerPlan; ++g) {
            const records::Asset& a = s.assets[size_t(p * kShotsPerPlan + g) % s.assets.size()];
            plan.shots.push_back({s.shot_groups[size_t(g)].id, s.shot_groups[size_t(g)].name, a.id, a.name, 0, {}, {},
                                  {}});
        }
        plan.title = "夏日标题 " + std::to_string(p);
        plan.music_name = "";
        plan.signature = "sig-" + std::to_string(p);
        plan.rule_check_status = "passed";
        plan.diversity_score = 80 + p % 20;
        plan.diversity_level = "低重复";
        plan.created_at = plan.updated_at = t;
        s.combination_plans.push_back(std::move(plan));
    }
    return s;
}

struct Fixture {
    fs::path dir;
    db::DatabaseHandle store;
    fs::path bare;
    ProjectSnapshot snapshot;
    // The rows as bare statements bind them: JSON columns already as text.
    std::vector<std::string> plan_shots;
    std::vector<std::string> group_tags;

    Fixture() {
        std::string tmpl = (fs::temp_directory_path() / "vantrel-store-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        store = db::database_paths(dir / "store/data/app.db");
        bare = dir / "bare/data/app.db";
        run_migrations(store.database_path, store.backups_dir);
        run_migrations(bare, dir / "bare/backups");
        snapshot = big_snapshot(store::load_or_create_latest_project(store));
        snapshot = store::save_project_snapshot(store, snapshot);
        for (const auto& p : snapshot.combination_plans) plan_shots.push_back(records::write_plan_shot_list_compact(p.shots));
        for (const auto& g : snapshot.shot_groups) group_tags.push_back(store::write_tag_set_column(g.required_tags));
        bare_write(); // the same rows in the bare database
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // ---- bare sqlite3 ----
    static void exec(sqlite3* db, const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    sqlite3* open_bare() const {
        sqlite3* db = nullptr;
        sqlite3_open_v2(bare.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        exec(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;");
        sqlite3_busy_timeout(db, 5000);
        return db;
    }
    static void run(sqlite3_stmt* st) {
        if (sqlite3_step(st) != SQLITE_DONE) std::abort();
        sqlite3_reset(st);
    }
    static void text(sqlite3_stmt* st, int i, const std::string& v) {
        sqlite3_bind_text(st, i, v.data(), int(v.size()), SQLITE_STATIC);
    }

    void bare_write() const {
        const ProjectSnapshot& s = snapshot;
        sqlite3* db = open_bare();
        exec(db, "BEGIN");
        exec(db, "DELETE FROM combination_plans; DELETE FROM shot_group_assets; DELETE FROM assets;"
                 "DELETE FROM shot_groups; DELETE FROM global_settings; DELETE FROM projects;");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO projects(id, name, created_at, updated_at) VALUES(?1, ?2, ?3, ?3)", -1,
                           &st, nullptr);
        text(st, 1, s.project.id), text(st, 2, s.project.name), text(st, 3, s.project.created_at), run(st);
        sqlite3_finalize(st);
        sqlite3_prepare_v2(db, "INSERT INTO global_settings(project_id, created_at, updated_at) VALUES(?1, ?2, ?2)", -1,
                           &st, nullptr);
        text(st, 1, s.project.id), text(st, 2, s.project.created_at), run(st);
        sqlite3_finalize(st);
        sqlite3_prepare_v2(db,
                           "INSERT INTO shot_groups(id, project_id, name, sort_order, required_tags, excluded_tags, "
                           "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?5, ?6, ?6)",
                           -1, &st, nullptr);
        for (size_t i = 0; i < s.shot_groups.size(); ++i) {
            const auto& g = s.shot_groups[i];
            text(st, 1, g.id), text(st, 2, g.project_id), text(st, 3, g.name);
            sqlite3_bind_int64(st, 4, g.sort_order), text(st, 5, group_tags[i]), text(st, 6, g.created_at), run(st);
        }
        sqlite3_finalize(st);
        sqlite3_stmt* tag = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO assets(id, name, file_path, file_hash, duration_ms, width, height, fps, "
                           "video_codec, audio_codec, has_audio, thumbnail_path, file_size, orientation, created_at, "
                           "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15)",
                           -1, &st, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO asset_tags(asset_id, tag_type, tag_value, created_at) VALUES(?1, ?2, ?3, ?4)",
                           -1, &tag, nullptr);
        for (const auto& a : s.assets) {
            text(st, 1, a.id), text(st, 2, a.name), text(st, 3, a.file_path), text(st, 4, a.file_hash);
            sqlite3_bind_int64(st, 5, a.duration_ms), sqlite3_bind_int64(st, 6, a.width);
            sqlite3_bind_int64(st, 7, a.height), sqlite3_bind_double(st, 8, a.fps);
            text(st, 9, a.video_codec), text(st, 10, a.audio_codec), sqlite3_bind_int(st, 11, a.has_audio);
            text(st, 12, *a.thumbnail_path), sqlite3_bind_int64(st, 13, a.file_size), text(st, 14, a.orientation);
            text(st, 15, a.created_at), run(st);
            for (std::string_view key : records::kAssetTagKeys)
                for (const auto& v : *records::asset_tag_list(a.tags, key)) {
                    text(tag, 1, a.id), sqlite3_bind_text(tag, 2, key.data(), int(key.size()), SQLITE_STATIC);
                    text(tag, 3, v), text(tag, 4, a.created_at), run(tag);
                }
        }
        sqlite3_finalize(st);
        sqlite3_finalize(tag);
        sqlite3_prepare_v2(db,
                           "INSERT INTO shot_group_assets(shot_group_id, asset_id, weight, enabled, created_at, "
                           "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?5)",
                           -1, &st, nullptr);
        for (const auto& l : s.shot_asset_links) {
            text(st, 1, l.shot_group_id), text(st, 2, l.asset_id), sqlite3_bind_double(st, 3, l.weight);
            sqlite3_bind_int(st, 4, l.enabled), text(st, 5, s.project.created_at), run(st);
        }
        sqlite3_finalize(st);
        sqlite3_prepare_v2(db,
                           "INSERT INTO combination_plans(id, project_id, sequence_number, shots_json, title, "
                           "music_name, signature, rule_check_status, diversity_score, diversity_level, created_at, "
                           "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11)",
                           -1, &st, nullptr);
        for (size_t i = 0; i < s.combination_plans.size(); ++i) {
            const auto& p = s.combination_plans[i];
            text(st, 1, p.id), text(st, 2, p.project_id), sqlite3_bind_int64(st, 3, p.sequence_number);
            text(st, 4, plan_shots[i]), text(st, 5, p.title), text(st, 6, p.music_name), text(st, 7, p.signature);
            text(st, 8, p.rule_check_status), sqlite3_bind_int64(st, 9, *p.diversity_score);
            text(st, 10, *p.diversity_level), text(st, 11, p.created_at), run(st);
        }
        sqlite3_finalize(st);
        exec(db, "COMMIT");
        sqlite3_close_v2(db);
    }

    // Every column of every row, copied out as the store's loader does.
    size_t bare_read() const {
        sqlite3* db = open_bare();
        size_t bytes = 0;
        for (const char* sql :
             {"SELECT * FROM projects", "SELECT * FROM global_settings", "SELECT * FROM combination_rule_config",
              "SELECT * FROM shot_groups ORDER BY sort_order", "SELECT * FROM assets ORDER BY created_at DESC",
              "SELECT asset_id, tag_type, tag_value FROM asset_tags ORDER BY asset_id, tag_type, tag_value",
              "SELECT shot_group_id, asset_id, weight, max_usage_count, enabled FROM shot_group_assets",
              "SELECT * FROM combination_plans ORDER BY sequence_number"}) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
            int n = sqlite3_column_count(st);
            while (sqlite3_step(st) == SQLITE_ROW) {
                for (int i = 0; i < n; ++i) {
                    switch (sqlite3_column_type(st, i)) {
                    case SQLITE_INTEGER: bytes += size_t(sqlite3_column_int64(st, i) & 1); break;
                    case SQLITE_FLOAT: bytes += size_t(sqlite3_column_double(st, i) > 0); break;
                    case SQLITE_TEXT: {
                        std::string v(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                      size_t(sqlite3_column_bytes(st, i)));
                        bytes += v.size();
                        break;
                    }
                    default: break;
                    }
                }
            }
            sqlite3_finalize(st);
        }
        sqlite3_close_v2(db);
        return bytes;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_StoreLoad(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        ProjectSnapshot s = store::reload_project_snapshot(f.store, f.snapshot.project.id);
        benchmark::DoNotOptimize(s.assets.size());
    }
}
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond);

void BM_BareRead(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.bare_read());
}
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond);

// The save answers with a fresh load, so it stands next to a bare write and read.
void BM_StoreSave(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        ProjectSnapshot s = store::save_project_snapshot(f.store, f.snapshot);
        benchmark::DoNotOptimize(s.combination_plans.size());
    }
}
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond);

void BM_BareWriteAndRead(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.bare_write();
        benchmark::DoNotOptimize(f.bare_read());
    }
}
BENCHMARK(BM_BareWriteAndRead)->Unit(benchmark::kMillisecond);

void BM_BareWrite(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.bare_write();
}
BENCHMARK(BM_BareWrite)->Unit(benchmark::kMillisecond);

// ---- the duplicate check of an import ----

struct LibraryFixture {
    fs::path dir;
    library::ImportHandle h;
    std::string hash; // of a material in the middle of the library

    LibraryFixture() {
        std::string tmpl = (fs::temp_directory_path() / "vantrel-library-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        h = library::ImportHandle{db::database_paths(dir / "data/app.db"), dir, dir / "cache/thumbnails"};
        run_migrations(h.database.database_path, h.database.backups_dir);
        ProjectSnapshot s = big_snapshot(store::load_or_create_latest_project(h.database), kLibraryAssets);
        hash = s.assets[kLibraryAssets / 2].file_hash;
        store::save_project_snapshot(h.database, s);
    }
    ~LibraryFixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A connection per lookup, as the import's is; the row's every column and
    // its tags copied out.
    size_t bare_lookup() const {
        sqlite3* db = nullptr;
        sqlite3_open_v2(h.database.database_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_busy_timeout(db, 5000);
        Fixture::exec(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;");
        size_t bytes = 0;
        std::string id;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM assets WHERE file_hash = ?1", -1, &st, nullptr);
        Fixture::text(st, 1, hash);
        if (sqlite3_step(st) != SQLITE_ROW) std::abort();
        id = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        for (int i = 0; i < sqlite3_column_count(st); ++i) bytes += size_t(sqlite3_column_bytes(st, i));
        sqlite3_finalize(st);
        sqlite3_prepare_v2(db,
                           "SELECT tag_type, tag_value FROM asset_tags WHERE asset_id = ?1 ORDER BY tag_type, tag_value",
                           -1, &st, nullptr);
        Fixture::text(st, 1, id);
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string v(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), size_t(sqlite3_column_bytes(st, 1)));
            bytes += v.size();
        }
        sqlite3_finalize(st);
        sqlite3_close_v2(db);
        return bytes;
    }
};

LibraryFixture& library_fixture() {
    static LibraryFixture f;
    return f;
}

void BM_DuplicateLookup(benchmark::State& state) {
    LibraryFixture& f = library_fixture();
    for (auto _ : state) {
        std::optional<records::Asset> a = library::find_asset_by_hash(f.h, f.hash);
        if (!a || a->tags.topic.size() != 2) std::abort();
        benchmark::DoNotOptimize(a->id.size());
    }
}
BENCHMARK(BM_DuplicateLookup)->Unit(benchmark::kMillisecond);

void BM_BareDuplicateLookup(benchmark::State& state) {
    LibraryFixture& f = library_fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.bare_lookup());
}
BENCHMARK(BM_BareDuplicateLookup)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
