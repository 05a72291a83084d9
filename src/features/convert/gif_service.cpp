/*
 * Turns a clip of a local video into a looping GIF with ffmpeg and prepares the trimming step
 * before it. Probing returns the video's facts, suggested names and a small MP4 preview, which is
 * cached under a name made from path, size and modification time. The preview reader later returns
 * those bytes, but only for a file that resolves into the preview folder. A conversion probes the
 * video again, checks the request against that duration, lets ffmpeg write a temporary file beside
 * the target and places it under a free name last.
 */
#include "features/convert/gif_service.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <sys/stat.h>

#include "features/convert/conversion_common.h"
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
#include "utils/utf8.h"
#include "utils/uuid.h"

namespace fs = std::filesystem;

namespace vantrel::records {
VANTREL_RECORD_FIELDS(GifProbeResult, "GifProbeResult") {
    using R = GifProbeResult;
    return {
        field<&R::file_path>("file_path"),
        field<&R::file_name>("file_name"),
        field<&R::duration_ms>("duration_ms"),
        field<&R::width>("width"),
        field<&R::height>("height"),
        field<&R::fps>("fps"),
        field<&R::preview_path>("preview_path"),
        field<&R::suggested_output_dir>("suggested_output_dir"),
        field<&R::suggested_file_name>("suggested_file_name"),
    };
}
} // namespace vantrel::records

