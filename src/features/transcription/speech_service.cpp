/*
 * Turns the speech in a video into text: FFmpeg writes the first audio stream to a WAV, a local
 * whisper-cli reads that WAV, and the text and SRT files it leaves become a transcript with timed
 * segments. extract_video_copy runs these steps in order, and each step relies on the file the one
 * before it produced. The WAV lies in a work folder of the run and the recogniser's output in a
 * separate job folder, and both are removed by guard objects on return and on throw. Failures
 * leave as exceptions, some of them carrying the coded link error text.
 */
#include "features/transcription/speech_service.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sys/stat.h>

#include <opencc/opencc.h>

#include "app/folder_lock.h"
#include "features/transcription/link_extract_service.h"
#include "records/record_engine.h"
#include "sidecar/locator.h"
#include "sidecar/process.h"
#include "sidecar/tool_run.h"
#include "utils/app_error.h"
#include "utils/file_helpers.h"
#include "utils/input_files.h"
#include "utils/output_files.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "utils/uuid.h"

namespace vantrel::speech {
namespace {
// The payload of "copy-extract-progress" while the audio is taken out (a
// progress that is not a number is written null).
struct CopyExtractProgress {
    std::string job_id;
    std::string stage = "extracting_audio";
    double progress = 0;
    std::string message = "正在提取视频音频";
};
} // namespace
} // namespace vantrel::speech

namespace vantrel::records {
VANTREL_RECORD_TABLE(speech::CopyExtractProgress)

VANTREL_RECORD_FIELDS(speech::CopyExtractProgress, "CopyExtractProgress") {
    using R = speech::CopyExtractProgress;
    return {
        field<&R::job_id>("job_id"),
        field<&R::stage>("stage"),
        field<&R::progress>("progress"),
        field<&R::message>("message"),
    };
}
} // namespace vantrel::records

