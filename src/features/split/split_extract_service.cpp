/*
 * Finds usable videos, suggests where to cut them and writes the cut or recomposed files through
 * ffmpeg. Probing turns files and folders into a list without repeats; analysis reads cut points
 * from ffmpeg's stderr; a small cached copy serves as preview. Both batches build an argument list
 * without an output and give it to run_to_free_name, which encodes into a temporary file and moves
 * that to a free name. A failing source, segment or plan is counted and reported while the batch
 * goes on.
 */
#include "features/split/split_extract_service.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

#include "features/library/library_service.h"
#include "records/record_engine.h"
#include "sidecar/kept_probes.h"
#include "sidecar/locator.h"
#include "sidecar/probe.h"
#include "sidecar/process.h"
#include "utils/app_error.h"
#include "utils/c_number.h"
#include "utils/chacha.h"
#include "utils/checked_math.h"
#include "utils/dir_entries.h"
#include "utils/hash.h"
#include "utils/input_files.h"
#include "utils/output_files.h"
#include "utils/temp_outputs.h"
#include "utils/utf8.h"
#include "utils/uuid.h"

namespace fs = std::filesystem;

namespace vantrel::split {
namespace {
// The payload of "split-extract-progress".
struct SplitExtractProgress {
    std::string job_id;
    // Both batches pass completed plus failed here, so the count reaches total even when some
    // outputs fail.
    uint64_t completed = 0;
    uint64_t total = 0;
    // The name of a source, the label of a plan, or the text shown while the split batch prepares.
    std::string current_file;
    std::string status;
};
} // namespace
} // namespace vantrel::split

namespace vantrel::records {
// field takes pointers to members, so the types must be complete here. That is why the progress
// struct is defined above and the split namespace is opened again below.
VANTREL_RECORD_TABLE(split::SplitExtractProgress)

VANTREL_RECORD_FIELDS(split::SplitVideoInfo, "SplitVideoInfo") {
    using R = split::SplitVideoInfo;
    return {
        field<&R::file_path>("file_path"), field<&R::file_name>("file_name"), field<&R::duration_ms>("duration_ms"),
        field<&R::width>("width"),         field<&R::height>("height"),       field<&R::fps>("fps"),
        field<&R::has_audio>("has_audio"),
    };
}

VANTREL_RECORD_FIELDS(split::SplitBatchResult, "SplitBatchResult") {
    using R = split::SplitBatchResult;
    return {
        field<&R::completed>("completed"),
        field<&R::failed>("failed"),
        field<&R::output_paths>("output_paths"),
        field<&R::errors>("errors"),
    };
}

VANTREL_RECORD_FIELDS(split::SplitExtractProgress, "SplitExtractProgress") {
    using R = split::SplitExtractProgress;
    return {
        field<&R::job_id>("job_id"), field<&R::completed>("completed"),
        field<&R::total>("total"),   field<&R::current_file>("current_file"),
        field<&R::status>("status"),
    };
}
} // namespace vantrel::records

