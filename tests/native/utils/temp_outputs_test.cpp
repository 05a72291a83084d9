/*
 * Checks that temporary files and folders are recognised by name, recorded in a journal on disk
 * while they are live, and removed on scope exit, on an exit signal or at the next start. Most
 * tests let a TempOutput or a TempOutputJournal go out of scope and then open a new
 * TempOutputJournal on the same path, so what they compare was read back from disk rather than
 * from memory. The sweep with remove_leftovers stands for the next start, and its answer counts
 * what was really deleted, not the lines read. Two tests fork: one to get a full disk in
 * namespaces of its own, one to die by a signal.
 */
#include "utils/temp_outputs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/journal_in_use.h"
#include "support/temp_dir.h"
#include "utils/app_error.h"
#include "utils/spawn.h"
#include "utils/uuid.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

using test::JournalInUse;

// The same 32 digits on each call, so two names built from it with the same prefix and extension
// are the same file; tests that need a second name use another letter.
std::string hex32() { return std::string(32, 'a'); }
// A new id on each call, so outputs in one folder do not collide. This builds the path and creates
// nothing.
fs::path temp_file(const fs::path& dir, const std::string& ext) { return dir / ("." + new_uuid_v4() + ".tmp." + ext); }
fs::path work_folder(const fs::path& dir) { return dir / (".beat-render-" + new_uuid_v4()); }

