/*
 * Runs the schema migrations and the backup functions on real SQLite files in temporary folders
 * and reads the results back with SQL. Several tests share one path: migrate builds a current
 * database, downgrade takes parts of it away, a second migrate has to bring it back, and a new
 * connection compares the outcome. The "old" databases are therefore only as old as the SQL in
 * each downgrade makes them. The backups folder is the second result under test, because the
 * number of files in it shows whether a run found an existing database with work to do.
 */
#include "database/migrations.h"

#include <gtest/gtest.h>

#include <regex>
#include <sqlite3.h>

#include "database/schema.h"
#include "support/at_once.h"
#include "support/temp_dir.h"

namespace vantrel::db {
namespace {

using test::TempDir;

int64_t query_int(Connection& c, const char* sql) { return c.prepare(sql).single_integer(); }

// Only the first column is read, so queries join several values with || or cast numbers to text.
// Rows keep the order of the query; a list of more than one row needs ORDER BY to compare
// reliably.
std::vector<std::string> texts(Connection& c, const char* sql) {
    std::vector<std::string> out;
    auto st = c.prepare(sql);
    while (st.step()) out.push_back(st.row().text(0));
    return out;
}

std::vector<std::string> columns_of(Connection& c, const char* table) {
    std::vector<std::string> out;
    auto st = c.prepare("SELECT name FROM pragma_table_info(?1)");
    st.bind(1, table);
    while (st.step()) out.push_back(st.row().text(0));
    return out;
}

// A folder that does not exist counts as empty, since directory_iterator would throw on it. The
// order of the entries is unspecified, so tests index into the result only when it holds one file.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path());
    return out;
}

// tmp has to stay the first member: the two paths are built from it, and members are initialised
// in the order they are declared. Creating a Layout does not migrate, which leaves a test free to
// put its own file at db first.
struct Layout {
    TempDir tmp;
    std::filesystem::path db = tmp / "data/app.db";
    std::filesystem::path backups = tmp / "backups";
    void migrate() const { vantrel::run_migrations(db, backups); }
    Connection open() const { return open_database(DatabaseHandle{db, backups}); }
};

// A database made current and then taken back by SQL to an older state.
void downgrade(const Layout& l, const char* sql) {
    l.migrate();
    // The connection is local, so it is gone before the caller migrates again.
    Connection c = l.open();
    c.exec(sql);
}

TEST(Migrations, FreshDatabaseGetsEveryTableAndNoBackup) {
    Layout l;
    l.migrate();
    // There was no file at the path before this run, hence nothing to copy. An existing file of
    // zero bytes does get a backup, see EmptyFileIsBackedUpThenMigrated.
    EXPECT_TRUE(files_in(l.backups).empty());
    Connection c = l.open();
    std::vector<std::string> versions;
    for (const auto& v : texts(c, "SELECT CAST(version AS TEXT) FROM schema_migrations ORDER BY version"))
        versions.push_back(v);
    // The numbers skip 4 to 7 and 11, so the highest version is 15 while the table holds ten rows.
    // The count of 10 in the later tests is the length of this list; a new migration changes both.
    EXPECT_EQ(versions, (std::vector<std::string>{"1", "2", "3", "8", "9", "10", "12", "13", "14", "15"}));
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 25);
    // The name filter leaves out the indexes SQLite makes itself for PRIMARY KEY and UNIQUE, whose
    // names begin with sqlite_autoindex.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 23);
    EXPECT_EQ(texts(c, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // The order is part of the check. ALTER TABLE ADD COLUMN puts a column last, so one added by a
    // new migration belongs at the end of this list, not beside related names.
    EXPECT_EQ(columns_of(c, "global_settings"), (std::vector<std::string>{"project_id",
                                                                          "subtitle_enabled",
                                                                          "global_subtitle",
                                                                          "global_title",
                                                                          "music_asset_id",
                                                                          "watermark_path",
                                                                          "aspect_ratio",
                                                                          "width",
                                                                          "height",
                                                                          "fps",
                                                                          "quality",
                                                                          "generate_count",
                                                                          "output_dir",
                                                                          "filename_template",
                                                                          "concurrency",
                                                                          "hardware_accel",
                                                                          "keep_original_audio",
                                                                          "original_volume",
                                                                          "music_volume",
                                                                          "version",
                                                                          "created_at",
                                                                          "updated_at",
                                                                          "subtitle_config_json",
                                                                          "smart_dedup_enabled",
                                                                          "diversity_strength",
                                                                          "diversity_preset",
                                                                          "generation_seed",
                                                                          "allow_duplicate_combinations"}));
    auto shot = columns_of(c, "shot_groups");
    EXPECT_EQ(std::vector<std::string>(shot.end() - 5, shot.end()),
              (std::vector<std::string>{"shot_duration_enabled", "shot_duration_ms", "voiceover_path", "voiceover_name",
                                        "voiceover_duration_ms"}));
    EXPECT_EQ(texts(c, "SELECT key || '=' || value FROM app_settings ORDER BY key"),
              (std::vector<std::string>{"backup_retention_count=10", "prefer_hardware_encoding=true"}));
}

TEST(Migrations, SecondStartChangesNothingAndWritesNoBackup) {
    Layout l;
    l.migrate();
    std::vector<std::string> before;
    {
        Connection c = l.open();
        // Marks the rows so that a rewrite would show: a second run that recorded a version again
        // would put another value in place of 'then', and the count of marked rows would fall
        // below 10.
        c.exec("UPDATE schema_migrations SET applied_at = 'then'");
        // Automatic indexes have a NULL sql and are left out. Sorting by name makes the two lists
        // comparable entry by entry.
        before = texts(c, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name");
    }
    l.migrate();
    EXPECT_TRUE(files_in(l.backups).empty());
    Connection c = l.open();
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM schema_migrations WHERE applied_at = 'then'"), 10);
    EXPECT_EQ(texts(c, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name"), before);
}

TEST(Migrations, VersionTwelveIsBackedUpOnceAndBroughtUpToDate) {
    Layout l;
    // Removes the three newest version rows together with the voiceover columns. The settings row
    // is stored with hardware_accel = 1 so that the migration's reset can be seen: 0 in the live
    // database afterwards, still 1 in the backup.
    downgrade(l, R"(
        DELETE FROM schema_migrations WHERE version IN (13, 14, 15);
        ALTER TABLE shot_groups DROP COLUMN voiceover_path;
        ALTER TABLE shot_groups DROP COLUMN voiceover_name;
        ALTER TABLE shot_groups DROP COLUMN voiceover_duration_ms;
        INSERT INTO projects(id, name, created_at, updated_at) VALUES('p1', 'P', 't', 't');
        INSERT INTO global_settings(project_id, hardware_accel, created_at, updated_at) VALUES('p1', 1, 't', 't');
    )");
    l.migrate();
    auto backups = files_in(l.backups);
    ASSERT_EQ(backups.size(), 1u);
    // The name carries the version being migrated to, 15, and not the 12 that the file contains.
    // regex_match has to cover the whole name, so extra text at either end fails too.
    EXPECT_TRUE(std::regex_match(backups[0].filename().string(), std::regex(R"(app_\d{8}_\d{6}_before_v15\.db)")))
        << backups[0];
    {
        Connection c = l.open();
        EXPECT_EQ(query_int(c, "SELECT hardware_accel FROM global_settings WHERE project_id = 'p1'"), 0);
        EXPECT_EQ(columns_of(c, "shot_groups").back(), "voiceover_duration_ms");
        // Seven rows were left after the downgrade and three are recorded again.
        EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM schema_migrations"), 10);
    }
    {
        // The backup is the database as it was before the migration.
        Connection b = Connection::open(backups[0], false);
        EXPECT_EQ(query_int(b, "SELECT MAX(version) FROM schema_migrations"), 12);
        EXPECT_EQ(query_int(b, "SELECT hardware_accel FROM global_settings"), 1);
    }
    // With version 15 recorded there is nothing left to do, so this run must not add a second
    // backup.
    l.migrate();
    EXPECT_EQ(files_in(l.backups).size(), 1u);
}

TEST(Migrations, VersionFourteenGainsTheQueueIndexesAndKeepsItsRows) {
    Layout fresh;
    fresh.migrate();
    const char* indexes_sql =
        "SELECT name || ': ' || sql FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name";
    // The expected indexes come from a fresh database, not from a written list, so the test holds
    // upgraded and new databases to the same names and definitions. The lambda closes its
    // connection before the second layout is set up.
    std::vector<std::string> current = [&] {
        Connection c = fresh.open();
        return texts(c, indexes_sql);
    }();
    Layout l;
    downgrade(l, R"(
        DROP INDEX idx_render_jobs_project_id;
        DROP INDEX idx_render_jobs_combination_id;
        DROP INDEX idx_export_records_combination_id;
        DROP INDEX idx_export_records_project_id;
        DROP INDEX idx_keyframe_hashes_quarter_1;
        DROP INDEX idx_keyframe_hashes_quarter_2;
        DROP INDEX idx_keyframe_hashes_quarter_3;
        DROP INDEX idx_keyframe_hashes_quarter_4;
        DROP INDEX idx_keyframe_hashes_uneven;
        DELETE FROM schema_migrations WHERE version = 15;
        INSERT INTO projects(id, name, created_at, updated_at) VALUES('p1', 'P', 't', 't');
        INSERT INTO render_jobs(id, project_id, status, created_at) VALUES('j1', 'p1', 'pending', 't');
        INSERT INTO keyframe_hashes(id, project_id, render_job_id, frame_ms, hash, created_at)
            VALUES('k1', 'p1', 'j1', 0, '00ff00ff00ff00ff', 't');
    )");
    {
        Connection c = l.open();
        // Checks the starting point: the downgrade drops nine indexes, which leaves 14 of the 23 a
        // fresh database has. Without this, a drop that did not happen would let the final
        // comparison pass for the wrong reason.
        ASSERT_EQ(texts(c, indexes_sql).size(), current.size() - 9);
    }
    l.migrate();
    auto backups = files_in(l.backups);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(backups[0].filename().string().ends_with("_before_v15.db")) << backups[0];
    Connection c = l.open();
    EXPECT_EQ(texts(c, indexes_sql), current);
    EXPECT_EQ(texts(c, "SELECT id || ' ' || status FROM render_jobs"), std::vector<std::string>{"j1 pending"});
    EXPECT_EQ(texts(c, "SELECT hash FROM keyframe_hashes"), std::vector<std::string>{"00ff00ff00ff00ff"});
    EXPECT_EQ(query_int(c, "SELECT MAX(version) FROM schema_migrations"), 15);
}

TEST(Migrations, MissingLaterColumnIsReAddedWithoutNumberedMigrations) {
    Layout l;
    // The index goes first because SQLite refuses to drop a column that an index uses. All ten
    // version rows stay, so by its numbers this database looks current and only its columns show
    // that something is missing.
    downgrade(l, R"(
        DROP INDEX idx_render_jobs_plan_id;
        ALTER TABLE render_jobs DROP COLUMN plan_id;
        UPDATE schema_migrations SET applied_at = 'then';
    )");
    l.migrate();
    EXPECT_EQ(files_in(l.backups).size(), 1u);
    Connection c = l.open();
    EXPECT_EQ(columns_of(c, "render_jobs").back(), "plan_id");
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_render_jobs_plan_id'"), 1);
    // The marks are intact, so the column came back without any version being recorded anew. The
    // backup above shows that such a repair still counts as a change worth saving first.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM schema_migrations WHERE applied_at = 'then'"), 10);
}

TEST(Migrations, MusicColumnsAlreadyPresentWithoutVersionTwo) {
    Layout l;
    // Only the version rows go; the tables keep their current shape. Migrations from 2 on
    // therefore meet columns that already exist, where a plain ADD COLUMN would fail with a
    // duplicate column name. The project is inserted after the first run, so it depends on
    // migration 2 for its rule row.
    downgrade(l, R"(
        DELETE FROM schema_migrations WHERE version > 1;
        INSERT INTO projects(id, name, created_at, updated_at) VALUES('p1', 'P', 't', 't');
    )");
    ASSERT_NO_THROW(l.migrate());
    Connection c = l.open();
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM schema_migrations"), 10);
    // Migration 2 gave the project its default rule row.
    EXPECT_EQ(query_int(c, "SELECT max_attempts FROM combination_rule_config WHERE project_id = 'p1'"), 5000);
}

// Twenty first starts at once on a new folder, as threads of one process and
// as processes of their own: every one comes up and the schema is made once.
TEST(Migrations, ConcurrentFirstStartsOnANewFolderAllSucceed) {
    using Runner = std::vector<std::string> (*)(int, const std::function<void(int)>&);
    struct Case {
        const char* how;
        Runner run;
    } cases[] = {{"threads", test::in_threads_at_once}, {"processes", test::in_processes_at_once}};
    for (const auto& c : cases) {
        // A new folder for each runner, so the processes also start without a database and do not
        // find the one the threads made.
        Layout l;
        std::vector<std::string> failed = test::failures_of(c.run(20, [&](int) { l.migrate(); }));
        // failed[0] is evaluated only when the expectation fails, and then the list has an entry;
        // the streamed part of a passing check is not run.
        EXPECT_TRUE(failed.empty()) << c.how << ": " << failed.size() << " failed, first: " << failed[0];
        Connection db = l.open();
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM schema_migrations"), 10) << c.how;
        EXPECT_EQ(texts(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << c.how;
    }
}

TEST(Migrations, EmptyFileIsBackedUpThenMigrated) {
    Layout l;
    // SQLite accepts a file of zero bytes as an empty database, so opening it succeeds. Because
    // the file exists, it is backed up, unlike on a first start.
    test::write_text(l.db, "");
    l.migrate();
    EXPECT_EQ(files_in(l.backups).size(), 1u);
    Connection c = l.open();
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM schema_migrations"), 10);
}

TEST(Migrations, FailingMigrationRollsBackButKeepsBackup) {
    Layout l;
    // Version 1 only, with a rule table too old for migration 2's back-fill.
    downgrade(l, R"(
        DELETE FROM schema_migrations WHERE version > 1;
        DROP TABLE combination_rule_config;
        CREATE TABLE combination_rule_config (project_id TEXT PRIMARY KEY);
        INSERT INTO projects(id, name, created_at, updated_at) VALUES('p1', 'P', 't', 't');
    )");
    try {
        l.migrate();
        // FAIL returns from the test and throws nothing the handler below could catch. An
        // exception of another type passes the handler and fails the test as well.
        FAIL() << "expected a database error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.kind(), AppError::Kind::Database);
        // rfind with position 0 can match only at the start, so this is a prefix check. The rest
        // of the text comes from the failing SQL and is left open.
        EXPECT_EQ(e.display().rfind("database error: ", 0), 0u) << e.display();
    }
    EXPECT_EQ(files_in(l.backups).size(), 1u);
    Connection c = l.open();
    // Version 1 alone, as the downgrade left it: the failed run recorded nothing. The backup
    // survives because the rollback covers the database and not the files beside it.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM schema_migrations"), 1);
}

TEST(Migrations, FileThatIsNoDatabaseFailsBeforeAnyBackup) {
    Layout l;
    // The content must not be empty, since zero bytes would pass as a new database. These bytes
    // lack the header every SQLite file begins with.
    test::write_text(l.db, std::string(4096, 'x'));
    try {
        l.migrate();
        FAIL() << "expected a database error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.display(), "database error: file is not a database");
    }
    EXPECT_TRUE(files_in(l.backups).empty());
}

// A file copy of a WAL database misses what is still in the log; the online backup does not.
TEST(Backups, HoldRowsStillInTheWriteAheadLog) {
    Layout l;
    // Takes one version away so that the later migrate has work to do and writes its own backup
    // beside the manual one.
    downgrade(l, "DELETE FROM schema_migrations WHERE version = 15;");
    // This connection has to stay open to the end: when the last one closes, SQLite moves the log
    // into the main file and the case under test is gone. Turning off automatic checkpoints keeps
    // the row in the log until then.
    Connection writer = l.open();
    writer.exec("PRAGMA wal_autocheckpoint = 0;");
    writer.exec("INSERT INTO projects(id, name, created_at, updated_at) VALUES('in-log', 'P', 't', 't');");
    ASSERT_GT(std::filesystem::file_size(l.db.string() + "-wal"), 0u);

    auto manual = backup_database_now(l.db, l.backups);
    EXPECT_EQ(manual.parent_path(), l.backups);
    EXPECT_TRUE(manual.filename().string().ends_with("_manual.db"));
    l.migrate();
    auto all = files_in(l.backups);
    ASSERT_EQ(all.size(), 2u);
    for (const auto& f : all) {
        // Looked at before the file is opened, because opening a database in WAL mode can create
        // this log. A backup has to be complete as a single file.
        EXPECT_FALSE(std::filesystem::exists(f.string() + "-wal")) << f;
        Connection b = Connection::open(f, false);
        EXPECT_EQ(query_int(b, "SELECT COUNT(*) FROM projects WHERE id = 'in-log'"), 1) << f;
    }
}

TEST(Backups, ManualBackupOfMissingDatabaseIsAnIoError) {
    Layout l;
    try {
        backup_database_now(l.db, l.backups);
        FAIL() << "expected an io error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.display(), "io error: No such file or directory (os error 2)");
    }
    // SQLite by default creates a missing file on open, so a failed backup could leave an empty
    // database behind. This makes sure it does not.
    EXPECT_FALSE(std::filesystem::exists(l.db));
}

TEST(Backups, SameSecondReplacesTheFile) {
    Layout l;
    l.migrate();
    auto a = backup_database_now(l.db, l.backups);
    auto b = backup_database_now(l.db, l.backups);
    // The clock may tick between the two calls, so both outcomes are accepted: equal paths mean
    // the second backup replaced the first, different paths mean that both files are kept.
    if (a == b) EXPECT_EQ(files_in(l.backups).size(), 1u);
    else EXPECT_EQ(files_in(l.backups).size(), 2u);
}

} // namespace
} // namespace vantrel::db
