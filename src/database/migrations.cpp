/*
 * Brings a database file up to the current schema at start-up and takes file backups of it. A
 * start first inspects an existing file over a short-lived connection and copies it if anything
 * would change, then opens the working connection and does all schema work in one transaction.
 * Versions recorded in schema_migrations decide which steps run, and a final pass over
 * kEnsureColumns restores columns that the records alone would not reveal as missing. The manual
 * backup shares only the file naming and the online copy with this path.
 */
#include "database/migrations.h"

#include <cerrno>
#include <system_error>

#include "database/schema.h"
#include "utils/file_helpers.h"
#include "utils/time.h"

namespace vantrel {

void run_migrations(const std::filesystem::path& database_path, const std::filesystem::path& backups_dir) {
    db::run_migrations(db::DatabaseHandle{database_path, backups_dir});
}

namespace db {

namespace {

// Migration 2 once added these with plain ALTERs; a database that has them
// without version 2 recorded must still start.
constexpr EnsureColumn kMusicColumns[] = {
    {"music_assets", "enabled", "enabled INTEGER NOT NULL DEFAULT 1"},
    {"music_assets", "favorite", "favorite INTEGER NOT NULL DEFAULT 0"},
    {"music_assets", "usage_count", "usage_count INTEGER NOT NULL DEFAULT 0"},
};

void add_entry(Connection& conn, const EnsureColumn& e) {
    add_column_if_missing(conn, e.table, e.column, e.definition);
}

// Ensure entries by their 1-based number.
void add_entries(Connection& conn, std::initializer_list<int> numbers) {
    // Entry 1 is kEnsureColumns[0], so reordering that table changes what the numbered migrations
    // add.
    for (int n : numbers) add_entry(conn, kEnsureColumns[size_t(n - 1)]);
}

// Columns go in before the batch SQL of the same step, so that SQL can refer to them. A number
// without a case throws, which rolls back the whole run.
void apply_migration(Connection& conn, int n) {
    switch (n) {
    case 1: conn.exec(kMigration1Sql); break;
    case 2:
        for (const auto& e : kMusicColumns) add_entry(conn, e);
        conn.exec(kMigration2Sql);
        break;
    case 3: conn.exec(kMigration3Sql); break;
    case 8:
        add_entries(conn, {1, 12, 13});
        conn.exec(kMigration8Sql);
        break;
    case 9: add_entries(conn, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 17, 18}); break;
    case 10:
        add_entries(conn, {16});
        conn.exec(kRenderJobsPlanIdIndexSql);
        break;
    case 12: add_entries(conn, {19, 20}); break;
    case 13: conn.exec(kMigration13Sql); break;
    case 14: add_entries(conn, {21, 22, 23}); break;
    case 15: conn.exec(kMigration15Sql); break;
    default: throw AppError::message("unknown migration " + std::to_string(n));
    }
}

std::string backup_file_name(const char* kind) { return "app_" + local_time_stamp("%Y%m%d_%H%M%S") + kind; }

} // namespace

bool column_exists(Connection& conn, const char* table, const char* column) {
    auto st = conn.cached("SELECT name FROM pragma_table_info(?1)");
    st.bind(1, table);
    while (st.step())
        if (st.row().text(0) == column) return true;
    return false;
}

void add_column_if_missing(Connection& conn, const char* table, const char* column, const char* definition) {
    if (column_exists(conn, table, column)) return;
    // Names and definitions are constants of the schema, never outside input.
    std::string sql = std::string("ALTER TABLE ") + table + " ADD COLUMN " + definition;
    conn.exec(sql.c_str());
}

void ensure_schema_columns(Connection& conn) {
    for (const auto& e : kEnsureColumns) add_entry(conn, e);
    // Runs at each start, and a second time in the run that applies migration 10, so this SQL must
    // tolerate an existing index.
    conn.exec(kRenderJobsPlanIdIndexSql);
}

bool needs_pre_migration_backup(Connection& check) {
    auto has_table =
        check.cached("SELECT COUNT(1) FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'");
    // Must come first: preparing the version query fails when its table does not exist.
    if (has_table.single_integer() == 0) return true;
    auto max_version = check.cached("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    if (max_version.single_integer() < kLatestSchemaVersion) return true;
    // A database at the latest version can still lack a column, and ensure_schema_columns would
    // then alter it.
    for (const auto& e : kEnsureColumns)
        if (!column_exists(check, e.table, e.column)) return true;
    return false;
}

void run_migrations(const DatabaseHandle& handle) {
    create_folder(handle.database_path.parent_path());
    create_folder(handle.backups_dir);

    std::error_code ec;
    if (std::filesystem::status(handle.database_path, ec).type() != std::filesystem::file_type::not_found && !ec) {
        // Outside any write transaction: SQLite copies no database that its
        // connection is writing.
        Connection check = Connection::open(handle.database_path, false);
        if (needs_pre_migration_backup(check)) {
            std::string name = backup_file_name(("_before_v" + std::to_string(kLatestSchemaVersion) + ".db").c_str());
            // A failed copy throws here, before any schema change has begun.
            check.backup_to(handle.backups_dir / name);
        }
    }

    Connection conn = open_database(handle);
    // Every migration under the write lock, taken before the first read of the
    // versions: another start at the same time waits, then finds them applied.
    Transaction tx(conn);
    conn.exec(kCreateSchemaMigrationsSql);
    for (int n : kMigrationNumbers) {
        auto applied = conn.cached("SELECT COUNT(1) FROM schema_migrations WHERE version = ?1");
        applied.bind(1, n);
        // Each version is checked on its own, not against the maximum: with 1, 2 and 9 recorded, a
        // listed 3 is still applied.
        if (applied.single_integer() != 0) continue;
        apply_migration(conn, n);
        // Shares the transaction with the migration itself, so neither is committed without the
        // other.
        auto record = conn.cached("INSERT INTO schema_migrations(version, applied_at) VALUES(?1, datetime('now'))");
        record.bind(1, n);
        record.execute();
    }
    ensure_schema_columns(conn);
    tx.commit();
}

std::filesystem::path backup_database_now(const std::filesystem::path& database_path,
                                          const std::filesystem::path& backups_dir) {
    create_folder(backups_dir);
    std::error_code ec;
    // A plainly missing file leaves ec at zero, hence the ENOENT fallback.
    if (!std::filesystem::exists(database_path, ec)) throw io_error_from_errno(ec ? ec.value() : ENOENT);
    std::filesystem::path target = backups_dir / backup_file_name("_manual.db");
    // Opening without create keeps a file that vanished after the check from being replaced by an
    // empty database. Open errors are rethrown as io errors, the kind callers of this function
    // expect.
    Connection source = [&] {
        try {
            return Connection::open(database_path, false, false);
        } catch (const AppError& e) {
            throw AppError::io(e.detail());
        }
    }();
    source.backup_to(target);
    return target;
}

} // namespace db
} // namespace vantrel