// The text goes out in a single write because the kernel takes an id map as one write and refuses
// a second; a short write therefore counts as failure.
bool write_proc(const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// Has to differ from 0 and 1, which the child uses for the job's outcome, and from the -1 that
// with_full_disk answers when the child did not exit normally.
constexpr int kNoFullDisk = 77;

// Runs job in a child process in which dir is a small file system of its own
// (a user and mount namespace, so no privilege is needed), filled up once
// before_full has run; the child's exit status: 0 when job held, kNoFullDisk
// when this system cannot make one. What the child logs goes to log.
int with_full_disk(const fs::path& dir, const fs::path& log, const std::function<void()>& before_full,
                   const std::function<bool()>& job) {
    // The mount is made in the child alone: the parent goes on seeing the plain folder under dir.
    // So log must lie outside dir, or the parent could not read it afterwards.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Read before unshare: inside the new user namespace, until a map is written, these calls
        // answer the overflow id instead of ours.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        // A new user namespace is refused to a process with several threads; the fork leaves the
        // child with just one.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoFullDisk);
        (void)write_proc("/proc/self/setgroups", "deny");
        // One id is mapped, ours to root inside: for uid 1000 the line is "0 1000 1". An
        // unprivileged process may write gid_map only after setgroups has been denied, hence the
        // order.
        if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            ::_exit(kNoFullDisk);
        // Propagation is cut first, so that the small file system mounted on dir next does not
        // spread to other mount namespaces.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(kNoFullDisk);
        // Standard error is pointed at the log before any work, so messages from before_full are
        // caught as well. A failure here exits with 1, which fails the test rather than skipping
        // it.
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0 || ::dup2(err, 2) < 0) ::_exit(1);
        try {
            before_full();
            // The file system holds 64k, so at most 16 blocks of 4096 bytes fit before a write
            // fails. errno is read straight after that failed write; a reason other than ENOSPC
            // means the disk is not known to be full, and the test is skipped instead of judged.
            const int fill = ::open((dir / "fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            static const char block[4096] = {};
            while (fill >= 0 && ::write(fill, block, sizeof block) > 0) {}
            if (fill < 0 || errno != ENOSPC) ::_exit(kNoFullDisk);
            ::_exit(job() ? 0 : 1);
        } catch (...) {
            ::_exit(1);
        }
    }
    int status = 0;
    // A failed fork or wait, or a child killed by a signal, gives -1. That is neither success nor
    // kNoFullDisk, so a crash in the job cannot pass as a skip.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(TempOutputNames, OnlyTheFormsTheAppMakesAreOurs) {
    const std::string uuid = "3f2a9c1e-4b7d-4e21-9a0b-6c5d4e3f2a1b";
    // The two flags are the answers expected when the name is asked about as a file and as a
    // folder. Many refused rows differ from an accepted one in a single point: 31 digits instead
    // of 32, capitals in the id, a 17-letter extension, no leading dot, or a uuid where that
    // prefix takes 32 hex digits.
    struct Case {
        std::string name;
        bool file, folder;
    } cases[] = {
        {"." + uuid + ".tmp.mp4", true, false},
        {"." + hex32() + ".tmp.m4a", true, false},
        {"." + uuid + ".tmp.MKV", true, false},
        {".audio-export-" + hex32() + ".tmp.mp3", true, false},
        {".标题." + hex32() + ".tmp", true, false},
        {".beat-render-" + uuid, false, true},
        {".clip.mp4.vantrel-part-" + hex32(), true, false},
        {".vantrel-part-" + hex32(), false, false},
        {"clip.vantrel-part-" + hex32(), false, false},
        {".clip.vantrel-part-" + std::string(31, 'a'), false, false},
        {"." + uuid + ".tmp.", false, false},
        {"." + uuid + ".tmp." + std::string(17, 'a'), false, false},
        {"." + uuid + ".tmp.mp4.part", false, false},
        {"." + std::string(32, 'A') + ".tmp.mp4", false, false},
        {"." + std::string(31, 'a') + ".tmp.mp4", false, false},
        {"." + std::string(36, 'a') + ".tmp.mp4", false, false},
        {uuid + ".tmp.mp4", false, false},
        {".audio-export-" + uuid + ".tmp.mp3", false, false},
        {".." + hex32() + ".tmp", false, false},
        {"." + hex32() + ".tmp", false, false},
        {".beat-render-" + hex32(), false, false},
        {".beat-render-" + uuid + "x", false, false},
        {"clip.mp4", false, false},
        {".clip.tmp.mp4", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_temp_output_name(c.name, false), c.file) << c.name;
        EXPECT_EQ(is_temp_output_name(c.name, true), c.folder) << c.name;
    }
}

TEST(TempOutput, IsInTheJournalFromBeforeItIsWrittenUntilPlacedOrRemoved) {
    test::TempDir d;
    JournalInUse j(d / "journal");
    const fs::path out = d / "out";
    fs::create_directories(out);
    {
        TempOutput kept(temp_file(out, "mp4"));
        TempOutput dropped(temp_file(out, "gif"));
        EXPECT_FALSE(fs::exists(kept.path())) << "a file is only named; the side program makes it";
        // Both are listed in the order they were made, although neither file exists yet: the
        // record comes first, so a crash during writing still leaves a trace.
        EXPECT_EQ(j.on_disk(), (std::vector<fs::path>{kept.path(), dropped.path()}));
        test::write_text(kept.path(), "whole");
        test::write_text(dropped.path(), "half");
        // Moved first, then reported as placed. A crash between the two leaves an entry for a file
        // that is gone, which a later sweep drops harmlessly; the other way round, the file could
        // be left with no entry.
        fs::rename(kept.path(), out / "final.mp4");
        kept.placed();
        EXPECT_EQ(j.on_disk(), std::vector<fs::path>{dropped.path()});
    }
    EXPECT_TRUE(j.on_disk().empty());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"final.mp4"}) << "the unplaced one went with its guard";

    // A folder is made once recorded and goes whole.
    {
        TempOutput work(work_folder(out), TempOutput::Kind::Folder);
        ASSERT_TRUE(fs::is_directory(work.path()));
        test::write_text(work.path() / "000.mp4", "chunk");
        EXPECT_EQ(j.on_disk(), std::vector<fs::path>{work.path()});
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    EXPECT_TRUE(j.on_disk().empty());

    // A folder that cannot be made refuses the output, leaving nothing.
    const fs::path folder = d / "missing" / (".beat-render-" + new_uuid_v4());
    EXPECT_THROW(TempOutput(folder, TempOutput::Kind::Folder), AppError);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(j.on_disk().empty());
}

