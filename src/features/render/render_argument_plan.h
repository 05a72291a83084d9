#pragma once
// A dry run: the ffmpeg arguments and graph that would join a list of files
// into one video with fixed fades, watermark and music, and the encoder
// chosen. Only the encoder listing runs ffmpeg.
#include <filesystem>
#include <string>
#include <vector>

#include "records/render_requests.h"

namespace vantrel::render {

// The plan for a given encoder list (the listing already made).
records::RenderArgumentPlan argument_plan_for(const records::AdvancedRenderRequest& request,
                                              const std::vector<std::string>& encoders);

// Lists the H.264 encoders of the ffmpeg found from root, then plans.
records::RenderArgumentPlan build_render_argument_plan(const std::filesystem::path& root,
                                                       const records::AdvancedRenderRequest& request);

// Shortest round-trip decimal, no fraction when whole: 5.3, 7.949999999999999, 53.
std::string shortest_decimal(double value);

} // namespace vantrel::render
