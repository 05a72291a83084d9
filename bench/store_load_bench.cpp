// Forty clients at once on one store, each calling the real services in turn
// (bootstrap_project, save_project, import_asset_files of a duplicate, the
// import's store step of a new material) for a fixed time, counting the calls
// that failed "database is locked". Next to it in the same run: forty bare
// sqlite3 clients that open with the busy timeout set first and write in
// BEGIN IMMEDIATE, reading and writing the same tables. Then twenty first
// starts at once on a new folder (processes), ours next to bare.
//
//   build/bench/store_load_bench [seconds=10] [clients=40]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "database/migrations.h"
#include "features/library/library_service.h"
#include "features/project/project_service.h"
#include "support/bench_setup.h"
#include "utils/hash.h"
#include "utils/uuid.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using Clock = std::chrono::steady_clock;

// Materials the fixture's store holds before the clients start; asset 0 is the one that the
// duplicate import meets.
constexpr int kAssets = 200;
constexpr int kFirstStarts = 20;

using bench::fail;

// Failures reach the tally as text, so they are sorted by SQLite's message for SQLITE_BUSY. The
// wording for SQLITE_LOCKED, "database table is locked", does not match and counts as other.
bool is_locked(const std::string& text) { return text.find("database is locked") != std::string::npos; }

// One tally is shared by all threads of a run. The counters are atomic; mu guards ms and the two
// first-failure texts.
struct Tally {
    std::atomic<uint64_t> calls{0}, locked{0}, other{0};
    std::mutex mu;
    std::string first_locked, first_other;
    std::vector<double> ms;
    void took(Clock::time_point started) {
        // The clock is read before mu is taken, so waiting for other threads to record their times
        // is not counted.
        double v = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        std::lock_guard lock(mu);
        ms.push_back(v);
    }
    // Sorts ms in place and takes the element at floor(q * n), held to the last index. With 10
    // times, 0.5 gives index 5, 0.99 gives 9, and 1.0 gives 10, which is cut to 9, the maximum.
    // The empty case returns early because size() - 1 would wrap around.
    double quantile(double q) {
        std::lock_guard lock(mu);
        if (ms.empty()) return 0;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))];
    }
    void failed(const std::string& where, const std::string& text) {
        bool locked_error = is_locked(text);
        (locked_error ? locked : other)++;
        std::lock_guard lock(mu);
        std::string& first = locked_error ? first_locked : first_other;
        // The stored text has at least ": " in it, so the first failure of each kind stays and
        // later ones are only counted.
        if (first.empty()) first = where + ": " + text;
    }
};

// Only the id and hash differ between materials. Nothing here creates a file at file_path; the row
// is handed to the store as it is.
records::Asset make_asset(const std::string& id, const std::string& hash) {
    records::Asset a;
    a.id = id;
    a.name = id + ".mp4";
    a.file_path = "/media/" + id + ".mp4";
    a.file_hash = hash;
    a.duration_ms = 5000;
    a.width = 1080;
    a.height = 1920;
    a.fps = 30;
    a.orientation = "portrait";
    a.tags.topic = {"travel"};
    a.created_at = a.updated_at = "2025-01-01T00:00:00Z";
    return a;
}

// dir is declared first because the constructor builds the other paths from it.
struct Fixture {
    bench::BenchDir dir{"load-bench"};
    library::ImportHandle h;
    records::ProjectSnapshot snapshot;
    std::string duplicate_file;
    fs::path bare;

    Fixture() {
        h = library::ImportHandle{db::database_paths(dir / "store/data/app.db"), dir / "store",
                                  dir / "store/cache/thumbnails"};
        run_migrations(h.database.database_path, h.database.backups_dir);
        // The code below and our_call read shot_groups[0] without a check, so this project must
        // come with at least one group.
        snapshot = store::load_or_create_latest_project(h.database);
        // A file whose content the library already holds: its import is a duplicate.
        duplicate_file = (dir / "dup.mp4").string();
        // The unnamed stream closes at the end of this statement, so the bytes are on file before
        // the next line hashes them.
        std::ofstream(duplicate_file) << "bytes the library already has";
        std::string dup_hash = sha256_file(duplicate_file);
        // Asset 0 takes the hash of dup.mp4; the others get "hash-1" to "hash-199".
        for (int i = 0; i < kAssets; ++i) {
            records::Asset a =
                make_asset("asset-" + std::to_string(i), i == 0 ? dup_hash : "hash-" + std::to_string(i));
            // The link is made first because it reads a.id, which the move on the next line may
            // empty.
            snapshot.shot_asset_links.push_back(records::new_shot_asset_link(snapshot.shot_groups[0].id, a.id));
            snapshot.assets.push_back(std::move(a));
        }
        snapshot = store::save_project_snapshot(h.database, snapshot);

        // The bare database gets its tables from the same migrations, but the materials above are
        // not copied into it.
        bare = dir / "bare/data/app.db";
        run_migrations(bare, dir / "bare/backups");
    }
};

