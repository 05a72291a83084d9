// Loading and saving a large project (2,000 materials, 20 shot groups, 5,000
// plans) through the store, next to bare sqlite3 statements that read and
// write the same rows in the same run; and an import's duplicate check in a
// library of 5,000 materials next to bare statements reading that row and its
// tags.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

#include "database/migrations.h"
#include "features/library/library_service.h"
#include "features/project/project_service.h"
#include "features/project/store_rows.h"

#include "support/bench_setup.h"
#include "support/big_project.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using records::ProjectSnapshot;

constexpr int kLibraryAssets = 5000;

struct Fixture {
    bench::BenchDir dir{"store-bench"};
    db::DatabaseHandle store;
    fs::path bare_path;
    ProjectSnapshot snapshot;
    std::optional<bench::BareProject> bare;

    Fixture() {
        store = db::database_paths(dir / "store/data/app.db");
        bare_path = dir / "bare/data/app.db";
        run_migrations(store.database_path, store.backups_dir);
        run_migrations(bare_path, dir / "bare/backups");
        snapshot = bench::big_snapshot(store::load_or_create_latest_project(store));
        snapshot = store::save_project_snapshot(store, snapshot);
        bare.emplace(bare_path, snapshot);
        bare->write(); // the same rows in the bare database
    }
    void bare_write() const { bare->write(); }
    size_t bare_read() const { return bare->read(); }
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
    bench::BenchDir dir{"library-bench"};
    library::ImportHandle h;
    std::string hash; // of a material in the middle of the library

    LibraryFixture() {
        h = library::ImportHandle{db::database_paths(dir / "data/app.db"), dir, dir / "cache/thumbnails"};
        run_migrations(h.database.database_path, h.database.backups_dir);
        ProjectSnapshot s = bench::big_snapshot(store::load_or_create_latest_project(h.database), kLibraryAssets);
        hash = s.assets[kLibraryAssets / 2].file_hash;
        store::save_project_snapshot(h.database, s);
    }

    // A connection per lookup, as the import's is; the row's every column and
    // its tags copied out.
    size_t bare_lookup() const {
        sqlite3* db = bench::BareProject::open_file(h.database.database_path);
        size_t bytes = 0;
        std::string id;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM assets WHERE file_hash = ?1", -1, &st, nullptr);
        bench::BareProject::bind_text(st, 1, hash);
        if (sqlite3_step(st) != SQLITE_ROW) std::abort();
        id = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        for (int i = 0; i < sqlite3_column_count(st); ++i) bytes += size_t(sqlite3_column_bytes(st, i));
        sqlite3_finalize(st);
        sqlite3_prepare_v2(
            db, "SELECT tag_type, tag_value FROM asset_tags WHERE asset_id = ?1 ORDER BY tag_type, tag_value", -1, &st,
            nullptr);
        bench::BareProject::bind_text(st, 1, id);
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string v(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                          size_t(sqlite3_column_bytes(st, 1)));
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
