#include "database/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "database/db_test_support.h"
#include "database/migrations.h"
#include "support/eventually.h"

namespace vantrel::db {
namespace {

using test::error_of;
using test::TempDir;

TEST(DatabasePaths, BackupsBesideTheDataFolder) {
    struct Case {
        const char* db;
        const char* backups;
    } cases[] = {
        {"/R/data/app.db", "/R/backups"}, {"app.db", "backups"},  {"data/app.db", "backups"},
        {"x/data/app.db", "x/backups"},   {"/app.db", "backups"}, {"/data/app.db", "/backups"},
    };
    for (const auto& c : cases) {
        DatabaseHandle h = database_paths(c.db);
        EXPECT_EQ(h.database_path, c.db);
        EXPECT_EQ(h.backups_dir, std::filesystem::path(c.backups)) << c.db;
    }
}

using Db = test::MigratedDb;

TEST(Connection, ForeignKeysCascadeOnlyOnDatabaseConnections) {
    Db d;
    const char* fill = R"(
        DELETE FROM assets;
        INSERT INTO assets(id, name, file_path, file_hash, created_at, updated_at) VALUES('a', 'A', '/a', 'h', 't', 't');
        INSERT INTO asset_tags(asset_id, tag_type, tag_value, created_at) VALUES('a', 'topic', 'x', 't');
    )";
    {
        Connection c = d.open();
        c.exec(fill);
        c.exec("DELETE FROM assets");
        EXPECT_EQ(c.prepare("SELECT COUNT(*) FROM asset_tags").single_integer(), 0);
    }
    Connection plain = Connection::open(d.path, false);
    plain.exec(fill);
    plain.exec("DELETE FROM assets");
    EXPECT_EQ(plain.prepare("SELECT COUNT(*) FROM asset_tags").single_integer(), 1);
}

TEST(Connection, RowReadsAreStrictAboutStorageClasses) {
    Db d;
    Connection c = d.open();
    auto st = c.prepare("SELECT 1 AS i, 2.5 AS r, 'x' AS t, NULL AS n");
    ASSERT_TRUE(st.step());
    Row r = st.row();
    EXPECT_EQ(r.integer("i"), 1);
    EXPECT_EQ(r.number("i"), 1.0);
    EXPECT_EQ(r.number("r"), 2.5);
    EXPECT_EQ(r.text("t"), "x");
    EXPECT_TRUE(r.boolean("i"));
    EXPECT_EQ(r.optional_text("n"), std::nullopt);
    EXPECT_EQ(r.optional_integer("n"), std::nullopt);
    EXPECT_EQ(error_of([&] { r.integer("r"); }), "database error: Invalid column type Real at index: 1, name: r");
    EXPECT_EQ(error_of([&] { r.text("i"); }), "database error: Invalid column type Integer at index: 0, name: i");
    EXPECT_EQ(error_of([&] { r.text("n"); }), "database error: Invalid column type Null at index: 3, name: n");
    EXPECT_EQ(error_of([&] { r.optional_integer("t"); }),
              "database error: Invalid column type Text at index: 2, name: t");
    EXPECT_EQ(error_of([&] { r.text("missing"); }), "database error: Invalid column name: missing");
    EXPECT_EQ(error_of([&] { c.prepare("SELECT 1 WHERE 0").single_integer(); }),
              "database error: Query returned no rows");
}

TEST(Connection, CachedStatementsAreReusedWithFreshBindings) {
    Db d;
    Connection c = d.open();
    for (int i = 0; i < 3; ++i) {
        auto st = c.cached("SELECT ?1 + 1");
        st.bind(1, i);
        EXPECT_EQ(st.single_integer(), i + 1);
    }
    // A value is data, never SQL.
    auto st = c.cached("SELECT COUNT(*) FROM projects WHERE id = ?1");
    st.bind(1, "x' OR '1'='1");
    EXPECT_EQ(st.single_integer(), 0);
}

TEST(Connection, TransactionRollsBackUnlessCommitted) {
    Db d;
    Connection c = d.open();
    const char* insert = "INSERT INTO projects(id, name, created_at, updated_at) VALUES('p', 'P', 't', 't')";
    {
        Transaction tx(c);
        c.exec(insert);
    }
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(c.prepare("SELECT COUNT(*) FROM projects").single_integer(), 0);
    {
        Transaction tx(c);
        c.exec(insert);
        tx.commit();
    }
    EXPECT_EQ(c.prepare("SELECT COUNT(*) FROM projects").single_integer(), 1);
}

TEST(Connection, ConstraintFailuresCarrySqliteText) {
    Db d;
    Connection c = d.open();
    auto st = c.prepare("INSERT INTO shot_groups(id, project_id, name, sort_order, created_at, updated_at) "
                        "VALUES('g', 'nobody', 'G', 0, 't', 't')");
    EXPECT_EQ(error_of([&] { st.execute(); }), "database error: FOREIGN KEY constraint failed");
    auto no_order = c.prepare("INSERT INTO projects(id, name, created_at, updated_at) VALUES('p', 'P', 't', 't')");
    no_order.execute();
    auto bad = c.prepare("INSERT INTO shot_groups(id, project_id, name, created_at, updated_at) "
                         "VALUES('g', 'p', 'G', 't', 't')");
    EXPECT_EQ(error_of([&] { bad.execute(); }), "database error: NOT NULL constraint failed: shot_groups.sort_order");
}

// ---- waiting for other connections ----

const char* const kInsertProject = "INSERT INTO projects(id, name, created_at, updated_at) VALUES(?1, 'P', 't', 't')";

void insert_project(Connection& c, const char* id) { c.prepare(kInsertProject).bind(1, id).execute(); }

// Another connection holds the file (as a checkpoint at its close does) when
// one opens: the journal-mode pragma waits for it like any statement.
TEST(Connection, OpenWaitsOutAnotherConnectionsLock) {
    TempDir tmp;
    Connection holder = Connection::open(tmp / "app.db", false);
    holder.exec("CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES(1);");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a write that takes its time
        holder.exec("COMMIT");
    });
    std::string err = error_of([&] { Connection::open(tmp / "app.db", true); });
    release.join();
    EXPECT_EQ(err, "<no error>");
}

