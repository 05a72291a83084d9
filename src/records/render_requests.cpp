/*
 * Holds the field tables for the single-render requests and their replies, and generates the read
 * and write functions for each of the five records. The tables alone decide the keys and which
 * members may be none. No list functions are generated, as these records are exchanged one at a
 * time.
 */
#include "records/render_requests.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(PreviewRenderRequest, "PreviewRenderRequest") {
    using R = PreviewRenderRequest;
    return {field<&R::snapshot>("snapshot"), field<&R::plan>("plan")};
}

VANTREL_RECORD_FIELDS(PlanRenderRequest, "PlanRenderRequest") {
    using R = PlanRenderRequest;
    // Same first two keys as the preview request, plus a directory that may be none.
    return {field<&R::snapshot>("snapshot"), field<&R::plan>("plan"),
            field<&R::output_dir, Presence::optional>("output_dir")};
}

VANTREL_RECORD_FIELDS(AdvancedRenderRequest, "AdvancedRenderRequest") {
    using R = AdvancedRenderRequest;
    using P = Presence;
    // Just the two paths may be none. The zero sizes and rate in the struct are initial values for
    // objects built in code; their entries are not marked as defaulted for reading.
    return {
        field<&R::inputs>("inputs"),
        field<&R::watermark_path, P::optional>("watermark_path"),
        field<&R::music_path, P::optional>("music_path"),
        field<&R::transition>("transition"),
        field<&R::audio_transition>("audio_transition"),
        field<&R::target_width>("target_width"),
        field<&R::target_height>("target_height"),
        field<&R::fps>("fps"),
        field<&R::prefer_hardware>("prefer_hardware"),
    };
}

VANTREL_RECORD_FIELDS(RenderResult, "RenderResult") {
    using R = RenderResult;
    // `ffmpeg_log` is a plain string here, whereas in RenderJob it is optional, so "no log" is an
    // empty string in this reply.
    return {field<&R::output_path>("output_path"), field<&R::signature>("signature"), field<&R::cached>("cached"),
            field<&R::ffmpeg_log>("ffmpeg_log")};
}

VANTREL_RECORD_FIELDS(RenderArgumentPlan, "RenderArgumentPlan") {
    using R = RenderArgumentPlan;
    return {field<&R::args>("args"), field<&R::filter_complex>("filter_complex"),
            field<&R::selected_video_encoder>("selected_video_encoder"),
            field<&R::uses_hardware_encoder>("uses_hardware_encoder")};
}

// Type and name must match the declarations in the header, or callers will compile against
// functions that are never defined.
VANTREL_RECORD_IO_DEFINE(PreviewRenderRequest, preview_render_request)
VANTREL_RECORD_IO_DEFINE(PlanRenderRequest, plan_render_request)
VANTREL_RECORD_IO_DEFINE(AdvancedRenderRequest, advanced_render_request)
VANTREL_RECORD_IO_DEFINE(RenderResult, render_result)
VANTREL_RECORD_IO_DEFINE(RenderArgumentPlan, render_argument_plan)

} // namespace vantrel::records