namespace vantrel::split {

namespace {

// Pads but does not cut: 7 gives 007 and 1234 stays 1234. The buffer has room for any int64, sign
// included.
std::string three_digits(int64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%03lld", static_cast<long long>(n));
    return buf;
}

// The first n characters of a process's output, read as UTF-8.
std::string output_prefix(const std::string& text, size_t n) {
    // Converted before the cut, so n counts whole characters and no multi-byte character is split.
    std::string valid = to_valid_utf8(text);
    return std::string(utf8_prefix(valid, n));
}

struct LastWrite {
    uint64_t size = 0;
    int64_t seconds = 0;
};

} // namespace

// ---------------------------------------------------------------------------
// Probing the inputs

std::string write_split_video_info_list_compact(const std::vector<SplitVideoInfo>& list) {
    return records::compact_text(list);
}

void collect_video_files(const std::string& folder, std::vector<std::string>& list) {
    // Each folder is read whole before any of its sub-folders; those wait on
    // the stack, so the one listed last is walked first.
    std::vector<std::string> stack{folder};
    bool top = true;
    std::vector<DirEntry> entries;
    while (!stack.empty()) {
        std::string dir = std::move(stack.back());
        stack.pop_back();
        entries.clear();
        // The folder the caller named may be a link to one; those met inside are skipped.
        if (int err = read_dir_entries(dir, entries, top)) throw io_error_from_errno(err);
        top = false;
        for (const DirEntry& e : entries) {
            // An entry that cannot be examined ends the whole walk with an error, rather than
            // leaving a silent gap in the list.
            if (e.stat_error) throw io_error_from_errno(e.stat_error);
            if (e.type == DT_DIR) {
                stack.push_back(join_dir_entry(dir, e.name));
            } else if (e.type == DT_REG) {
                std::string path = join_dir_entry(dir, e.name);
                if (!library::has_video_extension(fs::path(path), true)) continue;
                // Tested before the push, and list may already hold files of earlier paths, so the
                // limit covers the whole request and not one folder. Files without a video
                // extension do not count.
                if (list.size() >= kMaxProbeEntries) throw AppError::message(kTooManyInFolder);
                list.push_back(std::move(path));
            }
        }
    }
}

std::vector<SplitVideoInfo> probe_split_extract_inputs(const fs::path& root_dir, const std::vector<std::string>& paths,
                                                       const records::ProgressEmitter& progress) {
    std::vector<std::string> collected;
    for (const std::string& p : paths) {
        struct stat st {};
        // c_str() ends at the first NUL, so stat would look at a different path from the one
        // named. Such a path is not taken for a folder and goes on as a file, for
        // resolve_import_file to judge.
        if (p.find('\0') == std::string::npos && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            collect_video_files(p, collected);
            continue;
        }
        collected.push_back(p);
        if (collected.size() > kMaxProbeEntries) throw AppError::message(kTooManyPaths);
    }

    const uint64_t total = collected.size();
    // Holds canonical paths, so a file named directly, found again in a folder or reached through
    // a link is listed once, at its first position.
    std::unordered_set<std::string> accepted;
    std::vector<SplitVideoInfo> out;
    for (size_t i = 0; i < collected.size(); ++i) {
        // Reports i files done as file i begins, so the loop ends one short of total. The call
        // after the loop brings it to total, also when the last files were dropped or nothing was
        // collected.
        records::emit_material_import_progress(progress, i, total, to_valid_utf8(collected[i]));
        fs::path canonical;
        try {
            canonical = library::resolve_import_file(collected[i], video_extensions());
        } catch (const AppError&) {
            continue; // not a usable video: dropped without a word
        }
        if (!accepted.insert(canonical.native()).second) continue;
        // Stands outside the try above: an AppError from the probe ends the whole call instead of
        // dropping this one file.
        sidecar::VideoProbe probe = sidecar::probe_video_kept(canonical.native(), root_dir);
        SplitVideoInfo info;
        info.file_path = canonical.native();
        info.file_name = canonical.filename().native();
        if (info.file_name.empty()) info.file_name = "video";
        info.duration_ms = probe.duration_ms;
        info.width = probe.width;
        info.height = probe.height;
        info.fps = probe.fps;
        info.has_audio = probe.has_audio;
        out.push_back(std::move(info));
    }
    records::emit_material_import_progress(progress, total, total, "");
    return out;
}

// ---------------------------------------------------------------------------
// Cut points

std::vector<std::string> split_analysis_args(const SplitAnalysisRequest& r, const std::string& canonical_input) {
    // Subtracting two extreme values can overflow, which the checked form reports as no value.
    // Equal or reversed ends give 0 or less and are refused as well.
    std::optional<int64_t> length = checked_sub_i64(r.range_end_ms, r.range_start_ms);
    if (!length || *length <= 0) throw AppError::message(kAnalysisRangeInvalid);
    // With -ss and -t in front of -i, ffmpeg seeks first and reads only the range, and its times
    // count from the start of that range. SplitPointCollector therefore adds range_start_ms again.
    // There is no -loglevel here, unlike the other argument lists: the filters print their
    // findings at info level, and a quieter one would leave nothing to collect.
    std::vector<std::string> args = {
        "-hide_banner", "-ss",          ms_as_seconds_text(r.range_start_ms), "-t", ms_as_seconds_text(*length),
        "-i",           canonical_input};
    if (r.method == "scene") {
        // A more sensitive search accepts a smaller change of picture: 0.22 for high, 0.45 for
        // low, 0.32 for any other text. select lets through only the frames above it, and showinfo
        // prints their times to stderr.
        const char* threshold = r.sensitivity == "high" ? "0.22" : r.sensitivity == "low" ? "0.45" : "0.32";
        args.insert(args.end(),
                    {"-vf", std::string("select='gt(scene,") + threshold + ")',showinfo", "-an", "-f", "null", "-"});
    } else {
        // Every method other than "scene" comes here. High sensitivity puts the silence limit at
        // -25 dB, so fairly loud passages still count as silence; low asks for -45 dB and finds
        // fewer.
        const char* noise = r.sensitivity == "high" ? "-25" : r.sensitivity == "low" ? "-45" : "-35";
        // NaN and anything below the floor take the floor.
        double d = r.minimum_silence_seconds >= 0.1 ? r.minimum_silence_seconds : 0.1;
        args.insert(args.end(), {"-af", std::string("silencedetect=noise=") + noise + "dB:d=" + format_fixed_c(d, 3),
                                 "-vn", "-f", "null", "-"});
    }
    return args;
}

// The marker is the text right before the number in the output of showinfo or silencedetect,
// including the space the latter prints. For silence, the cut lies where the sound returns.
SplitPointCollector::SplitPointCollector(bool scene, int64_t range_start_ms, int64_t range_end_ms)
    : marker_(scene ? "pts_time:" : "silence_end: "), start_(range_start_ms), end_(range_end_ms) {}

// With a range starting at 60000 ms, "silence_end: 4.2 | silence_duration: 1.1" leaves "4.2" as
// the first word and gives 64200. Lines without the marker or without a readable number are
// ordinary log text and are passed over.
void SplitPointCollector::feed_line(std::string_view line) {
    size_t at = line.find(marker_);
    if (at == std::string_view::npos) return;
    std::string_view rest = line.substr(at + marker_.size());
    // Stops at a second marker on the same line, so only the first number is read.
    rest = rest.substr(0, rest.find(marker_));
    std::string valid = to_valid_utf8(rest);
    std::optional<double> seconds = sidecar::parse_f64_text(first_word(valid));
    if (!seconds) return;
    std::optional<int64_t> point = checked_add_i64(start_, sidecar::seconds_to_ms(*seconds));
    // A point on either end of the range would cut off an empty piece, so both ends are excluded,
    // as is a sum that overflows.
    if (!point || *point <= start_ || *point >= end_) return;
    // Repeated points count towards the limit, because they are dropped only later, in points().
    if (points_.size() >= kMaxSplitPoints) throw AppError::message(kTooManyPoints);
    points_.push_back(*point);
}

// Works on a copy and leaves the collected points as they came. unique removes only equal
// neighbours, so the sort has to come first.
std::vector<int64_t> SplitPointCollector::points() const {
    std::vector<int64_t> out = points_;
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

namespace {

// The end of a long log without holding all of it: enough to give the last
// characters of its trimmed text.
class LogTail {
public:
    void add(std::string_view line) {
        text_.append(line);
        text_ += '\n';
        // Cuts only after 64 KiB, back to the last 16 KiB, so the text is moved once in about 48
        // KiB of log and not at every line. The cut then moves forward over UTF-8 continuation
        // bytes, so the kept text begins with a whole character.
        if (text_.size() > kKeep * 4) {
            size_t cut = text_.size() - kKeep;
            while (cut < text_.size() && (static_cast<unsigned char>(text_[cut]) & 0xC0) == 0x80) ++cut;
            text_.erase(0, cut);
        }
    }
    std::string last_chars(size_t n) const {
        // add ends each line with a line break; trimming first keeps the n characters from being
        // spent on blank space at the end.
        std::string trimmed = trim_unicode_space(text_);
        return std::string(utf8_suffix(trimmed, n));
    }

private:
    static constexpr size_t kKeep = 16 * 1024;
    std::string text_;
};

// A source that probes well and holds no sound track: silence detection
// then has nothing to read, which is no failure of the source.
bool readable_without_sound(const fs::path& input, const fs::path& root_dir) {
    try {
        return !sidecar::probe_video_kept(input.native(), root_dir).has_audio;
    } catch (const AppError&) {
        // A failed probe tells nothing about the sound track, so the caller goes on to report the
        // analysis failure.
        return false;
    }
}

} // namespace

std::vector<int64_t> analyze_split_points(const fs::path& root_dir, const SplitAnalysisRequest& request) {
    fs::path input = validate_input_file(request.input_path, video_extensions());
    std::vector<std::string> args = split_analysis_args(request, input.native());
    const fs::path ffmpeg = sidecar::require_side_program(root_dir, sidecar::kFfmpeg, kFfmpegMissing);

    SplitPointCollector points(request.method == "scene", request.range_start_ms, request.range_end_ms);
    LogTail tail;
    sidecar::ProcessOptions o;
    o.program = ffmpeg;
    o.args = std::move(args);
    // Neither stream is stored: the log of a long video can be large, and the callback below takes
    // what is needed from each line.
    o.keep_stdout = false;
    o.keep_stderr = false;
    // Read as it comes; a throw at the point past the limit stops ffmpeg.
    o.on_stderr_line = [&](std::string_view line) {
        tail.add(line);
        points.feed_line(line);
    };
    sidecar::ProcessResult r = sidecar::run_process(o);
    // ffmpeg may fail late, for example at a damaged end, after it has already reported points;
    // those are still returned. Only a failure without a single point is an error, and silence
    // detection on a source without sound gives an empty list instead.
    if (!r.success() && points.kept() == 0) {
        if (request.method != "scene" && readable_without_sound(input, root_dir)) return {};
        throw AppError::message(kAnalysisFailed + tail.last_chars(kAnalysisErrorChars));
    }
    return points.points();
}

// ---------------------------------------------------------------------------
// Preview copies

std::string split_preview_key(const std::string& canonical_path, uint64_t size, int64_t mtime_seconds) {
    // Size and modification time are part of the key, so a source that was edited gets a new
    // preview instead of the old one. A time before 1970 counts as 0: /v/a.mp4 with 2048 bytes and
    // a time of -5 gives "/v/a.mp4:2048:0".
    return to_valid_utf8(canonical_path) + ":" + std::to_string(size) + ":" +
           std::to_string(std::max<int64_t>(0, mtime_seconds));
}

// The hash turns a path of any length, slashes included, into 32 hex digits that can serve as a
// file name.
std::string split_preview_name(const std::string& key) { return md5_hex(key) + ".mp4"; }

std::vector<std::string> split_preview_args(const std::string& source, const std::string& temp_path) {
    // The question mark makes sound optional, while a picture stream is required. min(960,iw)
    // shrinks but does not enlarge: 1920x1080 becomes 960x540 and 640x360 keeps its size. The -2
    // keeps the proportions and an even height, which yuv420p needs. faststart moves the index to
    // the front, so a player can begin before it has read the whole file.
    return {"-y",
            "-nostdin",
            "-hide_banner",
            "-loglevel",
            "error",
            "-i",
            source,
            "-map",
            "0:v:0",
            "-map",
            "0:a:0?",
            "-vf",
            "scale='min(960,iw)':-2,fps=30,format=yuv420p",
            "-c:v",
            "libx264",
            "-preset",
            "ultrafast",
            "-crf",
            "25",
            "-threads",
            "2",
            "-c:a",
            "aac",
            "-b:a",
            "128k",
            "-movflags",
            "+faststart",
            temp_path};
}

// A static local is initialised once even when several threads arrive together. All callers in the
// process share this mutex, so one preview is encoded at a time.
std::mutex& split_preview_lock() {
    static std::mutex m;
    return m;
}

namespace {

// An empty file does not count, so a preview that was left without content is made again.
bool usable_preview(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

} // namespace

fs::path prepare_split_extract_preview(const fs::path& cache_dir, const fs::path& root_dir,
                                       const std::string& input_path) {
    fs::path source = validate_input_file(input_path, video_extensions());
    fs::path folder = cache_dir / kSplitPreviewFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw AppError::io(ec.message());
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) throw io_error_from_errno(errno);
    fs::path target = folder / split_preview_name(split_preview_key(source.native(), uint64_t(st.st_size),
                                                                    int64_t(st.st_mtim.tv_sec)));
    // Tested without the lock first, so a preview that is already there does not wait behind
    // another one being encoded.
    if (usable_preview(target)) return target;

    std::lock_guard<std::mutex> hold(split_preview_lock());
    // Another call may have made it while this one waited.
    if (usable_preview(target)) return target;
    const fs::path ffmpeg =
        sidecar::require_side_program(root_dir, sidecar::kFfmpeg, "未找到内置 FFmpeg，无法生成视频预览");
    // Placed in the same folder as the target, so moving it there stays within one file system.
    // The leading dot hides it while ffmpeg writes.
    TempOutput temp(folder / ("." + new_uuid_v4() + ".tmp.mp4"));
    sidecar::ProcessOptions o;
    o.program = ffmpeg;
    o.args = split_preview_args(source.native(), temp.path().native());
    o.keep_stdout = false;
    sidecar::ProcessResult r = sidecar::run_process(o);
    if (!r.success()) throw AppError::message("生成视频预览失败：" + trim_unicode_space(r.stderr_text));
    // Replace is needed because an empty file may already hold the name: usable_preview refuses
    // it, but it is still there.
    place_file(temp, target, {WhenTaken::Replace, {}, {}, {}});
    // Runs while the lock is held, so it does not overlap with another preview being written by
    // this process.
    prune_split_previews(folder, target, kSplitPreviewKeep);
    return target;
}

void prune_split_previews(const fs::path& folder, const fs::path& current, size_t keep) {
    std::vector<DirEntry> entries;
    // Tidying up must not fail a finished preview. A folder that gave no entries is left alone,
    // while one read in part is still pruned by what was found.
    if (read_dir_entries(folder.native(), entries, true) != 0 && entries.empty()) return;
    struct Candidate {
        fs::path path;
        struct timespec time;
    };
    std::vector<Candidate> candidates;
    for (const DirEntry& e : entries) {
        if (e.stat_error) continue;
        size_t dot = e.name.rfind('.');
        // Takes only names that end in exactly "mp4" after the last dot. A file called ".mp4" has
        // its dot at position 0 and is left alone.
        if (dot == std::string::npos || dot == 0 || e.name.compare(dot + 1, std::string::npos, "mp4") != 0) continue;
        fs::path p = folder / e.name;
        if (p == current) continue;
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) continue;
        candidates.push_back({std::move(p), st.st_mtim});
    }
    // Newest first, with nanoseconds deciding between files of the same second, so the tail of the
    // list holds the oldest.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.time.tv_sec != b.time.tv_sec ? a.time.tv_sec > b.time.tv_sec : a.time.tv_nsec > b.time.tv_nsec;
    });
    // The current preview is not among the candidates but takes one of the places: keep 5 spares
    // the 4 newest others and deletes from index 4 on. With keep 0 the current one still stays.
    size_t kept_others = keep > 0 ? keep - 1 : 0;
    for (size_t i = kept_others; i < candidates.size(); ++i) ::unlink(candidates[i].path.c_str());
}

