/*
 * Runs the input file check over a table of real files, links, a device, a pipe and malformed
 * paths, comparing either the resolved path or the message shown to the user.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_dir.h"
#include "utils/app_error.h"
#include "utils/input_files.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {
// Folds success and failure into one string, so that a table row needs a single expected value.
// Exceptions other than AppError pass through and fail the test.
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
    // std::filesystem takes a leading point as part of the stem, so this name has no extension.
    test::write_text(d / ".mp4", "x");
    test::write_text(d / "noext", "x");
    test::write_text(d / "song.mp3", "x");
    fs::create_directory(d / "folder.mp4");
    fs::create_symlink(d / "Clip.MP4", d / "link.mp4");
    fs::create_symlink("/dev/zero", d / "zero.mp4");
    // Opening a pipe for reading normally waits for a writer, so its kind has to be found without
    // such an open.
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
    // The same file the table refuses passes once the audio list is given.
    EXPECT_EQ(validate_input_file(base + "/song.mp3", audio_extensions()), d / "song.mp3");
}
