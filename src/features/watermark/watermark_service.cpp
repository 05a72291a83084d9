/*
 * Reads a picked video's size and first frame, then renders a copy with watermarks added, or with
 * marked regions repaired, blurred or pixelated. Both renders take one path: check the request,
 * probe the video, check positions against the displayed frame, build an ffmpeg filter graph and
 * argument list, then run ffmpeg and place the result in the output folder. A PreparedRender
 * carries this from the prepare half to the run half, and with it the duty to remove the work
 * folder. Probes are shared through one cache keyed by root and file version.
 */
#include "features/watermark/watermark_service.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <future>
#include <optional>

#include "sidecar/filter_text.h"
#include "sidecar/kept_probes.h"
#include "sidecar/locator.h"
#include "sidecar/probe.h"
#include "sidecar/process.h"
#include "sidecar/tool_run.h"
#include "utils/app_error.h"
#include "utils/file_helpers.h"
#include "utils/hash.h"
#include "utils/input_files.h"
#include "utils/output_files.h"
#include "utils/temp_outputs.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "utils/uuid.h"

namespace fs = std::filesystem;

namespace vantrel::records {
using namespace vantrel::watermark;

VANTREL_RECORD_FIELDS(WatermarkProbeResult, "WatermarkProbeResult") {
    using R = WatermarkProbeResult;
    return {field<&R::input_path>("input_path"),
            field<&R::duration_ms>("duration_ms"),
            field<&R::width>("width"),
            field<&R::height>("height"),
            field<&R::fps>("fps"),
            field<&R::rotation>("rotation"),
            field<&R::has_audio>("has_audio"),
            field<&R::preview_path>("preview_path")};
}

VANTREL_RECORD_FIELDS(AddWatermarkRequest, "AddWatermarkRequest") {
    using R = AddWatermarkRequest;
    return {field<&R::job_id>("job_id"),
            field<&R::input_path>("input_path"),
            field<&R::output_dir>("output_dir"),
            field<&R::output_file_name>("output_file_name"),
            field<&R::kind>("kind"),
            field<&R::image_path>("image_path"),
            field<&R::text>("text"),
            field<&R::font_size>("font_size"),
            field<&R::color>("color"),
            field<&R::opacity>("opacity"),
            field<&R::x>("x"),
            field<&R::y>("y"),
            field<&R::width>("width"),
            field<&R::motion>("motion"),
            field<&R::speed>("speed")};
}

VANTREL_RECORD_FIELDS(WatermarkRegion, "WatermarkRegion") {
    using R = WatermarkRegion;
    return {field<&R::x>("x"), field<&R::y>("y"), field<&R::width>("width"), field<&R::height>("height")};
}

VANTREL_RECORD_FIELDS(RemoveWatermarkRequest, "RemoveWatermarkRequest") {
    using R = RemoveWatermarkRequest;
    return {field<&R::job_id>("job_id"),
            field<&R::input_path>("input_path"),
            field<&R::output_dir>("output_dir"),
            field<&R::output_file_name>("output_file_name"),
            field<&R::mode>("mode"),
            field<&R::regions>("regions")};
}
} // namespace vantrel::records