// ---------------------------------------------------------------------------
// Shared by both batches

fs::path validate_split_output_dir(const std::string& dir) {
    // A relative path would depend on the working directory of the process, which the user does
    // not see.
    if (dir.empty() || dir[0] != '/') throw AppError::message("输出目录必须是绝对路径");
    refuse_nul_in_path(dir);
    return fs::path(dir);
}

fs::path split_output_path(const fs::path& folder, const std::string& stem, const std::string& ext,
                           const std::string& kept) {
    return free_output_path(folder, stem, ext, {}, "_new", kept);
}

std::string split_extract_progress_json(std::string_view job_id, uint64_t completed, uint64_t total,
                                        std::string_view current_file, std::string_view status) {
    return records::compact_text(
        SplitExtractProgress{std::string(job_id), completed, total, std::string(current_file), std::string(status)});
}

void emit_split_extract_progress(EventSink* sink, std::string_view job_id, uint64_t completed, uint64_t total,
                                 std::string_view current_file, std::string_view status) noexcept {
    emit_quietly(sink, kSplitExtractProgressEvent,
                 split_extract_progress_json(job_id, completed, total, current_file, status));
}

std::string write_split_batch_result_compact(const SplitBatchResult& r) { return records::compact_text(r); }

// args must come without an output: the temporary path is appended last, where ffmpeg expects it.
fs::path run_to_free_name(const fs::path& ffmpeg, std::vector<std::string> args, const fs::path& folder,
                          const OutputName& name, size_t error_chars) {
    const std::string& ext = name.ext;
    // Lies in the output folder itself, so the later move stays within one file system, and ends
    // in the real extension, from which ffmpeg takes the container when no -f is given.
    TempOutput temp(folder / ("." + new_uuid_v4() + ".tmp." + ext));
    args.push_back(temp.path().native());
    sidecar::ProcessOptions o;
    o.program = ffmpeg;
    o.args = std::move(args);
    o.keep_stdout = false;
    sidecar::ProcessResult r = sidecar::run_process(o);
    // The batches run ffmpeg with -loglevel error, so the beginning of stderr is already the cause
    // and not a banner.
    if (!r.success()) throw AppError::message(output_prefix(r.stderr_text, error_chars));
    // A name taken since it was found free (another batch) moves on to the next.
    auto next = [&] { return split_output_path(folder, name.stem, ext, name.kept); };
    // The first name and any later one come from the same function, so both follow the same naming
    // rule.
    return placed_or_taken(place_file(temp, next(), {WhenTaken::NextName, next, {}, {}}));
}