TEST(TempOutput, OneThatCannotBeDeletedStaysInTheJournalUntilItIsGone) {
    if (::geteuid() == 0) GTEST_SKIP() << "root deletes in any folder";
    test::TempDir d;
    const fs::path out = d / "out";
    fs::create_directories(out);
    std::vector<fs::path> stuck;
    {
        // Declared before the outputs and so destroyed after them: their destructors still find
        // the journal in use when they try to delete.
        JournalInUse j(d / "journal");
        TempOutput file(temp_file(out, "gif"));
        TempOutput folder(work_folder(out), TempOutput::Kind::Folder);
        TempOutput placed(temp_file(out, "mp3"));
        test::write_text(file.path(), "half");
        test::write_text(folder.path() / "000.mp4", "chunk");
        test::write_text(placed.path(), "whole");
        fs::rename(placed.path(), out / "done.mp3");
        // The folder loses its write permission while the job runs.
        fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
        // With its own write permission gone too, the chunk inside cannot be deleted either, so
        // the folder stays whole.
        fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
        placed.placed();
        // A deletion that fails does not throw, and it leaves the entry in place. The folder meets
        // the same failure in its destructor at the end of this scope.
        file.remove();
        EXPECT_TRUE(fs::exists(file.path()));
        stuck = {file.path(), folder.path()};
    }
    EXPECT_EQ(TempOutputJournal(d / "journal").entries(), stuck) << "forgotten only once gone";

    // Writable again: the next start removes both and forgets them.
    fs::permissions(out, fs::perms::owner_all);
    fs::permissions(stuck[1], fs::perms::owner_all);
    TempOutputJournal next(d / "journal");
    // The folder counts as one, whatever it holds.
    EXPECT_EQ(next.remove_leftovers(), 2u);
    for (const fs::path& p : stuck) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(out / "done.mp3"));
    EXPECT_TRUE(TempOutputJournal(d / "journal").entries().empty());
}

TEST(TempOutput, AJournalThatCannotBeWrittenNeverStopsTheWork) {
    // A folder where the journal should be: said at start, by its name, and
    // every output still goes ahead and is still removed.
    {
        test::TempDir d;
        const fs::path out = d / "out";
        fs::create_directories(out);
        fs::create_directories(d / "journal");
        // Capture starts before the journal is put in use, because the complaint about the folder
        // is made at that moment.
        testing::internal::CaptureStderr();
        {
            JournalInUse j(d / "journal");
            TempOutput file(temp_file(out, "gif"));
            TempOutput folder(work_folder(out), TempOutput::Kind::Folder);
            test::write_text(file.path(), "half");
            EXPECT_TRUE(fs::is_directory(folder.path()));
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(fs::is_empty(out));
        EXPECT_NE(log.find((d / "journal").string() + " is a folder"), std::string::npos) << log;
        EXPECT_NE(log.find("is not journalled"), std::string::npos) << log;
    }
    // The data folder's disk is full, the output goes elsewhere.
    test::TempDir d;
    const fs::path data = d / "data", out = d / "out";
    fs::create_directories(data);
    fs::create_directories(out);
    // Lies outside the folder that gets filled, so writing the output itself can succeed while the
    // journal cannot grow.
    fs::path file = temp_file(out, "gif");
    // The journal is opened while there is still room and the disk is filled afterwards, so it is
    // adding the entry that fails, not opening. The job holds if the file exists while its guard
    // lives and is gone after it.
    const int status = with_full_disk(
        data, d / "log", [&] { use_temp_output_journal(data / "journal"); },
        [&] {
            {
                TempOutput t(file);
                test::write_text(file, "the job's output");
                if (!fs::exists(file)) return false;
            }
            return !fs::exists(file);
        });
    if (status == kNoFullDisk) GTEST_SKIP() << "no small file system of our own can be made here";
    EXPECT_EQ(status, 0) << test::read_text(d / "log");
    const std::string log = test::read_text(d / "log");
    EXPECT_NE(log.find(file.filename().string() + " is not journalled"), std::string::npos) << log;
    EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
}

TEST(TempOutputJournal, TheNextStartRemovesOnlyOurLeftovers) {
    test::TempDir d;
    const fs::path out = d / "out";
    const fs::path file = out / ("." + hex32() + ".tmp.mp4");
    const fs::path folder = out / (".beat-render-" + new_uuid_v4());
    const fs::path foreign = out / "clip.mp4"; // the journal names it, but it is no temporary output
    const fs::path link = out / ("." + std::string(32, 'c') + ".tmp.mp4"); // our name, but a link to the user's file
    const fs::path victim = d / "victim.mp4";
    const fs::path file_named_dir = out / ("." + std::string(32, 'e') + ".tmp.mp4"); // a file's form on a folder
    const fs::path placed = out / ("." + std::string(32, 'f') + ".tmp.mp4");         // gone: moved into place
    test::write_text(file, "half");
    test::write_text(folder / "000.mp4", "chunk");
    test::write_text(foreign, "mine");
    test::write_text(victim, "mine too");
    fs::create_symlink(victim, link);
    fs::create_directories(file_named_dir);
    {
        TempOutputJournal j(d / "journal");
        for (const fs::path& p : {file, folder, foreign, link, file_named_dir, placed}) j.add(p);
    }
    TempOutputJournal j(d / "journal");
    EXPECT_EQ(j.entries().size(), 6u);
    // Of the six entries, file and folder are deleted. The other four fail a check on name, on
    // kind or on existence, and are dropped from the journal without being counted.
    EXPECT_EQ(j.remove_leftovers(), 2u);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(test::read_text(foreign), "mine");
    EXPECT_EQ(test::read_text(victim), "mine too");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_directory(file_named_dir));
    EXPECT_TRUE(TempOutputJournal(d / "journal").entries().empty()) << "nothing is looked at twice";
}

