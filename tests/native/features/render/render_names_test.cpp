/*
 * Checks how an output file gets its name and folder: a template is filled from the project and
 * plan, the result is cut to what a file system takes, a number is added when the name is in use,
 * and the folder is chosen from several settings. The parts are tested one at a time on temporary
 * folders, with the long-name test passing a formatted name on to the numbering step.
 */
#include "features/render/render_names.h"

#include <gtest/gtest.h>

#include "features/render/render_test_support.h"
#include "support/errors.h"
#include "utils/time.h"
#include "utils/utf8.h"

using namespace vantrel;
using namespace vantrel::render;
namespace fs = std::filesystem;

TEST(FormatOutputName, FillsTheTemplate) {
    const std::string today = local_time_stamp("%Y%m%d");
    struct Case {
        std::string tmpl;
        std::string project;
        int64_t sequence;
        std::string title, global_title;
        std::vector<std::string> shots;
        std::string want;
    };
    // The index is padded to four digits but not cut, so 12345 stays whole. A blank title gives
    // way to the global one. The ending is added only when missing, in either case, and a
    // placeholder without a shot, such as {C} with two shots, stays as written. The project's name
    // goes in before the date, so a {date} inside it is filled too.
    const Case cases[] = {
        {"{project}_{date}_{index}", "Spring Sale", 3, "", "", {}, "Spring Sale_" + today + "_0003.mp4"},
        {"{title}-{A}-{B}", "p", 1, "  ", "Promo", {"beach", "city.mp4"}, "Promo-beach-city.mp4"},
        {"{title}-{A}-{B}", "p", 1, "  ", "Promo", {"beach.mp4", "city"}, "Promo-beach.mp4-city.mp4"},
        {"", "p", 1, "", "", {}, "output.mp4"},
        {"{index}.MP4", "p", 12, "", "", {}, "0012.MP4"},
        {"{index}", "p", 12345, "", "", {}, "12345.mp4"},
        {"{A}{C}", "p", 1, "", "", {"a", "b"}, "a{C}.mp4"},
        {"{project}", "x{date}", 1, "", "", {}, "x" + today + ".mp4"},
        {"{title}", "p", 1, " 标题 ", "g", {}, "标题.mp4"},
        {"a/b:{index}", "p", 7, "", "", {}, "a_b_0007.mp4"},
    };
    for (const Case& c : cases) {
        test::RenderFixture f;
        f.s.global_settings.filename_template = c.tmpl;
        f.s.project.name = c.project;
        f.s.global_settings.global_title = c.global_title;
        f.plan.sequence_number = c.sequence;
        f.plan.title = c.title;
        f.plan.shots.clear();
        for (const auto& name : c.shots) {
            records::CombinationPlanShot sh;
            sh.asset_name = name;
            f.plan.shots.push_back(sh);
        }
        EXPECT_EQ(format_output_name(f.s, f.plan), c.want) << c.tmpl;
    }
}

TEST(FormatOutputName, ALongNameStillFitsOneFileNameWithItsNumber) {
    // 100 Chinese characters are 300 bytes: the name must fit 255 bytes, and so
    // must the numbered and the last-resort names made from it.
    test::RenderFixture f;
    std::string project;
    for (int i = 0; i < 100; ++i) project += "春";
    f.s.project.name = project;
    f.s.global_settings.filename_template = "{project}";
    // Each of these characters takes three bytes, so the cut has to fall between characters; a cut
    // by bytes alone could leave a broken one before the ending.
    const std::string name = format_output_name(f.s, f.plan);
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with("春.mp4"));
    test::TempDir d;
    test::write_text(d / name, "taken");
    fs::path numbered = unique_output_path(d.path(), name);
    EXPECT_LE(numbered.filename().string().size(), 255u);
    EXPECT_TRUE(numbered.filename().string().ends_with("春_001.mp4"));
    test::write_text(numbered, "taken");
    // The file system takes both names.
    EXPECT_TRUE(fs::exists(numbered));

    // Names that fit are left as they are.
    f.s.project.name = std::string(180, 'a');
    EXPECT_EQ(format_output_name(f.s, f.plan), std::string(180, 'a') + ".mp4");
    // Five bytes would split the second character, so one whole character of three bytes is kept;
    // six bytes hold both.
    EXPECT_EQ(cut_utf8_bytes("春春", 5), "春");
    EXPECT_EQ(cut_utf8_bytes("春春", 6), "春春");
}

TEST(UniqueOutputPath, TakesTheNextFreeNumber) {
    struct Case {
        std::vector<std::string> taken;
        std::string name, want;
    };
    // Every three-digit number is in use, so the search must go on to 1000 with a wider number.
    std::vector<std::string> a_to_999 = {"a.mp4"};
    for (int i = 1; i <= 999; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "a_%03d.mp4", i);
        a_to_999.push_back(buf);
    }
    // A numbered name ends in .mp4 whatever the ending was. A name that is just ".mp4" counts as a
    // stem without an extension, hence ".mp4_001.mp4".
    const Case cases[] = {
        {{}, "a.mp4", "a.mp4"},
        {{"a.mp4", "a_001.mp4"}, "a.mp4", "a_002.mp4"},
        {{"clip.mov"}, "clip.mov", "clip_001.mp4"},
        {a_to_999, "a.mp4", "a_1000.mp4"},
        {{".mp4"}, ".mp4", ".mp4_001.mp4"},
    };
    for (const Case& c : cases) {
        test::TempDir d;
        for (const auto& t : c.taken) test::write_text(d / t, "");
        EXPECT_EQ(unique_output_path(d.path(), c.name), d / c.want) << c.want;
    }
}

TEST(ResolveOutputDir, TheFirstNonBlankFolderMustBeAbsolute) {
    test::TempDir d;
    AppState state = make_app_state(derive_app_paths(d / "root", false), std::nullopt);
    test::RenderFixture f;
    struct Case {
        std::optional<std::string> requested;
        std::string settings, project;
        std::string want; // "" for the error
    };
    const std::string fallback = (state.paths.projects_dir / "project-1" / "outputs").string();
    // The order is request, settings, project, then the project's own folder. Blank values are
    // skipped, but a relative one is an error even when a later choice would do. Values are not
    // trimmed: " /p" is relative because of its leading space, and "/req " keeps its trailing one.
    const Case cases[] = {
        {"  ", "/srv/out", "/p", "/srv/out"}, {"out", "/srv/out", "/p", ""},    {std::nullopt, "", " /p", ""},
        {std::nullopt, " ", "/p", "/p"},      {std::nullopt, "", "", fallback}, {"D:\\out", "", "", ""},
        {"/req ", "/srv", "", "/req "},
    };
    for (const Case& c : cases) {
        f.s.global_settings.output_dir = c.settings;
        f.s.project.output_dir = c.project;
        if (c.want.empty())
            EXPECT_EQ(test::error_of([&] { resolve_output_dir(state, f.s, c.requested); }), "输出目录必须是绝对路径");
        else EXPECT_EQ(resolve_output_dir(state, f.s, c.requested).string(), c.want);
    }
}
