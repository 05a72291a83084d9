#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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

TEST(SetupAppState, SweepsWhatAKilledRunLeftInTemp) {
    test::TempDir exe, local;
    test::ScopedEnv env("LOCALAPPDATA", local.path().string());
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    fs::path temp = local / "FendrimVantrel" / "temp";
    fs::path left = temp / ("vantrel-work-" + std::to_string(pid) + "-" + std::string(32, '0') + ".mixproject");
    test::write_text(left, "half an archive");
    test::write_text(temp / "renders" / "a.mp4", "render");
    setup_app_state(exe.path(), std::nullopt);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(temp / "renders" / "a.mp4"));
}
