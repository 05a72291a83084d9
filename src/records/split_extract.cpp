/*
 * Describes the JSON keys of two batch jobs, splitting files into segments and recomposing clips
 * into new videos, along with the analysis request for a split. Each job nests three levels: a
 * batch holds `plans`, and a plan holds `segments` or `clips`. Only the field tables are defined
 * here, with no named read or write functions generated from them.
 */
#include "records/split_extract.h"

namespace vantrel::records {

// A segment carries its two bounds in milliseconds and no length, so a length has to be derived:
// 1500 to 4000 spans 2500 ms.
VANTREL_RECORD_FIELDS(SplitSegment, "SplitSegment") {
    return {
        field<&SplitSegment::start_ms>("start_ms"),
        field<&SplitSegment::end_ms>("end_ms"),
    };
}

VANTREL_RECORD_FIELDS(SplitFilePlan, "SplitFilePlan") {
    return {
        field<&SplitFilePlan::input_path>("input_path"),
        field<&SplitFilePlan::file_name>("file_name"),
        field<&SplitFilePlan::segments>("segments"),
    };
}

VANTREL_RECORD_FIELDS(SplitAnalysisRequest, "SplitAnalysisRequest") {
    // Units are mixed within this request: the silence minimum is in seconds, the range bounds are
    // in milliseconds.
    return {
        field<&SplitAnalysisRequest::input_path>("input_path"),
        field<&SplitAnalysisRequest::method>("method"),
        field<&SplitAnalysisRequest::sensitivity>("sensitivity"),
        field<&SplitAnalysisRequest::minimum_silence_seconds>("minimum_silence_seconds"),
        field<&SplitAnalysisRequest::range_start_ms>("range_start_ms"),
        field<&SplitAnalysisRequest::range_end_ms>("range_end_ms"),
    };
}

VANTREL_RECORD_FIELDS(SplitBatchRequest, "SplitBatchRequest") {
    return {
        field<&SplitBatchRequest::job_id>("job_id"),
        field<&SplitBatchRequest::output_dir>("output_dir"),
        field<&SplitBatchRequest::plans>("plans"),
        field<&SplitBatchRequest::output_content>("output_content"),
        field<&SplitBatchRequest::audio_format>("audio_format"),
        field<&SplitBatchRequest::process_mode>("process_mode"),
        field<&SplitBatchRequest::folder_mode>("folder_mode"),
    };
}

VANTREL_RECORD_FIELDS(RecomposeClip, "RecomposeClip") {
    // Unlike a split segment, a clip carries `duration_ms` beside its bounds. The table does not
    // tie the three together, so code that changes a bound must update the duration as well.
    return {
        field<&RecomposeClip::input_path>("input_path"),   field<&RecomposeClip::file_name>("file_name"),
        field<&RecomposeClip::start_ms>("start_ms"),       field<&RecomposeClip::end_ms>("end_ms"),
        field<&RecomposeClip::duration_ms>("duration_ms"), field<&RecomposeClip::has_audio>("has_audio"),
    };
}

VANTREL_RECORD_FIELDS(RecomposePlan, "RecomposePlan") {
    // Target and estimated duration are separate entries, so a plan can report a result that
    // misses its target, such as 15000 wanted and 14200 estimated.
    return {
        field<&RecomposePlan::index>("index"),
        field<&RecomposePlan::target_duration_ms>("target_duration_ms"),
        field<&RecomposePlan::estimated_duration_ms>("estimated_duration_ms"),
        field<&RecomposePlan::clips>("clips"),
    };
}

VANTREL_RECORD_FIELDS(RecomposeBatchRequest, "RecomposeBatchRequest") {
    // The two music entries are defaulted, so a request that leaves them out is still accepted.
    // The other seven have no such marking, including the source size and `remove_audio`.
    return {
        field<&RecomposeBatchRequest::job_id>("job_id"),
        field<&RecomposeBatchRequest::output_dir>("output_dir"),
        field<&RecomposeBatchRequest::plans>("plans"),
        field<&RecomposeBatchRequest::aspect_ratio>("aspect_ratio"),
        field<&RecomposeBatchRequest::source_width>("source_width"),
        field<&RecomposeBatchRequest::source_height>("source_height"),
        field<&RecomposeBatchRequest::remove_audio>("remove_audio"),
        field<&RecomposeBatchRequest::music_paths, Presence::defaulted>("music_paths"),
        field<&RecomposeBatchRequest::music_volume, Presence::defaulted>("music_volume"),
    };
}

} // namespace vantrel::records
