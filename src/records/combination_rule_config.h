#pragma once
// A project's rule switches, title and music modes and attempt budget.
#include <cstdint>
#include <string>
#include <string_view>

#include "records/record_io.h"

namespace vantrel::records {

struct CombinationRuleConfig {
    bool enforce_topic_consistency = false;
    bool enforce_project_consistency = false;
    bool prevent_same_asset_in_video = true;
    bool prevent_adjacent_same_position = true;
    bool weighted_random = true;
    std::string title_mode = "sequence";
    std::string music_mode = "random_unique";
    int64_t max_attempts = 5000;

    bool operator==(const CombinationRuleConfig&) const = default;
};

inline constexpr std::string_view kModeSequence = "sequence";
inline constexpr std::string_view kModeRandomUnique = "random_unique";

// false, false, true, true, true, "sequence", "random_unique", 5000.
CombinationRuleConfig default_combination_rule_config();

VANTREL_RECORD_IO_DECLARE(CombinationRuleConfig, combination_rule_config)

} // namespace vantrel::records
