#pragma once
// From one combination plan, read against its project, to one ffmpeg argument
// list: the plan's check and its render clips, the canvas, the inputs, the
// graph, and the encoder with its rate and speed arguments. Nothing here
// starts a program or writes a file.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "features/render/render_graph.h"
#include "records/records.h"

namespace vantrel::render {

enum class RenderMode { Final, Preview };

struct RenderCommand {
    std::vector<std::string> args; // without the program
    std::string filter_complex;
    std::string video_encoder;
    double duration_seconds = 0;
};

inline constexpr const char* kSoftwareEncoder = "libx264";

// The plan's render clips in playing order (empty for a plan without shots),
// or AppError (message) naming the first problem.
std::vector<RenderClip> validate_plan_for_render(const records::ProjectSnapshot& snapshot,
                                                 const records::CombinationPlanItem& plan);

// The shortest duration_ms above 0 among the group's enabled links to enabled
// materials of the snapshot.
std::optional<int64_t> shortest_usable_duration_ms(const records::ProjectSnapshot& snapshot,
                                                   const records::ShotGroup& group);

std::pair<int64_t, int64_t> final_canvas_size(const records::GlobalSettings& settings, int64_t width, int64_t height);
std::pair<int64_t, int64_t> preview_canvas_size(const records::GlobalSettings& settings, int64_t width, int64_t height);

// The plan's track, else the settings' (only when the plan names none), when
// it is enabled and its file is there.
std::optional<std::string> resolve_plan_music(const records::ProjectSnapshot& snapshot,
                                              const records::CombinationPlanItem& plan);

// Every path handed to ffmpeg is its canonical absolute form, so no text of
// the snapshot can become an option or a protocol. Throws AppError.
RenderCommand build_render_command(const records::ProjectSnapshot& snapshot, const records::CombinationPlanItem& plan,
                                   const std::string& output_path, const std::string& video_encoder, RenderMode mode);

std::string pick_video_encoder(const std::vector<std::string>& encoders, bool prefer_hardware);
void video_quality_args(std::vector<std::string>& args, const std::string& encoder, const std::string& quality,
                        bool preview);

} // namespace vantrel::render
