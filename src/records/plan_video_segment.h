#pragma once
// One piece of picture under the voice-over of a plan shot.
#include <cstdint>
#include <string>
#include <vector>

#include "records/record_io.h"

namespace vantrel::records {

struct PlanVideoSegment {
    std::string asset_id;
    std::string asset_name;
    int64_t trim_start_ms = 0;
    int64_t duration_ms = 0;

    bool operator==(const PlanVideoSegment&) const = default;
};

VANTREL_RECORD_IO_DECLARE(PlanVideoSegment, plan_video_segment)
VANTREL_RECORD_LIST_IO_DECLARE(PlanVideoSegment, plan_video_segment)
// From a value taken over: its texts are moved out.
PlanVideoSegment read_plan_video_segment_owned_value(nlohmann::json&& v);
std::vector<PlanVideoSegment> read_plan_video_segment_list_owned_value(nlohmann::json&& v);
// Members in key order: asset_id, asset_name, duration_ms, trim_start_ms.
nlohmann::json plan_video_segment_to_value(const PlanVideoSegment& segment);

} // namespace vantrel::records
