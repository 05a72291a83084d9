/*
 * Runs the folder setup against temporary folders and checks which root it picks, what it creates
 * there and how it fails. Each test points the environment variables at folders of its own or
 * removes them, so the user's real data stays out of it; ScopedEnv is declared after the folders
 * and so ends before they do. The root is the program folder when portable.flag stands there,
 * otherwise a folder found through LOCALAPPDATA, XDG_DATA_HOME or HOME, in that order.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/app_paths.h"
#include "support/errors.h"
#include "support/temp_dir.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {
const char* const kFolders[] = {"data", "projects",     "cache", "cache/thumbnails", "cache/previews",
                                "temp", "temp/renders", "logs",  "backups",          "updates"};
const char* const kLogFolders[] = {"app", "crash", "ffmpeg", "whisper", "link-extract"};
} // namespace

TEST(AppPaths, PerUserModeCreatesEveryFolder) {
    test::TempDir exe, local;
    test::ScopedEnv env("LOCALAPPDATA", local.path().string());
    AppPaths p = resolve_app_paths_in(exe.path());
    EXPECT_FALSE(p.portable);
    EXPECT_EQ(p.root_dir, local.path() / "FendrimVantrel");
    EXPECT_EQ(p.database_path, p.root_dir / "data" / "app.db");
    EXPECT_TRUE(fs::is_directory(p.root_dir));
    for (const char* f : kFolders) EXPECT_TRUE(fs::is_directory(p.root_dir / f)) << f;
    for (const char* f : kLogFolders) EXPECT_TRUE(fs::is_directory(p.logs_dir / f)) << f;
    EXPECT_FALSE(fs::exists(p.database_path)); // the database is the migration's business

    // A second start reuses everything and returns the same record.
    AppPaths again = resolve_app_paths_in(exe.path());
    EXPECT_EQ(again.root_dir, p.root_dir);
    EXPECT_EQ(again.logs_dir, p.logs_dir);
}

TEST(AppPaths, LegacyFolderRule) {
    struct Case {
        bool has_new, has_legacy;
        const char* expected;
    };
    // Only a legacy folder standing alone keeps being used; once the new name exists, it wins even
    // beside the old one.
    for (Case c : {Case{false, false, "FendrimVantrel"}, Case{false, true, "Vantrel"},
                   Case{true, true, "FendrimVantrel"}, Case{true, false, "FendrimVantrel"}}) {
        test::TempDir exe, local;
        test::ScopedEnv env("LOCALAPPDATA", local.path().string());
        if (c.has_new) fs::create_directory(local / "FendrimVantrel");
        if (c.has_legacy) test::write_text(local / "Vantrel" / "data" / "keep", "x");
        AppPaths p = resolve_app_paths_in(exe.path());
        EXPECT_EQ(p.root_dir, local / c.expected) << c.has_new << c.has_legacy;
        // Using the old folder must not create the new one, which would win at the next start and
        // hide the old data.
        if (!c.has_new && c.has_legacy) {
            EXPECT_FALSE(fs::exists(local / "FendrimVantrel"));
        }
    }
}

TEST(AppPaths, PortableModeByFileOrFolder) {
    for (bool as_folder : {false, true}) {
        test::TempDir exe, local;
        test::ScopedEnv env("LOCALAPPDATA", local.path().string());
        // Only the name counts: a folder called portable.flag switches the mode just as an empty
        // file does.
        if (as_folder) fs::create_directory(exe / "portable.flag");
        else test::write_text(exe / "portable.flag", "");
        // A probe left by an earlier run must neither stop the setup nor survive it.
        test::write_text(exe / ".write-test", "stale");
        AppPaths p = resolve_app_paths_in(exe.path());
        EXPECT_TRUE(p.portable);
        EXPECT_EQ(p.root_dir, exe.path());
        EXPECT_TRUE(fs::is_directory(exe / "logs" / "crash"));
        EXPECT_FALSE(fs::exists(exe / ".write-test")); // probe written and removed
        EXPECT_TRUE(fs::is_empty(local.path()));       // the environment is not consulted
    }
}

TEST(AppPaths, LocalDataResolution) {
    test::TempDir exe, xdg, home;
    {
        // An empty LOCALAPPDATA counts as unset.
        test::ScopedEnv a("LOCALAPPDATA", ""), b("XDG_DATA_HOME", xdg.path().string());
        EXPECT_EQ(resolve_app_paths_in(exe.path()).root_dir, xdg / "FendrimVantrel");
    }
    {
        // nullopt removes the variable; with both gone the folder under HOME is the last choice.
        test::ScopedEnv a("LOCALAPPDATA", std::nullopt), b("XDG_DATA_HOME", std::nullopt),
            c("HOME", home.path().string());
        EXPECT_EQ(resolve_app_paths_in(exe.path()).root_dir, home.path() / ".local/share/FendrimVantrel");
    }
    {
        // With no variable left the error names LOCALAPPDATA alone, although three were tried.
        test::ScopedEnv a("LOCALAPPDATA", std::nullopt), b("XDG_DATA_HOME", std::nullopt), c("HOME", std::nullopt);
        EXPECT_EQ(test::error_of([&] { resolve_app_paths_in(exe.path()); }), "无法读取 LOCALAPPDATA");
    }
}

TEST(AppPaths, FolderThatCannotBeCreatedIsAnIoError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    test::TempDir exe, local;
    test::ScopedEnv env("LOCALAPPDATA", local.path().string());
    // Without write permission on the parent, making the root fails with EACCES, which is error 13
    // on Linux.
    fs::permissions(local.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(test::error_of([&] { resolve_app_paths_in(exe.path()); }), "io error: Permission denied (os error 13)");
}

TEST(AppPaths, FileWhereAFolderMustBeIsAnIoError) {
    test::TempDir exe, local;
    test::ScopedEnv env("LOCALAPPDATA", local.path().string());
    test::write_text(local / "FendrimVantrel" / "data", "not a folder");
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // system's wording open.
    EXPECT_EQ(test::error_of([&] { resolve_app_paths_in(exe.path()); }).rfind("io error: ", 0), 0u);
}
