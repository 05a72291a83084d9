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

    EXPECT_EQ(first_free_numbered(d.path(), "clip", "gif", 1, 9999, 3), d / "clip_001.gif");
    EXPECT_TRUE(same_file(d / "third", d / "third"));
    EXPECT_FALSE(same_file(d / "third", d / "copy"));
    EXPECT_TRUE(free_space_bytes(d.path()).has_value());
    EXPECT_FALSE(free_space_bytes(d / "missing").has_value());
}