// ---------------------------------------------------------------------------
// Split batch

namespace {

bool audio_only(const SplitBatchRequest& r) { return r.output_content == "audio_only"; }

// 1 to 16 ASCII letters or digits: it becomes the extension as it stands.
bool valid_audio_format(const std::string& f) {
    if (f.empty() || f.size() > 16) return false;
    // The ranges are spelled out because isalnum depends on the locale and must not be given a
    // negative char.
    for (char c : f)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Only the last dot counts: "trip.final.mp4" gives "trip.final". Folders in the name are dropped,
// since stem looks at the last component.
std::string plan_stem(const std::string& file_name) {
    std::string stem = fs::path(file_name).stem().native();
    if (stem.empty()) stem = "video";
    return sanitize_file_name(stem, "video");
}

} // namespace

std::string split_output_extension(const SplitBatchRequest& r) { return audio_only(r) ? r.audio_format : "mp4"; }

std::vector<std::string> split_output_args(const SplitBatchRequest& r) {
    if (audio_only(r)) {
        // The muxer goes by the codec, not by the extension the user chose.
        if (r.audio_format == "wav") return {"-vn", "-c:a", "pcm_s16le", "-f", "wav"};
        if (r.audio_format == "aac") return {"-vn", "-c:a", "aac", "-b:a", "192k", "-f", "adts"};
        // Any format other than wav and aac is encoded as MP3, while the extension remains the
        // text of the request.
        return {"-vn", "-c:a", "libmp3lame", "-b:a", "192k", "-f", "mp3"};
    }
    const bool video_only = r.output_content == "video_only";
    // Fast mode copies the streams without encoding. A copied picture can begin only at a
    // keyframe, so the cut may start somewhat before the requested time; the encoding below cuts
    // where it was asked to.
    if (r.process_mode == "fast") {
        if (video_only) return {"-c", "copy", "-an"};
        return {"-c", "copy"};
    }
    std::vector<std::string> a = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p"};
    if (video_only) a.push_back("-an");
    else a.insert(a.end(), {"-c:a", "aac", "-b:a", "160k"});
    return a;
}

// A cut must begin before the source ends but may reach kMaterialEndSlackMs past it, as probed
// lengths are not exact. With a source of 10000 ms, a start of 10000 is refused whatever the
// length. A length of 0 passes here; split_segment_args refuses it before calling.
void check_cut(int64_t start_ms, int64_t length_ms, std::optional<int64_t> material_ms) {
    std::optional<int64_t> end = checked_add_i64(start_ms, length_ms);
    // The overflow test must stand before the comparison, which reads the value of end.
    if (start_ms < 0 || length_ms < 0 || !end || *end > kLatestTimeMs) throw AppError::message(kSegmentTimeInvalid);
    if (material_ms && (start_ms >= *material_ms || *end > *material_ms + kMaterialEndSlackMs))
        throw AppError::message(kSegmentBeyondMaterial);
}

// No value means the length is unknown, because the probe failed or gave nothing above 0.
// check_cut then leaves out its comparison with the source instead of refusing the cut.
std::optional<int64_t> material_length_ms(const fs::path& source, const fs::path& root_dir) {
    try {
        int64_t ms = sidecar::probe_video_kept(source.native(), root_dir).duration_ms;
        if (ms > 0) return ms;
    } catch (const AppError&) {}
    return std::nullopt;
}

std::vector<std::string> split_segment_args(const SplitBatchRequest& request, const SplitSegment& segment,
                                            const std::string& source, const std::string& output,
                                            std::optional<int64_t> material_ms) {
    std::optional<int64_t> length = checked_sub_i64(segment.end_ms, segment.start_ms);
    if (!length || *length <= 0) throw AppError::message(kSegmentTimeInvalid);
    check_cut(segment.start_ms, *length, material_ms);
    // -ss and -t stand before -i and so apply to the input: a segment from 1500 to 4000 ms seeks
    // to 1.5 seconds and reads 2.5.
    std::vector<std::string> a = {"-y",        "-hide_banner",
                                  "-loglevel", "error",
                                  "-ss",       ms_as_seconds_text(segment.start_ms),
                                  "-t",        ms_as_seconds_text(*length),
                                  "-i",        source};
    std::vector<std::string> tail = split_output_args(request);
    a.insert(a.end(), tail.begin(), tail.end());
    // The batch passes an empty output, because run_to_free_name adds its own temporary path.
    if (!output.empty()) a.push_back(output);
    return a;
}

SplitBatchResult process_split_batch(const fs::path& root_dir, const SplitBatchRequest& request, EventSink* sink) {
    fs::path out_dir = validate_split_output_dir(request.output_dir);
    // Checked before the folder is created, so a refused request leaves nothing behind on disk.
    if (audio_only(request) && !valid_audio_format(request.audio_format)) throw AppError::message(kAudioFormatInvalid);
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec) throw AppError::io(ec.message());
    require_folder_takes_files(out_dir);