namespace vantrel::watermark {

namespace {

// Throws and never returns, so the code after a failed check can rely on the condition having
// held.
[[noreturn]] void refuse(const std::string& message) { throw AppError::message(message); }

// Both ends count as inside; NaN and the infinities are outside whatever the bounds.
bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Graph numbers: three decimals and a point whatever the locale.
std::string num(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    return std::string(buf, r.ptr);
}
std::string num(int64_t v) { return std::to_string(v); }

// Takes exactly '#' and six hex digits, because build_layer_graph cuts off the '#' and writes the
// rest into the filter text without escaping.
bool is_hex_colour(const std::string& c) {
    if (c.size() != 7 || c[0] != '#') return false;
    // The cast matters: isxdigit is undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    return std::all_of(c.begin() + 1, c.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
}

// ffmpeg's error output trimmed and cut, for a failure message.
std::string error_detail(std::string_view stderr_text) {
    std::string t = trim_unicode_space(to_valid_utf8(stderr_text));
    if (t.empty()) return "FFmpeg gave no details";
    constexpr size_t kMaxBytes = 1600;
    // The limit counts bytes, not characters: Chinese text at three bytes each reaches it after
    // about 533 characters.
    if (t.size() > kMaxBytes) t = std::string(cut_utf8_bytes(t, kMaxBytes));
    return t;
}

// The frame is the size after rotation, while probe keeps the size as stored. Layers and regions
// are measured against the frame.
struct DisplayedVideo {
    fs::path input;
    sidecar::VideoProbe probe;
    int rotation = 0;
    Frame frame;
};

// The key serves twice: as part of the probe cache's key and, hashed, as the name of the preview
// still.
struct FileVersion {
    std::string key;
};

FileVersion file_version(const fs::path& canonical) { return {sidecar::file_version_key(canonical)}; }

// Probes kept per file version: the page probes a video when it is picked, so
// the render that follows starts ffmpeg without two more ffprobe runs.
sidecar::KeptAnswers<DisplayedVideo>& probe_cache() {
    static sidecar::KeptAnswers<DisplayedVideo> cache(32);
    return cache;
}

struct ProbedVideo {
    DisplayedVideo video;
    FileVersion version;
};

ProbedVideo probe_displayed(const fs::path& root, const std::string& input_path) {
    const fs::path input = validate_input_file(input_path, video_extensions());
    // Taken before the probes run, so if the file is replaced meanwhile, the answer is kept under
    // the earlier key and not under the new file's.
    FileVersion version = file_version(input);
    // The side programs are found from the root, so one root's answers are not another's.
    const std::string key = root.native() + "\n" + version.key;
    if (auto kept = probe_cache().find(key)) return {*kept, version};

    DisplayedVideo v;
    v.input = input;
    // Both probes at once: each costs mostly ffprobe's start-up.
    auto rotation = std::async(std::launch::async, [&] { return sidecar::probe_rotation(input.string(), root); });
    // If the video probe throws, the rotation task is still waited for, as it uses input and root
    // by reference. Its own error is dropped so that the caller sees the one from the video probe.
    try {
        v.probe = sidecar::probe_video(input.string(), root);
    } catch (...) {
        try {
            rotation.get();
        } catch (...) {}
        throw;
    }
    // This rethrows a failure of the rotation probe, and then nothing is kept.
    v.rotation = rotation.get();
    v.frame = {v.probe.width, v.probe.height};
    // A 1920x1080 video turned by 90 or 270 degrees is shown as 1080x1920; at 0 or 180 the sides
    // stay as they are.
    if (v.rotation == 90 || v.rotation == 270) std::swap(v.frame.width, v.frame.height);
    if (v.frame.width <= 0 || v.frame.height <= 0) refuse("The video has no readable picture size");
    // Kept only after both probes and the size check have passed, so a failed probe is tried again
    // next time.
    probe_cache().keep(key, v);
    return {v, version};
}

// Runs while the render is being prepared, so an unusable folder is reported before any encoding
// time is spent.
fs::path checked_output_dir(const std::string& dir) {
    if (dir.empty() || dir[0] != '/') refuse("The output folder must be an absolute path");
    refuse_nul_in_path(dir);
    std::error_code ec;
    fs::file_status st = fs::status(dir, ec);
    // Only an existing non-folder is refused here. A missing path, or one whose status can't be
    // read, goes on to create_folder.
    if (!ec && fs::exists(st) && !fs::is_directory(st)) refuse("The output folder is not a folder");
    create_folder(dir, kUserFolderMode);
    require_folder_takes_files(dir, FolderWords::English);
    return fs::path(dir);
}

// New work folders and the clean-up of leftovers both use this name. The clean-up deletes the
// whole folder, so nothing that must last may be put under it.
constexpr const char* kWorkFolder = "watermark";

fs::path new_work_dir(const AppState& state) {
    fs::path dir = state.paths.temp_dir / kWorkFolder / new_uuid_v4_simple();
    create_folder(dir, kUserFolderMode);
    return dir;
}

// A work folder removed on every way out unless handed on.
struct WorkDirGuard {
    fs::path dir;
    // prepare_add sets this once the render is fully prepared. run_prepared leaves it false, so
    // there the folder goes after success and failure alike.
    bool keep = false;
    ~WorkDirGuard() {
        if (!keep && !dir.empty()) remove_tree_quietly(dir);
    }
};

} // namespace

std::string write_probe_result(const WatermarkProbeResult& r) { return records::compact_text(r); }

// ---------------------------------------------------------------- probe

WatermarkProbeResult probe_watermark_video(const AppState& state, const std::string& input_path) {
    auto [v, version] = probe_displayed(state.root_dir, input_path);
    WatermarkProbeResult out;
    out.input_path = path_text(v.input);
    out.duration_ms = v.probe.duration_ms;
    // The displayed size, which is also the one layer and region positions are checked against
    // later.
    out.width = v.frame.width;
    out.height = v.frame.height;
    out.fps = v.probe.fps;
    out.rotation = v.rotation;
    out.has_audio = v.probe.has_audio;

    const fs::path frames = state.paths.cache_dir / kFramesFolder;
    create_folder(frames, kUserFolderMode);
    // The name follows the file version, so a video with a new key gets a new still, while an
    // unchanged one is answered from the cache folder without running ffmpeg. An empty file counts
    // as missing.
    const fs::path preview = frames / (sha256_hex(version.key) + ".png");
    out.preview_path = path_text(preview);
    if (file_size_or_zero(preview) > 0) return out;

    const fs::path program = sidecar::require_side_program(state.root_dir, sidecar::kFfmpeg, kFfmpegNotFound);
    // Written under a name of its own first: two probes of one video don't write into the same
    // file, and a half-written still never stands under the final name, where the size test above
    // would accept it.
    TempOutput tmp(frames / ("." + new_uuid_v4_simple() + ".tmp.png"));
    // ffmpeg turns the frame upright itself, so the still shows what players show.
    sidecar::ProcessResult run =
        sidecar::run_capture(program, {"-y", "-hide_banner", "-loglevel", "error", "-i", v.input.string(), "-frames:v",
                                       "1", "-an", "-update", "1", "-c:v", "png", tmp.path().string()});
    // The size is tested as well as the exit status, because ffmpeg can end successfully without
    // having written a frame.
    if (!run.success() || file_size_or_zero(tmp.path()) == 0)
        refuse("The first frame could not be read: " + error_detail(run.stderr_text));
    place_file(tmp, preview, {WhenTaken::Replace, {}, {}, {}});
    return out;
}

std::string read_watermark_image_file(const std::string& image_path) {
    fs::path image = validate_input_file(image_path, image_extensions());
    return read_regular_file(image, kMaxImageBytes, "文件不存在", "The watermark image must be at most 20 MiB");
}

// Reads only files that lie directly in the frames folder. Folder and file are both made canonical
// before the parents are compared, so ".." and symbolic links are resolved first. A missing
// folder, a missing file and a file from elsewhere get the same answer.
std::string read_watermark_preview_file(const AppState& state, const std::string& preview_path) {
    std::error_code ec;
    const fs::path folder = fs::canonical(state.paths.cache_dir / kFramesFolder, ec);
    if (ec) refuse(kNotOurPreview);
    // System calls end a path at the first NUL, so the file opened would not be the one the whole
    // string names.
    if (preview_path.find('\0') != std::string::npos) refuse(kNotOurPreview);
    const fs::path file = fs::canonical(preview_path, ec);
    if (ec || file.parent_path() != folder || !fs::is_regular_file(file, ec)) refuse(kNotOurPreview);
    // A frame of the largest pictures stays well below this.
    return read_regular_file(file, uint64_t(256) << 20, kNotOurPreview, "The preview image is too large");
}

// ---------------------------------------------------------------- checks

void check_layers(const std::vector<AddWatermarkRequest>& layers) {
    if (layers.empty()) refuse("Add at least one watermark layer");
    if (layers.size() > kMaxLayers) refuse("At most 8 watermark layers");
    // One ffmpeg run makes one output, so the layers must agree on job, video and output;
    // prepare_add then reads these from the first layer alone. front() needs the test for an empty
    // list above.
    const AddWatermarkRequest& a = layers.front();
    for (const AddWatermarkRequest& l : layers)
        if (l.job_id != a.job_id || l.input_path != a.input_path || l.output_dir != a.output_dir ||
            l.output_file_name != a.output_file_name)
            refuse("All layers must name the same job, video and output");
    if (trim_unicode_space(a.job_id).empty()) refuse("The job ID must not be empty");
    for (const AddWatermarkRequest& l : layers) {
        if (l.kind != "image" && l.kind != "text") refuse("A layer's kind must be \"image\" or \"text\"");
        // The kind decides which fields count: a text layer's width is not looked at, nor an image
        // layer's font size or color. The image path is checked in prepare_add, where files are
        // touched.
        if (l.kind == "text") {
            if (trim_unicode_space(l.text).empty()) refuse("A text layer needs some text");
            if (!within(l.font_size, 8, 512)) refuse("The font size must be between 8 and 512");
            if (!is_hex_colour(l.color)) refuse("The color must be written as #RRGGBB");
        } else if (!within(l.width, 8, 4096)) {
            refuse("The image width must be between 8 and 4096 pixels");
        }
        if (!within(l.opacity, 0, 1)) refuse("The opacity must be between 0 and 1");
        if (l.motion != "static" && l.motion != "moving") refuse("A layer's motion must be \"static\" or \"moving\"");
        // A static layer's speed is ignored, so it may hold anything, 0 included.
        if (l.motion == "moving" && !within(l.speed, 1, 2000))
            refuse("The speed must be between 1 and 2000 pixels per second");
    }
}

// Tests the start corner only, with the far edge allowed: x = 1920 passes in a frame 1920 wide. A
// layer's own extent plays no part, so a static one may run past the right or bottom edge.
void check_layers_in_frame(const std::vector<AddWatermarkRequest>& layers, Frame f) {
    for (const AddWatermarkRequest& l : layers)
        if (!within(l.x, 0, double(f.width)) || !within(l.y, 0, double(f.height)))
            refuse("A layer must start inside the video");
}

// Looks at what can be judged without the video. The regions' numbers need the frame size and wait
// for check_regions_in_frame.
void check_removal(const RemoveWatermarkRequest& r) {
    if (trim_unicode_space(r.job_id).empty()) refuse("The job ID must not be empty");
    if (r.mode != "repair" && r.mode != "blur" && r.mode != "pixelate")
        refuse("The removal mode must be \"repair\", \"blur\" or \"pixelate\"");
    if (r.regions.empty()) refuse("Select at least one region");
    if (r.regions.size() > kMaxRegions) refuse("At most 10 regions");
}

// Start and size are tested one by one, not their sum. In a frame 1920 wide, x = 1900 with width
// 100 passes, and even_span later cuts the box to the 20 pixels up to the edge. Unlike a layer, a
// region may not start on the far edge itself.
void check_regions_in_frame(const std::vector<WatermarkRegion>& regions, Frame f) {
    for (const WatermarkRegion& r : regions) {
        if (!within(r.x, 0, double(f.width)) || !within(r.y, 0, double(f.height)) ||
            !within(r.width, 0, double(f.width)) || !within(r.height, 0, double(f.height)) || r.width <= 0 ||
            r.height <= 0 || r.x >= double(f.width) || r.y >= double(f.height))
            refuse("Each region must lie inside the video and have a size");
    }
}

// ---------------------------------------------------------------- graphs

namespace {

// One axis of a box: [lo, hi) in whole even pixels, at least `least` long,
// inside [0, size).
std::pair<int64_t, int64_t> even_span(double start, double length, int64_t size, int64_t least) {
    // The start is rounded down and the end up, so the box covers the whole selection. Start 101.3
    // with length 50.2 ends at 151.5 and gives [100, 152). Even edges also fall on whole samples
    // of half-size chroma planes.
    int64_t lo = int64_t(std::floor(start)) / 2 * 2;
    int64_t hi = int64_t(std::ceil(start + length));
    hi = std::min(size, (hi + 1) / 2 * 2);
    // A short box grows to the right first and, if the frame ends there, to the left. Start 1919
    // with length 1 in 1920 gives [1918, 1920), which is widened to [1916, 1920). An axis shorter
    // than `least` is taken whole.
    if (hi - lo < least) {
        hi = std::min(size, lo + least);
        lo = std::max<int64_t>(0, hi - least);
    }
    return {lo, hi};
}

// x of a layer that bounces between 0 and room: a triangle wave of speed·t
// starting at x0. `room` is an expression (the free width or height).
std::string bounce(const std::string& room, double start, double speed) {
    // With room 100, start 30 and speed 50 the layer is at 30, 80 and 70 after 0, 1 and 2 seconds:
    // 130 is folded back to 70. A start of 150 is folded too and begins at 50. The inner max keeps
    // the divisor of mod above zero when there is no room, and the outer one holds a layer larger
    // than the frame at 0. The quotes keep the commas from ending the filter.
    const std::string r = "(" + room + ")";
    return "'max(0," + r + "-abs(mod(" + num(start) + "+" + num(speed) + "*t,max(2*" + r + ",2))-" + r + "))'";
}

// The caller passes the free space in its filter's own variables, as overlay and drawtext name the
// sizes differently. Both axes move at the same speed but turn at their own limits, so a moving
// layer travels diagonally.
std::string position(const AddWatermarkRequest& l, const char* free_x, const char* free_y, bool x_axis) {
    if (l.motion == "moving") return bounce(x_axis ? free_x : free_y, x_axis ? l.x : l.y, l.speed);
    return num(x_axis ? l.x : l.y);
}

} // namespace

// Four pixels a side leave room for the smallest blur: the half-size chroma plane is then 2 pixels
// across, and half of that allows a radius of 1.
PixelBox region_box(const WatermarkRegion& r, Frame f) {
    auto [x0, x1] = even_span(r.x, r.width, f.width, 4);
    auto [y0, y1] = even_span(r.y, r.height, f.height, 4);
    return {x0, y0, x1 - x0, y1 - y0};
}

LayerGraph build_layer_graph(const std::vector<AddWatermarkRequest>& layers,
                             const std::vector<std::string>& image_paths, const fs::path& work_dir) {
    // Chains the layers: each draws on the picture the one before left, so later layers lie on
    // top. Two layers run [0:v] to [v0] to [vout], the label render_args maps. An empty list would
    // produce no [vout], which check_layers rules out. image_paths must have one entry per layer,
    // in the same order.
    LayerGraph g;
    std::string current = "[0:v]";
    // Input 0 is the video. Images are counted as they come, not by layer index: after two text
    // layers, an image at index 2 is input 1. This needs image_input_args to add exactly one input
    // per image.
    int next_input = 1;
    for (size_t i = 0; i < layers.size(); ++i) {
        const AddWatermarkRequest& l = layers[i];
        const std::string out = i + 1 == layers.size() ? "[vout]" : "[v" + std::to_string(i) + "]";
        if (!g.filter_complex.empty()) g.filter_complex += ';';
        if (l.kind == "image") {
            const std::string in = std::to_string(next_input++);
            std::vector<std::string> input = sidecar::image_input_args(image_paths[i]);
            g.input_args.insert(g.input_args.end(), input.begin(), input.end());
            const std::string logo = "[wm" + std::to_string(i) + "]";
            // The height of -1 keeps the image's proportions. The rgba step gives images without
            // transparency an alpha channel, which opacity then multiplies: a half-transparent
            // pixel at opacity 0.5 ends at 0.25.
            g.filter_complex += "[" + in + ":v]scale=" + num(int64_t(std::lround(l.width))) +
                                ":-1,format=rgba,colorchannelmixer=aa=" + num(l.opacity) + logo + ";" + current + logo +
                                "overlay=x=" + position(l, "W-w", "H-h", true) +
                                ":y=" + position(l, "W-w", "H-h", false) + out;
        } else {
            // The text goes through a file, so its quotes, colons and line breaks need no filter
            // escaping, and expansion=none leaves percent signs as typed. Here the file is only
            // listed; prepare_add must write it before ffmpeg starts.
            const fs::path text_file = work_dir / ("layer-" + std::to_string(i) + ".txt");
            g.text_files.emplace_back(text_file, l.text);
            g.filter_complex += current + "drawtext=font='Noto Sans CJK SC':textfile='" +
                                sidecar::escape_filter_value(text_file.string()) +
                                "':expansion=none:fontsize=" + num(int64_t(std::lround(l.font_size))) +
                                ":fontcolor=0x" + l.color.substr(1) + "@" + num(l.opacity) +
                                ":x=" + position(l, "W-tw", "H-th", true) + ":y=" + position(l, "W-tw", "H-th", false) +
                                out;
        }
        current = out;
    }
    return g;
}

// Regions are treated in turn on the picture the previous one left, so where two overlap the
// pixels are treated twice. Any mode other than "repair" and "blur" is drawn as pixelate;
// check_removal has limited the choice before.
std::string build_removal_graph(const std::string& mode, const std::vector<PixelBox>& boxes, Frame f) {
    std::string g;
    std::string current = "[0:v]";
    for (size_t i = 0; i < boxes.size(); ++i) {
        const PixelBox& b = boxes[i];
        const std::string k = std::to_string(i);
        const std::string out = i + 1 == boxes.size() ? "[vout]" : "[r" + k + "]";
        if (!g.empty()) g += ';';
        if (mode == "repair") {
            // delogo needs a pixel of picture on every side of its area.
            int64_t x = std::max<int64_t>(b.x, 1), y = std::max<int64_t>(b.y, 1);
            // In a 1920x1080 frame a 100x50 box at the top left corner becomes x 1, y 1, w 99, h
            // 49. One of width 100 at x = 1820 also loses a column and stops at 1919.
            int64_t w = std::max<int64_t>(std::min(b.x + b.w, f.width - 1) - x, 1);
            int64_t h = std::max<int64_t>(std::min(b.y + b.h, f.height - 1) - y, 1);
            g += current + "delogo=x=" + num(x) + ":y=" + num(y) + ":w=" + num(w) + ":h=" + num(h) + out;
        } else {
            const std::string base = "[b" + k + "]", piece = "[c" + k + "]", done = "[d" + k + "]";
            // A labelled stream can be used only once, so the picture is split: one copy is
            // cropped and altered, then laid over the other at the place it came from.
            g += current + "split=2" + base + piece + ";" + piece + "crop=" + num(b.w) + ":" + num(b.h) + ":" +
                 num(b.x) + ":" + num(b.y) + ",";
            // The shorter side sets the strength, so that the limit holds in both directions. A
            // 200x60 box gets a blur radius of 15 or pixel blocks of 12.
            const int64_t side = std::min(b.w, b.h);
            if (mode == "blur") {
                // The chroma planes are half the size and boxblur wants a
                // radius of at most half of theirs.
                int64_t radius = std::clamp<int64_t>(side / 4, 1, 40);
                g += "boxblur=luma_radius=" + num(radius) + ":luma_power=2";
            } else {
                int64_t block = std::clamp<int64_t>(side / 5, 4, 48);
                // Shrinks and enlarges again without smoothing, which leaves flat blocks: 200x60
                // goes down to 16x5 and back. The minimum of 1 matters because scale reads 0 as
                // "keep the input size".
                g += "scale=" + num(std::max<int64_t>(1, b.w / block)) + ":" + num(std::max<int64_t>(1, b.h / block)) +
                     ":flags=neighbor,scale=" + num(b.w) + ":" + num(b.h) + ":flags=neighbor";
            }
            g += done + ";" + base + done + "overlay=x=" + num(b.x) + ":y=" + num(b.y) + out;
        }
        current = out;
    }
    return g;
}

std::vector<std::string> render_args(const std::string& input, const std::vector<std::string>& input_args,
                                     const std::string& filter_complex, bool has_audio, const std::string& output) {
    // The video must stay the first input, since the graphs and the audio mapping refer to it as
    // 0; the images follow in the order build_layer_graph numbered them.
    std::vector<std::string> a = {"-y", "-hide_banner", "-loglevel", "error", "-nostats", "-i", input};
    a.insert(a.end(), input_args.begin(), input_args.end());
    a.insert(a.end(), {"-filter_complex", filter_complex, "-map", "[vout]"});
    // With an explicit -map ffmpeg no longer picks streams itself, so the sound has to be mapped
    // too. Only the first audio stream is taken over.
    if (has_audio) a.insert(a.end(), {"-map", "0:a:0", "-c:a", "aac"});
    else a.push_back("-an");
    // Progress goes to standard output, which leaves standard error to the messages that
    // error_detail quotes.
    a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-movflags",
                       "+faststart", "-progress", "pipe:1", output});
    return a;
}