namespace vantrel::speech {

namespace fs = std::filesystem;

namespace {

// Given to the recogniser for "zh" only. It steers the output towards simplified characters,
// punctuation and the listed terms; clean_transcript still converts traditional characters that
// get through.
const char* const kPrompt = "以下是简体中文短视频口播字幕，请使用简体中文，保留自然标点，按自然语气断句，避免繁体字。"
                            "常见词包括：无框蜂窝板、厚度、十二厘、0.3面0.2底、尺寸、九百乘八百、硬度、定制板、咨询。";

void emit_progress(EventSink* sink, const std::string& job_id, double progress) {
    emit_quietly(sink, "copy-extract-progress",
                 records::compact_text(CopyExtractProgress{.job_id = job_id, .progress = progress}));
}

// The order is the search priority: the root folder, then the resource folder, then the folder of
// the running executable.
std::vector<fs::path> whisper_bases(const fs::path& root, const std::optional<fs::path>& resource) {
    std::vector<fs::path> bases{root};
    if (resource) bases.push_back(*resource);
    if (auto exe = running_executable_dir()) bases.push_back(*exe);
    return bases;
}

// A variable that is unset, empty, relative or not naming a regular file gives nullopt, so the
// caller moves on to its next source instead of failing.
std::optional<fs::path> env_file(const char* var) {
    const char* v = std::getenv(var);
    if (!v || !*v) return std::nullopt;
    fs::path p(v);
    std::error_code ec;
    if (!p.is_absolute() || !fs::is_regular_file(p, ec)) return std::nullopt;
    return p;
}

} // namespace

// The result is 16 kHz mono 16-bit PCM, the input form whisper.cpp works on. "0:a:0" makes FFmpeg
// fail when there is no audio stream, so callers check has_audio first. Progress blocks go to
// stdout for the block callback, while "-loglevel error" and "-nostats" keep stderr down to text
// that can serve as the error message.
std::vector<std::string> asr_audio_args(const std::string& media_arg, const std::string& output) {
    return {"-y",   "-hide_banner", "-loglevel", "error",  "-nostats", "-i",  media_arg,
            "-vn",  "-map",         "0:a:0",     "-ac",    "1",        "-ar", "16000",
            "-c:a", "pcm_s16le",    "-progress", "pipe:1", output};
}

// Returns a new WAV inside work_dir, which the caller must remove. Progress is 0 before FFmpeg
// starts and becomes 100 only once the output is known to hold data.
fs::path extract_audio_for_asr(EventSink* sink, const fs::path& base, const std::string& job_id,
                               const std::string& media_path, const sidecar::VideoProbe& probe,
                               const fs::path& work_dir, const CancelFlag& cancel) {
    if (!probe.has_audio) throw AppError::message("未检测到音频流，无法提取文案");
    std::error_code ec;
    fs::create_directories(work_dir, ec);
    if (ec) throw AppError::io(ec.message());
    const fs::path ffmpeg_path =
        sidecar::require_side_program(base, sidecar::kFfmpeg, "未找到内置 FFmpeg，无法提取音频");
    fs::path out = work_dir / ("copy-audio-" + new_uuid_v4() + ".wav");
    sidecar::ToolRun job{.ffmpeg = ffmpeg_path,
                         .args = asr_audio_args(sidecar::media_path_argument(media_path), out.string()),
                         .cancel = cancel};
    // Told once per new processed time (each block carries one).
    std::optional<int64_t> last_us;
    job.on_block = [&](const sidecar::ProgressReader& so_far) {
        const std::optional<int64_t> us = so_far.out_time_us();
        const bool moved = us && us != last_us;
        last_us = us;
        // Without a known duration there is nothing to divide by, so such a video reports only 0
        // and 100. Otherwise microseconds are brought to the unit of duration_ms: 15000000 becomes
        // 15000.0, set against 60000 for a one-minute video.
        if (!moved || probe.duration_ms <= 0) return;
        constexpr sidecar::PercentFormula whole_run{.scale = 100, .low = 0, .high = 100};
        emit_progress(sink, job_id, sidecar::run_percent(double(*us) / 1000.0, double(probe.duration_ms), whole_run));
    };
    emit_progress(sink, job_id, 0.0);
    sidecar::ProcessResult r = sidecar::run_tool(job);
    // Cancellation is tested before success so that a stopped run answers with the "cancelled"
    // code and not with whatever FFmpeg wrote to stderr.
    if (r.cancelled) {
        remove_tree_quietly(out);
        link::throw_link_error("cancelled", link::kCancelledMessage);
    }
    if (!r.success()) {
        remove_tree_quietly(out);
        std::string detail = trim_unicode_space(to_valid_utf8(r.stderr_text));
        throw AppError::message(detail.empty() ? "FFmpeg 未返回详细错误" : detail);
    }
    if (file_size_or_zero(out) == 0) throw AppError::message("音频提取失败：输出音频为空");
    emit_progress(sink, job_id, 100.0);
    return out;
}

// An override from the environment wins, in the listed order. After that each base folder comes
// just before its own four subfolders, and the PATH folders come last, so a bundled copy is listed
// ahead of one installed on the system.
std::optional<fs::path> locate_whisper_cli(const fs::path& root, const std::optional<fs::path>& resource) {
    for (const char* var : {"BELQUOR_WHISPER_EXE", "VANTREL_WHISPER", "WHISPER_CLI"})
        if (auto p = sidecar::side_program_override(var)) return p;
    std::vector<fs::path> dirs;
    for (auto& b : whisper_bases(root, resource)) {
        dirs.push_back(b);
        for (const char* sub : {"binaries", "resources", "tools", "whisper"}) dirs.push_back(b / sub);
    }
    for (auto& p : sidecar::search_path_dirs()) dirs.push_back(p);
    return sidecar::find_side_program_in_dirs(dirs, std::string("whisper-cli-") + sidecar::kTargetTriple,
                                              "whisper-cli");
}

// The first folder holding a model ends the search, so a model under root hides one under the
// resource folder.
std::optional<fs::path> locate_whisper_model(const fs::path& root, const std::optional<fs::path>& resource) {
    for (const char* var : {"BELQUOR_WHISPER_MODEL", "VANTREL_WHISPER_MODEL", "WHISPER_MODEL"})
        if (auto p = env_file(var)) return p;
    for (auto& b : whisper_bases(root, resource)) {
        for (fs::path dir : {b / "models", b / "whisper/models"}) {
            std::error_code ec;
            std::vector<fs::path> found;
            // The error_code forms keep a missing or unreadable folder from throwing: ec is set,
            // the loop ends and the next folder is tried.
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
                std::string name = it->path().filename().string();
                std::error_code fe;
                // The prefix and suffix are 9 characters together, so the size test demands at
                // least one character between them and refuses "ggml-.bin".
                if (name.size() > 9 && name.starts_with("ggml-") && name.ends_with(".bin") &&
                    fs::is_regular_file(it->path(), fe))
                    found.push_back(it->path());
            }
            // Directory order is unspecified, so the smallest path is taken to keep the choice
            // stable: ggml-base.bin is chosen over ggml-small.bin.
            if (!found.empty()) return *std::min_element(found.begin(), found.end());
        }
    }
    return std::nullopt;
}

