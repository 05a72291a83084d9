/*
 * Probes videos and converts or compresses them in batches through ffmpeg. A batch is validated as
 * a whole, its inputs are probed one after another, disk space is estimated, and then a few
 * threads each take files. For each file the settings and probe become a plan, the plan becomes an
 * argument list, and ffmpeg writes a temporary file that moves to its final name only after a good
 * run. The threads share a locked progress table. Problems with the request throw, while a problem
 * with one file becomes a failed row and the others go on.
 */
#include "features/convert/compress_convert_service.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "features/convert/conversion_common.h"
#include "sidecar/tool_run.h"
#include "utils/app_error.h"
#include "utils/c_number.h"
#include "utils/file_helpers.h"
#include "utils/input_files.h"
#include "utils/output_files.h"
#include "utils/parallel_for.h"
#include "utils/temp_outputs.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "utils/uuid.h"

namespace fs = std::filesystem;

namespace vantrel {
namespace {
// The payload of "compress-convert-progress".
struct CompressConvertProgress {
    std::string job_id;
    std::string input_path;
    // Stays empty in failure events, where no finished output can be named.
    std::optional<std::string> output_path;
    // Counts from 1 in the list without duplicates; 0 marks a file that failed before the threads
    // started.
    int64_t file_index = 0;
    int64_t total_files = 0;
    double file_progress = 0;
    double overall_progress = 0;
    std::string status;
    std::string message;
    std::optional<std::string> error_message;
};
} // namespace
} // namespace vantrel

namespace vantrel::records {
VANTREL_RECORD_TABLE(CompressConvertProgress)

VANTREL_RECORD_FIELDS(CompressConvertProbeResult, "CompressConvertProbeResult") {
    using R = CompressConvertProbeResult;
    return {
        field<&R::file_path>("file_path"),
        field<&R::file_name>("file_name"),
        field<&R::duration_ms>("duration_ms"),
        field<&R::width>("width"),
        field<&R::height>("height"),
        field<&R::fps>("fps"),
        field<&R::file_size>("file_size"),
        field<&R::video_codec>("video_codec"),
        field<&R::audio_codec>("audio_codec"),
        field<&R::has_audio>("has_audio"),
        field<&R::suggested_output_dir>("suggested_output_dir"),
    };
}
VANTREL_RECORD_FIELDS(ImportFailureRow, "ImportFailureRow") {
    using R = ImportFailureRow;
    return {field<&R::path>("path"), field<&R::reason>("reason")};
}
VANTREL_RECORD_FIELDS(CompressConvertProbeList, "CompressConvertProbeList") {
    using R = CompressConvertProbeList;
    return {field<&R::videos>("videos"), field<&R::failed>("failed")};
}
VANTREL_RECORD_FIELDS(CompressConvertFileResult, "CompressConvertFileResult") {
    using R = CompressConvertFileResult;
    using P = Presence;
    return {
        field<&R::input_path>("input_path"),
        field<&R::output_path, P::optional>("output_path"),
        field<&R::status>("status"),
        field<&R::error_message, P::optional>("error_message"),
        field<&R::original_size>("original_size"),
        field<&R::output_size, P::optional>("output_size"),
        field<&R::duration_ms>("duration_ms"),
    };
}
VANTREL_RECORD_FIELDS(CompressConvertBatchResult, "CompressConvertBatchResult") {
    using R = CompressConvertBatchResult;
    return {
        field<&R::total>("total"),
        field<&R::completed>("completed"),
        field<&R::failed>("failed"),
        field<&R::results>("results"),
    };
}
VANTREL_RECORD_FIELDS(CompressConvertProgress, "CompressConvertProgress") {
    using R = CompressConvertProgress;
    using P = Presence;
    return {
        field<&R::job_id>("job_id"),
        field<&R::input_path>("input_path"),
        field<&R::output_path, P::optional>("output_path"),
        field<&R::file_index>("file_index"),
        field<&R::total_files>("total_files"),
        field<&R::file_progress>("file_progress"),
        field<&R::overall_progress>("overall_progress"),
        field<&R::status>("status"),
        field<&R::message>("message"),
        field<&R::error_message, P::optional>("error_message"),
    };
}
} // namespace vantrel::records