fs::path output_path_for(const fs::path& dir, const std::string& wanted) {
    std::string name = trim_unicode_space(wanted);
    // Trimmed first, so a trailing space can't hide the extension, then cut in any letter case:
    // "Clip.MP4 " becomes "Clip" and doesn't end up with the extension twice.
    if (ascii_lower(name).ends_with(".mp4")) name.resize(name.size() - 4);
    return free_output_path(dir, sanitize_file_name(name, "watermarked"), "mp4", {}, "_" + new_uuid_v4());
}

// ---------------------------------------------------------------- renders

namespace {

// The output folder and ffmpeg are checked before the work folder is made, so a failure there
// leaves no folder behind. After a normal return the caller has to see to its removal.
PreparedRender prepare_common(const AppState& state, const DisplayedVideo& v, const std::string& job_id,
                              const std::string& output_dir, const std::string& output_file_name) {
    PreparedRender p;
    p.job_id = job_id;
    p.duration_ms = v.probe.duration_ms;
    p.output_dir = checked_output_dir(output_dir);
    p.output_file_name = output_file_name;
    p.ffmpeg = sidecar::require_side_program(state.root_dir, sidecar::kFfmpeg, kFfmpegNotFound);
    p.work_dir = new_work_dir(state);
    p.temp_output = p.work_dir / "output.mp4";
    return p;
}

// `failed` ends in a colon and a space because the reason is appended to it; the other three are
// sent as they are with progress events.
struct Messages {
    const char* started;
    const char* running;
    const char* completed;
    const char* failed;
};
constexpr Messages kAddMessages{"Watermark render started", "Rendering watermark", "Watermark render completed",
                                "Watermark render failed: "};
constexpr Messages kRemoveMessages{"Watermark removal started", "Removing watermark", "Watermark removal completed",
                                   "Watermark removal failed: "};

void emit_progress(EventSink* events, const std::string& job_id, double progress, int64_t out_time_ms,
                   const char* message) {
    emit_quietly(events, kProgressEvent, records::tool_job_progress_json(job_id, progress, out_time_ms, message));
}

records::OutputFileResult run_prepared(const AppState& state, const PreparedRender& p, EventSink* events,
                                       const Messages& m) {
    // From here on this function owns the work folder, with the temporary output and any text
    // files in it.
    WorkDirGuard guard{p.work_dir};
    emit_progress(events, p.job_id, 1, 0, m.started);
    sidecar::ToolRun job{.ffmpeg = p.ffmpeg, .args = p.args};
    job.on_block = [&](const sidecar::ProgressReader& so_far) {
        // Until ffmpeg has reported a time, the position counts as 0.
        int64_t ms = so_far.out_time_ms().value_or(0);
        emit_progress(events, p.job_id, sidecar::run_percent(double(ms), double(p.duration_ms), {}), ms, m.running);
    };
    sidecar::ProcessResult run = sidecar::run_tool(job);
    if (!run.success()) refuse(m.failed + error_detail(run.stderr_text));
    if (file_size_or_zero(p.temp_output) == 0) refuse(std::string(m.failed) + "the output file is empty");

    // The name is chosen only after the encode, and chosen again through the callback if another
    // file has taken it by the time the output is placed.
    const fs::path first = output_path_for(p.output_dir, p.output_file_name);
    const fs::path placed =
        placed_or_taken(place_file(p.temp_output, first,
                                   {WhenTaken::NextName,
                                    [&] { return output_path_for(p.output_dir, p.output_file_name); },
                                    state.paths.temp_dir,
                                    {}}));
    records::OutputFileResult out;
    out.output_path = path_text(placed);
    out.duration_ms = p.duration_ms;
    out.file_size = int64_t(file_size_or_zero(placed));
    // Sent once the file is in its final place, so whoever hears 100 percent can open it. A
    // failure throws earlier and never reports completion.
    emit_progress(events, p.job_id, 100, p.duration_ms, m.completed);
    return out;
}

} // namespace

