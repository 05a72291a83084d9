// Records made by the page (ui/src/records, written to the fixture by its
// Vitest test) read with the native readers and match the native defaults.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "records/project_snapshot.h"

namespace vantrel::records {
namespace {

std::string page_fixture() {
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/tests/native/records/fixtures/page_snapshot.json",
                     std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(PageRecords, PageMadeSnapshotReadsWithTheNativeReaders) {
    const std::string text = page_fixture();
    ASSERT_FALSE(text.empty());
    const ProjectSnapshot from_text = read_project_snapshot_json(text);
    // as a command argument: parsed first, then read from the value
    EXPECT_EQ(read_project_snapshot_value(nlohmann::json::parse(text)), from_text);
    EXPECT_EQ(read_project_snapshot_value(parse_json_value(text)), from_text);

    const std::string id = from_text.project.id;
    const std::string now = from_text.shot_groups.at(0).created_at;
    Project renamed = new_project(id, now);
    renamed.name = "Renamed 项目";
    renamed.updated_at = "2024-05-02T08:30:00.123Z";
    EXPECT_EQ(from_text.project, renamed);
    EXPECT_EQ(from_text.global_settings, default_global_settings(id));
    EXPECT_EQ(from_text.combination_rule_config, default_combination_rule_config());
    EXPECT_EQ(from_text.shot_groups.at(0), new_shot_group("group-plain", id, "镜头 1", 0, now));
    EXPECT_EQ(from_text.shot_asset_links.at(0), new_shot_asset_link("group-plain", "asset-1"));

    const CombinationPlanItem& plan = from_text.combination_plans.at(0);
    EXPECT_TRUE(plan.selected); // the page leaves it off its preview plan
    EXPECT_EQ(plan.diversity_level, diversity_level_for_score(*plan.diversity_score));
    EXPECT_EQ(plan.diversity_meta->at("material_pressure"), 0.25);
    EXPECT_EQ(from_text.shot_groups.at(1).volume, 0.35);
    EXPECT_EQ(from_text.assets.at(0).tags.custom_tags, (std::vector<std::string>{"x", "", "x"}));

    // what the native side answers reads back to the same snapshot
    EXPECT_EQ(read_project_snapshot_json(write_project_snapshot_compact(from_text)), from_text);
}

} // namespace
} // namespace vantrel::records
