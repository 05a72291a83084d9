/*
 * Exercises the file helpers against a real temporary folder, judging them by what is left on disk
 * and by the exact error text. Atomic writes and replacing placements must yield a whole file and
 * leave nothing extra beside it, so these tests list the folders after the calls. Placement runs
 * on the plain rename and on a forced copy, and on a second file system when one is found. The
 * rest covers folder creation, quiet removal and finding the running program.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "support/errors.h"
#include "support/temp_dir.h"
#include "utils/app_error.h"
#include "utils/file_helpers.h"
#include "utils/output_files.h"
#include "utils/work_files.h"

using namespace vantrel;
namespace fs = std::filesystem;

TEST(WriteFileAtomic, ReplacesWholeOrLeavesTheOldFile) {
    test::TempDir d;
    write_file_atomic(d / "f.txt", "first");
    write_file_atomic(d / "f.txt", "second");
    EXPECT_EQ(test::read_text(d / "f.txt"), "second");
    EXPECT_THROW(write_file_atomic(d / "missing" / "f.txt", "x"), AppError);
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(d.path())) ++entries;
    EXPECT_EQ(entries, 1); // no temporary left behind
}

TEST(WriteFileAtomic, TheLongestNamesAreWrittenAndReplaced) {
    // 255 bytes is the longest name common Linux file systems take, so a temporary name made by
    // lengthening the target's would fail here.
    for (size_t bytes : {230u, 250u, 255u}) {
        test::TempDir d;
        const std::string name = std::string(bytes - 4, 'n') + ".txt";
        write_file_atomic(d / name, "first");
        write_file_atomic(d / name, "second");
        EXPECT_EQ(test::read_text(d / name), "second") << bytes;
        EXPECT_EQ(test::names_in(d.path()), std::vector<std::string>{name}) << bytes;
    }
}

namespace {
using test::names_in;

// A folder on another file system than the test's temporary folder, when the
// machine has one (/dev/shm is a tmpfs on Debian).
std::optional<fs::path> other_file_system_dir() {
    struct stat a {
    }, b{};
    // A failed stat or an equal device number gives nullopt, and the caller then tests one target
    // folder only.
    if (::stat(fs::temp_directory_path().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
        return std::nullopt;
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array. The caller
    // owns the folder made.
    char tmpl[] = "/dev/shm/vantrel-test-XXXXXX";
    if (!::mkdtemp(tmpl)) return std::nullopt;
    return fs::path(tmpl);
}
} // namespace

// The target holds the old file or the whole new one, never a part, and no
// copy, note or source stays behind, on one file system or across two (the
// copy road also reached on one, by a rename that answers EXDEV).
TEST(PlaceFileReplacing, ReplacesWholeAndLeavesNoCopy) {
    test::TempDir d;
    // Holds the sources and is also handed to Placement, so one empty listing of it covers both
    // uses.
    fs::path temp = d / "temp";
    fs::create_directories(temp);
    std::optional<fs::path> other = other_file_system_dir();
    std::vector<fs::path> targets = {d / "out"};
    if (other) targets.push_back(*other);
    auto replacing = [&](bool copy) {
        Placement how{WhenTaken::Replace, {}, temp, {}};
        // The function returns the errno value and moves nothing, which sends place_file down the
        // copy road.
        if (copy) how.rename = [](const fs::path&, const fs::path&) { return EXDEV; };
        return how;
    };
    for (const fs::path& dir : targets) {
        fs::create_directories(dir);
        for (bool copy : {false, true}) {
            fs::path from = create_work_file(temp, ".bin");
            test::write_text(from, std::string(3 << 20, 'n'));
            test::write_text(dir / "f.bin", "old");
            EXPECT_EQ(place_file(from, dir / "f.bin", replacing(copy)), dir / "f.bin");
            EXPECT_EQ(test::read_text(dir / "f.bin"), std::string(3 << 20, 'n')) << dir << copy;
            // Mode 0644 is expected after a rename and after a copy alike, so the result does not
            // depend on the road taken.
            EXPECT_EQ(fs::status(dir / "f.bin").permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
            EXPECT_EQ(names_in(dir), std::vector<std::string>{"f.bin"}) << dir << copy;
            EXPECT_EQ(names_in(temp), std::vector<std::string>{}) << dir << copy;
        }
        // A target that can't be replaced keeps what it was and no copy stays.
        fs::create_directories(dir / "taken" / "x");
        // Makes a new source on each call, because a failed placement takes its source away too:
        // temp is expected to be empty afterwards.
        auto failure = [&](const fs::path& target, bool copy) {
            fs::path from = create_work_file(temp, ".bin");
            test::write_text(from, "new");
            return test::error_of([&] { place_file(from, target, replacing(copy)); });
        };
        EXPECT_EQ(failure(dir / "taken", true), "io error: Is a directory (os error 21)");
        EXPECT_EQ(failure(dir / "missing" / "f.bin", false), "io error: No such file or directory (os error 2)");
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"f.bin", "taken"}));
        EXPECT_EQ(names_in(temp), std::vector<std::string>{});
    }
    // This folder lies outside the TempDir, so it is removed by hand.
    if (other) fs::remove_all(*other);
}

TEST(CreateFolder, MakesParentsKeepsWhatIsThereAndNamesTheFailure) {
    test::TempDir d;
    // An empty path, which is what parent_path() gives for a bare file name, must pass without a
    // throw.
    create_folder("");
    create_folder(d / "a/b/c");
    EXPECT_TRUE(fs::is_directory(d / "a/b/c"));
    test::write_text(d / "a/b/c/keep", "x");
    create_folder(d / "a/b/c");
    EXPECT_TRUE(fs::exists(d / "a/b/c/keep"));
    // A regular file where a parent folder is needed gives ENOTDIR.
    test::write_text(d / "file", "x");
    EXPECT_EQ(test::error_of([&] { create_folder(d / "file/sub"); }), "io error: Not a directory (os error 20)");
}

TEST(RemoveQuietly, FileFormLeavesFoldersTreeFormTakesThem) {
    test::TempDir d;
    test::write_text(d / "dir/inner", "x");
    test::write_text(d / "file", "x");
    remove_file_quietly(d / "dir");
    EXPECT_TRUE(fs::exists(d / "dir/inner"));
    remove_file_quietly(d / "file");
    EXPECT_FALSE(fs::exists(d / "file"));
    remove_tree_quietly(d / "dir");
    EXPECT_FALSE(fs::exists(d / "dir"));
    // A missing path is no failure for either form; a throw here would fail the test.
    remove_file_quietly(d / "missing");
    remove_tree_quietly(d / "missing");
}

TEST(RunningExecutable, NamesThisTestProgram) {
    auto exe = running_executable();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(exe->is_absolute());
    // Compares the files themselves through the /proc link, not the spelling of the paths.
    EXPECT_TRUE(fs::equivalent(*exe, "/proc/self/exe"));
    EXPECT_EQ(running_executable_dir(), exe->parent_path());
}
