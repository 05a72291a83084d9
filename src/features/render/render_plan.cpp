/*
 * Checks a combination plan against the project snapshot and builds the complete ffmpeg command
 * for it. Validation turns each planned shot into one or more clips, throwing an AppError with a
 * user-facing message at the first problem. The command builder then picks the canvas, lists the
 * inputs, has the filter graph built and adds the encoder settings. Input numbers tie the steps
 * together: the order in which -i arguments are appended must agree with the indexes stored in the
 * clips and passed to the graph. The encoder is chosen beforehand and handed in by the caller.
 */
#include "features/render/render_plan.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "sidecar/probe.h"
#include "utils/app_error.h"
#include "utils/checked_math.h"
#include "utils/input_files.h"
#include "utils/utf8.h"

namespace fs = std::filesystem;

namespace vantrel::render {

using namespace records;

namespace {

// The error code overload keeps a failed lookup from throwing; it counts as missing, as does a
// directory.
bool file_exists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool blank(const std::string& s) { return trim_unicode_space(s).empty(); }

// Returns the first match, or null. The pointer refers into the given range, so it is valid as
// long as the snapshot is left unchanged.
template <class T, class Range>
const T* find_by_id(const Range& items, const std::string& id) {
    for (const T& item : items)
        if (item.id == id) return &item;
    return nullptr;
}

[[noreturn]] void fail(std::string message) { throw AppError::message(std::move(message)); }

std::string quoted(const ShotGroup& g) { return "镜头“" + g.name + "”"; }

// A disabled link counts as no link.
bool linked(const ProjectSnapshot& s, const std::string& group_id, const std::string& asset_id) {
    return std::any_of(s.shot_asset_links.begin(), s.shot_asset_links.end(), [&](const ShotAssetLink& l) {
        return l.enabled && l.shot_group_id == group_id && l.asset_id == asset_id;
    });
}

// Adds one clip per planned segment, all sharing one voice file. Any stale or impossible plan data
// throws, and the plan has to be generated again.
void voice_over_clips(const ProjectSnapshot& s, const CombinationPlanShot& shot, const ShotGroup& g,
                      const std::string& voice, std::vector<RenderClip>& clips) {
    if (!file_exists(voice)) fail(quoted(g) + "的配音文件不存在");
    // The segments must cover the voice-over to the millisecond: 2000 and 1500 fit a duration of
    // 3500 and nothing else. A sum that cannot be formed is rejected too.
    auto total = checked_sum_of(shot.video_segments, [](const PlanVideoSegment& v) { return v.duration_ms; });
    if (!shot.voiceover_duration_ms || *shot.voiceover_duration_ms <= 0 || shot.video_segments.empty() || !total ||
        *total != *shot.voiceover_duration_ms)
        fail(quoted(g) + "的配音计划已失效，请重新生成组合计划");
    int64_t offset_ms = 0;
    std::vector<const std::string*> seen;
    for (size_t k = 0; k < shot.video_segments.size(); ++k) {
        const PlanVideoSegment& seg = shot.video_segments[k];
        // An asset may appear once per shot. The list holds pointers into the shot's own segments,
        // which outlive the loop.
        if (std::any_of(seen.begin(), seen.end(), [&](const std::string* id) { return *id == seg.asset_id; }))
            fail(quoted(g) + "的素材被重复使用，请重新生成组合计划");
        seen.push_back(&seg.asset_id);
        const Asset* a = find_by_id<Asset>(s.assets, seg.asset_id);
        if (!a) fail(quoted(g) + "的计划素材已不存在");
        if (!linked(s, g.id, seg.asset_id)) fail(quoted(g) + "的计划素材已移除，请重新生成组合计划");
        // The checked addition keeps huge values from wrapping past the range test. A segment may
        // end exactly at the end of its asset.
        auto end = checked_add_i64(seg.trim_start_ms, seg.duration_ms);
        if (seg.duration_ms <= 0 || seg.trim_start_ms < 0 || !end || *end > a->duration_ms)
            fail(quoted(g) + "的计划素材时长无效");
        // A last segment under 500 ms is refused only when others precede it; a short voice-over
        // with a single segment passes.
        if (shot.video_segments.size() > 1 && k + 1 == shot.video_segments.size() && seg.duration_ms < 500)
            fail(quoted(g) + "的末尾画面过短，请重新生成组合计划");
        if (!file_exists(a->file_path)) fail("素材文件不存在：" + a->name);
        RenderClip c;
        c.shot_group = g;
        c.asset = *a;
        c.input_path = a->file_path;
        c.voice_path = voice;
        // Taken before the push, so clip number n reads input n. The command builder relies on
        // this when it adds one -i per clip in the same order.
        c.input_index = int64_t(clips.size());
        c.trim_start_s = double(seg.trim_start_ms) / 1000.0;
        c.source_duration_s = c.output_duration_s = double(seg.duration_ms) / 1000.0;
        c.speed = 1.0;
        // The asset's own sound is switched off, since the voice file supplies the audio.
        c.volume = 0;
        c.has_audio = false;
        // Position of this segment within the voice file: after a segment of 2000 ms the next
        // starts at 2 s.
        c.voice_offset_s = double(offset_ms) / 1000.0;
        offset_ms += seg.duration_ms; // within the checked total
        clips.push_back(std::move(c));
    }
}

// Adds a single clip. Without a fixed shot duration it uses the asset from its start and ignores
// the planned trim; with one it takes exactly that length from the planned trim point.
void ordinary_clip(const ProjectSnapshot& s, const CombinationPlanShot& shot, const ShotGroup& g, const Asset& a,
                   std::vector<RenderClip>& clips) {
    // An asset listed as shorter than 500 ms is still treated as 500 ms; the graph fills the gap
    // by holding the last frame.
    const int64_t usable = std::max<int64_t>(a.duration_ms, 500);
    const double speed = std::clamp(g.speed, 0.25, 4.0);
    int64_t source = usable, start = 0;
    if (g.shot_duration_enabled) {
        auto shortest = shortest_usable_duration_ms(s, g);
        if (!shortest) fail(quoted(g) + "请先添加素材");
        if (!g.shot_duration_ms) fail(quoted(g) + "已开启镜头时长，但未设置有效时长");
        // The limit is the shortest asset of the group, not just the one in this plan, so a valid
        // setting suits every usable asset linked to the shot.
        const int64_t fixed = *g.shot_duration_ms;
        if (fixed <= 0 || fixed > *shortest)
            fail(quoted(g) + "的镜头时长不能超过当前素材可用时长 " + seconds_text(double(*shortest) / 1000.0) + " 秒");
        // Fitting the group's limit is not enough, because the start point also counts: 3000 ms
        // from 2500 needs an asset of at least 5500 ms.
        auto end = checked_add_i64(shot.trim_start_ms, fixed);
        if (shot.trim_start_ms < 0 || !end || *end > a.duration_ms)
            fail(quoted(g) + "的取材区间超出素材“" + a.name + "”的时长，请重新生成组合计划");
        source = fixed;
        start = shot.trim_start_ms;
    }
    const GlobalSettings& settings = s.global_settings;
    RenderClip c;
    c.shot_group = g;
    c.asset = a;
    c.input_path = a.file_path;
    c.input_index = int64_t(clips.size());
    c.trim_start_s = double(start) / 1000.0;
    c.source_duration_s = double(source) / 1000.0;
    c.speed = speed;
    // Durations so far measure source material, and speed converts them: 3 s at double speed plays
    // for 1.5 s. The floor matters for tiny clips, where 500 ms at speed 4 would give 0.125 s and
    // becomes 0.2 s.
    c.output_duration_s = std::max(c.source_duration_s / speed, 0.2);
    // Zero volume makes the graph generate silence instead of reading the asset's sound.
    c.volume = settings.keep_original_audio && g.audio_mode != "mute"
                   ? std::clamp(g.volume * settings.original_volume, 0.0, 3.0)
                   : 0.0;
    c.has_audio = a.has_audio;
    clips.push_back(std::move(c));
}

// Clears the lowest bit, so 1081 becomes 1080, and raises anything below 3 to 2, including zero
// and negative sizes. The yuv420p output needs even dimensions.
int64_t even_at_least_2(int64_t v) { return v < 3 ? 2 : (v & ~int64_t{1}); }

} // namespace

// Counts enabled links to enabled assets with a positive duration. Empty when the group has none,
// which is different from a duration of zero.
std::optional<int64_t> shortest_usable_duration_ms(const ProjectSnapshot& s, const ShotGroup& group) {
    std::optional<int64_t> best;
    for (const ShotAssetLink& l : s.shot_asset_links) {
        if (!l.enabled || l.shot_group_id != group.id) continue;
        const Asset* a = find_by_id<Asset>(s.assets, l.asset_id);
        if (!a || !a->enabled || a->duration_ms <= 0) continue;
        if (!best || a->duration_ms < *best) best = a->duration_ms;
    }
    return best;
}

// Clips come out in playing order. The files are checked here, before ffmpeg is involved, so that
// a missing one is reported by name.
std::vector<RenderClip> validate_plan_for_render(const ProjectSnapshot& s, const CombinationPlanItem& plan) {
    std::vector<RenderClip> clips;
    for (const CombinationPlanShot& shot : plan.shots) {
        const ShotGroup* g = find_by_id<ShotGroup>(s.shot_groups, shot.shot_group_id);
        if (!g) fail("组合计划引用了不存在的镜头：" + shot.shot_group_name);
        const Asset* a = find_by_id<Asset>(s.assets, shot.asset_id);
        if (!a) fail("组合计划引用了不存在的素材：" + shot.asset_name);
        if (!file_exists(a->file_path)) fail("素材文件不存在：" + a->name);
        // A blank path means no voice-over. The shot's main asset has already been checked, so it
        // must exist even when the voice-over segments use others.
        std::string voice = shot.voiceover_path ? trim_unicode_space(*shot.voiceover_path) : std::string();
        if (!voice.empty()) voice_over_clips(s, shot, *g, voice, clips);
        else ordinary_clip(s, shot, *g, *a, clips);
    }
    return clips;
}

// The width and height passed in, those of the first clip's asset, count only for the "original"
// ratio.
std::pair<int64_t, int64_t> final_canvas_size(const GlobalSettings& settings, int64_t width, int64_t height) {
    if (settings.aspect_ratio != "original") {
        width = settings.width;
        height = settings.height;
    }
    return {even_at_least_2(width), even_at_least_2(height)};
}

std::pair<int64_t, int64_t> preview_canvas_size(const GlobalSettings& settings, int64_t width, int64_t height) {
    const std::string& ratio = settings.aspect_ratio;
    if (ratio == "4:3") return {960, 720};
    if (ratio == "1:1") return {720, 720};
    if (ratio == "16:9") return {854, 480};
    // Any unrecognised ratio, and not only portrait, gets the portrait size.
    if (ratio != "original") return {720, 1280};
    const double w = double(even_at_least_2(width)), h = double(even_at_least_2(height));
    // Limits the longer side to 960 and never enlarges: 1920x1080 is halved to 960x540, while
    // 640x360 stays as it is.
    const double f = std::min(960.0 / std::max(w, h), 1.0);
    return {even_at_least_2(int64_t(std::round(w * f))), even_at_least_2(int64_t(std::round(h * f)))};
}

// The plan's own choice wins over the project's. Music is optional, so an unknown, disabled or
// missing track gives a video without music rather than an error, and a plan's unusable track does
// not fall back to the project's.
std::optional<std::string> resolve_plan_music(const ProjectSnapshot& s, const CombinationPlanItem& plan) {
    const std::optional<std::string>& id = plan.music_asset_id ? plan.music_asset_id : s.global_settings.music_asset_id;
    if (!id) return std::nullopt;
    for (const MusicAsset& m : s.music_assets) {
        if (m.id != *id || !m.enabled) continue;
        if (file_exists(m.file_path)) return m.file_path;
        return std::nullopt;
    }
    return std::nullopt;
}

// Inputs are numbered clips first, then voice files, music and watermark. Three clips with two
// voice-over groups use 0 to 2, then 3 and 4, music 5 and watermark 6. Adding an input anywhere
// else would shift every number after it.
RenderCommand build_render_command(const ProjectSnapshot& s, const CombinationPlanItem& plan,
                                   const std::string& output_path, const std::string& video_encoder, RenderMode mode) {
    std::vector<RenderClip> clips = validate_plan_for_render(s, plan);
    if (clips.empty()) fail("组合计划没有可渲染素材");
    const GlobalSettings& settings = s.global_settings;
    const Asset& first = clips.front().asset;
    auto [w, h] = mode == RenderMode::Final ? final_canvas_size(settings, first.width, first.height)
                                            : preview_canvas_size(settings, first.width, first.height);

    RenderCommand cmd;
    std::vector<std::string>& args = cmd.args;
    args = {"-y", "-hide_banner", "-loglevel", "warning"};
    for (const RenderClip& c : clips) {
        args.push_back("-i");
        args.push_back(sidecar::media_path_argument(c.input_path));
    }
    // One input per voice-over shot group, numbered in the order the groups first appear.
    std::map<std::string, int64_t> voice_inputs;
    int64_t next_input = int64_t(clips.size());
    for (RenderClip& c : clips) {
        if (!c.voice_path) continue;
        // An existing group keeps its number, and next_input advances only when an -i pair was
        // really added.
        auto [it, added] = voice_inputs.try_emplace(c.shot_group.id, next_input);
        if (added) {
            args.push_back("-i");
            args.push_back(sidecar::media_path_argument(*c.voice_path));
            ++next_input;
        }
        c.voice_input_index = it->second;
    }
    std::optional<int64_t> music_input;
    if (auto music = resolve_plan_music(s, plan)) {
        // The loop option applies to the input that follows it, so it has to stand before this -i.
        args.insert(args.end(), {"-stream_loop", "-1", "-i", sidecar::media_path_argument(*music)});
        music_input = next_input++;
    }
    std::optional<int64_t> watermark_input;
    if (settings.watermark_path && !blank(*settings.watermark_path)) {
        fs::path image = validate_input_file(*settings.watermark_path, image_extensions());
        // However many arguments the image needs, they are counted as one input.
        std::vector<std::string> input = sidecar::image_input_args(image.string());
        args.insert(args.end(), input.begin(), input.end());
        watermark_input = next_input++;
    }

    // Cross-fades are not subtracted, because the graph lengthens the earlier picture by the
    // length of the fade.
    double total = 0;
    for (const RenderClip& c : clips) total += c.output_duration_s;
    cmd.duration_seconds = total <= 0.2 ? 0.2 : total;

    RenderFilterGraph graph =
        build_render_filter_graph(s, clips, w, h, music_input, watermark_input, cmd.duration_seconds);
    cmd.filter_complex = graph.filter_complex;
    cmd.video_encoder = video_encoder;
    args.insert(args.end(),
                {"-filter_complex", graph.filter_complex, "-map", graph.video_label, "-map", graph.audio_label, "-c:v",
                 video_encoder, "-c:a", "aac", "-ar", "48000", "-ac", "2", "-pix_fmt", "yuv420p"});
    video_quality_args(args, video_encoder, settings.quality, mode == RenderMode::Preview);
    // ffmpeg applies options to the output named after them, so the path must remain last.
    args.insert(args.end(), {"-movflags", "+faststart", output_path});
    return cmd;
}

// The order of preference is fixed here and does not depend on the order of the list. Without a
// match the software encoder is used.
std::string pick_video_encoder(const std::vector<std::string>& encoders, bool prefer_hardware) {
    if (!prefer_hardware || encoders.empty()) return kSoftwareEncoder;
    for (const char* hw : {"h264_nvenc", "h264_qsv", "h264_amf"})
        if (std::find(encoders.begin(), encoders.end(), hw) != encoders.end()) return hw;
    return kSoftwareEncoder;
}

// Hardware encoders get a target bitrate and ignore the preview flag. The software encoder gets a
// constant quality instead, where a lower number means better quality and a larger file.
void video_quality_args(std::vector<std::string>& args, const std::string& encoder, const std::string& quality,
                        bool preview) {
    if (encoder != kSoftwareEncoder) {
        args.insert(args.end(), {"-b:v", quality == "draft" ? "4M" : quality == "high" ? "12M" : "8M"});
        return;
    }
    args.insert(args.end(), {"-preset", preview ? "ultrafast" : "veryfast"});
    if (preview) args.insert(args.end(), {"-profile:v", "baseline", "-level", "4.0", "-tune", "fastdecode"});
    // A preview overrides the project's quality setting, and an unknown setting gets the middle
    // value.
    const char* crf = preview ? "30" : quality == "high" ? "18" : quality == "draft" ? "26" : "22";
    args.insert(args.end(), {"-crf", crf});
}

} // namespace vantrel::render
