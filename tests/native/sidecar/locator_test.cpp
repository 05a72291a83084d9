/*
 * Checks where ffmpeg and ffprobe are looked for and which candidate wins. The tests go from the
 * list of folders, through the search inside given folders, to the full lookup with its override
 * variables, and end with the error a user sees when nothing is found. PATH and the override
 * variables belong to the whole process, so each test that depends on them sets them through
 * scoped objects that have to live until the lookup is done.
 */
#include <gtest/gtest.h>

#include "sidecar/locator.h"
#include "sidecar/probe.h"
#include "sidecar/side_program_support.h"
#include "utils/app_error.h"
#include "utils/file_helpers.h"

using namespace vantrel;
using namespace vantrel::sidecar;
namespace fs = std::filesystem;

namespace {

// A runnable file (the fake) under the given name.
fs::path program_at(const fs::path& file) {
    // Only the path leaves this function. The callers rely on the file staying on disk after the
    // fake object is gone.
    test::FakeProgram f(file.parent_path(), file.filename().string());
    return f.path();
}

std::string found(const fs::path& base, const SideProgram& p) {
    auto r = locate_side_program(base, p);
    return r ? r->string() : "<none>";
}

} // namespace

TEST(SideProgramDirs, BaseThenExecutableFolderThenAbsolutePathEntries) {
    // Two entries are empty (the middle one and the one after the last colon) and two are
    // relative. All four drop out, which leaves /opt/a and /opt/b/.
    test::IsolatedLookup env("/opt/a::relative:./bin:/opt/b/:");
    auto exe = running_executable_dir();
    ASSERT_TRUE(exe);
    const fs::path base = "/data/root";
    // Paths are compared element by element, so the trailing slash of /opt/b/ has to be there: the
    // entry is passed on as written.
    std::vector<fs::path> expected = {base,     base / "ffmpeg", base / "resources", base / "binaries",
                                      *exe,     *exe / "ffmpeg", *exe / "resources", *exe / "binaries",
                                      "/opt/a", "/opt/b/"};
    EXPECT_EQ(side_program_dirs(base), expected);
}

TEST(SideProgramDirs, UnsetPathAddsNothing) {
    test::ScopedEnv path("PATH", std::nullopt);
    EXPECT_TRUE(search_path_dirs().empty());
    // Eight is four for the base and four for the executable's folder: the folder itself, then
    // ffmpeg, resources and binaries in it.
    EXPECT_EQ(side_program_dirs("/r").size(), 8u);
}

TEST(FindSideProgramInDirs, FolderByFolderThenNameByName) {
    test::TempDir d;
    const fs::path one = d / "one", two = d / "two", three = d / "three";
    program_at(two / "ffprobe");
    program_at(three / "ffprobe-x86_64-unknown-linux-gnu");
    fs::create_directories(one / "ffprobe-x86_64-unknown-linux-gnu"); // a folder is never the answer
    // Folder one has both names but no runnable file. Folder two has the plain name and three the
    // preferred one, so the answer from two shows that both names are tried in a folder before the
    // next folder is looked at.
    test::write_text(one / "ffprobe", "not executable");
    auto r = find_side_program_in_dirs({one, two, three}, "ffprobe-x86_64-unknown-linux-gnu", "ffprobe");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, two / "ffprobe");
    EXPECT_EQ(find_side_program_in_dirs({one}, "ffprobe-x86_64-unknown-linux-gnu", "ffprobe"), std::nullopt);
    EXPECT_EQ(find_side_program_in_dirs({}, "a", "b"), std::nullopt);
}