    uint64_t total = 0;
    // The total counts segments and not sources, because every segment becomes one output.
    for (const SplitFilePlan& p : request.plans) total += p.segments.size();
    SplitBatchResult res;
    // Reads the counters at the moment of the call, so completed or failed has to be raised before
    // emit is called.
    auto emit = [&](std::string_view file, const char* status) {
        emit_split_extract_progress(sink, request.job_id, res.completed + res.failed, total, file, status);
    };
    emit(kPreparingSplit, kStatusProcessing);
    const std::string ext = split_output_extension(request);
    // The sources' folders this batch makes go again at its end when nothing
    // was written into them (every output failed, or the app was stopped).
    std::vector<std::unique_ptr<MadeFolder>> made;

    for (const SplitFilePlan& plan : request.plans) {
        fs::path source;
        try {
            source = validate_input_file(plan.input_path, video_extensions());
        } catch (const AppError& e) {
            // A source that cannot be used fails all its segments at once: with three segments,
            // failed grows by 3 while errors gets one entry, and the progress count still adds up
            // to total.
            res.failed += plan.segments.size();
            res.errors.push_back(e.display());
            emit(plan.file_name, kStatusFailed);
            continue;
        }
        // Looked up once for the source and used for all its segments.
        const std::optional<int64_t> material = material_length_ms(source, root_dir);
        const std::string stem = plan_stem(plan.file_name);
        fs::path folder = request.folder_mode == "per_source" ? out_dir / stem : out_dir;
        // create_directories returns true only when it made something, so folders that existed
        // before, out_dir among them, are not registered for removal.
        if (fs::create_directories(folder, ec)) made.push_back(std::make_unique<MadeFolder>(folder));
        if (ec) {
            // The folder of one source: its segments fail, the rest of the batch goes on.
            res.failed += plan.segments.size();
            res.errors.push_back(plan.file_name + "：" + AppError::io(ec.message()).display());
            emit(plan.file_name, kStatusFailed);
            continue;
        }
        bool plan_failed = false;
        int64_t n = 0;
        for (const SplitSegment& segment : plan.segments) {
            // Raised for failing segments too, so the number in a file name matches the position
            // in the plan: the third output is _003 even if the second failed.
            ++n;
            emit(plan.file_name, kStatusProcessing);
            // The argument checks and the search for ffmpeg stand inside the try, so an AppError
            // from either counts as a failure of this segment and the next one is still tried.
            try {
                std::vector<std::string> args = split_segment_args(request, segment, source.native(), "", material);
                const fs::path ffmpeg = sidecar::require_side_program(root_dir, sidecar::kFfmpeg, kFfmpegMissing);
                fs::path written = run_to_free_name(ffmpeg, std::move(args), folder, {stem, "_" + three_digits(n), ext},
                                                    kSplitErrorChars);
                res.completed += 1;
                res.output_paths.push_back(path_text(written));
                emit(plan.file_name, kStatusSegmentDone);
            } catch (const AppError& e) {
                plan_failed = true;
                res.failed += 1;
                res.errors.push_back(plan.file_name + "：" + e.display());
                emit(plan.file_name, kStatusFailed);
            }
        }
        // Closes the source: one failed segment marks it as failed, even when others were written.
        emit(plan.file_name, plan_failed ? kStatusFailed : kStatusDone);
    }
    return res;
}