namespace vantrel {

std::string write_gif_probe_result(const GifProbeResult& r) { return records::compact_text(r); }

// The checks run in order and the first failure wins, so later ones may rely on earlier ones. The
// start is known to be non-negative and below the end before the two are subtracted.
std::optional<std::string> validate_gif_request(const GifConvertRequest& r, int64_t duration_ms) {
    if (trim_unicode_space(r.job_id).empty()) return "转换任务 ID 不能为空";
    if (r.fps < 5 || r.fps > 30) return "GIF 帧率必须在 5 到 30 fps 之间";
    if (r.output_width < 120 || r.output_width > 1920) return "GIF 输出宽度必须在 120 到 1920 像素之间";
    if (r.start_time_ms < 0) return "开始时间不能小于 0";
    if (r.end_time_ms <= r.start_time_ms) return "结束时间必须大于开始时间";
    // Both sides stay far from overflow: the duration is a probe's, the ends were checked above.
    if (r.end_time_ms > duration_ms + 500) return "结束时间不能超过视频总时长";
    if (r.end_time_ms - r.start_time_ms > 60000) return "GIF 截取时长建议不超过 60 秒，请缩短起止时间";
    if (trim_unicode_space(r.output_file_name).empty()) return "输出文件名不能为空";
    return std::nullopt;
}

fs::path check_gif_output_dir(const std::string& dir) { return check_output_dir(dir); }

// Drops one trailing ".gif" or ".GIF" before cleaning the name, because the extension is added
// again by free_output_path. Other spellings such as ".Gif" stay part of the stem, and "a.gif.gif"
// loses just its last ending.
fs::path gif_output_path(const fs::path& dir, const std::string& wanted) {
    std::string name = trim_unicode_space(wanted);
    if (name.size() >= 4) {
        // The length check above keeps the subtraction from wrapping around. The view points into
        // name, so it must not be read after the resize.
        std::string_view tail = std::string_view(name).substr(name.size() - 4);
        if (tail == ".gif" || tail == ".GIF") name.resize(name.size() - 4);
    }
    return free_output_path(dir, sanitize_file_name(name, "output_gif"), "gif", {}, "_" + new_uuid_v4_simple());
}

std::string format_seconds_arg(int64_t ms) {
    if (ms < 0) ms = 0;
    char buf[40];
    // The remainder is padded to three digits: 61005 ms becomes "61.005", where an unpadded 5
    // would read as half a second.
    std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
    return buf;
}

std::vector<std::string> gif_ffmpeg_args(const GifConvertRequest& r, const std::string& input,
                                         const std::string& tmp_output) {
    // Frames are thinned and scaled first, so the palette is built from just the pixels that end
    // up in the GIF. The stream is then split because palettegen consumes one copy to make the
    // palette while paletteuse needs the other to draw with it. A height of -1 keeps the aspect
    // ratio.
    std::string graph = "[0:v]fps=" + std::to_string(r.fps) + ",scale=" + std::to_string(r.output_width) +
                        ":-1:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse=dither=bayer:"
                        "bayer_scale=5[gif]";
    // -ss and -t stand before -i and so apply to the input: a clip from 2500 to 6000 ms gives "-ss
    // 2.500 -t 3.500". The second value is a length, not an end time. -loop 0 repeats forever.
    return {"-y",
            "-hide_banner",
            "-loglevel",
            "error",
            "-nostats",
            "-ss",
            format_seconds_arg(r.start_time_ms),
            "-t",
            format_seconds_arg(r.end_time_ms - r.start_time_ms),
            "-i",
            input,
            "-filter_complex",
            graph,
            "-map",
            "[gif]",
            "-loop",
            "0",
            "-progress",
            "pipe:1",
            tmp_output};
}

namespace {

void emit_gif_progress(EventSink* events, const std::string& job_id, double progress, int64_t out_time_ms,
                       const std::string& message) {
    emit_quietly(events, kGifProgressEvent, records::tool_job_progress_json(job_id, progress, out_time_ms, message));
}

} // namespace

records::OutputFileResult convert_video_to_gif(const GifConvertRequest& r, const fs::path& root_dir,
                                               EventSink* events) {
    fs::path input = validate_input_file(r.input_path, video_extensions());
    // The probe has to come before the request check, which needs the real duration.
    sidecar::VideoProbe probe = sidecar::probe_video(input.string(), root_dir);
    if (auto bad = validate_gif_request(r, probe.duration_ms)) throw AppError::message(*bad);
    const ToolSetup setup = prepare_tool(r.output_dir, root_dir, {check_gif_output_dir, sidecar::kNoFfmpegSidecar});
    const fs::path& dir = setup.output_dir;
    fs::path final_path = gif_output_path(dir, r.output_file_name);
    // The temporary file sits in the output folder, so it is on the same filesystem as the final
    // name. Its name must end in .gif, since ffmpeg picks the output format from the extension.
    TempOutput tmp(dir / ("." + sanitize_file_name(new_uuid_v4(), "gif") + ".tmp.gif"));
    // Above zero after validation, so it can serve as the total for the percentage.
    const int64_t clip = r.end_time_ms - r.start_time_ms;

    sidecar::ToolRun job{.ffmpeg = setup.ffmpeg, .args = gif_ffmpeg_args(r, input.string(), tmp.path().string())};
    // The callbacks capture locals by reference, which holds because the job is run inside this
    // function. ffmpeg's time comes in microseconds: 1500000 is 1500 ms, a quarter of a 6000 ms
    // clip.
    job.on_out_time = [&](int64_t us) {
        int64_t ms = us / 1000;
        emit_gif_progress(events, r.job_id, sidecar::run_percent(double(ms), double(clip), kFilePercent), ms,
                          "正在转换 GIF");
    };
    // Stops at 99 because the file still has to be placed and measured; 100 is sent only after
    // both.
    job.on_end = [&] { emit_gif_progress(events, r.job_id, 99, clip, "正在写入 GIF 文件"); };
    emit_gif_progress(events, r.job_id, 1, 0, "开始转换 GIF");
    sidecar::ProcessResult run = sidecar::run_tool(job);
    if (!run.success()) throw AppError::message("GIF 转换失败：" + ffmpeg_error_detail(run.stderr_text));

    // The name was free when the job started; one taken since then is left
    // alone and the next free one is used.
    fs::path written = placed_or_taken(place_file(
        tmp, final_path, {WhenTaken::NextName, [&] { return gif_output_path(dir, r.output_file_name); }, {}, {}}));
    int64_t size = file_size_of(written);
    // An empty result counts as a failure even when ffmpeg reported success, and it is taken away
    // from its final name before the error is thrown.
    if (size == 0) {
        remove_file_quietly(written);
        throw AppError::message("GIF 转换失败：输出文件为空");
    }
    emit_gif_progress(events, r.job_id, 100, clip, "GIF 转换完成");
    return {path_text(written), clip, size};
}

// Dividing and multiplying by 2 rounds an odd width down: 641 gives 640, 100 is raised to 120 and
// 1921 is cut to 720. The encoder needs even sides for yuv420p.
int64_t preview_width(int64_t source_width) { return std::clamp<int64_t>(source_width, 120, 720) / 2 * 2; }

GifProbeResult probe_gif_video(const std::string& input_path, const fs::path& root_dir, const fs::path& cache_dir) {
    fs::path input = validate_input_file(input_path, video_extensions());
    sidecar::VideoProbe probe = sidecar::probe_video(input.string(), root_dir);
    if (probe.width < 1 || probe.duration_ms < 1 || probe.height < 1)
        throw AppError::message("视频信息无效，无法转换 GIF");
    GifProbeResult out;
    out.file_path = path_text(input);
    out.file_name = file_name_text(input, "video");
    out.duration_ms = probe.duration_ms;
    out.width = probe.width;
    out.height = probe.height;
    out.fps = probe.fps;
    out.suggested_output_dir = parent_text(input);
    out.suggested_file_name = sanitize_file_name(file_stem_text(input, "video"), "video_gif") + "_gif";

    fs::path previews = cache_dir / "gif-previews";
    create_folder(previews);
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0) throw io_error_from_errno(errno);
    long long mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<long long>(st.st_mtim.tv_sec);
    // A source whose size or modification second changes gets a new key and so a new preview.
    // Times before the epoch count as 0. Hashing the key gives a fixed-length file name without
    // any characters of the path.
    std::string key = out.file_path + ":" + std::to_string(st.st_size) + ":" + std::to_string(mtime);
    fs::path preview = previews / (md5_hex(key) + ".mp4");
    out.preview_path = path_text(preview);

