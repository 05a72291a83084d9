#pragma once
// The requests and replies of the single renders: a preview or a one-plan
// render of a snapshot the caller sends, the dry run of an argument list, and
// what a render answers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/project_snapshot.h"
#include "records/record_engine.h"
#include "records/record_io.h"

namespace vantrel::records {

struct PreviewRenderRequest {
    ProjectSnapshot snapshot;
    CombinationPlanItem plan;
};

struct PlanRenderRequest {
    ProjectSnapshot snapshot;
    CombinationPlanItem plan;
    std::optional<std::string> output_dir; // none or blank: the project's settings decide
};

struct AdvancedRenderRequest {
    std::vector<std::string> inputs;
    std::optional<std::string> watermark_path;
    std::optional<std::string> music_path;
    std::string transition;
    std::string audio_transition;
    int64_t target_width = 0;
    int64_t target_height = 0;
    int64_t fps = 0;
    bool prefer_hardware = false;
};

struct RenderResult {
    std::string output_path;
    std::string signature;
    bool cached = false;
    std::string ffmpeg_log;
    bool operator==(const RenderResult&) const = default;
};

struct RenderArgumentPlan {
    std::vector<std::string> args;
    std::string filter_complex;
    std::string selected_video_encoder;
    bool uses_hardware_encoder = false;
};

VANTREL_RECORD_TABLE(PreviewRenderRequest)
VANTREL_RECORD_TABLE(PlanRenderRequest)
VANTREL_RECORD_TABLE(AdvancedRenderRequest)
VANTREL_RECORD_TABLE(RenderResult)
VANTREL_RECORD_TABLE(RenderArgumentPlan)

VANTREL_RECORD_IO_DECLARE(PreviewRenderRequest, preview_render_request)
VANTREL_RECORD_IO_DECLARE(PlanRenderRequest, plan_render_request)
VANTREL_RECORD_IO_DECLARE(AdvancedRenderRequest, advanced_render_request)
VANTREL_RECORD_IO_DECLARE(RenderResult, render_result)
VANTREL_RECORD_IO_DECLARE(RenderArgumentPlan, render_argument_plan)

} // namespace vantrel::records