// A transaction reads, another connection writes meanwhile, then the first
// writes: both are stored, the second having waited for the first.
TEST(Connection, TransactionThatReadsFirstStillWrites) {
    Db d;
    Connection first = d.open();
    std::optional<Transaction> tx;
    std::string err = error_of([&] {
        tx.emplace(first);
        first.prepare("SELECT COUNT(*) FROM projects").single_integer();
    });
    // The second connection notes when it waits for the lock, and waits on
    // (for half a minute at most) instead of at its own timeout.
    std::atomic<bool> second_waits{false}, second_wrote{false};
    std::thread other([&] {
        Connection second = d.open();
        sqlite3_busy_handler(
            second.raw(),
            [](void* waits, int attempt) {
                static_cast<std::atomic<bool>*>(waits)->store(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return attempt < 30'000 ? 1 : 0;
            },
            &second_waits);
        insert_project(second, "second");
        second_wrote = true;
    });
    EXPECT_TRUE(test::eventually([&] { return second_waits.load() || second_wrote.load(); }));
    if (err == "<no error>")
        err = error_of([&] {
            insert_project(first, "first");
            tx->commit();
        });
    tx.reset();
    other.join();
    EXPECT_EQ(err, "<no error>");
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM projects WHERE id IN ('first', 'second')"), 2);
}

// A writer that never lets go still ends the wait at the busy timeout.
TEST(Connection, LockHeldPastTheTimeoutIsTheLockedError) {
    Db d;
    Connection holder = d.open();
    holder.exec("BEGIN IMMEDIATE");
    Connection c = d.open();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { Transaction tx(c); }), "database error: database is locked");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kBusyTimeoutMs));
}

TEST(Connection, OpenFailureIsADatabaseError) {
    TempDir tmp;
    EXPECT_EQ(error_of([&] { Connection::open(tmp / "missing/app.db", true); }),
              "database error: unable to open database file");
}

} // namespace
} // namespace vantrel::db
