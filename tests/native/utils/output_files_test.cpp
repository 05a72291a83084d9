#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "utils/output_files.h"

using namespace vantrel;
namespace fs = std::filesystem;

TEST(OutputFiles, NothingStandingAtTheTargetIsEverReplaced) {
    test::TempDir d;
    test::write_text(d / "tmp", "new");
    test::write_text(d / "taken", "old");
    EXPECT_FALSE(copy_to_new_file(d / "tmp", d / "taken"));
    EXPECT_EQ(test::read_text(d / "taken"), "old");

    EXPECT_TRUE(copy_to_new_file(d / "tmp", d / "copy"));
    EXPECT_EQ(test::read_text(d / "copy"), "new");

    // A taken proposal is followed by the next one.
    test::write_text(d / "tmp2", "two");
    std::vector<fs::path> names = {d / "taken", d / "copy", d / "third"};
    size_t asked = 0;
    EXPECT_EQ(publish_without_replacing(d / "tmp2", [&] { return names.at(asked++); }), d / "third");
    EXPECT_EQ(asked, 3u);
    EXPECT_EQ(test::read_text(d / "third"), "two");
    EXPECT_EQ(test::read_text(d / "taken"), "old");

    EXPECT_EQ(free_numbered_path(d.path(), "clip", "gif", {}, "_x"), d / "clip_001.gif");
    EXPECT_TRUE(same_file(d / "third", d / "third"));
    EXPECT_FALSE(same_file(d / "third", d / "copy"));
    EXPECT_TRUE(free_space_bytes(d.path()).has_value());
    EXPECT_FALSE(free_space_bytes(d / "missing").has_value());
}

TEST(OutputFiles, NamesAreFittedAtACharacterBoundaryKeepingTheSuffix) {
    std::string wide;
    for (int i = 0; i < 90; ++i) wide += "长"; // 270 bytes
    struct Case {
        std::string stem, suffix, want;
    };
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
    test::write_text(d / (wide.substr(0, 249) + "_x.mp4"), "");
    // The kept part and the number stay whole; the stem gives way.
    EXPECT_EQ(free_output_path(d.path(), wide, "mp4", {2, 3, 1}, "_last", "_x"),
              d / (wide.substr(0, 246) + "_x_2.mp4"));
    test::write_text(d / (wide.substr(0, 246) + "_x_2.mp4"), "");
    test::write_text(d / (wide.substr(0, 246) + "_x_3.mp4"), "");
    EXPECT_EQ(free_output_path(d.path(), wide, "mp4", {2, 3, 1}, "_last", "_x"),
              d / (wide.substr(0, 243) + "_x_last.mp4"));
    fs::create_symlink(d / "nowhere", d / "dangling.gif");
    EXPECT_EQ(free_output_path(d.path(), "dangling", "gif", {}, "_x"), d / "dangling_001.gif");
}
