/*
 * Covers the road from a finished temporary file to its final name: fitting and numbering a free
 * name, moving or copying the file there under a policy for taken names, and removing the traces.
 * The central test crosses each policy with what holds the name and how the move fails, using
 * injected rename results where a real second file system would be needed. Around it stand tests
 * for the name search, the write probe on output folders and the cleaning of user-given names.
 * Expected names are worked out in bytes, since the 255-byte limit counts bytes and not
 * characters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <unistd.h>

#include "support/errors.h"
#include "support/journal_in_use.h"
#include "support/temp_dir.h"
#include "utils/output_files.h"
#include "utils/uuid.h"

using namespace vantrel;
namespace fs = std::filesystem;

TEST(OutputFiles, NothingStandingAtTheTargetIsEverReplaced) {
    test::TempDir d;
    test::write_text(d / "tmp", "new");
    test::write_text(d / "taken", "old");
    // A taken target is answered with false, not with an exception, and its content stays.
    EXPECT_FALSE(copy_to_new_file(d / "tmp", d / "taken"));
    EXPECT_EQ(test::read_text(d / "taken"), "old");

    EXPECT_TRUE(copy_to_new_file(d / "tmp", d / "copy"));
    EXPECT_EQ(test::read_text(d / "copy"), "new");

    // A taken proposal is followed by the next one.
    test::write_text(d / "tmp2", "two");
    // "taken" is refused, then "copy", which exists from the step above, and "third" is free: two
    // questions in all. at() would throw on a third one.
    std::vector<fs::path> names = {d / "copy", d / "third"};
    size_t asked = 0;
    EXPECT_EQ(place_file(d / "tmp2", d / "taken", {WhenTaken::NextName, [&] { return names.at(asked++); }, {}, {}}),
              d / "third");
    EXPECT_EQ(asked, 2u);
    EXPECT_EQ(test::read_text(d / "third"), "two");
    EXPECT_EQ(test::read_text(d / "taken"), "old");

    // The plain name clip.gif is free, yet the answer carries 001: this search starts at the
    // numbers, while free_output_path tries the plain name first.
    EXPECT_EQ(free_numbered_path(d.path(), "clip", "gif", {}, "_x"), d / "clip_001.gif");
    EXPECT_TRUE(same_file(d / "third", d / "third"));
    EXPECT_FALSE(same_file(d / "third", d / "copy"));
    EXPECT_TRUE(free_space_bytes(d.path()).has_value());
    // A folder that cannot be queried gives an empty value, which differs from a disk with 0 bytes
    // free.
    EXPECT_FALSE(free_space_bytes(d / "missing").has_value());
}

TEST(OutputFiles, NamesAreFittedAtACharacterBoundaryKeepingTheSuffix) {
    std::string wide;
    for (int i = 0; i < 90; ++i) wide += "长"; // 270 bytes
    struct Case {
        std::string stem, suffix, want;
    };
    // The suffix is kept whole and the stem gets what remains of 255 bytes. With ".mp4" that is
    // 251, so 251 letters stay and 252 lose one. In the blank case the cut leaves "ab" and 249
    // blanks, which are then dropped.
    const Case cases[] = {
        {"clip", ".mp4", "clip.mp4"},
        {std::string(251, 'a'), ".mp4", std::string(251, 'a') + ".mp4"},
        {std::string(252, 'a'), ".mp4", std::string(251, 'a') + ".mp4"},
        {wide, "_001.mp4", wide.substr(0, 246) + "_001.mp4"},   // 247 bytes of room: 82 whole characters
        {"ab" + std::string(250, ' ') + "c", ".mp4", "ab.mp4"}, // a cut leaves no blank at the end
        {"a. b", "", "a. b"},
    };
    for (const Case& c : cases) EXPECT_EQ(fit_file_name(c.stem, c.suffix), c.want) << c.stem.size();

    test::TempDir d;
    // 249 bytes of stem and 6 of "_x.mp4" make exactly 255, so this file holds the unnumbered name
    // and forces the search on to numbers.
    test::write_text(d / (wide.substr(0, 249) + "_x.mp4"), "");
    // The kept part and the number stay whole; the stem gives way.
    EXPECT_EQ(free_output_path(d.path(), wide, "mp4", {2, 3, 1}, "_last", "_x"),
              d / (wide.substr(0, 246) + "_x_2.mp4"));
    // With {2, 3, 1} the numbers tried are 2 and 3, one digit wide. Once both are taken the
    // "_last" ending is used: "_x_last.mp4" needs 11 bytes, which leaves 244, or 81 whole
    // characters of 3 bytes, hence 243.
    test::write_text(d / (wide.substr(0, 246) + "_x_2.mp4"), "");
    test::write_text(d / (wide.substr(0, 246) + "_x_3.mp4"), "");
    EXPECT_EQ(free_output_path(d.path(), wide, "mp4", {2, 3, 1}, "_last", "_x"),
              d / (wide.substr(0, 243) + "_x_last.mp4"));
    // An existence check that follows links would call this name free, so the search has to look
    // at the link itself.
    fs::create_symlink(d / "nowhere", d / "dangling.gif");
    EXPECT_EQ(free_output_path(d.path(), "dangling", "gif", {}, "_x"), d / "dangling_001.gif");
}

namespace {

using test::names_in;

// What stands at the name before the finished file comes.
enum class Stand { Free, Taken, DanglingLink };
// How the move goes: a plain rename; a file system without a rename that
// refuses a taken name (nor hard links); the temporary file on another file
// system; the output folder gone since the name was chosen.
enum class Move { Renames, NoSuchRename, OtherFileSystem, FolderGone };

} // namespace

// Each policy against what holds the name and how the move goes. Whatever
// the outcome the temporary file and its journal entry are gone, no hidden
// copy or note stays, and a file we did not write is replaced only by Replace.
TEST(PlaceFile, EachPolicyKeepsWhatItDidNotWriteAndNeverLeavesTheTemporaryFile) {
    using W = WhenTaken;
    const std::string gone = "io error: No such file or directory (os error 2)";
    const std::string eperm = "io error: Operation not permitted (os error 1)";
    struct Case {
        W when;
        Stand stand;
        Move move;
        std::string placed; // the name written, "" for none, else the error
    };
    // Three policies times three stands times three moves, plus one row each for the vanished
    // folder, where nothing can stand at the name. EPERM from the rename is final for Replace,
    // while EXDEV leads it to a copy; NextName and Refuse still get the file to a free name under
    // both answers.
    const Case cases[] = {
        {W::NextName, Stand::Free, Move::Renames, "clip.mp4"},
        {W::NextName, Stand::Free, Move::NoSuchRename, "clip.mp4"},
        {W::NextName, Stand::Free, Move::OtherFileSystem, "clip.mp4"},
        {W::NextName, Stand::Taken, Move::Renames, "clip_001.mp4"},
        {W::NextName, Stand::Taken, Move::NoSuchRename, "clip_001.mp4"},
        {W::NextName, Stand::Taken, Move::OtherFileSystem, "clip_001.mp4"},
        {W::NextName, Stand::DanglingLink, Move::Renames, "clip_001.mp4"},
        {W::NextName, Stand::DanglingLink, Move::NoSuchRename, "clip_001.mp4"},
        {W::NextName, Stand::DanglingLink, Move::OtherFileSystem, "clip_001.mp4"},
        {W::NextName, Stand::Free, Move::FolderGone, gone},

        {W::Refuse, Stand::Free, Move::Renames, "clip.mp4"},
        {W::Refuse, Stand::Free, Move::NoSuchRename, "clip.mp4"},
        {W::Refuse, Stand::Free, Move::OtherFileSystem, "clip.mp4"},
        {W::Refuse, Stand::Taken, Move::Renames, ""},
        {W::Refuse, Stand::Taken, Move::NoSuchRename, ""},
        {W::Refuse, Stand::Taken, Move::OtherFileSystem, ""},
        {W::Refuse, Stand::DanglingLink, Move::Renames, ""},
        {W::Refuse, Stand::DanglingLink, Move::NoSuchRename, ""},
        {W::Refuse, Stand::DanglingLink, Move::OtherFileSystem, ""},
        {W::Refuse, Stand::Free, Move::FolderGone, gone},

        {W::Replace, Stand::Free, Move::Renames, "clip.mp4"},
        {W::Replace, Stand::Free, Move::NoSuchRename, eperm},
        {W::Replace, Stand::Free, Move::OtherFileSystem, "clip.mp4"},
        {W::Replace, Stand::Taken, Move::Renames, "clip.mp4"},
        {W::Replace, Stand::Taken, Move::NoSuchRename, eperm},
        {W::Replace, Stand::Taken, Move::OtherFileSystem, "clip.mp4"},
        {W::Replace, Stand::DanglingLink, Move::Renames, "clip.mp4"},
        {W::Replace, Stand::DanglingLink, Move::NoSuchRename, eperm},
        {W::Replace, Stand::DanglingLink, Move::OtherFileSystem, "clip.mp4"},
        {W::Replace, Stand::Free, Move::FolderGone, gone},
    };
    // Each case placed once from a TempOutput, once from a bare path.
    for (const Case& c : cases)
        for (bool guarded : {true, false}) {
            SCOPED_TRACE(testing::Message() << "policy " << int(c.when) << ", stand " << int(c.stand) << ", move "
                                            << int(c.move) << (guarded ? ", a TempOutput" : ", a path"));
            test::TempDir d;
            // Declared before the TempOutput below, so it is destroyed after it and is still there
            // when the guard ends.
            test::JournalInUse journal(d / "journal");
            const fs::path out = d / "out", work = d / "work", notes = d / "notes";
            // Three separate folders, so that a leftover shows whether it came from the output,
            // the temporary file or the notes.
            for (const fs::path& p : {out, work, notes}) fs::create_directories(p);
            if (c.stand == Stand::Taken) test::write_text(out / "clip.mp4", "theirs");
            if (c.stand == Stand::DanglingLink) fs::create_symlink(d / "nowhere.mp4", out / "clip.mp4");
            if (c.move == Move::FolderGone) fs::remove_all(out);

            // Each policy is handed the same search, but only NextName may end up at a name it
            // proposes: Refuse expects an empty result on a taken name, and Replace keeps to
            // clip.mp4.
            Placement how{c.when, [&] { return free_output_path(out, "clip", "mp4", {}, "_x"); }, notes, {}};
            // Both functions answer with an errno value without touching the disk, so the fallback
            // roads run on a single file system.
            if (c.move == Move::NoSuchRename) how.rename = [](const fs::path&, const fs::path&) { return EPERM; };
            if (c.move == Move::OtherFileSystem) how.rename = [](const fs::path&, const fs::path&) { return EXDEV; };

            std::string placed = "<no error>";
            {
                TempOutput temp(work / ("." + new_uuid_v4() + ".tmp.mp4"));
                test::write_text(temp.path(), "ours");
                // The guard is told beforehand that its file is placed, so in this run place_file
                // itself has to take the source away.
                if (!guarded) temp.placed(); // only the path is handed on
                const std::string error = test::error_of([&] {
                    // An empty optional becomes "", the table's mark for nothing placed. If
                    // place_file throws, this assignment is never reached and the error text is
                    // filled in below.
                    std::optional<fs::path> at = guarded ? place_file(temp, out / "clip.mp4", how)
                                                         : place_file(temp.path(), out / "clip.mp4", how);
                    placed = at ? at->filename().string() : "";
                    EXPECT_TRUE(!at || at->parent_path() == out);
                });
                if (error != "<no error>") placed = error;
                // Checked inside the scope, because after it the guard's destructor could have
                // removed the entry and hidden that place_file had not.
                EXPECT_TRUE(journal.on_disk().empty()) << "while its guard still stands";
            }
            EXPECT_EQ(placed, c.placed);
            EXPECT_EQ(names_in(work), std::vector<std::string>{});
            EXPECT_EQ(names_in(notes), std::vector<std::string>{});
            // symlink_status does not follow links, so this asks whether anything was created at
            // the place the dangling link points to.
            EXPECT_FALSE(fs::exists(fs::symlink_status(d / "nowhere.mp4"))) << "written through the link";
            // The placement must not bring the vanished folder back. The checks below list that
            // folder, so this case ends here.
            if (c.move == Move::FolderGone) {
                EXPECT_FALSE(fs::exists(out));
                continue;
            }

            const bool written = !c.placed.empty() && !c.placed.starts_with("io error");
            // A set merges the standing name with the placed one and sorts them. Replace over a
            // taken name expects just clip.mp4; NextName expects clip.mp4 and clip_001.mp4.
            std::set<std::string> want;
            if (c.stand != Stand::Free) want.insert("clip.mp4");
            if (written) want.insert(c.placed);
            EXPECT_EQ(names_in(out), std::vector<std::string>(want.begin(), want.end())) << "no hidden copy stays";
            if (written) {
                EXPECT_EQ(test::read_text(out / c.placed), "ours");
            }
            const bool replaced = written && c.when == W::Replace;
            // Replace must put a regular file where a link stood. A Replace that failed with EPERM
            // goes to the branches below, as the old file or link must then be untouched.
            if (replaced) {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / "clip.mp4")));
            } else if (c.stand == Stand::Taken) {
                EXPECT_EQ(test::read_text(out / "clip.mp4"), "theirs");
            } else if (c.stand == Stand::DanglingLink) {
                EXPECT_TRUE(fs::is_symlink(out / "clip.mp4"));
            }
        }
}

// When every name asked for turns out taken, nothing is placed, and the
// search is not followed for ever.
TEST(PlaceFile, ASearchThatOnlyFindsTakenNamesEnds) {
    test::TempDir d;
    test::write_text(d / "taken", "theirs");
    test::write_text(d / "tmp", "ours");
    int asked = 0;
    // The target and every proposal are the same taken name, so only a limit inside place_file can
    // end the search.
    std::optional<fs::path> at = place_file(d / "tmp", d / "taken",
                                            {WhenTaken::NextName,
                                             [&] {
                                                 ++asked;
                                                 return d / "taken";
                                             },
                                             {},
                                             {}});
    EXPECT_FALSE(at.has_value());
    EXPECT_GT(asked, 0);
    // A loose bound that proves the search ends; it is not the number of tries place_file makes.
    EXPECT_LT(asked, 1000);
    // The temporary file is gone even though it was placed nowhere.
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"taken"});
    // placed_or_taken turns the empty result into an EEXIST error, for callers that need a
    // failure.
    EXPECT_EQ(test::error_of([&] { placed_or_taken(at); }), "io error: File exists (os error 17)");
}

TEST(FolderTakesFiles, AWritableFolderPassesAndKeepsNothingOfTheProbe) {
    test::TempDir d;
    test::write_text(d / "out" / "kept.txt", "x");
    require_folder_takes_files(d / "out");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d / "out")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"kept.txt"}));
    // A missing folder is made first, as a render makes it.
    require_folder_takes_files(d / "new" / "deep", FolderWords::English);
    EXPECT_TRUE(fs::is_directory(d / "new" / "deep"));
    EXPECT_TRUE(fs::is_empty(d / "new" / "deep"));
}

TEST(FolderTakesFiles, AFolderThatRefusesWritesIsNamedWithTheReason) {
    // Root passes over the permission bits, so the refusal this test relies on would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into every folder";
    test::TempDir d;
    fs::create_directories(d / "locked");
    // Read and execute without write: the folder can be entered and listed, but nothing can be
    // made in it.
    fs::permissions(d / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    test::write_text(d / "file", "x");
    struct Case {
        fs::path dir;
        FolderWords words;
        std::string expected;
    };
    const std::string locked = (d / "locked").string(), below = (d / "locked" / "out").string();
    // The message names the folder asked for, even when its parent is what refuses. The last row
    // fails with ENOTDIR, since "file" is a regular file.
    const std::vector<Case> cases = {
        {d / "locked", FolderWords::Chinese, "输出目录无法写入：" + locked + "（Permission denied）"},
        {d / "locked", FolderWords::English, "Output folder cannot be written: " + locked + " (Permission denied)"},
        // A folder that cannot be made under one that refuses writes.
        {d / "locked" / "out", FolderWords::Chinese, "输出目录无法写入：" + below + "（Permission denied）"},
        {d / "file" / "out", FolderWords::English,
         "Output folder cannot be written: " + (d / "file" / "out").string() + " (Not a directory)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::error_of([&] { require_folder_takes_files(c.dir, c.words); }), c.expected) << c.dir;
    fs::permissions(d / "locked", fs::perms::owner_all);
    // The refused calls left neither a probe file nor the folder "out" behind.
    EXPECT_TRUE(fs::is_empty(d / "locked"));
}

TEST(SanitizeFileName, Table) {
    struct Case {
        std::string in, out;
    };
    const std::string two_hundred(200, 'a');
    // Forbidden and control characters become one underscore each, and blanks and points at both
    // ends go, the full-width blank included. If nothing remains, the fallback is used. A long
    // ASCII name is cut at 180 characters, well before the byte limit matters.
    const Case cases[] = {
        {" a<b>c:d?e ", "a_b_c_d_e"},
        {"x\"y*z/w\\v|u", "x_y_z_w_v_u"},
        {"tab\tin\x01side", "tab_in_side"},
        {"...", "fallback"},
        {"   ", "fallback"},
        {"", "fallback"},
        {". name .", "name"},
        {"\xe3\x80\x80全角空格\xe3\x80\x80", "全角空格"},
        {two_hundred, std::string(180, 'a')},
        {std::string(179, 'a') + " b", std::string(179, 'a') + " "}, // cut after the trimming
        {"CON", "CON"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in, "fallback"), c.out) << c.in;
}

TEST(SanitizeFileName, CapsAt255BytesOnACharacterBoundary) {
    // 100 characters stay under the cap of 180, but at 3 bytes each they make 300 bytes, so here
    // the byte limit decides.
    std::string chinese;
    for (int i = 0; i < 100; ++i) chinese += "视";
    std::string out = sanitize_file_name(chinese, "f");
    EXPECT_EQ(out.size(), 255u); // 85 characters of 3 bytes
    // 84 characters make 252 bytes. "a" brings that to 253, and the 3 bytes of the next character
    // would make 256, one too many.
    std::string prefix;
    for (int i = 0; i < 84; ++i) prefix += "视";
    // 252 bytes, then one that still fits, then one that doesn't.
    EXPECT_EQ(sanitize_file_name(prefix + "a中", "f"), prefix + "a");
    // The cut leaves trailing points, which are trimmed again.
    EXPECT_EQ(sanitize_file_name(prefix + "..中", "f"), prefix);
}