// Goes from cheap to costly: plain checks, the probe, the image files, positions in the frame, and
// only then the work folder. The guard removes that folder if building the graph or writing a text
// file throws.
PreparedRender prepare_add(const AppState& state, const std::vector<AddWatermarkRequest>& layers) {
    check_layers(layers);
    const AddWatermarkRequest& a = layers.front();
    const DisplayedVideo v = probe_displayed(state.root_dir, a.input_path).video;
    std::vector<std::string> images;
    // Text layers get an empty entry, which keeps the list in step with the layers' indexes.
    for (const AddWatermarkRequest& l : layers)
        images.push_back(l.kind == "image" ? validate_input_file(l.image_path, image_extensions()).string() : "");
    check_layers_in_frame(layers, v.frame);
    PreparedRender p = prepare_common(state, v, a.job_id, a.output_dir, a.output_file_name);
    WorkDirGuard guard{p.work_dir};
    LayerGraph g = build_layer_graph(layers, images, p.work_dir);
    for (const auto& [path, text] : g.text_files) write_file_atomic(path, text);
    p.args = render_args(v.input.string(), g.input_args, g.filter_complex, v.probe.has_audio, p.temp_output.string());
    guard.keep = true;
    return p;
}

// The boxes are worked out before prepare_common makes the work folder; after that only argument
// strings are built, as removal needs no files of its own.
PreparedRender prepare_removal(const AppState& state, const RemoveWatermarkRequest& r) {
    check_removal(r);
    const DisplayedVideo v = probe_displayed(state.root_dir, r.input_path).video;
    check_regions_in_frame(r.regions, v.frame);
    std::vector<PixelBox> boxes;
    for (const WatermarkRegion& region : r.regions) boxes.push_back(region_box(region, v.frame));
    PreparedRender p = prepare_common(state, v, r.job_id, r.output_dir, r.output_file_name);
    p.args = render_args(v.input.string(), {}, build_removal_graph(r.mode, boxes, v.frame), v.probe.has_audio,
                         p.temp_output.string());
    return p;
}

// Deletes the work folders of all runs, including one still rendering, so it must not be called
// while a render is under way.
void remove_work_leftovers(const AppPaths& paths) noexcept { remove_tree_quietly(paths.temp_dir / kWorkFolder); }

// Preparation ends before run_prepared begins, so a refused request throws without having sent a
// progress event.
records::OutputFileResult render_add_watermarks(const AppState& state, const std::vector<AddWatermarkRequest>& layers,
                                                EventSink* events) {
    return run_prepared(state, prepare_add(state, layers), events, kAddMessages);
}

records::OutputFileResult render_remove_watermark(const AppState& state, const RemoveWatermarkRequest& r,
                                                  EventSink* events) {
    return run_prepared(state, prepare_removal(state, r), events, kRemoveMessages);
}

} // namespace vantrel::watermark
