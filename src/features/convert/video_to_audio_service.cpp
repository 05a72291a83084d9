/*
 * Extracts the first audio track of MP4 videos into MP3 files, one after another, and lists the
 * MP4 files of a folder. A batch checks its request, registers a cancel flag under the job id and
 * takes each input through validation, probing, ffmpeg, a check of the result and placement under
 * a free name. The flag is shared with the cancel call and stops the current file as well as those
 * not yet begun. A file that fails is recorded with a code and the batch goes on; progress events
 * report both the file and the whole batch.
 */
#include "features/convert/video_to_audio_service.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "features/convert/conversion_common.h"
#include "sidecar/probe.h"
#include "sidecar/tool_run.h"
#include "utils/app_error.h"
#include "utils/file_helpers.h"
#include "utils/input_files.h"
#include "utils/output_files.h"
#include "utils/temp_outputs.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "utils/uuid.h"

namespace fs = std::filesystem;

namespace vantrel {
namespace {
// The payload of "video-to-audio-progress".
struct VideoToAudioProgress {
    std::string job_id;
    std::string input_path;
    // Percent of this file, 0 to 100; a file that ends failed or canceled reports 0.
    double file_progress = 0;
    // Percent of the whole batch, with canceled files not counted as done.
    double overall_progress = 0;
    std::string status;
    // Set only in the last event of a completed file.
    std::optional<std::string> output_path;
    // Set only in the last event of a failed file.
    std::optional<std::string> error_code;
};
} // namespace
} // namespace vantrel

namespace vantrel::records {
VANTREL_RECORD_TABLE(VideoToAudioProgress)

VANTREL_RECORD_FIELDS(VideoToAudioProgress, "VideoToAudioProgress") {
    using R = VideoToAudioProgress;
    using P = Presence;
    return {
        field<&R::job_id>("job_id"),
        field<&R::input_path>("input_path"),
        field<&R::file_progress>("file_progress"),
        field<&R::overall_progress>("overall_progress"),
        field<&R::status>("status"),
        field<&R::output_path, P::optional>("output_path"),
        field<&R::error_code, P::optional>("error_code"),
    };
}
VANTREL_RECORD_FIELDS(VideoToAudioFileResult, "VideoToAudioFileResult") {
    using R = VideoToAudioFileResult;
    using P = Presence;
    return {
        field<&R::input_path>("input_path"),
        field<&R::output_path, P::optional>("output_path"),
        field<&R::status>("status"),
        field<&R::error_code, P::optional>("error_code"),
        field<&R::output_size, P::optional>("output_size"),
    };
}
VANTREL_RECORD_FIELDS(VideoToAudioBatchResult, "VideoToAudioBatchResult") {
    using R = VideoToAudioBatchResult;
    return {
        field<&R::total>("total"),       field<&R::completed>("completed"), field<&R::failed>("failed"),
        field<&R::canceled>("canceled"), field<&R::files>("files"),
    };
}
} // namespace vantrel::records

