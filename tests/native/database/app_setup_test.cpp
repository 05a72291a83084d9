#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/crash.h"
#include "app/dispatch.h"
#include "database/app_setup.h"
#include "database/migrations.h"
#include "features/project/project_service.h"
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
    const std::string migration_error = test::error_of([&] { run_migrations(probe / "app.db", probe / "backups"); });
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

namespace {

std::vector<std::string> lines_of(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::is_directory(dir)) return out;
    for (const auto& f : fs::directory_iterator(dir)) {
        std::string text = test::read_text(f.path());
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            out.push_back(text.substr(at, nl - at));
    }
    return out;
}

} // namespace

// Under the usual 022 mask, the folders of a start and the files of its first
// writes (the database and its log, a backup, a crash record) are the user's
// alone; an existing root made 0755 by an older version is closed too, while
// a portable root, the user's own folder, keeps its mode.
TEST(SetupAppState, FoldersAndFilesAreTheUsersAlone) {
    for (bool portable : {false, true}) {
        test::ScopedUmask mask(022);
        test::TempDir exe, local;
        test::ScopedEnv env("LOCALAPPDATA", local.path().string());
        fs::permissions(exe.path(), fs::perms(0755));
        if (portable) test::write_text(exe / "portable.flag", "");
        else fs::create_directories(local / "Vantrel"), fs::permissions(local / "Vantrel", fs::perms(0755));

        std::shared_ptr<AppState> st = setup_app_state(exe.path(), std::nullopt);
        const AppPaths& p = st->paths;
        db::DatabaseHandle handle = db::database_paths(p.database_path);
        // Held open, so the log and shared-memory files stay to be looked at.
        db::Connection held = db::open_database(handle);
        store::load_or_create_latest_project(handle); // writes through the log
        fs::path backup = db::backup_database_now(p.database_path, p.backups_dir);
        DiagnosticEvent ev;
        ev.event_type = "test";
        ev.message = "m";
        fs::path crash = write_crash_report(p.logs_dir, ev);

        EXPECT_EQ(test::mode_of(p.root_dir), portable ? 0755 : 0700) << portable;
        for (const fs::path* dir : {&p.data_dir, &p.projects_dir, &p.cache_dir, &p.thumbnails_dir, &p.previews_dir,
                                    &p.temp_dir, &p.renders_dir, &p.logs_dir, &p.backups_dir, &p.updates_dir})
            EXPECT_EQ(test::mode_of(*dir), 0700) << *dir;
        for (const char* sub : {"app", "crash", "ffmpeg", "whisper", "link-extract"})
            EXPECT_EQ(test::mode_of(p.logs_dir / sub), 0700) << sub;
        fs::path db = p.database_path;
        for (const fs::path& f : {db, fs::path(db.string() + "-wal"), fs::path(db.string() + "-shm"), backup, crash})
            EXPECT_EQ(test::mode_of(f), 0600) << f;
    }
}

// A command that faults, before the setup and after it, records under the root
// the setup uses: next to a legacy root no new root appears, so the next start
// finds the same root and the user's project; a portable start keeps its
// records under its own folder.
TEST(SetupAppState, FaultRecordsStayInTheRootTheStartUses) {
    for (bool portable : {false, true}) {
        test::TempDir exe, local;
        test::ScopedEnv env("LOCALAPPDATA", local.path().string());
        fs::path root = portable ? exe.path() : local / "Vantrel";
        if (portable) test::write_text(exe / "portable.flag", "");
        else fs::create_directories(root);
        std::string project_id;
        {
            std::shared_ptr<AppState> first = setup_app_state(exe.path(), std::nullopt);
            project_id = store::load_or_create_latest_project(db::database_paths(first->database_path)).project.id;
        }

        CommandTable table;
        table.add("explode", CommandMode::Sync,
                  [](CommandContext&) -> CommandReply { throw std::runtime_error("boom"); });
        Dispatcher dispatcher(
            table, [](std::function<void()> f) { f(); }, start_time_crash_logs_dir(exe.path()));
        auto call = [&] {
            CommandCall c;
            c.name = "explode";
            c.reply = [](CommandReply) {};
            dispatcher.dispatch(std::move(c));
        };
        call(); // before the setup
        std::shared_ptr<AppState> st = setup_app_state(exe.path(), std::nullopt);
        dispatcher.set_state(st);
        call();

        EXPECT_EQ(lines_of(root / "logs" / "crash").size(), 2u) << portable;
        EXPECT_FALSE(fs::exists(local / "FendrimVantrel")) << portable;
        if (portable) {
            EXPECT_TRUE(fs::is_empty(local.path()));
        }

        std::shared_ptr<AppState> next = setup_app_state(exe.path(), std::nullopt);
        EXPECT_EQ(next->root_dir, root) << portable;
        EXPECT_EQ(store::load_or_create_latest_project(db::database_paths(next->database_path)).project.id, project_id)
            << portable;
    }
}