// ---------------------------------------------------------------------------
// Recompose batch

FrameSize recompose_frame_size(const std::string& aspect_ratio, int64_t source_width, int64_t source_height) {
    if (aspect_ratio == "1:1") return {1080, 1080};
    if (aspect_ratio == "9:16") return {1080, 1920};
    if (aspect_ratio == "16:9") return {1920, 1080};
    // A size of nothing would become a 2-pixel side, never the source's.
    if (source_width <= 0 || source_height <= 0) throw AppError::message(kSourceSizeInvalid);
    // Rounds down to an even number, which yuv420p needs, and not below 2: 1921 gives 1920 and 1
    // gives 2.
    auto side = [](int64_t v) { return std::max<int64_t>(v, 2) / 2 * 2; };
    return {side(source_width), side(source_height)};
}

// concat expects its inputs clip by clip, so two clips with sound give [v0][a0][v1][a1]. Listing
// all pictures first would mix up its streams.
std::string concat_input_labels(size_t clip_count, bool remove_audio) {
    std::string out;
    for (size_t i = 0; i < clip_count; ++i) {
        out += "[v" + std::to_string(i) + "]";
        if (!remove_audio) out += "[a" + std::to_string(i) + "]";
    }
    return out;
}

RecomposeGraph recompose_filter_graph(const std::vector<RecomposeClip>& clips, FrameSize frame, bool remove_audio,
                                      bool with_music, double music_volume) {
    const std::string w = std::to_string(frame.width), h = std::to_string(frame.height);
    const std::string n = std::to_string(clips.size());
    std::vector<std::string> parts;
    int64_t total_ms = 0;
    for (size_t i = 0; i < clips.size(); ++i) {
        const std::string k = std::to_string(i);
        // concat needs clips of equal size, so each is shrunk or enlarged to fit the frame and
        // centred on bars: 1920x1080 in a 1080x1080 frame becomes about 1080x608 with bars above
        // and below. The common frame rate and pixel shape serve the same end.
        parts.push_back("[" + k + ":v]scale=" + w + ":" + h + ":force_original_aspect_ratio=decrease,pad=" + w + ":" +
                        h + ":(ow-iw)/2:(oh-ih)/2,fps=30,setsar=1[v" + k + "]");
        // With sound on, concat wants an audio stream from every clip. One without a sound track
        // gets silence of its own length, which also keeps the sound of later clips in step with
        // the picture.
        if (!remove_audio) {
            if (clips[i].has_audio)
                parts.push_back("[" + k + ":a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo[a" + k +
                                "]");
            else
                parts.push_back("anullsrc=r=48000:cl=stereo:d=" + ms_as_seconds_text(clips[i].duration_ms) + "[a" + k +
                                "]");
        }
        if (clips[i].duration_ms > 0) {
            std::optional<int64_t> sum = checked_add_i64(total_ms, clips[i].duration_ms);
            if (!sum) throw AppError::message(kSegmentTimeInvalid);
            total_ms = *sum;
        }
    }
    parts.push_back(concat_input_labels(clips.size(), remove_audio) + "concat=n=" + n +
                    ":v=1:a=" + (remove_audio ? "0" : "1") + "[v]" + (remove_audio ? "" : "[a]"));
    RecomposeGraph g;
    if (with_music) {
        // The music is input n, right after the clips: with three clips they are 0 to 2 and the
        // music is [3:a]. That input loops without end, so atrim to the total length is what makes
        // it stop.
        const std::string t = ms_as_seconds_text(total_ms);
        const std::string music =
            "[" + n + ":a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,atrim=duration=" + t +
            ",asetpts=PTS-STARTPTS,volume=" + records::format_f64(music_volume);
        if (remove_audio) {
            parts.push_back(music + "[aout]");
        } else {
            parts.push_back(music + "[bgm]");
            // duration=first ends the mix with the clips' own sound, which is the first input.
            parts.push_back("[a][bgm]amix=inputs=2:duration=first:dropout_transition=0,atrim=duration=" + t + "[aout]");
        }
        g.audio_label = "[aout]";
    } else if (!remove_audio) {
        g.audio_label = "[a]";
    }
    // Filter chains are separated by semicolons, with none after the last.
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) g.graph += ';';
        g.graph += parts[i];
    }
    return g;
}

