/*
 * Holds one planned combination as a plain value, together with the rule check texts and the four
 * diversity labels. The item owns its shots and texts, so a copy is independent of its source.
 * Score and label are separate optional members, and nothing in the struct keeps them in step.
 */
#pragma once
// One planned combination: one video the system can render.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/combination_plan_shot.h"
#include "records/record_io.h"

namespace vantrel::records {

struct CombinationPlanItem {
    std::string id;
    std::string project_id;
    int64_t sequence_number = 0;
    // The order counts in comparison: the same shots in another order make a different item.
    std::vector<CombinationPlanShot> shots;
    std::string title;
    std::optional<std::string> music_asset_id;
    std::string music_name;
    std::string signature;
    std::string rule_check_status;
    std::vector<std::string> rule_check_messages;
    bool locked = false;
    bool selected = true; // read default when absent
    std::optional<int64_t> diversity_score;
    std::optional<std::string> diversity_level;
    std::optional<nlohmann::json> diversity_meta; // free value; null reads as none
    std::optional<std::string> generation_seed;
    std::string created_at;
    std::string updated_at;

    // Compares every member, id and both timestamps included, so two items with equal shots but
    // different updated_at are unequal.
    bool operator==(const CombinationPlanItem&) const = default;
};

inline constexpr std::string_view kRuleCheckPassed = "passed";
inline constexpr std::string_view kRuleCheckFailed = "failed";

inline constexpr std::string_view kDiversityLevelHigh = "高差异";      // 90 or more
inline constexpr std::string_view kDiversityLevelMinimal = "极低重复"; // 80 to 89
inline constexpr std::string_view kDiversityLevelLow = "低重复";       // 70 to 79
inline constexpr std::string_view kDiversityLevelStandard = "普通";    // below 70
// Lower bounds are inclusive: 80 gives kDiversityLevelMinimal, 79 gives kDiversityLevelLow.
std::string_view diversity_level_for_score(int64_t score);

VANTREL_RECORD_IO_DECLARE(CombinationPlanItem, combination_plan_item)
VANTREL_RECORD_LIST_IO_DECLARE(CombinationPlanItem, combination_plan_item)

} // namespace vantrel::records
