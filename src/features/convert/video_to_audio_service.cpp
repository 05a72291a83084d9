#include "features/convert/video_to_audio_service.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include "features/convert/conversion_common.h"
#include "sidecar/locator.h"
#include "sidecar/probe.h"
#include "sidecar/process.h"
#include "sidecar/progress.h"
#include "utils/app_error.h"
#include "utils/file_helpers.h"
#include "utils/output_files.h"
#include "utils/temp_outputs.h"
#include "utils/utf8.h"
#include "utils/uuid.h"

namespace fs = std::filesystem;

namespace vantrel {
namespace {
// The payload of "video-to-audio-progress".
struct VideoToAudioProgress {
    std::string job_id;
    std::string input_path;
    double file_progress = 0;
    double overall_progress = 0;
    std::string status;
    std::optional<std::string> output_path;
    std::optional<std::string> error_code;
};
} // namespace
} // namespace vantrel

namespace vantrel::records {
VANTREL_RECORD_TABLE(VideoToAudioProgress)

template <>
const RecordTable<VideoToAudioProgress>& record_table<VideoToAudioProgress>() {
    using R = VideoToAudioProgress;
    using P = Presence;
    static const RecordTable<R> t{"VideoToAudioProgress",
                                  {
                                      field<&R::job_id>("job_id"),
                                      field<&R::input_path>("input_path"),
                                      field<&R::file_progress>("file_progress"),
                                      field<&R::overall_progress>("overall_progress"),
                                      field<&R::status>("status"),
                                      field<&R::output_path, P::optional>("output_path"),
                                      field<&R::error_code, P::optional>("error_code"),
                                  }};
    return t;
}
template <>
const RecordTable<VideoToAudioFileResult>& record_table<VideoToAudioFileResult>() {
    using R = VideoToAudioFileResult;
    using P = Presence;
    static const RecordTable<R> t{"VideoToAudioFileResult",
                                  {
                                      field<&R::input_path>("input_path"),
                                      field<&R::output_path, P::optional>("output_path"),
                                      field<&R::status>("status"),
                                      field<&R::error_code, P::optional>("error_code"),
                                      field<&R::output_size, P::optional>("output_size"),
                                  }};
    return t;
}
template <>
const RecordTable<VideoToAudioBatchResult>& record_table<VideoToAudioBatchResult>() {
    using R = VideoToAudioBatchResult;
    static const RecordTable<R> t{"VideoToAudioBatchResult",
                                  {
                                      field<&R::total>("total"),
                                      field<&R::completed>("completed"),
                                      field<&R::failed>("failed"),
                                      field<&R::canceled>("canceled"),
                                      field<&R::files>("files"),
                                  }};
    return t;
}
} // namespace vantrel::records

namespace vantrel {

namespace {
void diagnostic(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

void emit_video_to_audio_progress(EventSink* events, const std::string& job_id, const std::string& input,
                                  double file_progress, double overall, const std::string& status,
                                  const std::optional<std::string>& output, const std::optional<std::string>& code) {
    if (!events) return;
    VideoToAudioProgress payload{job_id, input, file_progress, overall, status, output, code};
    emit_quietly(events, kVideoToAudioProgressEvent, records::compact_text(payload));
}
} // namespace

std::string write_video_to_audio_batch_result(const VideoToAudioBatchResult& r) { return records::compact_text(r); }

std::vector<std::string> dedupe_input_paths(const std::vector<std::string>& paths) {
    return distinct_input_paths(paths, false);
}

bool has_mp4_extension(const fs::path& p) {
    std::string ext = p.extension().native();
    if (ext.size() != 4) return false;
    for (size_t i = 0; i < 3; ++i) {
        char c = ext[i + 1];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != "mp4"[i]) return false;
    }
    return true;
}

fs::path reserve_mp3_output_path(const fs::path& dir, const std::string& stem) {
    return free_output_path(dir, sanitize_file_name(stem, "audio"), "mp3", {2, 10000, 1}, "_" + new_uuid_v4_simple());
}

fs::path publish_mp3(const fs::path& tmp, const fs::path& dir, const std::string& stem, const LinkCall& link) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = reserve_mp3_output_path(dir, stem);
        int rc = link ? link(tmp.c_str(), candidate.c_str()) : ::link(tmp.c_str(), candidate.c_str());
        if (rc == 0) {
            remove_quietly(tmp);
            return candidate;
        }
        if (errno == EEXIST) continue;
        // No hard links here (or not allowed): a new file, never an existing one.
        if (!copy_to_new_file(tmp, candidate)) continue;
        remove_quietly(tmp);
        return candidate;
    }
    throw AppError::io("Could not reserve MP3 filename");
}