    struct stat pst {};
    // A non-empty regular file under the hashed name is a cache hit and saves the encoding.
    // preview_path is already set, so both returns carry it.
    if (::stat(preview.c_str(), &pst) == 0 && S_ISREG(pst.st_mode) && file_size_or_zero(preview) > 0) return out;

    fs::path ffmpeg_path = sidecar::require_side_program(root_dir, sidecar::kFfmpeg, sidecar::kNoFfmpegSidecar);
    // Encoding goes to a temporary name, so an interrupted run can't be mistaken for a cached
    // preview.
    TempOutput tmp(previews / ("." + new_uuid_v4_simple() + ".tmp.mp4"));
    // The preview has no sound. A height of -2 keeps the aspect ratio and also rounds to an even
    // number, and +faststart moves the index to the front so that playback can begin before the
    // whole file is read.
    sidecar::ProcessResult run = sidecar::run_capture(
        ffmpeg_path, {"-y", "-hide_banner", "-loglevel", "error", "-i", input.string(), "-an", "-vf",
                      "scale=" + std::to_string(preview_width(probe.width)) + ":-2,fps=24,format=yuv420p", "-c:v",
                      "libx264", "-preset", "ultrafast", "-movflags", "+faststart", tmp.path().string()});
    if (!run.success()) throw AppError::message("生成可视化预览失败：" + trim_unicode_space(run.stderr_text));
    // Equal content under one name: replacing a twin made at the same time is harmless.
    place_file(tmp, preview, {WhenTaken::Replace, {}, {}, {}});
    return out;
}

namespace {
// Gives the absolute path with links and ".." worked out, so the file must exist. A NUL is refused
// first because c_str() would end there and name another path.
fs::path resolved(const fs::path& p) {
    refuse_nul_in_path(p.native());
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) throw io_error_from_errno(errno);
    return fs::path(buf);
}

// Compares whole path components, not text: "/c/gif-previews2/a.mp4" is not inside
// "/c/gif-previews". Both paths must be resolved beforehand. The folder itself does not count as
// inside.
bool lies_inside(const fs::path& file, const fs::path& folder) {
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (d->empty()) continue; // a trailing separator
        if (f == file.end() || *f != *d) return false;
    }
    return f != file.end();
}
} // namespace

std::string read_gif_preview_json(const std::string& preview_path, const fs::path& cache_dir) {
    fs::path folder = resolved(cache_dir / "gif-previews");
    fs::path file = resolved(fs::path(preview_path));
    if (!lies_inside(file, folder)) throw AppError::message("只能读取当前软件生成的视频转 GIF 预览文件");
    if (file.extension().native() != ".mp4") throw AppError::message("预览文件格式不是 MP4");
    std::string bytes =
        read_regular_file(file, kMaxPreviewBytes, "预览文件格式不是 MP4", "预览文件过大，无法在页面中播放");
    std::string out;
    // A byte takes at most three digits and a comma, plus two for the brackets, so the string does
    // not have to grow in the loop.
    out.reserve(bytes.size() * 4 + 2);
    out += '[';
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        // Without the unsigned cast, bytes from 128 up would turn negative where char is signed.
        unsigned v = static_cast<unsigned char>(bytes[i]);
        if (v >= 100) out += char('0' + v / 100);
        // Tested against v and not the digit, so the middle zero of 105 is still written, while 7
        // comes out as a single digit.
        if (v >= 10) out += char('0' + v / 10 % 10);
        out += char('0' + v % 10);
    }
    out += ']';
    return out;
}

} // namespace vantrel