TEST(LocateSideProgram, LookupOrder) {
    struct Case {
        const char* name;
        const SideProgram& program;
        std::vector<std::string> files; // relative to the test folder; "base/..." is the base folder
        std::string path_value;         // PATH, with {} standing for the test folder
        // No value means the variable is unset, while an empty string means it is set to nothing.
        // Both lead to the ordinary search.
        std::optional<std::string> override_value;
        std::string expected; // relative to the test folder, or "<none>"
    };
    // Each row puts at least two rules against each other or breaks one. In "PATH in order", for
    // example, bin1 does not exist, bin2 and bin3 both have ffmpeg, and bin2 wins because it is
    // listed first.
    const Case cases[] = {
        {"triple name wins inside one folder",
         kFfmpeg,
         {"base/ffmpeg", "base/ffmpeg-x86_64-unknown-linux-gnu"},
         "",
         {},
         "base/ffmpeg-x86_64-unknown-linux-gnu"},
        // (A file "ffmpeg" and the sub-folder "ffmpeg" cannot share the base folder, so ffprobe shows this.)
        {"earlier folder wins over the triple name",
         kFfprobe,
         {"base/ffprobe", "base/ffmpeg/ffprobe-x86_64-unknown-linux-gnu"},
         "",
         {},
         "base/ffprobe"},
        {"the sub-folder ffmpeg holds ffprobe too",
         kFfprobe,
         {"base/ffmpeg/ffprobe", "bin/ffprobe"},
         "{}/bin",
         {},
         "base/ffmpeg/ffprobe"},
        {"sub-folders in order",
         kFfmpeg,
         {"base/binaries/ffmpeg", "base/resources/ffmpeg"},
         "",
         {},
         "base/resources/ffmpeg"},
        {"base before PATH", kFfmpeg, {"base/binaries/ffmpeg", "bin/ffmpeg"}, "{}/bin", {}, "base/binaries/ffmpeg"},
        {"PATH in order", kFfmpeg, {"bin2/ffmpeg", "bin3/ffmpeg"}, "{}/bin1:{}/bin2:{}/bin3", {}, "bin2/ffmpeg"},
        {"override outside every folder wins",
         kFfmpeg,
         {"base/ffmpeg", "elsewhere/my-ffmpeg"},
         "",
         "{}/elsewhere/my-ffmpeg",
         "elsewhere/my-ffmpeg"},
        {"override naming a folder is ignored", kFfmpeg, {"base/ffmpeg"}, "", "{}/base", "base/ffmpeg"},
        {"override naming a missing file is ignored", kFfmpeg, {"base/ffmpeg"}, "", "{}/missing", "base/ffmpeg"},
        {"relative override is ignored", kFfmpeg, {"base/ffmpeg"}, "", "base/ffmpeg", "base/ffmpeg"},
        {"empty override is ignored", kFfmpeg, {"base/ffmpeg"}, "", "", "base/ffmpeg"},
        {"nothing anywhere", kFfmpeg, {}, "{}/bin", {}, "<none>"},
    };
    for (const auto& c : cases) {
        test::TempDir d;
        const std::string root = d.path().string();
        auto fill = [&](std::string s) {
            // Replaces every {}, so "{}/bin1:{}/bin2:{}/bin3" takes three rounds. The loop ends
            // because the folder's own path has no {} in it.
            for (size_t at; (at = s.find("{}")) != std::string::npos;) s.replace(at, 2, root);
            return s;
        };
        for (const auto& f : c.files) program_at(d / f);
        // Rows without a file under base still need the folder, and the row whose override names a
        // folder needs it to exist.
        fs::create_directories(d / "base");
        test::ScopedEnv path("PATH", fill(c.path_value));
        test::ScopedEnv no_ffmpeg("VANTREL_FFMPEG", std::nullopt);
        test::ScopedEnv no_ffprobe("VANTREL_FFPROBE", std::nullopt);
        // Has to come after the two lines that unset the variables, since one of them is the
        // variable set here. The objects are destroyed in reverse order, so the values from before
        // the test come back last.
        test::ScopedEnv over(c.program.override_var,
                             c.override_value ? std::optional<std::string>(fill(*c.override_value)) : std::nullopt);
        std::string expected = c.expected == "<none>" ? c.expected : (d / c.expected).string();
        EXPECT_EQ(found(d / "base", c.program), expected) << c.name;
    }
}

TEST(LocateSideProgram, EmptyAndRelativePathEntriesNeverReachTheWorkingFolder) {
    test::TempDir d;
    program_at(d / "ffmpeg");
    program_at(d / "bin/ffmpeg");
    program_at(d / "later/ffmpeg");
    const fs::path old_cwd = fs::current_path();
    // The working folder now has a program for "." and one for "bin". If an empty or relative
    // entry were followed, one of these would be found before later/ffmpeg.
    fs::current_path(d.path());
    test::IsolatedLookup env("::bin:.:" + (d / "later").string());
    std::string answer = found(d / "base", kFfmpeg);
    // The working folder is shared by the whole process, so it is put back before the check and
    // before the temporary folder goes away.
    fs::current_path(old_cwd);
    EXPECT_EQ(answer, (d / "later/ffmpeg").string());
}

TEST(LocateSideProgram, NonExecutableOverrideIsIgnored) {
    test::TempDir d;
    test::write_text(d / "plain-file", "x");
    program_at(d / "base/ffprobe");
    test::IsolatedLookup env("");
    test::ScopedEnv over("VANTREL_FFPROBE", (d / "plain-file").string());
    // An override that can't be run is passed over without an error, and the search goes on in the
    // base folder.
    EXPECT_EQ(found(d / "base", kFfprobe), (d / "base/ffprobe").string());
}

TEST(LocateSideProgram, EachProgramHasItsOwnOverride) {
    test::TempDir d;
    // The name ffmpeg-build is not one the search tries, so only the override can lead to this
    // file. The ffprobe lookup must not pick it up.
    program_at(d / "x/ffmpeg-build");
    test::IsolatedLookup env("");
    test::ScopedEnv over("VANTREL_FFMPEG", (d / "x/ffmpeg-build").string());
    EXPECT_EQ(found(d.path(), kFfmpeg), (d / "x/ffmpeg-build").string());
    EXPECT_EQ(found(d.path(), kFfprobe), "<none>");
}

TEST(LocateSideProgram, NotFoundMessagesNameTheLinuxFile) {
    EXPECT_EQ(side_program_not_found_message(kFfprobe),
              "未找到 FFprobe。请使用完整安装包或便携版，不要只单独运行 exe；也可以把 ffprobe 放在软件同目录、"
              "ffmpeg 文件夹，或配置到系统 PATH。");
    test::TempDir d;
    test::IsolatedLookup env((d / "empty").string());
    try {
        // The clip does not exist either, yet the message is about the missing program: finding
        // the program comes before any complaint about the file.
        probe_video((d / "clip.mp4").string(), d.path());
        // Reached only when nothing was thrown; without it the test would pass in silence.
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_EQ(e.kind(), AppError::Kind::Message);
        EXPECT_EQ(e.display(), side_program_not_found_message(kFfprobe));
    }
    try {
        measure_decoded_audio_ms((d / "song.wav").string(), d.path());
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_EQ(e.display(), side_program_not_found_message(kFfmpeg));
        // The message names the program that was being looked for, so this one has to speak of
        // ffmpeg and not of ffprobe.
        EXPECT_NE(e.display().find("把 ffmpeg 放在"), std::string::npos);
    }
}
