/*
 * Maps a fixed-audio or beat render request, its clips, its progress and the audio probe result to
 * JSON. A request holds its clips as nested records, so reading or writing one also runs through
 * the clip table. The last lines generate the read and write functions, with a list form for probe
 * results because a batch probe answers several.
 */
#include "records/fixed_audio_requests.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(FixedAudioPlanClip, "FixedAudioPlanClip") {
    using R = FixedAudioPlanClip;
    using P = Presence;
    // source_usable_duration_ms and hold_tail_ms differ when missing: the first stays without a
    // value, the second becomes 0. Code can therefore tell an unknown usable length from a length
    // of zero, but not a missing hold from a hold of zero.
    return {
        field<&R::material_id>("material_id"),
        field<&R::source_path>("source_path"),
        field<&R::source_name>("source_name"),
        field<&R::source_width>("source_width"),
        field<&R::source_height>("source_height"),
        field<&R::start_ms>("start_ms"),
        field<&R::end_ms>("end_ms"),
        field<&R::duration_ms>("duration_ms"),
        field<&R::source_usable_duration_ms, P::optional>("source_usable_duration_ms"),
        field<&R::hold_tail_ms, P::defaulted>("hold_tail_ms"),
        field<&R::order>("order"),
        field<&R::shot_id, P::optional>("shot_id"),
        field<&R::shot_name, P::optional>("shot_name"),
    };
}

VANTREL_RECORD_FIELDS(FixedAudioRenderRequest, "FixedAudioRenderRequest") {
    using R = FixedAudioRenderRequest;
    using P = Presence;
    // The music, transition, head skip and mode fields are optional, so a plain request can leave
    // them out. Their absence is kept as an empty optional and no default is filled in here.
    return {
        field<&R::job_id>("job_id"),
        field<&R::render_mode, P::optional>("render_mode"),
        field<&R::audio_path>("audio_path"),
        field<&R::audio_duration_ms>("audio_duration_ms"),
        field<&R::background_music_path, P::optional>("background_music_path"),
        field<&R::background_music_volume, P::optional>("background_music_volume"),
        field<&R::output_dir>("output_dir"),
        field<&R::output_file_name>("output_file_name"),
        field<&R::aspect_ratio>("aspect_ratio"),
        field<&R::fit_mode>("fit_mode"),
        field<&R::source_width>("source_width"),
        field<&R::source_height>("source_height"),
        field<&R::clips>("clips"),
        field<&R::ordered_transition_type, P::optional>("ordered_transition_type"),
        field<&R::ordered_transition_duration_ms, P::optional>("ordered_transition_duration_ms"),
        field<&R::head_skip_ms, P::optional>("head_skip_ms"),
    };
}

VANTREL_RECORD_FIELDS(FixedAudioProgress, "FixedAudioProgress") {
    using R = FixedAudioProgress;
    // out_time_ms is a whole number of milliseconds, while progress is a double.
    return {
        field<&R::job_id>("job_id"),
        field<&R::progress>("progress"),
        field<&R::out_time_ms>("out_time_ms"),
    };
}

VANTREL_RECORD_FIELDS(FixedAudioProbeResult, "FixedAudioProbeResult") {
    using R = FixedAudioProbeResult;
    return {
        field<&R::file_path>("file_path"),
        field<&R::file_name>("file_name"),
        field<&R::duration_ms>("duration_ms"),
        field<&R::preview_path>("preview_path"),
    };
}

// FixedAudioPlanClip has no line here: it is reached through the clips of a request.
VANTREL_RECORD_IO_DEFINE(FixedAudioProbeResult, fixed_audio_probe_result)
VANTREL_RECORD_LIST_IO_DEFINE(FixedAudioProbeResult, fixed_audio_probe_result)
VANTREL_RECORD_IO_DEFINE(FixedAudioRenderRequest, fixed_audio_render_request)
VANTREL_RECORD_IO_DEFINE(FixedAudioProgress, fixed_audio_progress)

} // namespace vantrel::records
