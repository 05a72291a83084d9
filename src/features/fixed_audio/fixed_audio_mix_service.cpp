/*
 * Settles what a fixed-audio or beat render may start from, and measures the audio files a user
 * adds. Request checks, path checks and naming run before any encoding, and their refusals mostly
 * go through fail, which gives them one coded text. The batch probe later searches that text to
 * tell a file it may leave out from an error that must end the batch. A batch runs from folder
 * expansion through sorting to one probe per path, which compares reported with decoded length and
 * makes a playable copy. Calls share only the job registry in AppState and the preview folder
 * under the cache.
 */
#include "features/fixed_audio/fixed_audio_mix_service.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "features/library/library_service.h"
#include "sidecar/kept_probes.h"
#include "sidecar/locator.h"
#include "sidecar/probe.h"
#include "sidecar/process.h"
#include "utils/checked_math.h"
#include "utils/file_helpers.h"
#include "utils/hash.h"
#include "utils/input_files.h"
#include "utils/output_files.h"
#include "utils/temp_outputs.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "utils/uuid.h"

namespace fs = std::filesystem;

namespace vantrel::fixed_audio {

namespace {

constexpr size_t kMessageChars = 1600;
constexpr size_t kMaxClips = 500;
// Milliseconds the clips' total may differ from the audio, either way: for 10000 ms of audio,
// totals from 9950 to 10050 pass and 10051 fails.
constexpr int64_t kDurationTolerance = 50;
// 300 ms is 9 frames at 30 fps.
constexpr int64_t kBeatMinimumMs = 300;
// 500 ms is 15 frames at 30 fps; only clips with a shot_id are held to it.
constexpr int64_t kOrderedMinimumMs = 500;
constexpr int64_t kLargestSourceSide = 8192;
constexpr const char* kDefaultStem = "固音混剪";

[[noreturn]] void fail(std::string_view code, std::string_view message) { throw fixed_audio_error(code, message); }

// The encoder's yuv420p format stores colour at half size, so both sides must be even. Odd values
// go down (1081 becomes 1080), and anything under 3 becomes 2, zero and negatives too, so callers
// must refuse those first.
int64_t even_side(int64_t v) { return v < 3 ? 2 : (v & ~int64_t{1}); }

} // namespace

// Trimming comes before the cut, so outer blanks use up none of the limit. Only the message is
// cut; the code always stays whole, which the batch probe's text search relies on.
std::string fixed_audio_error_text(std::string_view code, std::string_view message) {
    const std::string trimmed = trim_unicode_space(message);
    std::string s = "FIXED_AUDIO_ERROR::";
    s.append(code).append("::").append(utf8_prefix(trimmed, kMessageChars));
    return s;
}

AppError fixed_audio_error(std::string_view code, std::string_view message) {
    return AppError::message(fixed_audio_error_text(code, message));
}

// The insert itself answers whether the id was free, so there is no separate lookup beforehand.
// The render keeps the returned object in a local until it ends and hands its flag to each ffmpeg
// run.
RegisteredJob register_fixed_audio_job(const AppState& state, const std::string& job_id) {
    JobRegistry& registry = *state.fixed_audio_jobs;
    auto flag = registry.insert_if_absent(job_id);
    if (!flag) fail("request_invalid", "job is already running");
    return RegisteredJob(registry, job_id, std::move(*flag));
}

// Only raises the job's flag. The render sees it inside a running ffmpeg or between two beat
// chunks, and then ends with the "cancelled" error.
bool cancel_fixed_audio_job(const AppState& state, const std::string& job_id) {
    return state.fixed_audio_jobs->signal(job_id);
}

std::string write_fixed_audio_progress(const std::string& job_id, double progress, int64_t out_time_ms) {
    return records::write_fixed_audio_progress_compact(records::FixedAudioProgress{job_id, progress, out_time_ms});
}

void emit_fixed_audio_progress(EventSink* sink, const std::string& job_id, double progress, int64_t out_time_ms) {
    emit_quietly(sink, "fixed-audio-progress", write_fixed_audio_progress(job_id, progress, out_time_ms));
}

// An absent mode counts as the ordered fixed-audio mode.
bool is_beat_mode(const records::FixedAudioRenderRequest& r) { return r.render_mode && *r.render_mode == "beat"; }

// Looks at values only and touches no file, so it can run before the job is registered.
// Preparation relies on it: at least one clip, positive durations and a held tail shorter than its
// clip.
void validate_fixed_audio_request(const records::FixedAudioRenderRequest& r) {
    if (trim_unicode_space(r.job_id).empty()) fail("request_invalid", "job id is empty");
    if (r.audio_duration_ms < 1) fail("audio_invalid", "audio duration is invalid");
    if (r.render_mode && *r.render_mode != "beat" && *r.render_mode != "fixed-audio")
        fail("request_invalid", "render mode is invalid");
    constexpr const char* transition = "ordered transition settings are invalid";
    if (r.ordered_transition_type && *r.ordered_transition_type != "dissolve" && *r.ordered_transition_type != "none")
        fail("request_invalid", transition);
    // Both ends are allowed: 100 ms is 3 frames and 600 ms is 18. An absent duration is not judged
    // here.
    if (r.ordered_transition_duration_ms &&
        (*r.ordered_transition_duration_ms < 100 || *r.ordered_transition_duration_ms > 600))
        fail("request_invalid", transition);
    if (r.head_skip_ms && *r.head_skip_ms < 0) fail("request_invalid", transition);
    const bool beat = is_beat_mode(r);
    constexpr const char* music = "background music settings are invalid";
    // No music is said by leaving the path out; a path that is present but empty is an error.
    if (r.background_music_path && r.background_music_path->empty()) fail("request_invalid", music);
    // The join of beat chunks maps the soundtrack alone, so music has no place in a beat plan.
    if (beat && r.background_music_path) fail("request_invalid", music);
    // Written as "not inside the range" so that NaN, for which comparisons are false, is refused
    // too; 0.0 and 1.0 both pass.
    if (r.background_music_volume && !(std::isfinite(*r.background_music_volume) && *r.background_music_volume >= 0.0 &&
                                       *r.background_music_volume <= 1.0))
        fail("request_invalid", music);
    if (r.clips.empty() || r.clips.size() > kMaxClips) fail("plan_invalid", "clip count is invalid");
    // The held tail is time shown without reading more source, so at least 1 ms must be left to
    // read: a 400 ms clip may hold 399 ms but not 400.
    for (const auto& c : r.clips)
        if (c.duration_ms < 1 || c.hold_tail_ms < 0 || c.hold_tail_ms >= c.duration_ms)
            fail("plan_invalid", "clip timing is invalid");
    // The minimum applies only when the audio itself is that long; a 250 ms track could never be
    // filled by clips of 300 ms.
    if (beat && r.audio_duration_ms >= kBeatMinimumMs)
        for (const auto& c : r.clips)
            if (c.duration_ms < kBeatMinimumMs) fail("plan_invalid", "beat clips must display for at least 300 ms");
    if (!beat && r.audio_duration_ms >= kOrderedMinimumMs)
        for (const auto& c : r.clips)
            if (c.shot_id && c.duration_ms < kOrderedMinimumMs)
                fail("plan_invalid", "ordered clips must display for at least 500 ms; regenerate the plan");
    const auto& a = r.aspect_ratio;
    if (a != "1:1" && a != "9:16" && a != "16:9" && a != "source") fail("request_invalid", "aspect ratio is invalid");
    if (r.fit_mode != "contain" && r.fit_mode != "cover") fail("request_invalid", "fit mode is invalid");
    // A sum past the 64-bit range cannot match any audio.
    const auto total = checked_sum_of(r.clips, [](const records::FixedAudioPlanClip& c) { return c.duration_ms; });
    // Either overflow, in the sum or in this subtraction, leaves gap empty and is reported as a
    // mismatch.
    const auto gap = total ? checked_sub_i64(*total, r.audio_duration_ms) : std::nullopt;
    if (!gap || *gap > kDurationTolerance || *gap < -kDurationTolerance)
        fail("plan_duration_mismatch", "planned video duration does not match audio");
    std::vector<int64_t> orders;
    orders.reserve(r.clips.size());
    for (const auto& c : r.clips) orders.push_back(c.order);
    // A sorted copy must read 0, 1, 2 and so on. Orders 2, 0, 1 pass, while 0, 1, 1 fails on the
    // duplicate and 1, 2, 3 on the missing zero. The request's own clips are not moved.
    std::sort(orders.begin(), orders.end());
    for (size_t i = 0; i < orders.size(); ++i)
        if (orders[i] != int64_t(i)) fail("plan_invalid", "clip order is invalid");
}

fs::path checked_audio_path(const std::string& path) {
    try {
        return validate_input_file(path, audio_extensions());
    } catch (const AppError& e) {
        fail("audio_missing", e.display());
    }
}

std::optional<fs::path> check_background_music_path(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    try {
        return validate_input_file(*path, audio_extensions());
    } catch (const AppError& e) {
        fail("background_music_missing", e.display());
    }
}

fs::path validate_fixed_audio_output_dir(const std::string& dir) {
    if (dir.empty() || dir[0] != '/') fail("output_invalid", "output directory is not absolute");
    // Must come before stat: c_str would end at an embedded NUL and a shorter path would be
    // examined.
    refuse_nul_in_path(dir);
    struct stat st {};
    // A folder that does not exist yet passes, since stat fails for it; preparation creates it
    // later.
    if (::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        fail("output_invalid", "output directory is not a folder");
    return fs::path(dir);
}

// The ending is dropped because "mp4" is added again below: "clip.mp4" becomes "clip". A name that
// is only ".mp4" goes on empty, with the default stem beside it. The answer reserves nothing, so
// the delivery asks again if the name has been taken meanwhile.
fs::path fixed_audio_output_path(const fs::path& dir, const std::string& wanted) {
    std::string name = trim_unicode_space(wanted);
    if (name.size() >= 4) {
        const std::string_view tail = std::string_view(name).substr(name.size() - 4);
        if (tail == ".mp4" || tail == ".MP4") name.resize(name.size() - 4);
    }
    return free_output_path(dir, sanitize_file_name(name, kDefaultStem), "mp4", {}, "_" + new_uuid_v4_simple());
}

std::pair<int64_t, int64_t> output_frame_size(std::string_view aspect_ratio, int64_t source_width,
                                              int64_t source_height) {
    if (aspect_ratio == "1:1") return {1080, 1080};
    if (aspect_ratio == "9:16") return {1080, 1920};
    if (aspect_ratio == "16:9") return {1920, 1080};
    if (aspect_ratio == "source") {
        // A size of nothing would become a 2-pixel side, never the source's.
        if (source_width <= 0 || source_height <= 0) fail("request_invalid", "source size must be positive");
        // Rounding comes before the limit, so a side of 8193 becomes 8192 and passes, while 8194
        // fails.
        const int64_t w = even_side(source_width), h = even_side(source_height);
        // Larger frames than the encoder takes would fail only after the sources were read.
        if (w > kLargestSourceSide || h > kLargestSourceSide) fail("request_invalid", "source size is too large");
        return {w, h};
    }
    fail("request_invalid", "aspect ratio is invalid");
}

// ---- audio probe and previews ----

namespace {

// Error output kept of a side program: the first 8000 bytes and one more line's worth.
constexpr size_t kStderrKeep = 8000 + 8192;

// Asked before any measuring, so a missing program carries the code that ends a batch instead of
// looking like one more unusable file.
void require_ffmpeg(const AppState& state) {
    if (!sidecar::locate_side_program(state.root_dir, sidecar::kFfmpeg))
        fail("ffmpeg_missing", "FFmpeg is unavailable");
}

// The name shown to the user and put in error texts; one that is empty or not valid UTF-8 is
// replaced by "audio".
std::string file_name_of(const fs::path& p) {
    const std::string name = p.filename().native();
    return !name.empty() && is_valid_utf8(name) ? name : "audio";
}

} // namespace

void check_reported_duration(const std::string& file_name, int64_t reported_ms, int64_t decoded_ms) {
    // With 60000 ms decoded, a claim of 61000 passes and 61001 fails. A claim that is too short,
    // or the 0 used for an unknown length, never fails. Near the 64-bit end the limit stays at the
    // maximum instead of wrapping.
    const int64_t allowed = checked_add_i64(decoded_ms, 1000).value_or(std::numeric_limits<int64_t>::max());
    if (reported_ms > allowed)
        fail("audio_duration_unreliable", file_name + "|reported=" + std::to_string(reported_ms) +
                                              "ms|decoded=" + std::to_string(decoded_ms) + "ms");
}

// For example "/a/b.mp3:1200:5". A change of path, size or second gives another digest and so a
// new preview; changing this format would make the existing previews go unused. Times before 1970
// count as 0.
std::string preview_key(const std::string& path_text, uint64_t size, int64_t mtime_seconds) {
    return path_text + ":" + std::to_string(size) + ":" + std::to_string(std::max<int64_t>(mtime_seconds, 0));
}

// Housekeeping after a preview was made, so trouble is passed over: an unreadable folder ends it
// quietly, a file that cannot be examined is skipped and the results of unlink are ignored.
void prune_preview_folder(const fs::path& folder, const fs::path& current, size_t limit) {
    struct Candidate {
        fs::path path;
        struct timespec mtime;
    };
    std::vector<Candidate> candidates;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path p = it->path();
        if (p.extension().native() != ".m4a" || p == current) continue;
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) continue;
        candidates.push_back({p, st.st_mtim});
    }
    // Newest first, with nanoseconds deciding within one second, so the files past the kept count
    // are the oldest.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec > b.mtime.tv_sec : a.mtime.tv_nsec > b.mtime.tv_nsec;
    });
    // The current file takes one place of the limit: 512 keeps 511 others. Zero is handled apart
    // because subtracting 1 from an unsigned zero would wrap and keep everything.
    const size_t keep = limit == 0 ? 0 : limit - 1;
    for (size_t i = keep; i < candidates.size(); ++i) ::unlink(candidates[i].path.c_str());
}

