#include "database/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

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

// What every read of every column gives, or the error it throws: a copied
// row must give the same as the live one.
// What every read of every column gives, or the error it throws. The texts
// as SQLite renders them come last: rendering a blob as text makes SQLite
// report it as text from then on.
std::vector<std::string> every_read(const Row& r) {
    std::vector<std::string> out;
    auto read = [&](const std::function<std::string()>& f) {
        try {
            out.push_back(f());
        } catch (const AppError& e) {
            out.push_back("error " + e.display());
        }
    };
    for (int i = 0; i < r.column_count(); ++i) {
        read([&] { return std::string(r.is_null(i) ? "null" : "value"); });
        read([&] { return r.text(i); });
        read([&] { return std::to_string(r.integer(i)); });
        read([&] { return std::to_string(r.number(i)); });
        read([&] { return r.optional_text(i).value_or("none"); });
        read([&] { return r.optional_integer(i) ? std::to_string(*r.optional_integer(i)) : "none"; });
        read([&] {
            std::optional<std::string> kept = "earlier";
            r.optional_text_into(i, kept);
            return kept.value_or("none");
        });
    }
    read([&] { return r.text("t"); });
    read([&] { return r.text("missing"); });
    for (int i = 0; i < r.column_count(); ++i) read([&] { return r.display_text(i); });
    return out;
}

// A copied row gives the same as the live one, every read and every error.
TEST(Connection, CopiedRowsReadAsTheLiveOnesAfterTheStatementMovedOn) {
    Db d;
    Connection c = d.open();
    const char* sql = "SELECT column1 AS i, column2 AS r, column3 AS t, column4 AS n, column5 AS b, column6 AS e "
                      "FROM (VALUES (1, 2.5, 'x', NULL, x'41ff', ''), "
                      "(-9223372036854775808, 0.1, '混剪\"', x'', 1e300, 7))";
    // Two statements of the same rows: reading a live row can change how SQLite reports it.
    auto live = c.prepare(sql);
    auto copied = c.prepare(sql);
    RowCopies copies;
    std::vector<std::vector<std::string>> reads;
    while (copied.step()) copies.add(copied.row());
    while (live.step()) reads.push_back(every_read(live.row()));
    ASSERT_EQ(copies.size(), 2u);
    ASSERT_EQ(reads.size(), 2u);
    for (size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(every_read(copies.row(i)), reads[i]) << "row " << i;
    EXPECT_EQ(copies.row(1).display_text(1), "0.1");
    EXPECT_EQ(copies.row(0).display_text(4), "A\xff");
    EXPECT_EQ(error_of([&] { copies.row(0).text("b"); }),
              "database error: Invalid column type Blob at index: 4, name: b");

    // Emptied, the copies take another statement's columns.
    copies.clear();
    auto other = c.prepare("SELECT 'y' AS t");
    ASSERT_TRUE(other.step());
    copies.add(other.row());
    EXPECT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.row(0).text("t"), "y");
    EXPECT_EQ(copies.row(0).column_count(), 1);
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