std::vector<std::optional<std::string>> seeded_music_playlist(const std::vector<std::string>& pool, size_t count,
                                                              std::string_view seed) {
    std::vector<std::optional<std::string>> out;
    // The result has count entries even without music, so the caller can index it by plan.
    if (pool.empty()) return std::vector<std::optional<std::string>>(count);
    // The seed fixes the order: the same pool, count and seed give the same playlist again.
    // Changing how or when numbers are drawn changes it.
    ChaChaStream rng(sha256_bytes(seed), kPlaylistRounds);
    out.reserve(count);
    while (out.size() < count) {
        std::vector<std::string> round = pool;
        // Each round is a shuffle of the whole pool, so every track plays once before any returns.
        // If a round ends with A and the next begins with A, its first two are swapped. That needs
        // two tracks, and works only if the pool holds no duplicates, which
        // process_recompose_batch sees to.
        if (round.size() > 1) {
            for (size_t i = round.size() - 1; i >= 1; --i) std::swap(round[i], round[rng.below(uint32_t(i + 1))]);
            // No file twice in a row across the seam of two rounds.
            if (!out.empty() && *out.back() == round[0]) std::swap(round[0], round[1]);
        }
        // The last round stops at count: three tracks for five plans give one full round and two
        // entries of the next.
        for (size_t i = 0; i < round.size() && out.size() < count; ++i) out.push_back(round[i]);
    }
    return out;
}

