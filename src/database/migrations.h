#pragma once
// Builds and updates the schema at start-up; database backups.
#include <filesystem>
#include <string>

#include "database/connection.h"

namespace vantrel {

// Creates the folders, backs up an older database, applies every missing
// migration in one transaction and re-adds missing later columns.
// Throws AppError.
void run_migrations(const std::filesystem::path& database_path, const std::filesystem::path& backups_dir);

namespace db {

void run_migrations(const DatabaseHandle& handle);

bool column_exists(Connection& conn, const char* table, const char* column);
void add_column_if_missing(Connection& conn, const char* table, const char* column, const char* definition);
void ensure_schema_columns(Connection& conn);

// Largest recorded version and whether the pre-migration backup is due.
bool needs_pre_migration_backup(Connection& check);

// "app_<local time>_manual.db" in backups_dir, taken with the online backup
// so a write-ahead log's committed pages are in it. Returns its path.
// Throws AppError (io).
std::filesystem::path backup_database_now(const std::filesystem::path& database_path,
                                          const std::filesystem::path& backups_dir);

} // namespace db
} // namespace vantrel