namespace {

struct Outcome {
    std::string status;
    std::optional<std::string> output;
    std::optional<std::string> code;
    int64_t size = 0;
};

Outcome convert_video_to_audio_file(EventSink* events, const std::string& job_id, const std::string& input,
                                    const fs::path& dir, const fs::path& ffmpeg_path, const fs::path& root,
                                    const CancelFlag& cancel, size_t index, size_t total, const LinkCall& link) {
    fs::path video;
    try {
        video = validate_input_file(input, video_extensions());
    } catch (const AppError& e) {
        diagnostic("Video-to-audio input invalid: " + e.display());
        return {"failed", std::nullopt, "invalid_file", 0};
    }
    if (!has_mp4_extension(video)) return {"failed", std::nullopt, "invalid_file", 0};
    ffmpeg::VideoProbe probe;
    try {
        probe = ffmpeg::probe_video(video.string(), root);
    } catch (const AppError& e) {
        diagnostic("Video-to-audio probe failed for " + path_text(video) + ": " + e.display());
        return {"failed", std::nullopt, "invalid_file", 0};
    }
    if (!probe.has_audio) return {"failed", std::nullopt, "missing_audio", 0};
    std::string stem = file_stem_text(video, "audio");
    std::optional<TempOutput> tmp;
    try {
        tmp.emplace(dir / (".audio-export-" + new_uuid_v4_simple() + ".tmp.mp3"));
    } catch (const AppError& e) {
        diagnostic("Video-to-audio temporary output could not be recorded: " + e.display());
        return {"failed", std::nullopt, "conversion_failed", 0};
    }

    const double duration = double(std::max<int64_t>(probe.duration_ms, 1));
    const double n = double(total);
    ffmpeg::ProcessOptions o;
    o.program = ffmpeg_path;
    o.args = {"-nostdin",
              "-hide_banner",
              "-loglevel",
              "error",
              "-nostats",
              "-i",
              video.string(),
              "-map",
              "0:a:0",
              "-vn",
              "-sn",
              "-dn",
              "-c:a",
              "libmp3lame",
              "-b:a",
              "192k",
              "-progress",
              "pipe:1",
              tmp->path().string()};
    o.cancel = cancel;
    o.keep_stdout = false;
    o.on_stdout_line = [&](std::string_view line) {
        if (auto us = ffmpeg::out_time_ms_line_value(line)) {
            double p = std::clamp(double(*us) / 1000.0 / duration * 98.0, 1.0, 98.0);
            emit_video_to_audio_progress(events, job_id, input, p, (p / 100 + double(index)) / n * 100, "processing",
                                         std::nullopt, std::nullopt);
        }
    };
    o.on_started = [&](pid_t) {
        emit_video_to_audio_progress(events, job_id, input, 1, double(index) / n * 100, "processing", std::nullopt,
                                     std::nullopt);
    };
    ffmpeg::ProcessResult run;
    try {
        run = ffmpeg::run_process(o);
    } catch (const AppError& e) {
        diagnostic("Video-to-audio FFmpeg launch failed: " + e.display());
        return {"failed", std::nullopt, "conversion_failed", 0};
    }
    if (run.cancelled || cancel->load()) {
        return {"canceled", std::nullopt, std::nullopt, 0};
    }
    if (!run.success()) {
        std::string status =
            run.signal ? "signal " + std::to_string(run.signal) : "exit code " + std::to_string(run.exit_code);
        diagnostic("Video-to-audio FFmpeg failed for " + path_text(video) + ": " + status + "\n" +
                   to_valid_utf8(run.stderr_text));
        return {"failed", std::nullopt, "conversion_failed", 0};
    }
    bool valid = file_size_or_zero(tmp->path()) > 0;
    if (valid) {
        try {
            valid = ffmpeg::probe_audio_duration_ms(tmp->path().string(), root) >= 1;
        } catch (const AppError&) {
            valid = false;
        }
    }
    if (!valid) {
        diagnostic("Video-to-audio output verification failed for " + path_text(video));
        return {"failed", std::nullopt, "output_invalid", 0};
    }
    fs::path published;
    try {
        published = publish_mp3(tmp->path(), dir, stem, link);
    } catch (const AppError& e) {
        diagnostic("Video-to-audio output move failed: " + e.display());
        return {"failed", std::nullopt, "conversion_failed", 0};
    }
    tmp->placed();
    return {"completed", path_text(published), std::nullopt, int64_t(file_size_or_zero(published))};
}

} // namespace

