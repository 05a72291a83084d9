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
#include "utils/hash.h"
#include "utils/output_files.h"
#include "utils/spawn.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {
std::string outcome(const std::string& path) {
    try {
        return validate_input_file(path, video_extensions()).string();
    } catch (const AppError& e) {
        return e.display();
    }
}
} // namespace

TEST(ValidateInputFile, Table) {
    test::TempDir d;
    test::write_text(d / "Clip.MP4", "x");
    test::write_text(d / "a.b.mov", "x");
    test::write_text(d / ".mp4", "x");
    test::write_text(d / "noext", "x");
    test::write_text(d / "song.mp3", "x");
    fs::create_directory(d / "folder.mp4");
    fs::create_symlink(d / "Clip.MP4", d / "link.mp4");
    fs::create_symlink("/dev/zero", d / "zero.mp4");
    ASSERT_EQ(::mkfifo((d / "pipe.mp4").c_str(), 0600), 0);
    const std::string base = d.path().string();
    struct Case {
        std::string path, expected;
    };
    const Case cases[] = {
        {base + "/Clip.MP4", base + "/Clip.MP4"},
        {base + "/./a.b.mov", base + "/a.b.mov"},
        {base + "/link.mp4", base + "/Clip.MP4"}, // links are followed
        {"relative/clip.mp4", "文件路径必须是绝对路径"},
        {"", "文件路径必须是绝对路径"},
        {"C:clip.mp4", "文件路径必须是绝对路径"},
        {base + "/missing.mp4", "io error: No such file or directory (os error 2)"},
        {base + "/folder.mp4", "文件不存在"},
        {"/dev/zero", "文件不是普通文件"}, // a device is no missing file
        {base + "/zero.mp4", "文件不是普通文件"},
        {base + "/pipe.mp4", "文件不是普通文件"},
        {base + "/.mp4", "不支持的视频格式"},
        {base + "/noext", "不支持的视频格式"},
        {base + "/song.mp3", "不支持的视频格式"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.path), c.expected) << c.path;
    EXPECT_EQ(validate_input_file(base + "/song.mp3", audio_extensions()), d / "song.mp3");
}

TEST(SanitizeFileName, Table) {
    struct Case {
        std::string in, out;
    };
    const std::string two_hundred(200, 'a');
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
    std::string chinese;
    for (int i = 0; i < 100; ++i) chinese += "视";
    std::string out = sanitize_file_name(chinese, "f");
    EXPECT_EQ(out.size(), 255u); // 85 characters of 3 bytes
    std::string prefix;
    for (int i = 0; i < 84; ++i) prefix += "视";
    // 252 bytes, then one that still fits, then one that doesn't.
    EXPECT_EQ(sanitize_file_name(prefix + "a中", "f"), prefix + "a");
    // The cut leaves trailing points, which are trimmed again.
    EXPECT_EQ(sanitize_file_name(prefix + "..中", "f"), prefix);
}

TEST(ExportedFileInfo, DescribesAFileOrNothing) {
    test::TempDir d;
    test::write_text(d / "out.json", "abc");
    ExportedFileInfo info = exported_file_info(d / "out.json");
    EXPECT_EQ(info.file_size, 3u);
    EXPECT_EQ(info.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(
        write_exported_file_info_compact(info),
        "{\"output_path\":\"" + (d / "out.json").string() +
            "\",\"sha256\":\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\",\"file_size\":3}");

    ExportedFileInfo gone = exported_file_info(d / "gone.json");
    EXPECT_EQ(gone.file_size, 0u);
    EXPECT_EQ(gone.sha256, "");
    EXPECT_EQ(gone.output_path, (d / "gone.json").string());
    EXPECT_EQ(exported_file_info(fs::path("/tmp/\xff.bin")).output_path, "/tmp/\xEF\xBF\xBD.bin");
}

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
    if (::stat(fs::temp_directory_path().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
        return std::nullopt;
    char tmpl[] = "/dev/shm/vantrel-test-XXXXXX";
    if (!::mkdtemp(tmpl)) return std::nullopt;
    return fs::path(tmpl);
}

pid_t dead_pid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}
} // namespace

// The target holds the old file or the whole new one, never a part, and no
// copy, note or source stays behind, on one file system or across two (the
// copy road also reached on one, by a rename that answers EXDEV).
TEST(PlaceFileReplacing, ReplacesWholeAndLeavesNoCopy) {
    test::TempDir d;
    fs::path temp = d / "temp";
    fs::create_directories(temp);
    std::optional<fs::path> other = other_file_system_dir();
    std::vector<fs::path> targets = {d / "out"};
    if (other) targets.push_back(*other);
    auto replacing = [&](bool copy) {
        Placement how{WhenTaken::Replace, {}, temp, {}};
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
            EXPECT_EQ(fs::status(dir / "f.bin").permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
            EXPECT_EQ(names_in(dir), std::vector<std::string>{"f.bin"}) << dir << copy;
            EXPECT_EQ(names_in(temp), std::vector<std::string>{}) << dir << copy;
        }
        // A target that can't be replaced keeps what it was and no copy stays.
        fs::create_directories(dir / "taken" / "x");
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
    if (other) fs::remove_all(*other);
}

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
        kill_children_on_signals({SIGTERM});
        copy_beside(from, out / "f.bin", temp, [&](const fs::path&) -> std::optional<fs::path> {
            (void)!::write(ready[1], "x", 1);
            for (;;) ::pause();
        });
        ::_exit(1);
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const std::vector<std::string> during = names_in(out);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_NE(during[0].find(".vantrel-part-"), std::string::npos) << during[0];
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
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
    fs::create_symlink(temp / "other.txt", temp / (dead + "link"));

    EXPECT_EQ(sweep_work_files(temp), gone.size() + 1);
    for (const auto& [name, text] : gone) EXPECT_FALSE(fs::exists(temp / name)) << name;
    for (const auto& name : kept) EXPECT_EQ(test::read_text(temp / name), "keep") << name;
    EXPECT_TRUE(fs::is_symlink(temp / (dead + "link")));
    EXPECT_EQ(names_in(chosen.path()), std::vector<std::string>{"notes-name-a-user-file.txt"});
    EXPECT_EQ(sweep_work_files(d / "missing"), 0u);
}

TEST(CreateFolder, MakesParentsKeepsWhatIsThereAndNamesTheFailure) {
    test::TempDir d;
    create_folder("");
    create_folder(d / "a/b/c");
    EXPECT_TRUE(fs::is_directory(d / "a/b/c"));
    test::write_text(d / "a/b/c/keep", "x");
    create_folder(d / "a/b/c");
    EXPECT_TRUE(fs::exists(d / "a/b/c/keep"));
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
    remove_file_quietly(d / "missing");
    remove_tree_quietly(d / "missing");
}

TEST(RunningExecutable, NamesThisTestProgram) {
    auto exe = running_executable();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_TRUE(fs::equivalent(*exe, "/proc/self/exe"));
    EXPECT_EQ(running_executable_dir(), exe->parent_path());
}
