/*
 * Runs ffprobe or ffmpeg on one media file and reduces what it prints to a few numbers and names.
 * Each probe goes the same way: media_path_argument fixes the path, an argument builder makes the
 * command line, run_probe gives back stdout, and a reader turns that text into the answer. The
 * functions that work on parsed output start no process, so they can be called on their own.
 * Durations, frame rates and the rotate tag arrive as text, and parse_f64_text decides which texts
 * count as numbers.
 */
#include "sidecar/probe.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "records/json_core.h"
#include "sidecar/locator.h"
#include "sidecar/process.h"
#include "sidecar/progress.h"
#include "utils/app_error.h"
#include "utils/c_number.h"
#include "utils/input_files.h"
#include "utils/utf8.h"

namespace fs = std::filesystem;

namespace vantrel::sidecar {

std::optional<double> parse_f64_text(std::string_view s) {
    // from_chars accepts no leading plus, so one is dropped: "+5" reads as 5. "+-5" keeps its plus
    // and is refused, where dropping it would give -5.
    if (s.size() >= 2 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    // from_chars also takes "nan(...)"; the plain word is all we read.
    if (s.empty() || s.find('(') != std::string_view::npos) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (end != s.data() + s.size()) return std::nullopt;
    // The whole text matched but its value does not fit a double, as with "1e999"; from_chars
    // leaves v untouched then, so strtod_c supplies the result.
    if (ec == std::errc::result_out_of_range) return strtod_c(s);
    if (ec != std::errc()) return std::nullopt;
    return v;
}

int64_t seconds_to_ms(double seconds) {
    double ms = std::round(seconds * 1000.0);
    if (std::isnan(ms)) return 0;
    // Casting a double outside the int64_t range is undefined, so both ends are cut off first. The
    // largest int64_t has no exact double, hence the test against 2^63 itself with >=.
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (ms >= kLimit) return std::numeric_limits<int64_t>::max();
    if (ms <= -kLimit) return std::numeric_limits<int64_t>::min();
    return int64_t(ms);
}

double parse_frame_rate(std::string_view text) {
    size_t slash = text.find('/');
    double num = parse_f64_text(text.substr(0, slash)).value_or(0.0);
    double den = 1.0;
    if (slash != std::string_view::npos) {
        std::string_view rest = text.substr(slash + 1);
        // Only the part up to a second slash is read as the denominator. "0/0" stops at the check
        // below and gives 0 instead of NaN.
        den = parse_f64_text(rest.substr(0, rest.find('/'))).value_or(1.0);
    }
    if (std::fabs(den) < std::numeric_limits<double>::epsilon()) return 0.0;
    return num / den;
}

std::string media_path_argument(const std::string& path) {
    refuse_nul_in_path(path);
    // Left empty, since the fallbacks below would turn it into the path of a folder.
    if (path.empty()) return path;
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (!ec) return canonical.string();
    fs::path absolute = fs::absolute(path, ec);
    // No absolute form could be made either, so the path is hung under the root: "-x.mp4" becomes
    // "/-x.mp4", still not an option.
    if (ec) return (fs::path("/") / path).lexically_normal().string();
    return absolute.lexically_normal().string();
}

std::vector<std::string> image_input_args(const std::string& path) {
    return {"-f", "image2pipe", "-i", media_path_argument(path)};
}

std::vector<std::string> probe_video_args(const std::string& media_arg) {
    return {"-v",
            "error",
            "-show_entries",
            "format=duration:stream=codec_type,codec_name,width,height,r_frame_rate,duration",
            "-of",
            "json",
            media_arg};
}

std::vector<std::string> probe_audio_args(const std::string& media_arg) {
    return {"-v", "error", "-show_entries", "format=duration:stream=codec_type,duration", "-of", "json", media_arg};
}

// Decodes the first audio stream to the null muxer, so the length comes from samples and not from
// the file's header. asetpts restamps the audio by its running sample count, which closes gaps and
// removes a late start. Progress goes to stdout, the text that run_probe returns.
std::vector<std::string> measure_decoded_audio_args(const std::string& media_arg) {
    return {"-nostdin", "-hide_banner", "-loglevel", "error",           "-i",        media_arg, "-map", "0:a:0", "-vn",
            "-sn",      "-dn",          "-af",       "asetpts=N/SR/TB", "-progress", "pipe:1",  "-f",   "null",  "-"};
}

namespace {

// Locates, runs and checks the exit code; the stdout of a successful run.
std::string run_probe(const SideProgram& program, const fs::path& base, std::vector<std::string> args) {
    fs::path exe = require_side_program(base, program);
    ProcessResult r = run_capture(exe, std::move(args));
    if (!r.success()) throw AppError::message(to_valid_utf8(r.stderr_text));
    return std::move(r.stdout_text);
}

FfprobeOutput read_output(const std::string& text) {
    try {
        return read_ffprobe_output(text);
    } catch (const records::ReadError& e) {
        throw AppError::json(e.what());
    }
}

const std::vector<FfprobeStream>& streams_of(const FfprobeOutput& out) {
    // Static, because the returned reference must outlive this call when there are no streams.
    static const std::vector<FfprobeStream> none;
    return out.streams ? *out.streams : none;
}

const FfprobeStream* first_stream(const FfprobeOutput& out, std::string_view kind) {
    for (const auto& s : streams_of(out))
        if (s.codec_type && *s.codec_type == kind) return &s;
    return nullptr;
}

// A present, finite, positive number of seconds.
std::optional<double> positive_seconds(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto v = parse_f64_text(*text);
    if (!v || !std::isfinite(*v) || *v <= 0) return std::nullopt;
    return v;
}

} // namespace

VideoProbe video_probe_from_output(const FfprobeOutput& out) {
    const FfprobeStream* video = first_stream(out, "video");
    if (!video) throw AppError::message("没有检测到视频流");
    const FfprobeStream* audio = first_stream(out, "audio");
    VideoProbe p;
    // The container's length stands in only when the stream names none at all.
    std::optional<std::string> duration = video->duration;
    if (!duration && out.format) duration = out.format->duration;
    // A stream duration of "N/A" is present but unreadable: the container is not asked, and
    // duration_ms stays 0.
    if (duration)
        if (auto secs = parse_f64_text(*duration)) p.duration_ms = seconds_to_ms(*secs);
    p.width = video->width.value_or(0);
    p.height = video->height.value_or(0);
    p.fps = parse_frame_rate(video->r_frame_rate.value_or("0/1"));
    p.video_codec = video->codec_name.value_or("");
    p.has_audio = audio != nullptr;
    if (audio) p.audio_codec = audio->codec_name.value_or("");
    return p;
}

int64_t audio_duration_ms_from_output(const FfprobeOutput& out) {
    if (!first_stream(out, "audio")) throw AppError::message("没有检测到音频流");
    // The longest readable length wins, whether from an audio stream or the container; with none,
    // best stays 0 and the answer is 0 ms, not an error.
    double best = 0;
    for (const auto& s : streams_of(out))
        if (s.codec_type && *s.codec_type == "audio")
            if (auto v = positive_seconds(s.duration)) best = std::max(best, *v);
    if (out.format)
        if (auto v = positive_seconds(out.format->duration)) best = std::max(best, *v);
    return seconds_to_ms(best);
}

VideoProbe probe_video(const std::string& path, const fs::path& base) {
    return video_probe_from_output(read_output(run_probe(kFfprobe, base, probe_video_args(media_path_argument(path)))));
}

namespace {
int quarter_turns(double degrees) {
    double q = std::nearbyint(degrees / 90.0);
    if (!std::isfinite(q)) return 0;
    // The inner fmod keeps the sign, so 4 is added and the outer one folds the sum back below 4.
    // -90 gives q = -1, then 3, so 270; 450 gives 5, then 1, so 90.
    return int(std::fmod(std::fmod(q, 4.0) + 4.0, 4.0)) * 90;
}
} // namespace

int rotation_from_probe(const RotationProbe& probe) {
    if (probe.streams.empty()) return 0;
    const RotationStream& s = probe.streams.front();
    if (s.tags && s.tags->rotate)
        if (auto deg = parse_f64_text(*s.tags->rotate)) return quarter_turns(*deg);
    if (s.side_data_list)
        for (const RotationSideData& d : *s.side_data_list)
            if (d.rotation) return quarter_turns(-*d.rotation);
    return 0;
}

std::vector<std::string> rotation_probe_args(const std::string& media_arg) {
    return {"-v",  "error", "-select_streams", "v:0", "-show_entries", "stream_tags=rotate:stream_side_data=rotation",
            "-of", "json",  media_arg};
}

int probe_rotation(const std::string& path, const fs::path& base) {
    std::string text = run_probe(kFfprobe, base, rotation_probe_args(media_path_argument(path)));
    try {
        return rotation_from_probe(read_rotation_probe(text));
    } catch (const records::ReadError& e) {
        throw AppError::json(e.what());
    }
}

int64_t probe_audio_duration_ms(const std::string& path, const fs::path& base) {
    return audio_duration_ms_from_output(
        read_output(run_probe(kFfprobe, base, probe_audio_args(media_path_argument(path)))));
}

int64_t measure_decoded_audio_ms(const std::string& path, const fs::path& base) {
    std::string progress = run_probe(kFfmpeg, base, measure_decoded_audio_args(media_path_argument(path)));
    auto ms = parse_progress_duration_ms(to_valid_utf8(progress));
    // A run can exit with success and still yield no readable time; that is an error here, unlike
    // the 0 of audio_duration_ms_from_output.
    if (!ms) throw AppError::message("无法读取实际可解码的音频时长");
    return *ms;
}

} // namespace vantrel::sidecar