// Both the job setup and the leftover removal ask here, so they agree on the folder even when the
// variable moves it. An empty or relative value is ignored.
fs::path asr_runtime_dir(const fs::path& temp_dir) {
    if (const char* v = std::getenv("BELQUOR_ASR_RUNTIME_DIR"); v && fs::path(v).is_absolute()) return fs::path(v);
    return temp_dir / "asr-runtime";
}

// Builds <runtime>/jobs/<uuid> and returns the paths of one run. The runtime folder is limited to
// its owner by mode 0700, though a failed chmod does not stop the run. "transcript" is a prefix,
// not a file: whisper-cli appends ".txt" and ".srt" to it. The caller has to remove the job
// folder.
WhisperRuntime prepare_whisper_runtime(const fs::path& program, const fs::path& model, const fs::path& wav,
                                       const fs::path& temp_dir) {
    fs::path dir = asr_runtime_dir(temp_dir);
    std::error_code ec;
    fs::create_directories(dir / "jobs", ec);
    if (ec) throw AppError::io(ec.message());
    ::chmod(dir.c_str(), 0700);
    fs::path job = dir / "jobs" / new_uuid_v4_simple();
    fs::create_directory(job, ec);
    if (ec) throw AppError::io(ec.message());
    return {dir, job, program, model, wav, job / "transcript"};
}

void remove_transcription_leftovers(const AppPaths& paths) noexcept {
    // Another instance on this data folder may be running jobs in them.
    if (!holds_data_folder_lock(paths)) return;
    try {
        const fs::path& temp_dir = paths.temp_dir;
        remove_tree_quietly(temp_dir / "link-extract");
        remove_tree_quietly(temp_dir / "copy-extract");
        // Only "jobs" is removed, so anything else in a runtime folder chosen through the
        // environment stays.
        remove_tree_quietly(asr_runtime_dir(temp_dir) / "jobs");
    } catch (...) {}
}

std::string whisper_language(std::string_view l) { return l == "zh" ? "zh" : l == "en" ? "en" : "auto"; }

// "-ml 18" with "-sow" asks for short segments of about 18 characters, split at words. Under
// "auto" the spoken language is unknown, so the Chinese prompt is left out; with "zh" it is
// carried into every decoding window, not just the first.
std::vector<std::string> whisper_args(const WhisperRuntime& rt, std::string_view language) {
    std::string lang = whisper_language(language);
    std::vector<std::string> a{"-m", rt.model.string(), "-f", rt.wav.string(), "-l", lang, "-ml", "18", "-sow"};
    if (lang == "zh") a.insert(a.end(), {"--prompt", kPrompt, "--carry-initial-prompt"});
    a.insert(a.end(), {"-otxt", "-osrt", "-of", rt.output_prefix.string()});
    return a;
}

