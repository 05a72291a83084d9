#include <gtest/gtest.h>

#include "app/app_error.h"
#include "support/temp_dir.h"
#include "utils/file_helpers.h"
#include "utils/hash.h"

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
    EXPECT_EQ(write_exported_file_info_compact(info),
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