namespace vantrel {

namespace {
// Compares exactly, with case, so "MP4" does not match "mp4".
bool one_of(const std::string& v, std::initializer_list<const char*> allowed) {
    for (const char* a : allowed)
        if (v == a) return true;
    return false;
}
// Rounds down to an even number, 721 to 720, because yuv420p video stores colour for 2x2 pixel
// blocks and the encoders refuse odd sizes.
int64_t even_down(int64_t v) { return v - v % 2; }
} // namespace

// ---- checks ----

fs::path check_compress_output_dir(const std::string& dir) { return check_output_dir(dir); }

// Returns the text of the first problem found, or nothing when the request can run. The limit of
// 200 counts the paths as sent, before duplicates are dropped.
std::optional<std::string> validate_compress_batch_request(const CompressConvertBatchRequest& r) {
    if (trim_unicode_space(r.job_id).empty()) return "批量任务 ID 不能为空";
    if (r.input_paths.empty()) return "请先导入至少一个视频文件";
    if (r.input_paths.size() > 200) return "单次最多处理 200 个视频文件";
    if (r.concurrency < 1 || r.concurrency > 4) return "并发数必须在 1 到 4 之间";
    try {
        // Called only for its exception, which becomes the returned text; prepare_tool checks the
        // folder again and supplies the path that is used.
        check_compress_output_dir(r.output_dir);
    } catch (const AppError& e) {
        return e.display();
    }
    // Only the settings of the chosen mode are checked, so the other group may hold anything and
    // must not be read later.
    if (r.mode == "convert") return validate_conversion_settings(r.conversion);
    if (r.mode == "compress") return validate_compression_settings(r.compression);
    return "未知处理模式";
}

std::optional<std::string> validate_compression_settings(const CompressionSettings& s) {
    if (s.method == "bitrate") {
        if (s.video_bitrate_kbps < 100 || s.video_bitrate_kbps > 80000)
            return "目标视频码率必须在 100 到 80000 kbps 之间";
    } else if (s.method == "quality") {
        if (s.crf < 0 || s.crf > 51) return "CRF 必须在 0 到 51 之间";
    } else if (s.method == "target_size") {
        // Written as a negated range so that NaN is refused too: each comparison with NaN is
        // false, and the negation makes that an error.
        if (!(s.target_size_mb >= 0.5 && s.target_size_mb <= 102400)) return "目标大小必须在 0.5MB 到 102400MB 之间";
    } else {
        return "未知压缩方式";
    }
    return validate_resolution_and_fps(s.resolution_mode, s.custom_width, s.custom_height, s.frame_rate_mode,
                                       s.custom_fps);
}

std::optional<std::string> validate_conversion_settings(const ConversionSettings& s) {
    if (!one_of(s.output_format, {"mp4", "mov", "avi", "mkv", "webm", "gif"})) return "不支持的输出格式";
    if (!one_of(s.video_encoder, {"h264", "h265"})) return "不支持的视频编码器";
    if (!one_of(s.audio_encoder, {"aac", "mp3", "opus", "copy", "none"})) return "不支持的音频编码器";
    // ffmpeg refuses to write Opus into either container.
    if (s.audio_encoder == "opus" && (s.output_format == "mov" || s.output_format == "avi"))
        return "MOV 和 AVI 格式不支持 Opus 音频，请选择其他音频编码";
    if (!one_of(s.quality, {"high", "standard", "draft"})) return "不支持的画质等级";
    return validate_resolution_and_fps(s.resolution_mode, s.custom_width, s.custom_height, s.frame_rate_mode,
                                       s.custom_fps);
}

std::optional<std::string> validate_resolution_and_fps(const std::string& resolution_mode, int64_t custom_width,
                                                       int64_t custom_height, const std::string& frame_rate_mode,
                                                       double custom_fps) {
    if (resolution_mode == "custom") {
        // Odd sizes pass here because the filter builders round them down. The custom sizes are
        // ignored in the other modes.
        if (custom_width < 120 || custom_width > 7680 || custom_height < 120 || custom_height > 7680)
            return "自定义分辨率必须在 120 到 7680 像素之间";
    } else if (!one_of(resolution_mode, {"original", "p720", "p480"})) {
        return "未知分辨率设置";
    }
    if (frame_rate_mode == "custom") {
        // The negated range also refuses NaN.
        if (!(custom_fps >= 1 && custom_fps <= 120)) return "自定义帧率必须在 1 到 120 fps 之间";
    } else if (!one_of(frame_rate_mode, {"original", "fps30", "fps24"})) {
        return "未知帧率设置";
    }
    return std::nullopt;
}

// ---- plans ----

std::vector<std::string> bitrate_limit_args(int64_t k) {
    // Allows peaks 20 percent above the average and a buffer of two seconds at the average rate.
    // For k = 1000 this gives -b:v 1000k, -maxrate 1200k and -bufsize 2000k.
    return {"-b:v",     std::to_string(k) + "k",    "-maxrate", std::to_string(std::llround(double(k) * 1.2)) + "k",
            "-bufsize", std::to_string(2 * k) + "k"};
}

std::string scale_to_480(int64_t width, int64_t height) {
    // Sets the shorter side to 480 and lets -2 work out the other as an even number in proportion:
    // 1920x1080 becomes 854x480 and 1080x1920 becomes 480x854. A square video takes the portrait
    // branch.
    return height < width ? "scale=-2:480" : "scale=480:-2:flags=lanczos";
}

// Collects the needed filters in the order scale, fps, pixel format and joins them with commas. A
// landscape video with p720 and fps24 gives "scale=-2:720,fps=24,format=yuv420p". Unknown modes
// throw, so the function does not depend on earlier validation.
std::optional<std::string> build_video_filter_chain(int64_t width, int64_t height, const std::string& resolution_mode,
                                                    int64_t custom_width, int64_t custom_height,
                                                    const std::string& frame_rate_mode, double custom_fps) {
    std::vector<std::string> pieces;
    const bool landscape = height < width;
    if (resolution_mode == "p720") {
        // The shorter side is fixed whatever the source size, so a smaller video is scaled up.
        pieces.push_back(landscape ? "scale=-2:720" : "scale=720:-2");
    } else if (resolution_mode == "p480") {
        pieces.push_back(landscape ? "scale=-2:480" : "scale=480:-2");
    } else if (resolution_mode == "custom") {
        if (custom_width < 120 || custom_height < 120) throw AppError::message("自定义分辨率宽高不能小于 120");
        // Both sides are given, so the picture is stretched when the proportions differ from the
        // source.
        pieces.push_back("scale=" + std::to_string(even_down(custom_width)) + ":" +
                         std::to_string(even_down(custom_height)));
    } else if (resolution_mode != "original") {
        throw AppError::message("未知分辨率设置");
    }
    if (frame_rate_mode == "fps30") {
        pieces.push_back("fps=30");
    } else if (frame_rate_mode == "fps24") {
        pieces.push_back("fps=24");
    } else if (frame_rate_mode == "custom") {
        if (!(custom_fps >= 1 && custom_fps <= 120)) throw AppError::message("自定义帧率必须在 1 到 120 fps 之间");
        pieces.push_back("fps=" + format_fixed_c(custom_fps, 3));
    } else if (frame_rate_mode != "original") {
        throw AppError::message("未知帧率设置");
    }
    // Tested before the pixel format is added, so a request that keeps size and rate gets no
    // filter at all. The output is still yuv420p through the -pix_fmt argument.
    if (pieces.empty()) return std::nullopt;
    pieces.push_back("format=yuv420p");
    std::string chain;
    for (const std::string& p : pieces) chain += (chain.empty() ? "" : ",") + p;
    return chain;
}

namespace {

// Builds the filter graph for a GIF on its own, because GIF needs a palette step and lower frame
// rates than the video formats.
CompressFfmpegPlan gif_plan(const ConversionSettings& s, const sidecar::VideoProbe& probe) {
    // Custom rates are held to 5 to 30 and the source's own rate to 5 to 20, so a 60 fps video
    // left at "original" gives a 20 fps GIF. The starting 10 also serves when the probe has no
    // finite rate.
    double rate = 10;
    if (s.frame_rate_mode == "fps30") rate = 30;
    else if (s.frame_rate_mode == "fps24") rate = 24;
    else if (s.frame_rate_mode == "custom") rate = std::clamp(s.custom_fps, 5.0, 30.0);
    else if (s.frame_rate_mode == "original") rate = std::isfinite(probe.fps) ? std::clamp(probe.fps, 5.0, 20.0) : 10;
    const bool landscape = probe.height < probe.width;
    std::string scale;
    if (s.resolution_mode == "p720") {
        scale = landscape ? "scale=-2:720" : "scale=720:-2:flags=lanczos";
    } else if (s.resolution_mode == "p480") {
        scale = scale_to_480(probe.width, probe.height);
    } else if (s.resolution_mode == "custom") {
        if (s.custom_width < 120 || s.custom_height < 120) throw AppError::message("自定义 GIF 宽高不能小于 120");
        scale = "scale=" + std::to_string(even_down(s.custom_width)) + ":" +
                std::to_string(even_down(s.custom_height)) + ":flags=lanczos";
    } else if (s.resolution_mode == "original") {
        // Keeps the width and derives an even height from it.
        scale = "scale=iw:-2:flags=lanczos";
    } else {
        throw AppError::message("未知分辨率设置");
    }
    CompressFfmpegPlan plan;
    plan.extension = "gif";
    // A GIF frame holds at most 256 colours, so split sends the frames down two paths: one builds
    // a palette for this video, the other is drawn with it. compress_ffmpeg_args maps the output
    // by the label [gif], so the two must change together.
    plan.filter = "[0:v]fps=" + format_fixed_c(rate, 3) + "," + scale +
                  ",split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse=dither=bayer:bayer_scale=5[gif]";
    plan.is_gif = true;
    return plan;
}

// Chooses encoders and quality for every format except GIF. It expects checked settings and a
// lower-case format; unlisted values fall into the last branch of each choice.
CompressFfmpegPlan conversion_plan(const ConversionSettings& s, const std::string& format,
                                   std::optional<std::string> filter) {
    CompressFfmpegPlan plan;
    // Index into the CRF lists below, from best to smallest; a higher CRF means lower quality.
    const int q = s.quality == "high" ? 0 : s.quality == "standard" ? 1 : 2;
    int crf;
    if (format == "webm") {
        // WebM takes neither H.264 nor H.265, so the requested video encoder is ignored here.
        plan.ffmpeg_video_encoder = "libvpx-vp9";
        crf = std::array{28, 34, 38}[size_t(q)];
        // With libvpx-vp9, a bitrate of 0 lets the CRF alone set the quality; otherwise the
        // bitrate would act as a cap.
        plan.video_options = {"-crf", std::to_string(crf), "-b:v", "0", "-preset", "veryfast"};
    } else {
        const bool h265 = s.video_encoder == "h265";
        plan.ffmpeg_video_encoder = h265 ? "libx265" : "libx264";
        // The two encoders use different CRF scales, so "standard" is 28 for H.265 and 23 for
        // H.264.
        crf = h265 ? std::array{24, 28, 32}[size_t(q)] : std::array{18, 23, 28}[size_t(q)];
        plan.video_options = {"-crf", std::to_string(crf), "-preset", "veryfast"};
    }
    // Leaves the audio encoder unset, which compress_ffmpeg_args turns into -an.
    if (s.audio_encoder == "none") {
    } else if (format == "webm" || s.audio_encoder == "opus") {
        // WebM cannot hold AAC or MP3, so any audio choice except "none" becomes Opus there,
        // including "copy".
        plan.ffmpeg_audio_encoder = "libopus";
        plan.audio_options = {"-b:a", "128k"};
    } else if (s.audio_encoder == "copy") {
        plan.ffmpeg_audio_encoder = "copy";
    } else if (s.audio_encoder == "mp3") {
        plan.ffmpeg_audio_encoder = "libmp3lame";
        plan.audio_options = {"-b:a", "160k"};
    } else {
        plan.ffmpeg_audio_encoder = "aac";
        plan.audio_options = {"-b:a", "160k"};
    }
    plan.extension = format;
    plan.filter = std::move(filter);
    return plan;
}

// Writes H.264 and AAC in an MP4 whatever the source was. The methods differ only in how the video
// rate is set: by CRF, by a given bitrate, or by a bitrate worked out from the target size.
CompressFfmpegPlan compression_plan(const CompressionSettings& s, const sidecar::VideoProbe& probe, uint64_t input_size,
                                    std::optional<std::string> filter) {
    CompressFfmpegPlan plan;
    plan.ffmpeg_video_encoder = "libx264";
    plan.ffmpeg_audio_encoder = "aac";
    plan.audio_options = {"-b:a", "128k"};
    plan.extension = "mp4";
    plan.filter = std::move(filter);
    plan.video_options = {"-preset", "veryfast"};
    auto append = [&](const std::vector<std::string>& more) {
        plan.video_options.insert(plan.video_options.end(), more.begin(), more.end());
    };
    if (s.method == "quality") {
        append({"-crf", std::to_string(s.crf)});
        if (input_size > 0) append({"-max_muxing_queue_size", "1024"});
    } else if (s.method == "bitrate") {
        append(bitrate_limit_args(s.video_bitrate_kbps));
    } else {
        // Counts at least one second, which avoids a division by zero and absurd rates for very
        // short clips.
        double seconds = double(std::max<int64_t>(probe.duration_ms, 1000)) / 1000.0;
        // Spreads 90 percent of the target over the running time in kilobits and takes off the
        // 128k of audio. For 10 MB and 60 seconds: 73728 / 60 = 1228.8, rounded down to 1228, less
        // 128 leaves 1100 kbps.
        double raw = std::floor(s.target_size_mb * 1024 * 8 * 0.9 / seconds) - 128;
        // Below 160 kbps the floor applies: 1 MB for 60 seconds gives 122 - 128 = -6, so 160 is
        // used and the size limit may cut the file. The upper cap keeps the conversion to an
        // integer defined.
        int64_t k = (std::isfinite(raw) && raw >= 160) ? int64_t(std::min(raw, 9e15)) : 160;
        append(bitrate_limit_args(k));
        double bytes = std::round(std::max(s.target_size_mb, 0.0) * 1024 * 1024);
        // The hard limit is the full target without the 10 percent reserve, so a run close to its
        // planned rate ends before reaching it. At least 1 byte is set.
        plan.size_limit_bytes = std::max<uint64_t>(uint64_t(std::min(bytes, 1.8e19)), 1);
    }
    return plan;
}

} // namespace

// Turns a request and one probed file into a plan without running anything. Settings are validated
// again, here by throwing, so it can be called without the batch check.
CompressFfmpegPlan build_compress_args(const CompressConvertBatchRequest& r, const sidecar::VideoProbe& probe,
                                       uint64_t input_size) {
    if (r.mode == "convert") {
        const ConversionSettings& s = r.conversion;
        if (auto bad = validate_conversion_settings(s)) throw AppError::message(*bad);
        std::string format = ascii_lower(s.output_format);
        auto filter = build_video_filter_chain(probe.width, probe.height, s.resolution_mode, s.custom_width,
                                               s.custom_height, s.frame_rate_mode, s.custom_fps);
        // The chain built above is not used for GIF, since gif_plan makes its own scale and fps
        // steps.
        if (format == "gif") return gif_plan(s, probe);
        return conversion_plan(s, format, std::move(filter));
    }
    if (r.mode == "compress") {
        const CompressionSettings& s = r.compression;
        if (auto bad = validate_compression_settings(s)) throw AppError::message(*bad);
        auto filter = build_video_filter_chain(probe.width, probe.height, s.resolution_mode, s.custom_width,
                                               s.custom_height, s.frame_rate_mode, s.custom_fps);
        return compression_plan(s, probe, input_size, std::move(filter));
    }
    throw AppError::message("未知处理模式");
}

// Lays out the command line in the order ffmpeg needs: options placed before a file name apply to
// that file, so the input comes first and the output path must stay last.
std::vector<std::string> compress_ffmpeg_args(const CompressFfmpegPlan& p, const std::string& input,
                                              const std::string& tmp_output) {
    // -y lets ffmpeg write over an existing temporary file. With the error log level and no
    // statistics, stderr is left for messages that explain a failure.
    std::vector<std::string> a = {"-y", "-hide_banner", "-loglevel", "error", "-nostats", "-i", input};
    auto add = [&](std::initializer_list<std::string> more) { a.insert(a.end(), more); };
    if (p.is_gif) {
        if (p.filter) add({"-filter_complex", *p.filter});
        // A loop count of 0 repeats the GIF forever.
        add({"-map", "[gif]", "-loop", "0"});
    } else {
        // Takes the first video stream and any audio. Without the question mark, a video with no
        // sound would make ffmpeg fail.
        add({"-map", "0:v:0", "-map", "0:a?"});
        if (p.filter) add({"-vf", *p.filter});
        if (p.ffmpeg_video_encoder) add({"-c:v", *p.ffmpeg_video_encoder});
        a.insert(a.end(), p.video_options.begin(), p.video_options.end());
        if (!p.ffmpeg_audio_encoder) {
            add({"-an"});
        } else {
            add({"-c:a", *p.ffmpeg_audio_encoder});
            a.insert(a.end(), p.audio_options.begin(), p.audio_options.end());
        }
        // Moves the index to the front of the file, so playback can start before all of it has
        // been loaded.
        if (p.extension == "mp4" || p.extension == "mov") add({"-movflags", "+faststart"});
        add({"-pix_fmt", "yuv420p"});
    }
    if (p.size_limit_bytes) add({"-fs", std::to_string(*p.size_limit_bytes)});
    // Writes progress as key=value lines to standard output, apart from the errors on stderr.
    add({"-progress", "pipe:1", tmp_output});
    return a;
}

// Builds the name from input stem, suffix and extension: clip.mov with the suffix "small" becomes
// clip_small.mp4. With overwrite the name is fixed; otherwise free_output_path supplies it.
fs::path compress_output_path(const fs::path& input, const fs::path& dir, const std::string& suffix_text,
                              const std::string& extension, bool overwrite) {
    std::string stem = file_stem_text(input, "video");
    std::string suffix = trim_unicode_space(suffix_text);
    if (!suffix.empty()) {
        suffix = sanitize_file_name(suffix, "");
        // A suffix that already starts with "-" or "_" stays as it is. One that is empty after
        // cleaning becomes a single "_".
        if (suffix.empty() || (suffix[0] != '-' && suffix[0] != '_')) suffix = "_" + suffix;
    }
    std::string base = sanitize_file_name(stem + suffix, "output");
    // The suffix stays whole and the input's stem gives way when the name is
    // too long (the cleaning's own cut would take the suffix first).
    if (!suffix.empty() && base.ends_with(suffix)) base.resize(base.size() - suffix.size());
    else if (!suffix.empty()) base = sanitize_file_name(stem, "output");
    if (overwrite) return dir / fit_file_name(base, suffix + "." + extension);
    return free_output_path(dir, base, extension, {}, "_" + new_uuid_v4_simple(), suffix);
}

namespace {
// Turns an estimate into bytes without an undefined conversion: zero, negative and NaN give 0, and
// huge values give the largest integer. The inner cap keeps llround within the signed range.
uint64_t rounded_bytes(double v) {
    if (!(v > 0)) return 0;
    if (v >= 1.8e19) return std::numeric_limits<uint64_t>::max();
    return uint64_t(std::llround(std::min(v, 9.2e18)));
}
uint64_t saturating_add(uint64_t a, uint64_t b) {
    // Compares before adding, because an unsigned sum that wrapped around would make a huge need
    // look small.
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}
} // namespace

// Adds up a rough output size for each file plus a fixed reserve of 128 MiB, and throws when the
// folder has less room. A caller can pass its own query; an empty one falls back to
// free_space_bytes.
void check_free_space(const fs::path& dir, const CompressConvertBatchRequest& r,
                      const std::vector<CompressWorkItem>& items, const FreeSpaceQuery& query) {
    uint64_t need = 0;
    for (const CompressWorkItem& item : items) {
        uint64_t size = item.original_size > 0 ? uint64_t(item.original_size) : 1;
        uint64_t estimate;
        if (r.mode == "convert") {
            // A GIF is counted at 1.2 times the source size and other conversions at the source
            // size.
            estimate = r.conversion.output_format == "gif" ? rounded_bytes(double(size) * 1.2) : size;
        } else if (r.compression.method == "target_size") {
            estimate = std::max<uint64_t>(rounded_bytes(std::max(r.compression.target_size_mb, 0.0) * 1024 * 1024), 1);
        } else if (r.compression.method == "bitrate") {
            double seconds = double(std::max<int64_t>(item.probe.duration_ms, 1000)) / 1000.0;
            double kbps = std::max(double(r.compression.video_bitrate_kbps) + 128, 1.0);
            // Kilobits per second become bytes, with 128 kbps of audio included: 60 seconds at
            // 2000 kbps is 60 * 2128 * 125 = 15,960,000 bytes.
            estimate = rounded_bytes(seconds * kbps * 1000 * 0.125);
        } else {
            estimate = rounded_bytes(double(size) * 0.75);
        }
        need = saturating_add(need, estimate);
    }
    need = saturating_add(need, uint64_t(134217728));
    std::optional<uint64_t> available = query ? query(dir) : free_space_bytes(dir);
    // When the free space cannot be read, the batch goes ahead.
    if (!available || *available >= need) return;
    throw AppError::message("输出目录剩余空间不足，预计至少需要 " + format_byte_size(need) + "，当前可用 " +
                            format_byte_size(*available));
}

// Uses steps of 1024, so 1536 gives "1.5 KB". Gigabytes get two decimals and plain bytes none.
std::string format_byte_size(uint64_t b) {
    if (b < 1024) return std::to_string(b) + " B";
    if (b < 1048576) return format_fixed_c(double(b) / 1024, 1) + " KB";
    if (b < 1073741824) return format_fixed_c(double(b) / 1048576, 1) + " MB";
    return format_fixed_c(double(b) / 1073741824, 2) + " GB";
}

// ---- probe ----

std::vector<std::string> dedupe_compress_inputs(const std::vector<std::string>& paths) {
    return distinct_input_paths(paths, true);
}

std::string write_compress_convert_probe_list(const CompressConvertProbeList& l) { return records::compact_text(l); }

// Sorts the paths into usable videos and failures with a reason, so one bad file does not stop the
// rest. Only an empty request, or an exception that is not an AppError, ends the whole call.
CompressConvertProbeList probe_compress_convert_videos(const std::vector<std::string>& paths, const fs::path& root) {
    if (paths.empty()) throw AppError::message("请先选择至少一个视频文件");
    CompressConvertProbeList out;
    for (const std::string& entry : dedupe_compress_inputs(paths)) {
        try {
            fs::path p = validate_input_file(entry, video_extensions());
            sidecar::VideoProbe probe = sidecar::probe_video(p.string(), root);
            if (probe.duration_ms <= 0 || probe.width <= 0 || probe.height <= 0)
                throw AppError::message("视频信息无效，无法压缩或转换");
            int64_t size = file_size_of(p);
            // The values are matched by position, so their order must follow the struct's fields.
            out.videos.push_back({path_text(p), file_name_text(p, "video"), probe.duration_ms, probe.width,
                                  probe.height, probe.fps, size, probe.video_codec, probe.audio_codec, probe.has_audio,
                                  parent_text(p)});
        } catch (const AppError& e) {
            out.failed.push_back({entry, e.display()});
        }
    }
    return out;
}

// ---- batch ----

namespace {

// Holds pointers to the caller's strings to avoid copies, so an event is valid only during the
// call that sends it. The job id and input path are read without a null check and must be set.
struct ProgressEvent {
    const std::string* job_id;
    const std::string* input_path;
    std::optional<std::string> output_path;
    int64_t file_index;
    int64_t total_files;
    double file_progress;
    double overall_progress;
    const char* status;
    const char* message;
    std::optional<std::string> error_message;
};

void emit_compress_convert_progress(EventSink* events, const ProgressEvent& e) {
    // Without a receiver the work runs on silently.
    if (!events) return;
    CompressConvertProgress payload{*e.job_id,       *e.input_path,      e.output_path, e.file_index, e.total_files,
                                    e.file_progress, e.overall_progress, e.status,      e.message,    e.error_message};
    emit_quietly(events, kCompressProgressEvent, records::compact_text(payload));
}

// One slot per dispatched file; the overall progress is their mean, and each
// event carrying it leaves under the lock.
struct ProgressTable {
    // Guards slots while several workers report at once.
    std::mutex mutex;
    // Percent from 0 to 100 for each file; sized before the threads start and not resized after
    // that.
    std::vector<double> slots;
};

// Shared by all workers and only read by them, apart from the table behind its mutex. The pointers
// lead to locals and arguments of process_compress_convert_batch, so no worker may outlive that
// call.
struct WorkerContext {
    const CompressConvertBatchRequest* request;
    fs::path ffmpeg;
    fs::path root;
    fs::path dir;
    ProgressTable* table;
    int64_t total_files;
    EventSink* events;
};

void update_compress_progress(const WorkerContext& w, const std::string& input, const fs::path& output, size_t slot,
                              int64_t file_index, double file_progress, const char* status, const char* message) {
    // Held until the event is sent; otherwise a thread could send an older mean after a newer one,
    // and the overall bar would jump back.
    std::lock_guard lock(w.table->mutex);
    w.table->slots[slot] = std::clamp(file_progress, 0.0, 100.0);
    double sum = 0;
    for (double v : w.table->slots) sum += v;
    // The list is not empty, since the caller owns one of the slots. With two files at 50 and 100
    // the result is 75. Files that failed the pre-check have no slot and do not count.
    double overall = sum / double(w.table->slots.size());
    emit_compress_convert_progress(w.events, {&w.request->job_id, &input, path_text(output), file_index, w.total_files,
                                              file_progress, overall, status, message, std::nullopt});
}

// The steady clock does not jump when the system time is changed.
int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

CompressConvertFileResult failed_file_result(const std::string& input, int64_t original_size,
                                             std::chrono::steady_clock::time_point started, const std::string& error) {
    return {input, std::nullopt, "failed", error, original_size, std::nullopt, elapsed_ms(started)};
}

// Carries a message meant to be shown unchanged. It is not a std::exception, so the worker has to
// catch it by this type, or the batch would report it only as "unknown".
struct FileFailure {
    std::string text;
};

// Puts the finished temporary file at its final name (see the messages).
void place_output(TempOutput& tmp, const fs::path& final_path, const fs::path& input, bool overwrite) {
    // Compared again after the run, because the final path may have come to lead to the source
    // while ffmpeg was working.
    if (overwrite && same_file(final_path, input)) throw FileFailure{"输出文件与源文件相同，请修改后缀或输出目录"};
    // Without overwrite, a file that took the name during the run is kept, and this job fails
    // instead.
    if (!place_file(tmp, final_path, {overwrite ? WhenTaken::Replace : WhenTaken::Refuse, {}, {}, {}}))
        throw FileFailure{"输出文件已存在，请修改后缀或启用覆盖同名输出文件"};
}

// Handles one file from plan to finished output and returns a row for success or failure. The
// order protects existing files: the name is checked first, ffmpeg writes only to the temporary
// file, and the final name is touched only after the run and the length check have passed.
CompressConvertFileResult compress_convert_worker(const WorkerContext& w, const CompressWorkItem& item, size_t slot) {
    const auto started = std::chrono::steady_clock::now();
    const std::string input = path_text(item.path);
    const int64_t file_index = int64_t(item.position) + 1;
    std::optional<TempOutput> tmp;
    // The common way out for every failure: it lets go of the temporary output, sends the failed
    // event and builds the row, so callers just return its result.
    auto fail = [&](const std::string& text) {
        tmp.reset();
        emit_compress_convert_progress(w.events, {&w.request->job_id, &input, std::nullopt, file_index, w.total_files,
                                                  100, 100, "failed", "处理失败", text});
        return failed_file_result(input, item.original_size, started, text);
    };
    try {
        CompressFfmpegPlan plan = build_compress_args(*w.request, item.probe, uint64_t(item.original_size));
        fs::path final_path =
            compress_output_path(item.path, w.dir, w.request->output_suffix, plan.extension, w.request->overwrite);
        // Writing over the source would destroy it before ffmpeg has read it.
        if (w.request->overwrite && same_file(final_path, item.path))
            return fail("输出文件与源文件相同，请修改后缀或输出目录");
        // Lies in the output folder, so the final move stays on one file system. The real
        // extension comes last because no format is passed to ffmpeg, which picks the container
        // from the name. The random id keeps parallel jobs apart.
        tmp.emplace(w.dir / ("." + sanitize_file_name(new_uuid_v4(), "compress_convert") + ".tmp." + plan.extension));
        update_compress_progress(w, input, final_path, slot, file_index, 1, "processing", "开始处理");

        sidecar::ToolRun job{.ffmpeg = w.ffmpeg,
                             .args = compress_ffmpeg_args(plan, item.path.string(), tmp->path().string())};
        job.on_out_time = [&](int64_t us) {
            // ffmpeg reports microseconds and the probe milliseconds, hence the division. The
            // duration is above zero because the pre-check refuses other files.
            double p = sidecar::run_percent(double(us / 1000), double(item.probe.duration_ms), kFilePercent);
            update_compress_progress(w, input, final_path, slot, file_index, p, "processing", "正在处理");
        };
        job.on_end = [&] {
            // Stops at 99, since the file still has to be checked and moved; 100 is sent only with
            // "completed".
            update_compress_progress(w, input, final_path, slot, file_index, 99, "processing", "正在写入文件");
        };
        sidecar::ProcessResult run = sidecar::run_tool(job);
        if (!run.success()) return fail("FFmpeg 处理失败：" + ffmpeg_error_detail(run.stderr_text));

        // "-fs" ends the run at the size limit as if it were done.
        if (plan.size_limit_bytes) {
            // Measures the written file to notice such a cut. The 5 percent margin allows for
            // small differences in length: for a 60,000 ms source, anything under 57,000 ms counts
            // as cut.
            sidecar::VideoProbe out = sidecar::probe_video(tmp->path().string(), w.root);
            if (double(out.duration_ms) < 0.95 * double(item.probe.duration_ms))
                return fail("输出文件达到目标大小上限被截断，请增大目标大小");
        }
        place_output(*tmp, final_path, item.path, w.request->overwrite);
        int64_t size;
        try {
            size = file_size_of(final_path);
        } catch (const AppError& e) {
            return fail(e.detail());
        }
        if (size == 0) {
            // An empty result is removed, so that a failed row leaves no useless file under the
            // final name.
            remove_file_quietly(final_path);
            return fail("处理失败：输出文件为空");
        }
        update_compress_progress(w, input, final_path, slot, file_index, 100, "completed", "处理完成");
        return {input, path_text(final_path), "completed", std::nullopt, item.original_size, size, elapsed_ms(started)};
    } catch (const FileFailure& f) {
        return fail(f.text);
    } catch (const AppError& e) {
        return fail(e.display());
    }
}

} // namespace

std::string write_compress_convert_batch_result(const CompressConvertBatchResult& r) {
    return records::compact_text(r);
}

// Runs the whole batch and returns one row per distinct input. It blocks until the last worker is
// done. Problems with the request, the tool or disk space throw before any conversion starts.
CompressConvertBatchResult process_compress_convert_batch(const CompressConvertBatchRequest& r, const fs::path& root,
                                                          EventSink* events, const FreeSpaceQuery& free_space) {
    if (auto bad = validate_compress_batch_request(r)) throw AppError::message(*bad);
    const ToolSetup setup = prepare_tool(
        r.output_dir, root, {check_compress_output_dir, "未找到内置 FFmpeg sidecar，请使用完整安装包或便携版"});
    const fs::path& dir = setup.output_dir;

    std::vector<std::string> entries = dedupe_compress_inputs(r.input_paths);
    std::vector<CompressWorkItem> items;
    std::vector<CompressConvertFileResult> results;
    for (size_t i = 0; i < entries.size(); ++i) {
        try {
            CompressWorkItem item;
            item.path = validate_input_file(entries[i], video_extensions());
            item.probe = sidecar::probe_video(item.path.string(), root);
            if (item.probe.duration_ms <= 0 || item.probe.width <= 0 || item.probe.height <= 0)
                throw AppError::message("视频信息无效，无法处理");
            item.original_size = file_size_of(item.path);
            // Keeps the place in the full list, so numbering has gaps where files failed: if the
            // first of three is unreadable, the second still reports as 2 of 3.
            item.position = i;
            items.push_back(std::move(item));
        } catch (const AppError& e) {
            results.push_back({entries[i], std::nullopt, "failed", e.display(), 0, std::nullopt, 0});
        }
    }
    // Both lists are empty only when no path was left after duplicates were dropped, since each
    // entry lands in one of them.
    if (items.empty() && results.empty()) throw AppError::message("没有可处理的视频文件");
    check_free_space(dir, r, items, free_space);

    const int64_t total = int64_t(items.size() + results.size());
    // These files never reach a worker, so their failure events are sent here.
    for (const CompressConvertFileResult& f : results)
        emit_compress_convert_progress(events, {&r.job_id, &f.input_path, std::nullopt, 0, total, 100, 0, "failed",
                                                "文件预检查失败", f.error_message});

    ProgressTable table;
    // One slot per usable file, set up before any thread can write to it.
    table.slots.assign(items.size(), 0.0);
    WorkerContext ctx{&r, setup.ffmpeg, root, dir, &table, total, events};
    // The batch's own threads: the command's task waits for them, so they
    // must not queue behind it on the shared pool.
    std::vector<CompressConvertFileResult> done(items.size());
    parallel_for(items.size(), size_t(std::clamp<int64_t>(r.concurrency, 1, 4)), [&](size_t slot) {
        try {
            // Each worker writes only its own element of a vector that already has its full size,
            // so no lock is needed.
            done[slot] = compress_convert_worker(ctx, items[slot], slot);
        } catch (const std::exception& e) {
            // An exception the worker does not handle becomes a failed row, so the other files
            // keep their results. The row has no input path and therefore sorts first.
            done[slot] = {"", std::nullopt, "failed", std::string("任务线程异常：") + e.what(), 0, std::nullopt, 0};
        } catch (...) {
            done[slot] = {"", std::nullopt, "failed", "任务线程异常：unknown", 0, std::nullopt, 0};
        }
    });
    for (CompressConvertFileResult& f : done) results.push_back(std::move(f));
    // Orders rows by input path, because pre-check failures were put in ahead of the others. The
    // result no longer follows the order of the request.
    std::stable_sort(results.begin(), results.end(),
                     [](const auto& a, const auto& b) { return a.input_path < b.input_path; });
    CompressConvertBatchResult out;
    out.total = int64_t(results.size());
    for (const auto& f : results) {
        // Each comparison adds 0 or 1. Rows have only these two statuses, so completed and failed
        // add up to the total.
        out.completed += f.status == "completed";
        out.failed += f.status == "failed";
    }
    out.results = std::move(results);
    return out;
}

} // namespace vantrel
