#pragma once
// One shot of a combination plan: which group, which material, where the clip
// starts, and for a voice-over shot the voice-over and its pieces.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/plan_video_segment.h"
#include "records/record_io.h"

namespace vantrel::records {

struct CombinationPlanShot {
    std::string shot_group_id;
    std::string shot_group_name;
    std::string asset_id;
    std::string asset_name;
    int64_t trim_start_ms = 0;                    // absent: 0
    std::optional<std::string> voiceover_path;    // absent or null: none
    std::optional<int64_t> voiceover_duration_ms; // absent or null: none
    std::vector<PlanVideoSegment> video_segments; // absent: empty

    bool operator==(const CombinationPlanShot&) const = default;
};

// read_combination_plan_shot_value / _seq_value / _json, write_combination_plan_shot_compact / _pretty
VANTREL_RECORD_IO_DECLARE(CombinationPlanShot, combination_plan_shot)
// read_plan_shot_list_value / _json, write_plan_shot_list_compact (the shots_json column text)
VANTREL_RECORD_LIST_IO_DECLARE(CombinationPlanShot, plan_shot)
// From a value taken over (the render queue): texts are moved out.
CombinationPlanShot read_plan_shot_owned_value(nlohmann::json&& v);
std::vector<CombinationPlanShot> read_plan_shot_list_owned_value(nlohmann::json&& v);
// Members in key order: asset_id, asset_name, shot_group_id, ...
nlohmann::json combination_plan_shot_to_value(const CombinationPlanShot& shot);

} // namespace vantrel::records