TEST(TempOutputJournal, AFolderNowALinkLeavesTheFileItLeadsToAlone) {
    test::TempDir d;
    const std::string a = "." + hex32() + ".tmp.mp4", b = "." + std::string(32, 'b') + ".tmp.gif";
    fs::create_directories(d / "out");
    fs::create_directories(d / "x/y");
    {
        // Recorded while both folders are still real, so the entries hold plain paths that only
        // later come to lead through links.
        TempOutputJournal j(d / "journal");
        j.add(d / "out" / a);
        j.add(d / "x/y" / b);
    }
    // The folder itself, and one further up, are replaced by links to the
    // user's folders, which hold files of those very names.
    test::write_text(d / "user" / a, "the user's");
    test::write_text(d / "user2/y" / b, "the user's too");
    fs::rename(d / "out", d / "out.old");
    fs::create_symlink(d / "user", d / "out");
    fs::rename(d / "x", d / "x.old");
    fs::create_symlink(d / "user2", d / "x");
    TempOutputJournal j(d / "journal");
    EXPECT_EQ(j.entries().size(), 2u);
    EXPECT_EQ(j.remove_leftovers(), 0u);
    EXPECT_EQ(test::read_text(d / "user" / a), "the user's");
    EXPECT_EQ(test::read_text(d / "user2/y" / b), "the user's too");
    EXPECT_TRUE(TempOutputJournal(d / "journal").entries().empty()) << "not ours: dropped";

    // An output reached through a link is recorded, and removed, in its real folder.
    const std::string c = "." + std::string(32, 'c') + ".tmp.mp4";
    // The temporary folder may itself be reached through a link, so the expected path is resolved
    // in full before it is compared with what add answers.
    const fs::path real = fs::canonical(d.path()) / "out.old";
    {
        TempOutputJournal k(d / "journal");
        // add answers the path it really recorded, which may differ from the one given.
        EXPECT_EQ(k.add(d / "via" / c), d / "via" / c) << "a folder not there is recorded as given";
        fs::create_symlink(real, d / "via");
        EXPECT_EQ(k.add(d / "via" / c), real / c);
    }
    test::write_text(real / c, "half");
    // Two entries now lead to this one file, the path as given and the resolved one, and the count
    // is still one.
    EXPECT_EQ(TempOutputJournal(d / "journal").remove_leftovers(), 1u);
    EXPECT_FALSE(fs::exists(real / c));

    // The journal itself is never read through a link.
    const fs::path leftover = real / a;
    test::write_text(leftover, "half");
    {
        // A valid journal naming a real leftover: were the link followed, the file would be
        // deleted and the checks below would fail.
        TempOutputJournal elsewhere(d / "elsewhere");
        elsewhere.add(leftover);
    }
    fs::create_symlink(d / "elsewhere", d / "linked-journal");
    testing::internal::CaptureStderr();
    TempOutputJournal linked(d / "linked-journal");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(linked.entries().empty());
    EXPECT_EQ(linked.remove_leftovers(), 0u);
    EXPECT_TRUE(fs::exists(leftover));
    EXPECT_NE(log.find((d / "linked-journal").string() + " is a link"), std::string::npos) << log;
}

