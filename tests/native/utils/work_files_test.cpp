/*
 * Runs the work-file helpers against real processes and folders. One test forks a child, holds it
 * in the middle of a copy and ends it with a signal to see that the partial copy goes. The other
 * fills a temp folder with names carrying a dead or a live process id, sweeps it, and compares
 * what is left there and in a second folder that the notes point to.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "utils/spawn.h"
#include "utils/work_files.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {
using test::names_in;
// The child exits at once and is reaped here; unreaped, it would stay a zombie whose id still
// counts as existing.
pid_t dead_pid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}
} // namespace

// Stopped while the copy for another file system stands beside the target:
// removed on the way out, as every other temporary output.
TEST(CopyBeside, AnExitSignalRemovesTheCopy) {
    test::TempDir d;
    const fs::path temp = d / "temp", out = d / "out";
    fs::create_directories(temp);
    fs::create_directories(out);
    const fs::path from = create_work_file(temp, ".bin");
    test::write_text(from, std::string(1 << 20, 'n'));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Set up before the byte is written to the pipe, so the parent's signal can't arrive ahead
        // of the handler.
        kill_children_on_signals({SIGTERM});
        // The callback parks the child while the copy exists, and the byte tells the parent it may
        // look.
        copy_beside(from, out / "f.bin", temp, [&](const fs::path&) -> std::optional<fs::path> {
            (void)!::write(ready[1], "x", 1);
            for (;;) ::pause();
        });
        ::_exit(1);
    }
    ::close(ready[1]);
    char c;
    // With the parent's write end closed, a child that dies early gives 0 here instead of a hang.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const std::vector<std::string> during = names_in(out);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_NE(during[0].find(".vantrel-part-"), std::string::npos) << during[0];
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child must die of the signal itself after cleaning up, not exit with a code.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(names_in(out), std::vector<std::string>{});
    ::close(ready[0]);
}

// Only work files of processes that are gone, and the hidden copies their
// notes name, are removed; everything else in the temp folder stays.
TEST(SweepWorkFiles, RemovesOnlyWhatDeadProcessesLeft) {
    test::TempDir d, chosen;
    fs::path temp = d / "temp";
    const std::string dead = "vantrel-work-" + std::to_string(dead_pid()) + "-";
    const std::string live = "vantrel-work-" + std::to_string(::getpid()) + "-";
    const std::string hex(32, 'a');
    fs::path copy = chosen / ("..p.mixproject.vantrel-part-" + hex);
    // Both notes go, but a note's target goes only under a hidden copy's name, so the user's file
    // survives.
    const std::vector<std::pair<std::string, std::string>> gone = {
        {dead + hex + ".mixproject", "zip"},
        {dead + hex + ".mixproject.Ab12Cd", "libzip's own temporary"},
        {dead + hex + ".moving", copy.string()},
        {dead + "b" + hex + ".moving", (chosen / "notes-name-a-user-file.txt").string()},
    };
    const std::vector<std::string> kept = {
        live + hex + ".mixproject",       "vantrel-work-x-" + hex, "vantrel-work-" + hex, "other.txt", ".hidden",
        "renders/" + dead + hex + ".mp4", dead + "folder/inside",
    };
    for (const auto& [name, text] : gone) test::write_text(temp / name, text);
    for (const auto& name : kept) test::write_text(temp / name, "keep");
    test::write_text(copy, "half a package");
    test::write_text(chosen / "notes-name-a-user-file.txt", "user");
    // A dead process's prefix is not enough: a link is neither removed nor followed.
    fs::create_symlink(temp / "other.txt", temp / (dead + "link"));

    // Four entries in the temp folder plus the copy named by the first note: 5.
    EXPECT_EQ(sweep_work_files(temp), gone.size() + 1);
    for (const auto& [name, text] : gone) EXPECT_FALSE(fs::exists(temp / name)) << name;
    for (const auto& name : kept) EXPECT_EQ(test::read_text(temp / name), "keep") << name;
    EXPECT_TRUE(fs::is_symlink(temp / (dead + "link")));
    EXPECT_EQ(names_in(chosen.path()), std::vector<std::string>{"notes-name-a-user-file.txt"});
    EXPECT_EQ(sweep_work_files(d / "missing"), 0u);
}
