// Every tool's output name fits one file name (255 bytes), also when the
// name it starts from is nearly that long and a number or suffix is added.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <set>
#include <unistd.h>

#include "features/convert/compress_convert_service.h"
#include "features/convert/gif_service.h"
#include "features/convert/video_to_audio_service.h"
#include "features/fixed_audio/fixed_audio_mix_service.h"
#include "features/render/render_names.h"
#include "features/render/render_test_support.h"
#include "features/split/split_extract_service.h"
#include "features/watermark/watermark_service.h"
#include "support/temp_dir.h"
#include "utils/time.h"
#include "utils/utf8.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// 84 three-byte characters and one letter: 253 bytes.
std::string long_name() {
    std::string s;
    for (int i = 0; i < 84; ++i) s += "中";
    return s + "a";
}

struct Tool {
    const char* name;
    std::function<fs::path(const fs::path& dir)> next;
    const char* first_end;  // how the first name ends
    const char* second_end; // and the one after it, once the first is taken
};

} // namespace

TEST(OutputNames, EveryToolFitsALongNameAndItsNumberedNamesIntoOneFileName) {
    const std::string name = long_name();
    ASSERT_EQ(name.size(), 253u);
    // A 253-byte input file name: 249 bytes of stem and ".mp4".
    const std::string input = name.substr(0, 249) + ".mp4";
    const Tool tools[] = {
        {"gif", [&](const fs::path& d) { return gif_output_path(d, name); }, ".gif", "_001.gif"},
        {"compress", [&](const fs::path& d) { return compress_output_path(d / input, d, "_compressed", "mp4", false); },
         "_compressed.mp4", "_compressed_001.mp4"},
        {"video to audio", [&](const fs::path& d) { return reserve_mp3_output_path(d, name); }, ".mp3", "_2.mp3"},
        {"split", [&](const fs::path& d) { return split::split_output_path(d, name, "mp4"); }, ".mp4", "_001.mp4"},
        {"fixed audio", [&](const fs::path& d) { return fixed_audio::fixed_audio_output_path(d, name); }, ".mp4",
         "_001.mp4"},
        {"watermark", [&](const fs::path& d) { return watermark::output_path_for(d, name); }, ".mp4", "_001.mp4"},
        {"render", [&](const fs::path& d) { return render::unique_output_path(d, name.substr(0, 249) + ".mp4"); },
         ".mp4", "_001.mp4"},
    };
    for (const Tool& t : tools) {
        SCOPED_TRACE(t.name);
        test::TempDir d;
        std::vector<std::string> names;
        for (int i = 0; i < 3; ++i) {
            fs::path p = t.next(d.path());
            const std::string file = p.filename().native();
            EXPECT_LE(file.size(), 255u);
            EXPECT_TRUE(is_valid_utf8(file));
            EXPECT_TRUE(file.starts_with("中中中中"));
            EXPECT_EQ(p.parent_path(), d.path());
            // The file system takes the name.
            int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            EXPECT_GE(fd, 0) << file.size() << " bytes: " << std::strerror(errno);
            if (fd < 0) break;
            ::close(fd);
            names.push_back(file);
        }
        if (names.size() < 3) continue;
        EXPECT_TRUE(names[0].ends_with(t.first_end)) << names[0];
        EXPECT_TRUE(names[1].ends_with(t.second_end)) << names[1];
        EXPECT_NE(names[1], names[2]);
    }
}

TEST(OutputNames, ADanglingLinkHoldsItsName) {
    test::TempDir d;
    fs::create_symlink(d / "nowhere", d / "clip_wm.mp4");
    EXPECT_EQ(watermark::output_path_for(d.path(), "clip_wm"), d / "clip_wm_001.mp4");
    fs::create_symlink(d / "nowhere", d / "x.mp4");
    EXPECT_EQ(render::unique_output_path(d.path(), "x.mp4"), d / "x_001.mp4");
    fs::create_symlink(d / "nowhere", d / "clip.gif");
    EXPECT_EQ(gif_output_path(d.path(), "clip"), d / "clip_001.gif");
}

// A render name too long for one file name loses the end of its free text
// (project name, title, shot name), never the date and index that tell the
// outputs of one batch apart, and a taken one still gets its number whole.
TEST(OutputNames, ACutRenderNameKeepsItsDateIndexAndExtension) {
    const std::string today = local_time_stamp("%Y%m%d");
    std::string wide; // 150 characters, 450 bytes
    for (int i = 0; i < 150; ++i) wide += "项";
    struct Case {
        const char* what;
        std::string tmpl, project, title, shot;
        std::string starts;
        std::function<std::string(int)> ends;
    };
    auto index = [](int n) { return "000" + std::to_string(n); };
    const Case cases[] = {
        {"project", "{project}_{date}_{index}", wide, "", "", "项项项",
         [&](int n) { return "项_" + today + "_" + index(n) + ".mp4"; }},
        {"over 180 characters", "{project}_{date}_{index}", std::string(200, 'p'), "", "", "ppp",
         [&](int n) { return "p_" + today + "_" + index(n) + ".mp4"; }},
        {"title", "{title}-{index}", "p", wide, "", "项项项", [&](int n) { return "项-" + index(n) + ".mp4"; }},
        {"shot", "{A}_{index}.MP4", "p", "", wide, "项项项", [&](int n) { return "项_" + index(n) + ".MP4"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::RenderFixture f;
        f.s.global_settings.filename_template = c.tmpl;
        f.s.project.name = c.project;
        f.plan.title = c.title;
        f.plan.shots.assign(1, {});
        f.plan.shots[0].asset_name = c.shot;
        test::TempDir d;
        std::vector<std::string> names;
        for (int n = 1; n <= 3; ++n) {
            f.plan.sequence_number = n;
            const std::string name = render::format_output_name(f.s, f.plan);
            EXPECT_LE(name.size(), 255u) << name;
            EXPECT_TRUE(is_valid_utf8(name)) << name;
            EXPECT_TRUE(name.starts_with(c.starts)) << name;
            EXPECT_TRUE(name.ends_with(c.ends(n))) << name;
            test::write_text(d / name, "");
            names.push_back(name);
        }
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 3u);
        // The first name is taken: its number comes after the index.
        const std::string again = render::unique_output_path(d.path(), names[0]).filename().native();
        EXPECT_LE(again.size(), 255u);
        EXPECT_EQ(again, names[0].substr(0, names[0].size() - 4) + "_001.mp4");
    }
}