std::vector<std::string> recompose_plan_args(const RecomposePlan& plan, FrameSize frame, bool remove_audio,
                                             const std::optional<std::string>& music, double music_volume) {
    std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error"};
    // Clip i becomes input i, and the graph's labels [i:v] and [i:a] rely on that order. Nothing
    // may be inserted between the clips, and the music has to follow them.
    for (const RecomposeClip& clip : plan.clips) {
        fs::path source = validate_input_file(clip.input_path, video_extensions());
        // Tests the times alone; the batch has already compared them with the length of each
        // source.
        check_cut(clip.start_ms, clip.duration_ms, std::nullopt);
        args.insert(args.end(), {"-ss", ms_as_seconds_text(clip.start_ms), "-t", ms_as_seconds_text(clip.duration_ms),
                                 "-i", source.native()});
    }
    // -stream_loop applies to the input that follows it, so it must stand directly before the
    // music.
    if (music) args.insert(args.end(), {"-stream_loop", "-1", "-i", *music});
    RecomposeGraph g = recompose_filter_graph(plan.clips, frame, remove_audio, music.has_value(), music_volume);
    args.insert(args.end(), {"-filter_complex", g.graph, "-map", "[v]"});
    // Without a label there is no sound: neither the stream nor an audio encoder is named, and the
    // file holds only the picture.
    if (g.audio_label) args.insert(args.end(), {"-map", *g.audio_label});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p"});
    if (g.audio_label) args.insert(args.end(), {"-c:a", "aac", "-b:a", "160k"});
    args.insert(args.end(), {"-movflags", "+faststart"});
    return args;
}

SplitBatchResult process_recompose_batch(const fs::path& root_dir, const RecomposeBatchRequest& request,
                                         EventSink* sink) {
    fs::path out_dir = validate_split_output_dir(request.output_dir);
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec) throw AppError::io(ec.message());
    require_folder_takes_files(out_dir);
    const uint64_t total = request.plans.size();
    // isfinite is needed because NaN is neither below 0 nor above 1 and would pass both
    // comparisons.
    if (!std::isfinite(request.music_volume) || request.music_volume < 0 || request.music_volume > 1)
        throw AppError::message(kMusicVolumeInvalid);
    const FrameSize frame = recompose_frame_size(request.aspect_ratio, request.source_width, request.source_height);
    if (frame.width > kMaxFrameSide || frame.height > kMaxFrameSide) throw AppError::message(kFrameTooLarge);

    std::vector<std::string> pool;
    for (const std::string& m : request.music_paths) {
        // A music file that cannot be used ends the whole batch before anything is rendered, while
        // a bad clip fails only its plan. Comparing canonical paths keeps a track listed twice
        // from playing twice as often.
        std::string canonical = validate_input_file(m, audio_extensions()).native();
        if (std::find(pool.begin(), pool.end(), canonical) == pool.end()) pool.push_back(std::move(canonical));
    }
    // Each plan has its entry by position, so a plan that fails does not shift the music of those
    // after it.
    std::vector<std::optional<std::string>> playlist =
        seeded_music_playlist(pool, request.plans.size(), request.job_id);

    SplitBatchResult res;
    for (size_t k = 0; k < request.plans.size(); ++k) {
        const RecomposePlan& plan = request.plans[k];
        const std::string label = "计划" + three_digits(plan.index);
        try {
            if (plan.clips.empty()) throw AppError::message(kRecomposeNoClips);
            const fs::path ffmpeg = sidecar::require_side_program(root_dir, sidecar::kFfmpeg, kFfmpegMissing);
            // All clips are checked against their sources before ffmpeg starts, so one bad clip at
            // the end costs no encoding time.
            for (const RecomposeClip& clip : plan.clips)
                check_cut(clip.start_ms, clip.duration_ms,
                          material_length_ms(validate_input_file(clip.input_path, video_extensions()), root_dir));
            std::vector<std::string> args =
                recompose_plan_args(plan, frame, request.remove_audio, playlist[k], request.music_volume);
            // The name carries the plan's own index, not its position in the request, and so
            // matches the label in errors and progress events.
            fs::path written =
                run_to_free_name(ffmpeg, std::move(args), out_dir, {"重组视频_" + three_digits(plan.index), "", "mp4"},
                                 kRecomposeErrorChars);
            res.completed += 1;
            res.output_paths.push_back(path_text(written));
            emit_split_extract_progress(sink, request.job_id, res.completed + res.failed, total, label, kStatusDone);
        } catch (const AppError& e) {
            res.failed += 1;
            res.errors.push_back(label + "：" + e.display());
            emit_split_extract_progress(sink, request.job_id, res.completed + res.failed, total, label, kStatusFailed);
        }
    }
    return res;
}

} // namespace vantrel::split