// Runs call(client, i) from all client threads at once, with i counting up from 0 in each thread,
// so call must stand concurrent use. The deadline is checked only between calls: one begun just
// before it still runs to its end.
void run_clients(int clients, double seconds, const std::function<void(int, uint64_t)>& call) {
    // Threads spin on this flag until the last one exists, so early ones get no head start on an
    // idle store.
    std::atomic<bool> go{false};
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            while (!go.load()) std::this_thread::yield();
            for (uint64_t i = 0; Clock::now() < deadline; ++i) call(c, i);
        });
    go = true;
    for (auto& t : threads) t.join();
}

// ---- ours ----

void our_call(const Fixture& f, Tally& t, int client, uint64_t i) {
    const std::string& pid = f.snapshot.project.id;
    const std::string& group = f.snapshot.shot_groups[0].id;
    const char* names[] = {"bootstrap_project", "save_project", "import_asset_files", "store_new_asset"};
    // Staggers the clients: client 0 goes 0, 1, 2, 3 and client 5 starts at 1. With 40 clients,
    // ten begin on each operation. The order of names must match the cases below.
    int op = int((uint64_t(client) + i) % 4);
    t.calls++;
    auto started = Clock::now();
    try {
        switch (op) {
        case 0: store::load_or_create_latest_project(f.h.database); break;
        // Each save sends the snapshot taken at the start, without the materials other clients
        // have stored since.
        case 1: store::save_project_snapshot(f.h.database, f.snapshot); break;
        case 2: {
            library::AssetImportResult r =
                library::import_video_files(f.h, pid, {f.duplicate_file}, group, records::ProgressEmitter{});
            // The import also reports failures per file in its result, so the catch below would
            // miss these.
            for (const auto& failure : r.failed) t.failed(names[op], failure.reason);
            break;
        }
        default: {
            // A fresh UUID in both id and hash keeps this material from being a duplicate of an
            // earlier one.
            std::string id = new_uuid_v4();
            library::store_new_asset(f.h, pid, make_asset(id, "hash-" + id), group);
        }
        }
    } catch (const AppError& e) {
        t.failed(names[op], e.display() + " after " +
                                std::to_string(std::chrono::duration<double>(Clock::now() - started).count()) + " s");
    }
    // Failed calls are timed too, so a long wait that ends in a lock error shows in the quantiles.
    t.took(started);
}

// ---- bare sqlite3 ----