// The source's size and time are read first, since they decide the preview's name. A hit returns
// at once without needing ffmpeg; a miss encodes to a temporary name and moves the finished file
// into place, so a half-written preview is never found under its final name.
fs::path ensure_fixed_audio_preview(const AppState& state, const fs::path& input) {
    const fs::path folder = state.paths.cache_dir / "fixed-audio-previews";
    create_folder(folder, kUserFolderMode);
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0) throw io_error_from_errno(errno);
    const std::string key = preview_key(input.native(), uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec));
    const fs::path preview = folder / (md5_hex(key) + ".m4a");
    // An empty file counts as absent and is made again.
    if (file_size_or_zero(preview) > 0) return preview;

    const auto program = sidecar::locate_side_program(state.root_dir, sidecar::kFfmpeg);
    if (!program) fail("ffmpeg_missing", "FFmpeg is unavailable");
    // Placed in the preview folder itself, so the move stays on one file system; the name ends in
    // ".m4a" because ffmpeg picks the container from it.
    TempOutput temp(folder / ("." + new_uuid_v4_simple() + ".tmp.m4a"));
    sidecar::ProcessOptions o;
    o.program = *program;
    // "-vn" leaves out cover pictures, which ffmpeg treats as a video stream.
    o.args = {"-y",   "-nostdin", "-hide_banner", "-loglevel", "error",     "-i",         input.native(),      "-vn",
              "-c:a", "aac",      "-b:a",         "128k",      "-movflags", "+faststart", temp.path().native()};
    o.stderr_limit = kStderrKeep;
    sidecar::ProcessResult r = sidecar::run_process(o);
    // A successful exit with an empty output is still a failure.
    if (!r.success() || file_size_or_zero(temp.path()) == 0) fail("audio_invalid", to_valid_utf8(r.stderr_text));
    // Another probe of the same file may have finished first. Both copies come from the same path,
    // size and second, so replacing it is fine.
    place_file(temp, preview, {WhenTaken::Replace, {}, {}, {}});
    prune_preview_folder(folder, preview, kPreviewLimit);
    return preview;
}

