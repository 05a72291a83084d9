#pragma once
// Watermark tools: a video's facts and first frame for placing layers; image
// and text layers (static or bouncing) burnt in, or regions repaired,
// blurred or pixelated, each in one ffmpeg run.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "records/record_engine.h"
#include "records/tool_results.h"
#include "utils/event_sink.h"

namespace vantrel::watermark {

struct WatermarkProbeResult {
    std::string input_path; // canonical
    int64_t duration_ms = 0;
    int64_t width = 0; // as displayed
    int64_t height = 0;
    double fps = 0;
    int64_t rotation = 0;
    bool has_audio = false;
    std::string preview_path;
};

struct AddWatermarkRequest {
    std::string job_id;
    std::string input_path;
    std::string output_dir;
    std::string output_file_name;
    std::string kind; // "image" | "text"
    std::string image_path;
    std::string text;
    double font_size = 0;
    std::string color; // "#RRGGBB"
    double opacity = 0;
    double x = 0; // top-left, displayed pixels
    double y = 0;
    double width = 0;   // image layers; the height follows
    std::string motion; // "static" | "moving"
    double speed = 0;   // pixels per second
};

struct WatermarkRegion {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct RemoveWatermarkRequest {
    std::string job_id;
    std::string input_path;
    std::string output_dir;
    std::string output_file_name;
    std::string mode; // "repair" | "blur" | "pixelate"
    std::vector<WatermarkRegion> regions;
};

inline constexpr const char* kProgressEvent = "watermark-progress";
inline constexpr const char* kFramesFolder = "watermark-frames";
inline constexpr const char* kFfmpegNotFound = "FFmpeg was not found";
inline constexpr const char* kNotOurPreview = "Only preview images made by this app can be read";
inline constexpr uint64_t kMaxImageBytes = uint64_t(20) << 20;
inline constexpr size_t kMaxLayers = 8;
inline constexpr size_t kMaxRegions = 10;

std::string write_probe_result(const WatermarkProbeResult& r);

WatermarkProbeResult probe_watermark_video(const AppState& state, const std::string& input_path);
// The file's bytes.
std::string read_watermark_image_file(const std::string& image_path);
std::string read_watermark_preview_file(const AppState& state, const std::string& preview_path);

// The frame the graph is drawn on: the video as displayed.
struct Frame {
    int64_t width = 0;
    int64_t height = 0;
};

// A whole-pixel region inside the frame.
struct PixelBox {
    int64_t x = 0, y = 0, w = 0, h = 0;
};
// Even corners and sizes, at least 4 × 4, inside the frame.
PixelBox region_box(const WatermarkRegion& r, Frame f);

// Throws AppError with the first broken rule, before any file is looked at.
void check_layers(const std::vector<AddWatermarkRequest>& layers);
void check_removal(const RemoveWatermarkRequest& r);
// The rules that need the frame's size.
void check_layers_in_frame(const std::vector<AddWatermarkRequest>& layers, Frame f);
void check_regions_in_frame(const std::vector<WatermarkRegion>& regions, Frame f);

// The layers' part of one ffmpeg run: the extra inputs, the graph ending in
// [vout], and the text files its drawtext filters read (path, content).
struct LayerGraph {
    std::vector<std::string> input_args;
    std::string filter_complex;
    std::vector<std::pair<std::filesystem::path, std::string>> text_files;
};
// Image paths must be the checked canonical ones (image_paths[i] for layer i,
// empty for text layers); text files are named inside work_dir.
LayerGraph build_layer_graph(const std::vector<AddWatermarkRequest>& layers,
                             const std::vector<std::string>& image_paths, const std::filesystem::path& work_dir);
std::string build_removal_graph(const std::string& mode, const std::vector<PixelBox>& boxes, Frame f);

// The whole argument list after the program.
std::vector<std::string> render_args(const std::string& input, const std::vector<std::string>& input_args,
                                     const std::string& filter_complex, bool has_audio, const std::string& output);

// dir/<name>.mp4 (a trailing ".mp4" of the wanted name dropped, "watermarked"
// when nothing is left), else the first free numbered name.
std::filesystem::path output_path_for(const std::filesystem::path& dir, const std::string& wanted);

// A prepared run: checked, probed, its work folder filled; what the
// benchmark runs bare.
struct PreparedRender {
    std::filesystem::path ffmpeg;
    std::vector<std::string> args;
    std::filesystem::path work_dir;
    std::filesystem::path temp_output;
    std::filesystem::path output_dir;
    std::string output_file_name;
    int64_t duration_ms = 0;
    std::string job_id;
};
PreparedRender prepare_add(const AppState& state, const std::vector<AddWatermarkRequest>& layers);
PreparedRender prepare_removal(const AppState& state, const RemoveWatermarkRequest& r);

// The work folders (with the users' texts) of jobs a previous run was cut
// off in; call at start, before any job. Never throws.
void remove_work_leftovers(const AppPaths& paths) noexcept;

records::OutputFileResult render_add_watermarks(const AppState& state, const std::vector<AddWatermarkRequest>& layers,
                                                EventSink* events);
records::OutputFileResult render_remove_watermark(const AppState& state, const RemoveWatermarkRequest& r,
                                                  EventSink* events);

} // namespace vantrel::watermark

namespace vantrel::records {
VANTREL_RECORD_TABLE(watermark::WatermarkProbeResult)
VANTREL_RECORD_TABLE(watermark::AddWatermarkRequest)
VANTREL_RECORD_TABLE(watermark::WatermarkRegion)
VANTREL_RECORD_TABLE(watermark::RemoveWatermarkRequest)
} // namespace vantrel::records
