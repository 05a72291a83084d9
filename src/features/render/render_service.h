#pragma once
// Rendering one plan: one ffmpeg run into a temporary file (one retry with
// the software encoder when a hardware encoder fails), the file moved to its
// name, probed and logged; the one-plan render at once, and the cached
// low-resolution previews.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "features/render/render_plan.h"
#include "records/render_requests.h"
#include "sidecar/locator.h"
#include "utils/cancel.h"

namespace vantrel::render {

using records::PlanRenderRequest;
using records::PreviewRenderRequest;
using records::RenderResult;

inline constexpr const char* kRenderCancelled = "RENDER_CANCELLED";
inline constexpr const char* kRenderFailed = "FFmpeg 渲染失败：";
inline constexpr const char* kNoValidPicture = "预览视频生成失败：输出文件没有有效画面";
inline constexpr const char* kFfmpegNotFound = sidecar::kNoFfmpegSidecar;

// How far a render has come, in percent of its planned length (1 to 99 while
// ffmpeg runs). Called on the rendering thread.
using RenderProgress = std::function<void(double percent)>;

struct RenderRunOutput {
    std::string stderr_bytes;
    uint32_t exit_code = 0;
};

// Runs ffmpeg through the application's one runner (own process group, killed
// with the application). A cancel flag is read before the start and every
// 100 ms; raised, the run is killed and AppError "RENDER_CANCELLED" thrown.
// A non-zero exit is not an error here. With on_progress, ffmpeg also
// reports its position, told as a share of duration_seconds.
RenderRunOutput run_render_ffmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                                  const CancelFlag& cancel, const RenderProgress& on_progress = {},
                                  double duration_seconds = 0);

// The log of a finished render: encoder, duration, graph, then ffmpeg's
// warnings (invalid UTF-8 as U+FFFD).
std::string render_log(const std::string& encoder, double duration_seconds, const std::string& filter_complex,
                       std::string_view stderr_bytes);

// Renders the plan into temp_path and moves it into place. A final render
// never replaces a file: when final_path is taken by then, the next free name
// of its folder is used, and the result names the file really written.
// A preview replaces its cache file. Throws AppError.
RenderResult render_combination(const std::filesystem::path& root, const records::ProjectSnapshot& snapshot,
                                const records::CombinationPlanItem& plan, const std::filesystem::path& final_path,
                                const std::filesystem::path& temp_path, const CancelFlag& cancel, RenderMode mode,
                                const RenderProgress& on_progress = {});

// "<renders_dir>/<uuid>.tmp.mp4"
std::filesystem::path new_render_temp_path(const std::filesystem::path& dir, const char* fallback);

// The folder render_into_output_folder writes into when none is requested.
// Throws AppError (message) for a folder setting that is not absolute.
std::filesystem::path project_output_folder(const AppState& state, const records::ProjectSnapshot& snapshot);

// A final render into the project's output folder (or the requested one,
// created when missing), under the next free name the template gives.
RenderResult render_into_output_folder(const AppState& state, const records::ProjectSnapshot& snapshot,
                                       const records::CombinationPlanItem& plan,
                                       const std::optional<std::string>& requested_dir, const CancelFlag& cancel,
                                       const RenderProgress& on_progress = {});

// The plan rendered at once into the project's output folder.
RenderResult render_plan_now(const AppState& state, const PlanRenderRequest& request);

// SHA-256 of the canonical text of the preview document.
std::string plan_render_signature(const records::ProjectSnapshot& snapshot, const records::CombinationPlanItem& plan);
std::string preview_signature_text(const records::ProjectSnapshot& snapshot, const records::CombinationPlanItem& plan);

RenderResult render_preview(const AppState& state, const PreviewRenderRequest& request);

// The bytes of a preview file inside the previews folder.
std::string read_preview_video_file(const AppState& state, const std::string& output_path);
// The bytes as a JSON array of numbers.
std::string bytes_json_array(std::string_view bytes);

} // namespace vantrel::render
