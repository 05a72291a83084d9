#pragma once
// The schema of app.db as the numbered migrations build it.
#include <array>

namespace vantrel::db {

inline constexpr int kLatestSchemaVersion = 15;
inline constexpr std::array<int, 10> kMigrationNumbers{1, 2, 3, 8, 9, 10, 12, 13, 14, 15};

// A column that later versions added; re-added on every start when missing.
struct EnsureColumn {
    const char* table;
    const char* column;
    const char* definition; // used verbatim after "ADD COLUMN"
};
inline constexpr int kEnsureColumnCount = 23;
extern const std::array<EnsureColumn, kEnsureColumnCount> kEnsureColumns;

// The constant batches of the migrations.
extern const char* const kMigration1Sql;
extern const char* const kMigration2Sql; // without its music columns
extern const char* const kMigration3Sql;
extern const char* const kMigration8Sql; // after its columns
extern const char* const kRenderJobsPlanIdIndexSql;
extern const char* const kMigration13Sql;
extern const char* const kMigration15Sql; // indexes only
extern const char* const kCreateSchemaMigrationsSql;

} // namespace vantrel::db
