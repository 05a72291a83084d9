/*
 * Binds a picture segment to JSON and adds reads that empty a value the caller gives up, beside
 * the macro-made ones that copy.
 */
#include "records/plan_video_segment.h"

#include "records/record_engine.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(PlanVideoSegment, "PlanVideoSegment") {
    return {
        field<&PlanVideoSegment::asset_id>("asset_id"),
        field<&PlanVideoSegment::asset_name>("asset_name"),
        field<&PlanVideoSegment::trim_start_ms>("trim_start_ms"),
        field<&PlanVideoSegment::duration_ms>("duration_ms"),
    };
}

VANTREL_RECORD_IO_DEFINE(PlanVideoSegment, plan_video_segment)
VANTREL_RECORD_LIST_IO_DEFINE(PlanVideoSegment, plan_video_segment)

PlanVideoSegment read_plan_video_segment_owned_value(nlohmann::json&& v) {
    // v is a non-const lvalue here, so J is deduced as nlohmann::json and the engine moves the
    // strings out of the caller's value.
    return read_record_from_value<PlanVideoSegment>(v);
}

std::vector<PlanVideoSegment> read_plan_video_segment_list_owned_value(nlohmann::json&& v) {
    return Codec<std::vector<PlanVideoSegment>>::read_owned(v);
}

nlohmann::json plan_video_segment_to_value(const PlanVideoSegment& segment) { return record_to_value(segment); }

} // namespace vantrel::records