// The decoded length is the one handed back, and a later render measures the file by decoding
// again and compares. The reported length serves only to expose files whose header claims too
// much.
records::FixedAudioProbeResult probe_fixed_audio_file(const AppState& state, const std::string& input_path) {
    const fs::path input = library::resolve_import_file(input_path, audio_extensions());
    require_ffmpeg(state);
    int64_t reported = 0;
    try {
        reported = sidecar::probe_audio_duration_ms(input.native(), state.root_dir);
    } catch (const AppError&) {
        reported = 0; // a container that cannot say its length is judged by its decode alone
    }
    const int64_t decoded = sidecar::measure_decoded_audio_ms_kept(input.native(), state.root_dir);
    if (decoded <= 0) fail("audio_invalid", "audio duration is zero");
    const std::string name = file_name_of(input);
    check_reported_duration(name, reported, decoded);
    const fs::path preview = ensure_fixed_audio_preview(state, input);
    return {path_text(input), name, decoded, path_text(preview)};
}

// ---- batch audio probe ----

namespace {

[[noreturn]] void fail_count_limit() {
    fail("audio_count_limit", "no more than " + std::to_string(kMaxAudioInputs) + " audio files can be added at once");
}

// The error number comes in as a value, so building the text cannot disturb errno before it is
// used.
[[noreturn]] void fail_walk(const fs::path& p, int err) {
    fail("audio_invalid", "IO error for operation on " + path_text(p) + ": " + io_error_from_errno(err).detail());
}

bool is_folder_audio(const std::string& name) {
    std::string ext = fs::path(name).extension().native();
    // Refuses names without an extension and a lone final dot. A file called just ".mp3" has no
    // extension by the path rules and is left out as well.
    if (ext.size() < 2 || !is_valid_utf8(ext)) return false;
    ext = ascii_lower(ext.substr(1));
    static const char* const known[] = {"flac", "mp3", "wav", "m4a", "aac", "ogg", "wma"};
    return std::any_of(std::begin(known), std::end(known), [&](const char* k) { return ext == k; });
}

void walk_audio(const fs::path& folder, std::vector<std::string>& list) {
    // Closes the folder on each way out, including a throw from a deeper level. Each level of
    // nesting keeps one handle open.
    struct Closer {
        DIR* d;
        ~Closer() {
            if (d) ::closedir(d);
        }
    } dir{::opendir(folder.c_str())};
    if (!dir.d) fail_walk(folder, errno);
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart, and
        // the calls made for the previous entry may have left a value in it.
        errno = 0;
        const dirent* e = ::readdir(dir.d);
        if (!e) {
            if (errno != 0) fail_walk(folder, errno);
            return;
        }
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const fs::path p = folder / name;
        struct stat st {};
        // lstat looks at the link itself, so a linked folder is not entered and a link back to a
        // parent cannot make the walk endless.
        if (::lstat(p.c_str(), &st) != 0) fail_walk(p, errno);
        if (S_ISDIR(st.st_mode)) {
            walk_audio(p, list);
            continue;
        }
        if (S_ISLNK(st.st_mode) || !is_folder_audio(name)) continue;
        // Checked before adding, and list may already hold paths from earlier inputs, so the limit
        // covers the whole batch and stops the walk early.
        if (list.size() >= kMaxAudioInputs) fail_count_limit();
        list.push_back(p.native());
    }
}

} // namespace

