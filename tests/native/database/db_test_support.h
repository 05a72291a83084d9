#pragma once
// Shared by the database and store tests: a migrated database in a fresh
// folder and the display text of a failing call.
#include <filesystem>
#include <functional>
#include <string>

#include "database/connection.h"
#include "database/migrations.h"
#include "support/errors.h"
#include "support/temp_dir.h"
#include "utils/app_error.h"

namespace vantrel::test {

// data/app.db migrated to the current schema, backups beside it.
struct MigratedDb {
    TempDir tmp;
    std::filesystem::path path = tmp / "data/app.db";
    std::filesystem::path backups = tmp / "backups";
    MigratedDb() { vantrel::run_migrations(path, backups); }
    db::DatabaseHandle handle() const { return db::DatabaseHandle{path, backups}; }
    db::Connection open() const { return db::open_database(handle()); }
    int64_t count(const char* sql) const {
        db::Connection c = open();
        return c.prepare(sql).single_integer();
    }
};

} // namespace vantrel::test