TEST(TempOutputJournal, AnOversizeJournalIsSweptThenCompacted) {
    test::TempDir d;
    const fs::path first = d / ("." + hex32() + ".tmp.mp4"), last = d / ("." + std::string(32, 'b') + ".tmp.mp4");
    test::write_text(first, "half");
    test::write_text(last, "half");
    // The line of 102400 slashes sits between the two real entries, so finding the second shows
    // that reading goes on after a line that is refused.
    std::string text = first.string() + "\n" + std::string(100 << 10, '/') + "\n"; // a line no path is that long
    // Names a file that was never made. Repeating it takes the journal past 3 MiB without adding
    // anything to delete, and the last real entry then lies beyond that point.
    const std::string gone = (d / ("." + std::string(32, 'c') + ".tmp.mp4")).string() + "\n";
    while (text.size() <= (3 << 20)) text += gone;
    text += last.string() + "\n";
    test::write_text(d / "journal", text);
    TempOutputJournal j(d / "journal");
    EXPECT_EQ(j.remove_leftovers(), 2u);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(last));
    // After the sweep nothing is left to remember, so the file is cut down to nothing instead of
    // keeping its 3 MiB.
    EXPECT_EQ(fs::file_size(d / "journal"), 0u);
}

TEST(TempOutputJournal, ADamagedJournalLosesOnlyItsDamagedLines) {
    test::TempDir d;
    const fs::path odd = d / "a\nb\\c" / ("." + hex32() + ".tmp.mp4");
    {
        TempOutputJournal j(d / "journal");
        j.add(odd);
        // Not a name of ours, yet it is kept: the journal records what it is given, and names are
        // judged when leftovers are removed.
        j.add(d / "second");
    }
    EXPECT_EQ(TempOutputJournal(d / "journal").entries(), (std::vector<fs::path>{odd, d / "second"}))
        << "a newline or backslash in a folder's name survives";

    const std::string good = (d / "good").string();
    // In turn: bytes that are no path, a relative path, an unknown escape, a NUL inside a path, an
    // empty line, the one good line, and a last line without its newline, as a write cut short
    // leaves it. The explicit length 10 keeps the text after the NUL.
    test::write_text(d / "journal", std::string("\x01\xff garbage\n") + "relative/path\n" + "/bad\\escape\n" +
                                        std::string("/nul\0byte\n", 10) + "\n" + good + "\n" + "/cut/short");
    TempOutputJournal damaged(d / "journal");
    EXPECT_EQ(damaged.entries(), std::vector<fs::path>{good});
    // The file still ends in the cut line. The new entry must not be joined to it, or both would
    // be read back as one wrong path.
    damaged.add(d / "next");
    EXPECT_EQ(TempOutputJournal(d / "journal").entries(), (std::vector<fs::path>{good, d / "next"}));

    // A line far beyond any path's length, or no file at all, is read as empty.
    test::write_text(d / "journal", std::string(2 << 20, '/') + "\n");
    EXPECT_TRUE(TempOutputJournal(d / "journal").entries().empty());
    EXPECT_TRUE(TempOutputJournal(d / "none").entries().empty());
    EXPECT_EQ(TempOutputJournal(d / "none").remove_leftovers(), 0u);
}

TEST(TempOutput, AnExitSignalRemovesWhatIsLive) {
    test::TempDir d;
    const fs::path file = temp_file(d.path(), "mp4");
    const fs::path folder = work_folder(d.path());
    // The child sends a byte once both outputs have content, so the signal cannot arrive before
    // there is something to remove.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        kill_children_on_signals({SIGTERM});
        TempOutput a(file);
        TempOutput b(folder, TempOutput::Kind::Folder);
        test::write_text(file, "half");
        test::write_text(folder / "000.mp4", "chunk");
        test::write_text(folder / "chunks.ffconcat", "list");
        (void)!::write(ready[1], "x", 1);
        // The child never leaves this loop by itself, so no destructor runs; whatever disappears
        // was removed while the signal was handled.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c;
    // With the parent's write end closed, a child that dies early gives end of file here, and the
    // test fails instead of waiting forever.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_TRUE(fs::exists(file));
    ::kill(pid, SIGTERM);
    int status = 0;
    // Once the child has been reaped its removals are over, so the checks below need no polling.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "the default action still ends it";
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));
    ::close(ready[0]);
}
