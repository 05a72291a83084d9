#include "records/render_requests.h"

namespace vantrel::records {

template <>
const RecordTable<PreviewRenderRequest>& record_table<PreviewRenderRequest>() {
    using R = PreviewRenderRequest;
    static const RecordTable<R> t{"PreviewRenderRequest", {field<&R::snapshot>("snapshot"), field<&R::plan>("plan")}};
    return t;
}

template <>
const RecordTable<PlanRenderRequest>& record_table<PlanRenderRequest>() {
    using R = PlanRenderRequest;
    static const RecordTable<R> t{"PlanRenderRequest",
                                  {field<&R::snapshot>("snapshot"), field<&R::plan>("plan"),
                                   field<&R::output_dir, Presence::optional>("output_dir")}};
    return t;
}

template <>
const RecordTable<AdvancedRenderRequest>& record_table<AdvancedRenderRequest>() {
    using R = AdvancedRenderRequest;
    using P = Presence;
    static const RecordTable<R> t{"AdvancedRenderRequest",
                                  {
                                      field<&R::inputs>("inputs"),
                                      field<&R::watermark_path, P::optional>("watermark_path"),
                                      field<&R::music_path, P::optional>("music_path"),
                                      field<&R::transition>("transition"),
                                      field<&R::audio_transition>("audio_transition"),
                                      field<&R::target_width>("target_width"),
                                      field<&R::target_height>("target_height"),
                                      field<&R::fps>("fps"),
                                      field<&R::prefer_hardware>("prefer_hardware"),
                                  }};
    return t;
}

template <>
const RecordTable<RenderResult>& record_table<RenderResult>() {
    using R = RenderResult;
    static const RecordTable<R> t{"RenderResult",
                                  {field<&R::output_path>("output_path"), field<&R::signature>("signature"),
                                   field<&R::cached>("cached"), field<&R::ffmpeg_log>("ffmpeg_log")}};
    return t;
}

template <>
const RecordTable<RenderArgumentPlan>& record_table<RenderArgumentPlan>() {
    using R = RenderArgumentPlan;
    static const RecordTable<R> t{"RenderArgumentPlan",
                                  {field<&R::args>("args"), field<&R::filter_complex>("filter_complex"),
                                   field<&R::selected_video_encoder>("selected_video_encoder"),
                                   field<&R::uses_hardware_encoder>("uses_hardware_encoder")}};
    return t;
}

VANTREL_RECORD_IO_DEFINE(PreviewRenderRequest, preview_render_request)
VANTREL_RECORD_IO_DEFINE(PlanRenderRequest, plan_render_request)
VANTREL_RECORD_IO_DEFINE(AdvancedRenderRequest, advanced_render_request)
VANTREL_RECORD_IO_DEFINE(RenderResult, render_result)
VANTREL_RECORD_IO_DEFINE(RenderArgumentPlan, render_argument_plan)

} // namespace vantrel::records