namespace vantrel {

namespace {
void diagnostic(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

void emit_video_to_audio_progress(EventSink* events, const std::string& job_id, const std::string& input,
                                  double file_progress, double overall, const std::string& status,
                                  const std::optional<std::string>& output, const std::optional<std::string>& code) {
    // Without a sink the payload is not even built, so a batch can run with null events.
    if (!events) return;
    VideoToAudioProgress payload{job_id, input, file_progress, overall, status, output, code};
    emit_quietly(events, kVideoToAudioProgressEvent, records::compact_text(payload));
}
} // namespace

std::string write_video_to_audio_batch_result(const VideoToAudioBatchResult& r) { return records::compact_text(r); }

std::vector<std::string> dedupe_input_paths(const std::vector<std::string>& paths) {
    return distinct_input_paths(paths, false);
}

bool has_mp4_extension(const fs::path& p) { return ascii_lower(p.extension().native()) == ".mp4"; }

fs::path reserve_mp3_output_path(const fs::path& dir, const std::string& stem) {
    return free_output_path(dir, sanitize_file_name(stem, "audio"), "mp3", {2, 10000, 1}, "_" + new_uuid_v4_simple());
}

namespace {

// Every refusal of the folder in one text.
fs::path check_audio_output_dir(const std::string& dir) {
    try {
        return check_output_dir(dir);
    } catch (const AppError&) {
        throw AppError::message("Invalid audio output folder");
    }
}

// How one file ended. "completed" carries output and size, "failed" carries a code, and "canceled"
// carries neither.
struct Outcome {
    std::string status;
    std::optional<std::string> output;
    std::optional<std::string> code;
    int64_t size = 0;
};

// An AppError from validating, probing, running ffmpeg or placing the file becomes a failed
// Outcome instead of leaving the function, so one bad input does not end the batch. Details go to
// stderr, and the caller gets just the short code.
Outcome convert_video_to_audio_file(EventSink* events, const std::string& job_id, const std::string& input,
                                    const fs::path& dir, const fs::path& ffmpeg_path, const fs::path& root,
                                    const CancelFlag& cancel, size_t index, size_t total, const RenameCall& rename) {
    fs::path video;
    try {
        video = validate_input_file(input, video_extensions());
    } catch (const AppError& e) {
        diagnostic("Video-to-audio input invalid: " + e.display());
        return {"failed", std::nullopt, "invalid_file", 0};
    }
    // The check above takes the general list of video extensions; this one narrows it to MP4.
    if (!has_mp4_extension(video)) return {"failed", std::nullopt, "invalid_file", 0};
    sidecar::VideoProbe probe;
    try {
        probe = sidecar::probe_video(video.string(), root);
    } catch (const AppError& e) {
        diagnostic("Video-to-audio probe failed for " + path_text(video) + ": " + e.display());
        return {"failed", std::nullopt, "invalid_file", 0};
    }
    // Found out before ffmpeg starts, because "-map 0:a:0" would fail on a video without sound and
    // look like a conversion error.
    if (!probe.has_audio) return {"failed", std::nullopt, "missing_audio", 0};
    std::string stem = file_stem_text(video, "audio");
    // The optional lets the construction sit inside the try while the object lives on until the
    // function returns.
    std::optional<TempOutput> tmp;
    try {
        tmp.emplace(dir / (".audio-export-" + new_uuid_v4_simple() + ".tmp.mp3"));
    } catch (const AppError& e) {
        diagnostic("Video-to-audio temporary output could not be recorded: " + e.display());
        return {"failed", std::nullopt, "conversion_failed", 0};
    }

    const double n = double(total);
    // The last points are the check and the placing of the file.
    constexpr sidecar::PercentFormula file_percent{.scale = 98, .low = 1, .high = 98, .least_whole = 1};
    // Takes the first audio stream and leaves out video, subtitles and data. The progress lines go
    // to stdout, and the .mp3 ending of the temporary name tells ffmpeg the format.
    sidecar::ToolRun job{.ffmpeg = ffmpeg_path,
                         .args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-nostats", "-i", video.string(),
                                  "-map", "0:a:0", "-vn", "-sn", "-dn", "-c:a", "libmp3lame", "-b:a", "192k",
                                  "-progress", "pipe:1", tmp->path().string()},
                         .cancel = cancel};
    job.on_started = [&] {
        // Finished predecessors count in full: the third of four files starts with the batch at
        // 50.
        emit_video_to_audio_progress(events, job_id, input, 1, double(index) / n * 100, "processing", std::nullopt,
                                     std::nullopt);
    };
    job.on_out_time = [&](int64_t us) {
        // The microseconds become milliseconds to match the probed duration. In the next call,
        // half of the second of four files gives (0.5 + 1) / 4 * 100 = 37.5 for the batch.
        double p = sidecar::run_percent(double(us) / 1000.0, double(probe.duration_ms), file_percent);
        emit_video_to_audio_progress(events, job_id, input, p, (p / 100 + double(index)) / n * 100, "processing",
                                     std::nullopt, std::nullopt);
    };
    sidecar::ProcessResult run;
    try {
        run = sidecar::run_tool(job);
    } catch (const AppError& e) {
        diagnostic("Video-to-audio FFmpeg launch failed: " + e.display());
        return {"failed", std::nullopt, "conversion_failed", 0};
    }
    // Tested before success, since a stopped ffmpeg would otherwise be reported as failed. Reading
    // the flag as well catches a cancel that came just as ffmpeg was ending. Later than this the
    // file is finished and placed despite a cancel.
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
    // A clean exit is not enough: the MP3 must have bytes and a probed duration of at least 1 ms.
    // The size comes first, so an empty file is never probed.
    bool valid = file_size_or_zero(tmp->path()) > 0;
    if (valid) {
        try {
            valid = sidecar::probe_audio_duration_ms(tmp->path().string(), root) >= 1;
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
        // The name is free when it is chosen but may be taken before the move. The callback then
        // works out the next free one from the same stem.
        std::optional<fs::path> placed =
            place_file(*tmp, reserve_mp3_output_path(dir, stem),
                       {WhenTaken::NextName, [&] { return reserve_mp3_output_path(dir, stem); }, {}, rename});
        if (!placed) throw AppError::io("Could not reserve MP3 filename");
        published = *placed;
    } catch (const AppError& e) {
        diagnostic("Video-to-audio output move failed: " + e.display());
        return {"failed", std::nullopt, "conversion_failed", 0};
    }
    return {"completed", path_text(published), std::nullopt, int64_t(file_size_or_zero(published))};
}

} // namespace

// Throws only while the batch can't start; after that the files run in input order and each gets
// one entry in the result.
VideoToAudioBatchResult process_video_to_audio_batch(const VideoToAudioBatchRequest& r, const fs::path& root,
                                                     JobRegistry& jobs, EventSink* events, const RenameCall& rename) {
    if (trim_unicode_space(r.job_id).empty()) throw AppError::message("Invalid audio export job");
    std::vector<std::string> inputs = dedupe_input_paths(r.input_paths);
    // Counted after repeats are dropped, so 250 paths that name 200 different files are accepted.
    if (inputs.empty() || inputs.size() > kMaxAudioBatch) throw AppError::message("Select between 1 and 200 MP4 files");
    const ToolSetup setup =
        prepare_tool(r.output_dir, root, {check_audio_output_dir, "Bundled FFmpeg is missing", FolderWords::English});

    CancelFlag cancel = make_cancel_flag();
    // The flag is registered before the first file, so a cancel can take effect from the start.
    // The guard on the next line is built only once enter has returned.
    jobs.enter(r.job_id, cancel);
    const RegisteredJob job(jobs, r.job_id, cancel);

    VideoToAudioBatchResult out;
    out.total = inputs.size();
    size_t not_canceled = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        // After a cancel the remaining inputs are not opened, but each still gets its result entry
        // and event. That keeps completed + failed + canceled equal to total.
        Outcome o = cancel->load() ? Outcome{"canceled", std::nullopt, std::nullopt, 0}
                                   : convert_video_to_audio_file(events, r.job_id, inputs[i], setup.output_dir,
                                                                 setup.ffmpeg, root, cancel, i, inputs.size(), rename);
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
        // Canceled files don't move the batch forward: with two of four done before the cancel,
        // the overall value stays at 50.
        if (o.status != "canceled") ++not_canceled;
        emit_video_to_audio_progress(events, r.job_id, inputs[i], o.status == "completed" ? 100 : 0,
                                     double(not_canceled) / double(inputs.size()) * 100, o.status, f.output_path,
                                     f.error_code);
        // Moved last, because the event above still reads its fields.
        out.files.push_back(std::move(f));
    }
    return out;
}

bool cancel_video_to_audio_job(JobRegistry& jobs, const std::string& job_id) { return jobs.signal(job_id); }

std::vector<std::string> scan_mp4_folder(const std::string& folder) {
    struct stat st {};
    // The path must be absolute, and a NUL is refused because c_str() would cut the path there.
    // stat follows links, so a link to a folder is accepted.
    if (folder.empty() || folder[0] != '/' || folder.find('\0') != std::string::npos ||
        ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw AppError::message("Invalid video folder");
    DIR* d = ::opendir(folder.c_str());
    if (!d) throw io_error_from_errno(errno);
    // Closes the directory on each way out, including the throws inside the loop.
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{d};
    std::vector<std::string> found;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared in each round because the stat below may have left a value in it.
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
        // Follows links, so a link to a regular MP4 file is listed, while a folder named "x.mp4"
        // is passed over below.
        if (::stat(p.c_str(), &es) != 0) {
            if (errno == ENOENT) continue; // a dangling link
            throw io_error_from_errno(errno);
        }
        if (!S_ISREG(es.st_mode)) continue;
        found.push_back(path_text(p));
        // The limit is that of a batch. The 201st file ends the scan at once, without reading the
        // rest.
        if (found.size() > kMaxAudioBatch) throw AppError::message("Too many MP4 files in folder");
    }
    std::vector<std::pair<std::string, std::string>> keyed;
    // std::move is only a cast here; the text is taken inside emplace_back, after unicode_lower
    // has read it. Each key is worked out once instead of in every comparison.
    for (std::string& p : found) keyed.emplace_back(unicode_lower(p), std::move(p));
    // Names that differ just in case, such as "A.mp4" and "a.mp4", have equal keys and stay in the
    // order the directory gave them.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& k : keyed) out.push_back(std::move(k.second));
    return out;
}

} // namespace vantrel
