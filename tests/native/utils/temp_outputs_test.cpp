#include "utils/temp_outputs.h"

#include <gtest/gtest.h>

#include <csignal>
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

std::string hex32() { return std::string(32, 'a'); }
fs::path temp_file(const fs::path& dir, const std::string& ext) { return dir / ("." + new_uuid_v4() + ".tmp." + ext); }
fs::path work_folder(const fs::path& dir) { return dir / (".beat-render-" + new_uuid_v4()); }

} // namespace

TEST(TempOutputNames, OnlyTheFormsTheAppMakesAreOurs) {
    const std::string uuid = "3f2a9c1e-4b7d-4e21-9a0b-6c5d4e3f2a1b";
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
        EXPECT_EQ(j.on_disk(), (std::vector<fs::path>{kept.path(), dropped.path()}));
        test::write_text(kept.path(), "whole");
        test::write_text(dropped.path(), "half");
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

    // A journal that cannot be written refuses the output before anything exists.
    fs::remove_all(d / "journal");
    fs::create_directories(d / "journal");
    EXPECT_THROW(TempOutput(temp_file(out, "mp4")), AppError);
    const fs::path folder = work_folder(out);
    EXPECT_THROW(TempOutput(folder, TempOutput::Kind::Folder), AppError);
    EXPECT_FALSE(fs::exists(folder));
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
    EXPECT_EQ(j.remove_leftovers(), 2u);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(test::read_text(foreign), "mine");
    EXPECT_EQ(test::read_text(victim), "mine too");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_directory(file_named_dir));
    EXPECT_TRUE(TempOutputJournal(d / "journal").entries().empty()) << "nothing is looked at twice";
}

TEST(TempOutputJournal, ADamagedJournalLosesOnlyItsDamagedLines) {
    test::TempDir d;
    const fs::path odd = d / "a\nb\\c" / ("." + hex32() + ".tmp.mp4");
    {
        TempOutputJournal j(d / "journal");
        j.add(odd);
        j.add(d / "second");
    }
    EXPECT_EQ(TempOutputJournal(d / "journal").entries(), (std::vector<fs::path>{odd, d / "second"}))
        << "a newline or backslash in a folder's name survives";

    const std::string good = (d / "good").string();
    test::write_text(d / "journal", std::string("\x01\xff garbage\n") + "relative/path\n" + "/bad\\escape\n" +
                                        std::string("/nul\0byte\n", 10) + "\n" + good + "\n" + "/cut/short");
    TempOutputJournal damaged(d / "journal");
    EXPECT_EQ(damaged.entries(), std::vector<fs::path>{good});
    damaged.add(d / "next");
    EXPECT_EQ(TempOutputJournal(d / "journal").entries(), (std::vector<fs::path>{good, d / "next"}));

    // A file far beyond any journal's size, or none at all, is read as empty.
    test::write_text(d / "journal", std::string(2 << 20, '/') + "\n");
    EXPECT_TRUE(TempOutputJournal(d / "journal").entries().empty());
    EXPECT_TRUE(TempOutputJournal(d / "none").entries().empty());
    EXPECT_EQ(TempOutputJournal(d / "none").remove_leftovers(), 0u);
}

TEST(TempOutput, AnExitSignalRemovesWhatIsLive) {
    test::TempDir d;
    const fs::path file = temp_file(d.path(), "mp4");
    const fs::path folder = work_folder(d.path());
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
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_TRUE(fs::exists(file));
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "the default action still ends it";
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));
    ::close(ready[0]);
}
