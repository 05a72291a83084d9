#include <gtest/gtest.h>

#include "database/app_setup.h"
#include "database/migrations.h"
#include "support/errors.h"
#include "support/temp_dir.h"

using namespace vantrel;
namespace fs = std::filesystem;

TEST(SetupAppState, FoldersDatabaseAndOneConsistentState) {
    for (std::optional<fs::path> resources : {std::optional<fs::path>(), std::optional<fs::path>("/opt/res")}) {
        test::TempDir exe, local;
        test::ScopedEnv env("LOCALAPPDATA", local.path().string());
        std::shared_ptr<AppState> st = setup_app_state(exe.path(), resources);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->paths.root_dir, local / "FendrimVantrel");
        EXPECT_EQ(st->root_dir, st->paths.root_dir);
        EXPECT_EQ(st->database_path, st->paths.database_path);
        EXPECT_TRUE(fs::is_regular_file(st->database_path)); // opened and migrated
        EXPECT_EQ(st->resource_dir, resources);
    }
}

TEST(SetupAppState, AFailedMigrationIsTheHooksErrorAndFoldersStay) {
    test::TempDir exe, local, probe;
    test::ScopedEnv env("LOCALAPPDATA", local.path().string());
    // A folder where the database file must be.
    fs::create_directories(local / "FendrimVantrel" / "data" / "app.db");
    fs::create_directories(probe / "app.db");
    const std::string migration_error =
        test::error_of([&] { run_migrations(probe / "app.db", probe / "backups"); });
    ASSERT_NE(migration_error, "<no error>");

    EXPECT_EQ(test::error_of([&] { setup_app_state(exe.path(), std::nullopt); }), migration_error);
    EXPECT_TRUE(fs::is_directory(local / "FendrimVantrel" / "logs" / "crash"));
}