std::string clean_transcript(std::string_view text) {
    // OpenCC's converter is built once; its config ships with the library's data.
    static std::once_flag once;
    static std::unique_ptr<opencc::SimpleConverter> conv;
    // The exception is caught inside the lambda because one that escaped call_once would leave the
    // flag unset and repeat the attempt on each call. After a failed load conv stays null and text
    // passes through unconverted.
    std::call_once(once, [] {
        try {
            conv = std::make_unique<opencc::SimpleConverter>("t2s.json");
        } catch (...) {}
    });
    std::string out(text);
    if (conv) {
        try {
            out = conv->Convert(out);
        } catch (...) {}
    }
    // Fixed wording corrections: none are known yet.
    return out;
}

// Trims each line, drops the blank ones and joins the rest: " a\r\n\r\nb " becomes "a\nb". Empty
// input gives an empty string.
std::string read_whisper_text(std::string_view text) {
    std::string norm = link::normalise_line_ends(text);
    std::string joined;
    size_t start = 0;
    while (start <= norm.size()) {
        size_t nl = norm.find('\n', start);
        std::string line = trim_unicode_space(
            std::string_view(norm).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (!line.empty()) {
            if (!joined.empty()) joined += '\n';
            joined += line;
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return clean_transcript(joined);
}

std::vector<LinkSubtitleSegment> parse_whisper_srt(std::string_view text) {
    std::vector<LinkSubtitleSegment> out = link::read_srt_blocks(text);
    for (auto& s : out) s.text = clean_transcript(s.text);
    return out;
}

// Blanks are removed and ASCII letters lowered before comparing, so "[ Silence ]" matches
// "[silence]". The whole text must equal one marker; a marker next to spoken words does not count.
bool is_non_speech_marker(std::string_view text) {
    std::string s;
    for (char c : trim_unicode_space(text)) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        s += ascii_lower(c);
    }
    static const char* const markers[] = {"♪",      "[music]", "(music)",  "[silence]", "(silence)", "[blank_audio]",
                                          "[静音]", "[音乐]",  "（静音）", "（音乐）"};
    for (const char* m : markers)
        if (s == m) return true;
    return false;
}

std::string whisper_error_detail(std::string_view stderr_text, std::string_view stdout_text) {
    std::string d = trim_unicode_space(stderr_text);
    if (d.empty()) d = trim_unicode_space(stdout_text);
    if (d.empty()) return "识别程序没有返回详细错误";
    return std::string(utf8_prefix(d, 1600));
}

// Program and model are both located before any folder is made, so a missing one leaves nothing
// behind. The returned segments are never empty.
WhisperOutput run_whisper_cli(const WhisperJob& job) {
    auto cli = locate_whisper_cli(job.root_dir, job.resource_dir);
    if (!cli) link::throw_link_error("whisper_missing", "未找到本地 Whisper 程序");
    auto model = locate_whisper_model(job.root_dir, job.resource_dir);
    if (!model) link::throw_link_error("whisper_missing", "未找到本地 Whisper 模型");
    std::error_code ec;
    fs::create_directories(job.work_dir, ec);
    if (ec) throw AppError::io(ec.message());
    WhisperRuntime rt = prepare_whisper_runtime(*cli, *model, job.wav, job.temp_dir);
    // Deletes the job folder on every way out, including the throws below. The output files must
    // therefore be read into memory before this function returns.
    struct JobFolder {
        fs::path p;
        ~JobFolder() { remove_tree_quietly(p); }
    } folder{rt.job_dir};
    sidecar::ProcessOptions opt;
    opt.program = rt.program;
    opt.args = whisper_args(rt, job.language);
    opt.working_dir = rt.working_dir;
    opt.cancel = job.cancel;
    sidecar::ProcessResult r = sidecar::run_process(opt);
    if (r.cancelled) link::throw_link_error("cancelled", link::kCancelledMessage);
    std::string out = to_valid_utf8(r.stdout_text), err = to_valid_utf8(r.stderr_text);
    // A run ended by a signal is given the shell's form of exit code, so signal 9 becomes 137 and
    // counts as a failure whatever exit_code holds.
    int code = r.signal ? 128 + r.signal : r.exit_code;
    if (code != 0) link::throw_link_error("whisper_failed", whisper_error_detail(err, out));
    fs::path txt = rt.output_prefix.string() + ".txt", srt = rt.output_prefix.string() + ".srt";
    // The text file is preferred; stdout stands in when whisper-cli wrote none.
    std::string raw = fs::is_regular_file(txt, ec) ? read_file(txt) : out;
    std::string transcript = read_whisper_text(to_valid_utf8(raw));
    if (trim_unicode_space(transcript).empty() || is_non_speech_marker(transcript))
        link::throw_link_error("no_speech", "本地识别没有检测到有效语音");
    std::vector<LinkSubtitleSegment> segs;
    if (fs::is_regular_file(srt, ec)) {
        std::string s;
        // Timings are optional once there is a transcript, so an SRT that cannot be read leaves s
        // empty and leads to the single segment below.
        try {
            s = read_file(srt);
        } catch (...) {}
        segs = parse_whisper_srt(to_valid_utf8(s));
    }
    // Times of 0 and 0 mark a segment without timing that carries the full transcript.
    if (segs.empty()) segs.push_back({0, 0, transcript});
    return {transcript, segs};
}

} // namespace vantrel::speech

namespace vantrel::speech {

// job_id becomes part of a path, so it must have passed is_safe_job_id. The folder returned was
// created by this call, which lets the caller delete it whole.
fs::path create_run_folder(const fs::path& parent, const std::string& job_id) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw AppError::io(ec.message());
    for (int attempt = 0;; ++attempt) {
        fs::path p = parent / (job_id + "-" + new_uuid_v4_simple().substr(0, 8));
        // create_directory returns false with no error when the name is already there, and then a
        // new suffix is drawn. A real error throws at once; the 18th taken name, at attempt 17,
        // throws too.
        if (fs::create_directory(p, ec)) return p;
        if (ec || attempt > 16) throw AppError::io(ec ? ec.message() : "File exists (os error 17)");
    }
}

namespace {
std::string copy_suggested_name(const fs::path& p) {
    return sanitize_file_name(p.stem().string(), "copy_text") + "_文案";
}
} // namespace

records::CopyExtractProbe probe_copy_extract_video(const fs::path& root, const std::string& input_path) {
    fs::path path = validate_input_file(input_path, video_extensions());
    sidecar::VideoProbe probe = sidecar::probe_video(path.string(), root);
    if (!probe.has_audio) throw AppError::message("未检测到音频流，无法提取文案");
    return {path_text(path), path_text(path.filename()), probe.duration_ms, true, copy_suggested_name(path)};
}

records::CopyExtractResult extract_video_copy(EventSink* sink, const fs::path& root,
                                              const std::optional<fs::path>& resource, const fs::path& temp_dir,
                                              const records::CopyExtractRequest& request) {
    if (!link::is_safe_job_id(request.job_id)) throw AppError::message("任务 ID 无效");
    fs::path path = validate_input_file(request.input_path, video_extensions());
    sidecar::VideoProbe probe = sidecar::probe_video(path.string(), root);
    if (!probe.has_audio) throw AppError::message("未检测到音频流，无法提取文案");
    fs::path work = create_run_folder(temp_dir / "copy-extract", request.job_id);
    // Declared before the extraction starts, so the WAV is removed when FFmpeg or the recogniser
    // throws as well as after success.
    struct Cleanup {
        fs::path p;
        ~Cleanup() { remove_tree_quietly(p); }
    } cleanup{work};
    // Nothing can cancel this run: its flag is never raised.
    CancelFlag cancel = make_cancel_flag();
    fs::path wav = extract_audio_for_asr(sink, root, request.job_id, path.string(), probe, work, cancel);
    WhisperOutput w = run_whisper_cli({root, resource, temp_dir, work, wav, "auto", cancel});
    int64_t max_end = 0;
    for (auto& s : w.segments) max_end = std::max(max_end, s.end_ms);
    // The probed duration is used when it is positive; otherwise the latest segment end stands in.
    // Segments ending at 1200 and 3400 give 3400, and a lone untimed segment gives 0.
    return {w.text, w.segments, probe.duration_ms > 0 ? probe.duration_ms : max_end, copy_suggested_name(path)};
}

} // namespace vantrel::speech