struct BareDb {
    sqlite3* db = nullptr;
    explicit BareDb(const fs::path& p) {
        // NOMUTEX drops SQLite's own locking of the connection, which is fine as long as each
        // BareDb stays in the thread that opened it.
        sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_busy_timeout(db, db::kBusyTimeoutMs);
        sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
    }
    ~BareDb() { sqlite3_close_v2(db); }
    // With no callback the rows of a SELECT are stepped through but not copied out.
    int exec(const char* sql) const { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

// Per call one connection, as every service call has: a read of the project
// and its materials, or one write transaction.
void bare_call(const fs::path& path, Tally& t, int client, uint64_t i) {
    t.calls++;
    auto started = Clock::now();
    BareDb b(path);
    int rc = SQLITE_OK;
    // Neighbouring clients alternate: with 40, twenty start with the read and twenty with the
    // write.
    if ((uint64_t(client) + i) % 2 == 0) {
        rc = b.exec("SELECT * FROM projects; SELECT * FROM shot_groups; SELECT * FROM assets;"
                    "SELECT * FROM asset_tags;");
    } else {
        std::string id = new_uuid_v4();
        // IMMEDIATE takes the write lock up front, where the busy timeout applies. A transaction
        // that began with the SELECT and only then asked to write could be refused without waiting
        // if another client had committed in between.
        std::string sql = "BEGIN IMMEDIATE; SELECT COUNT(*) FROM assets; "
                          "INSERT INTO assets(id, name, file_path, file_hash, created_at, updated_at) VALUES('" +
                          id + "', 'n', '/p', '" + id + "', 't', 't'); COMMIT;";
        // sqlite3_exec stops at the first error, so COMMIT is then not reached and closing the
        // connection rolls the transaction back.
        rc = b.exec(sql.c_str());
    }
    t.took(started);
    // The message is read while b is still open. The extended code tells apart busy errors that
    // share one text, such as 5 and 517 (SQLITE_BUSY_SNAPSHOT).
    if (rc != SQLITE_OK)
        t.failed("bare", std::string(sqlite3_errmsg(b.db)) + " (" + std::to_string(sqlite3_extended_errcode(b.db)) +
                             ") after " +
                             std::to_string(std::chrono::duration<double>(Clock::now() - started).count()) + " s");
}

// ---- first starts ----

// kFirstStarts processes started together, each making the same new store;
// each child writes its failure text, if any, to a file of its own.
void first_starts(const fs::path& dir, const char* name, Tally& t, const std::function<std::string()>& start) {
    fs::path out = dir / (std::string(name) + "-results");
    fs::create_directories(out);
    // The starting gate: children block reading it, and end of file comes once no process holds
    // the write end any more.
    int gate[2];
    if (::pipe(gate) != 0) fail("no pipe");
    std::vector<pid_t> children;
    for (int i = 0; i < kFirstStarts; ++i) {
        pid_t pid = ::fork();
        if (pid < 0) fail("fork failed");
        // The child has to close its own copy of the write end first, or its read would wait for
        // itself.
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            (void)!::read(gate[0], &c, 1); // returns at the parent's close: all start together
            std::string error = start();
            // The stream closes here, before _exit, which flushes no streams and runs no
            // destructors of objects copied from the parent. An empty file means success.
            std::ofstream(out / std::to_string(i)) << error;
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    // All children are waited for before any result is read, so the files are complete.
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    for (int i = 0; i < kFirstStarts; ++i) {
        t.calls++;
        std::ifstream in(out / std::to_string(i));
        // Reading through the buffer iterator leaves the stream's state alone, so an empty file
        // still tests good below. Only a file that could not be opened, as after a child that died
        // early, becomes "no result".
        std::string error((std::istreambuf_iterator<char>(in)), {});
        if (!in) error = "no result";
        if (!error.empty()) t.failed(name, error);
    }
}

void first_starts(const fs::path& dir, Tally& ours, Tally& bare) {
    fs::path our_root = dir / "first-ours";
    first_starts(dir, "run_migrations", ours, [&]() -> std::string {
        try {
            run_migrations(our_root / "data/app.db", our_root / "backups");
            return "";
        } catch (const AppError& e) {
            return e.display();
        }
    });
    // SQLite creates the database file but not its folder, so the bare side needs it made
    // beforehand.
    fs::create_directories(dir / "first-bare");
    fs::path bare_db = dir / "first-bare/app.db";
    // The declared std::string return type copies SQLite's message before b closes the connection
    // that owns it.
    first_starts(dir, "bare", bare, [&]() -> std::string {
        BareDb b(bare_db);
        if (b.exec("BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS t(x); INSERT INTO t VALUES(1); COMMIT;") != SQLITE_OK)
            return sqlite3_errmsg(b.db);
        return "";
    });
}

// Takes the tally non-const because quantile locks and sorts it. The rate divides all calls,
// failed ones included, by the requested seconds.
void print(const char* who, Tally& t, double seconds) {
    std::printf("%-28s %10llu %10.0f %10.1f %10.1f %10.1f %10llu %10llu\n", who, (unsigned long long)t.calls.load(),
                double(t.calls.load()) / seconds, t.quantile(0.5), t.quantile(0.99), t.quantile(1.0),
                (unsigned long long)t.locked.load(), (unsigned long long)t.other.load());
}

void print_firsts(const Tally& t) {
    if (!t.first_locked.empty()) std::printf("  first locked: %s\n", t.first_locked.c_str());
    if (!t.first_other.empty()) std::printf("  first other:  %s\n", t.first_other.c_str());
}

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    int clients = argc > 2 ? std::atoi(argv[2]) : 40;
    // atof and atoi give 0 for text that is not a number, so such arguments end here as well.
    if (seconds <= 0 || clients < 1) fail("usage: store_load_bench [seconds=10] [clients=40]");

    Fixture f;
    Tally ours, bare, first_ours, first_bare;
    // The two sides run one after the other, each with the full time, so they do not compete for
    // the machine.
    run_clients(clients, seconds, [&](int c, uint64_t i) { our_call(f, ours, c, i); });
    run_clients(clients, seconds, [&](int c, uint64_t i) { bare_call(f.bare, bare, c, i); });
    // Comes after the client threads are joined: fork copies only the calling thread, and a lock
    // held by another would stay locked in the child.
    first_starts(f.dir, first_ours, first_bare);

    std::printf("%d clients for %.0f s each\n\n", clients, seconds);
    std::printf("%-28s %10s %10s %10s %10s %10s %10s %10s\n", "", "calls", "calls/s", "p50 ms", "p99 ms", "max ms",
                "locked", "other");
    print("service calls", ours, seconds);
    print_firsts(ours);
    print("bare sqlite3", bare, seconds);
    print_firsts(bare);
    std::printf("\n%d first starts at once on a new folder, one process each\n", kFirstStarts);
    std::printf("%-28s %10s %10s %10s\n", "", "starts", "locked", "other");
    // Printed by hand because first starts record no times, which leaves only the counts to show.
    std::printf("%-28s %10llu %10llu %10llu\n", "run_migrations", (unsigned long long)first_ours.calls.load(),
                (unsigned long long)first_ours.locked.load(), (unsigned long long)first_ours.other.load());
    print_firsts(first_ours);
    std::printf("%-28s %10llu %10llu %10llu\n", "bare sqlite3", (unsigned long long)first_bare.calls.load(),
                (unsigned long long)first_bare.locked.load(), (unsigned long long)first_bare.other.load());
    print_firsts(first_bare);
    return 0;
}