VideoToAudioBatchResult process_video_to_audio_batch(const VideoToAudioBatchRequest& r, const fs::path& root,
                                                     JobRegistry& jobs, EventSink* events, const LinkCall& link) {
    if (trim_unicode_space(r.job_id).empty()) throw AppError::message("Invalid audio export job");
    std::vector<std::string> inputs = dedupe_input_paths(r.input_paths);
    if (inputs.empty() || inputs.size() > kMaxAudioBatch) throw AppError::message("Select between 1 and 200 MP4 files");
    struct stat st {};
    if (r.output_dir.empty() || r.output_dir[0] != '/' || r.output_dir.find('\0') != std::string::npos ||
        (::stat(r.output_dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)))
        throw AppError::message("Invalid audio output folder");
    fs::path dir(r.output_dir);
    create_output_folder(dir);
    auto ffmpeg_path = ffmpeg::locate_side_program(root, ffmpeg::kFfmpeg);
    if (!ffmpeg_path) throw AppError::message("Bundled FFmpeg is missing");

    CancelFlag cancel = make_cancel_flag();
    jobs.enter(r.job_id, cancel);
    struct Leave {
        JobRegistry& jobs;
        const std::string& id;
        const CancelFlag& flag;
        ~Leave() { jobs.leave(id, flag); }
    } leave{jobs, r.job_id, cancel};

    VideoToAudioBatchResult out;
    out.total = inputs.size();
    size_t not_canceled = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        Outcome o = cancel->load() ? Outcome{"canceled", std::nullopt, std::nullopt, 0}
                                   : convert_video_to_audio_file(events, r.job_id, inputs[i], dir, *ffmpeg_path, root,
                                                                 cancel, i, inputs.size(), link);
        VideoToAudioFileResult f{inputs[i], std::nullopt, o.status, std::nullopt, std::nullopt};
        if (o.status == "completed") {
            f.output_path = o.output;
            f.output_size = o.size;
            ++out.completed;
        } else if (o.status == "failed") {
            f.error_code = o.code;
            ++out.failed;
        } else {
            ++out.canceled;
        }
        if (o.status != "canceled") ++not_canceled;
        emit_video_to_audio_progress(events, r.job_id, inputs[i], o.status == "completed" ? 100 : 0,
                                     double(not_canceled) / double(inputs.size()) * 100, o.status, f.output_path,
                                     f.error_code);
        out.files.push_back(std::move(f));
    }
    return out;
}

bool cancel_video_to_audio_job(JobRegistry& jobs, const std::string& job_id) { return jobs.signal(job_id); }

std::string unicode_lower(std::string_view text) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    std::string valid = to_valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (size_t i = 0; i < valid.size();) {
        size_t len = utf8_sequence_length(valid, i);
        if (len == 0) len = 1;
        char32_t cp = 0;
        unsigned char b = static_cast<unsigned char>(valid[i]);
        if (len == 1) cp = b;
        else {
            cp = b & (0xFF >> (len + 1));
            for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        }
        char32_t lower = utf8 ? char32_t(::towlower_l(wint_t(cp), utf8)) : cp;
        if (lower == cp && cp < 0x80 && cp >= 'A' && cp <= 'Z') lower = cp + 32;
        append_utf8(out, lower);
        i += len;
    }
    return out;
}

std::vector<std::string> scan_mp4_folder(const std::string& folder) {
    struct stat st {};
    if (folder.empty() || folder[0] != '/' || folder.find('\0') != std::string::npos ||
        ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw AppError::message("Invalid video folder");
    DIR* d = ::opendir(folder.c_str());
    if (!d) throw io_error_from_errno(errno);
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{d};
    std::vector<std::string> found;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) {
            if (errno) throw io_error_from_errno(errno);
            break;
        }
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        fs::path p = fs::path(folder) / name;
        if (!has_mp4_extension(p)) continue;
        struct stat es {};
        if (::stat(p.c_str(), &es) != 0) {
            if (errno == ENOENT) continue; // a dangling link
            throw io_error_from_errno(errno);
        }
        if (!S_ISREG(es.st_mode)) continue;
        found.push_back(path_text(p));
        if (found.size() > kMaxAudioBatch) throw AppError::message("Too many MP4 files in folder");
    }
    std::vector<std::pair<std::string, std::string>> keyed;
    for (std::string& p : found) keyed.emplace_back(unicode_lower(p), std::move(p));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& k : keyed) out.push_back(std::move(k.second));
    return out;
}

} // namespace vantrel