void expand_audio_inputs(const fs::path& folder, std::vector<std::string>& list) { walk_audio(folder, list); }

std::vector<records::FixedAudioProbeResult> probe_fixed_audio_inputs(const AppState& state,
                                                                     const std::vector<std::string>& paths,
                                                                     const records::ProgressEmitter& progress) {
    std::vector<std::string> list;
    for (const std::string& p : paths) {
        refuse_nul_in_path(p);
        struct stat st {};
        // stat follows links, so a folder the user names through a link is walked, unlike links
        // met inside a folder. A path that does not exist goes on as a file, fails its probe and
        // is left out.
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            expand_audio_inputs(p, list);
        } else {
            list.push_back(p);
        }
        // Catches paths named directly, which the walk's own check does not see; exactly 1000
        // pass.
        if (list.size() > kMaxAudioInputs) fail_count_limit();
    }
    std::vector<std::pair<std::string, std::string>> ordered; // (text, path)
    ordered.reserve(list.size());
    // The readable text is for sorting and progress, the original bytes for opening the file. The
    // text is made before the path is moved, because the move happens inside emplace_back.
    for (std::string& p : list) ordered.emplace_back(to_valid_utf8(p), std::move(p));
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    const uint64_t total = ordered.size();
    std::vector<records::FixedAudioProbeResult> results;
    std::set<std::string> seen;
    for (uint64_t i = 0; i < total; ++i) {
        const auto& [text, path] = ordered[i];
        records::emit_material_import_progress(progress, i, total, text);
        // Skipped after the progress event, so the counter still runs through every entry of
        // total. Only identical path texts count as duplicates.
        if (!seen.insert(path).second) continue;
        try {
            results.push_back(probe_fixed_audio_file(state, path));
        } catch (const AppError& e) {
            const std::string& msg = e.display();
            // These two end the whole batch: without ffmpeg no file can be measured, and an
            // unreliable length has to reach the user. Other AppErrors drop just this file.
            if (msg.find("FIXED_AUDIO_ERROR::ffmpeg_missing::") != std::string::npos ||
                msg.find("FIXED_AUDIO_ERROR::audio_duration_unreliable::") != std::string::npos)
                throw;
        }
    }
    records::emit_material_import_progress(progress, total, total, "");
    return results;
}

} // namespace vantrel::fixed_audio
