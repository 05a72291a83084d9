/*
 * Maps one shot of a plan to its JSON keys and reads shots, single or in a list, from text or from
 * a parsed value. Two of the readers take the value over instead of copying from it.
 */
#include "records/combination_plan_shot.h"

#include "records/record_engine.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(CombinationPlanShot, "CombinationPlanShot") {
    using S = CombinationPlanShot;
    using P = Presence;
    return {
        field<&S::shot_group_id>("shot_group_id"),
        field<&S::shot_group_name>("shot_group_name"),
        field<&S::asset_id>("asset_id"),
        field<&S::asset_name>("asset_name"),
        field<&S::trim_start_ms, P::defaulted>("trim_start_ms"),
        field<&S::voiceover_path, P::optional_tail>("voiceover_path"),
        field<&S::voiceover_duration_ms, P::optional_tail>("voiceover_duration_ms"),
        field<&S::video_segments, P::defaulted>("video_segments"),
    };
}

VANTREL_RECORD_IO_DEFINE(CombinationPlanShot, combination_plan_shot)
VANTREL_RECORD_LIST_IO_DEFINE(CombinationPlanShot, plan_shot)

CombinationPlanShot read_plan_shot_owned_value(nlohmann::json&& v) {
    // Inside the function v is a non-const lvalue, so the reader can move texts out of it. The
    // caller must treat its value as used up afterwards.
    return read_record_from_value<CombinationPlanShot>(v);
}

std::vector<CombinationPlanShot> read_plan_shot_list_owned_value(nlohmann::json&& v) {
    // A list is an array and not a record, so it goes through the vector codec.
    return Codec<std::vector<CombinationPlanShot>>::read_owned(v);
}

nlohmann::json combination_plan_shot_to_value(const CombinationPlanShot& shot) { return record_to_value(shot); }

} // namespace vantrel::records
