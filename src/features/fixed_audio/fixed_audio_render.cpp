/*
 * Carries one render from request to delivered file. run_fixed_audio_render validates, registers
 * the job, prepares, encodes, measures the result and only then moves it to its final name.
 * Preparation gathers paths, frame counts, trims and arguments in one PreparedFixedAudio, which
 * the later steps only read. Long beat plans are encoded in chunks and joined, everything else in
 * one ffmpeg pass; both ways write the same temporary file in the output folder. Independent
 * probes run side by side, but their failures are judged in a fixed order, and the job's cancel
 * flag reaches each encoding run.
 */
#include "features/fixed_audio/fixed_audio_render.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <map>
#include <system_error>
#include <unistd.h>

#include "features/fixed_audio/fixed_audio_mix_service.h"
#include "sidecar/kept_probes.h"
#include "sidecar/locator.h"
#include "sidecar/probe.h"
#include "sidecar/process.h"
#include "sidecar/tool_run.h"
#include "utils/app_error.h"
#include "utils/checked_math.h"
#include "utils/file_helpers.h"
#include "utils/input_files.h"
#include "utils/output_files.h"
#include "utils/parallel_for.h"
#include "utils/temp_outputs.h"
#include "utils/utf8.h"
#include "utils/uuid.h"

namespace fs = std::filesystem;

namespace vantrel::fixed_audio {

namespace {

using records::FixedAudioPlanClip;
using records::FixedAudioRenderRequest;

// Error output kept of a run: the first 8000 bytes and one more line's worth.
constexpr size_t kStderrKeep = 8000 + 8192;
// Milliseconds between the planned and the decoded soundtrack, either way.
constexpr int64_t kAudioTolerance = 50;
// Milliseconds a clip may end past its source's probed length.
constexpr int64_t kSourceTolerance = 50;
constexpr const char* kCancelled = "render cancelled by user";

[[noreturn]] void fail(std::string_view code, std::string_view message) { throw fixed_audio_error(code, message); }

// ffmpeg's own words for a failed run; a signal that left none is named.
std::string failure_text(const sidecar::ProcessResult& r) {
    std::string text = to_valid_utf8(r.stderr_text);
    if (r.signal != 0 && trim_unicode_space(text).empty())
        text = "ffmpeg was ended by signal " + std::to_string(r.signal);
    return text;
}

void emit(EventSink* events, const std::string& job_id, double progress, int64_t out_time_ms) {
    emit_fixed_audio_progress(events, job_id, progress, out_time_ms);
}

// Shared by the single pass and the beat chunks. The join copies the chunks' video without
// encoding it again, so the chunks must all have been made with the same settings.
const std::vector<std::string>& encode_args() {
    static const std::vector<std::string> args = {"-c:v", "libx264", "-preset",  "veryfast",
                                                  "-crf", "20",      "-pix_fmt", "yuv420p"};
    return args;
}

// "-nostdin" keeps ffmpeg from reading the program's input, and the "error" level keeps stderr
// down to what a failure message needs.
std::vector<std::string> run_head() { return {"-y", "-nostdin", "-hide_banner", "-loglevel", "error"}; }

// A side program's answer or the display text of its failure.
template <class T>
struct Attempt {
    // Empty until run succeeds; only then is error without meaning.
    std::optional<T> value;
    std::string error;
    // The failure is stored instead of thrown, so one failed task does not disturb those beside it
    // and the caller can choose which failure to report.
    template <class F>
    void run(F&& f) {
        try {
            value = f();
        } catch (const AppError& e) {
            error = e.display();
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
};

// Runs every item, at most eight at a time (each mostly waits for its child).
void run_side_by_side(const std::vector<std::function<void()>>& work) {
    parallel_for(work.size(), 8, [&](size_t i) { work[i](); });
}

} // namespace

// ---- preparation ----

PreparedFixedAudio prepare_fixed_audio_render(const AppState& state, const FixedAudioRenderRequest& r) {
    PreparedFixedAudio p;
    p.beat = is_beat_mode(r);
    // The soundtrack and music paths are checked before any side program starts, so a missing file
    // is reported at once.
    p.audio = checked_audio_path(r.audio_path);
    p.music = check_background_music_path(r.background_music_path);

    // The soundtrack's decode and the sources' probes are separate side
    // programs: they run side by side, and their answers are judged below in
    // the order the steps have, so the first failure is the one reported.
    std::vector<std::optional<fs::path>> checked(r.clips.size());
    std::vector<std::string> check_errors(r.clips.size());
    // Keyed by the resolved path, so a source used by ten clips is probed once.
    std::map<std::string, Attempt<int64_t>> probed;
    for (size_t i = 0; i < r.clips.size(); ++i) {
        try {
            checked[i] = validate_input_file(r.clips[i].source_path, video_extensions());
            probed.try_emplace(checked[i]->native());
        } catch (const AppError& e) {
            check_errors[i] = e.display();
        }
    }
    std::vector<std::function<void()>> work;
    // The plan was made for the decoded length (what the probes answer), so
    // the file is measured the same way in both modes.
    Attempt<int64_t> measured;
    work.push_back([&] {
        measured.run([&] { return sidecar::measure_decoded_audio_ms_kept(p.audio.native(), state.root_dir); });
    });
    // The pointer into the map stays valid because map nodes do not move, and nothing is inserted
    // once the work starts. Each task writes only its own Attempt, so no lock is needed.
    for (auto& [path, attempt] : probed)
        work.push_back([&, path = path, at = &attempt] {
            at->run([&] { return sidecar::probe_video_kept(path, state.root_dir).duration_ms; });
        });
    run_side_by_side(work);

    // From here on all tasks have ended and the answers are read in one thread.
    if (!measured.value) fail("audio_invalid", measured.error);
    p.measured_audio_ms = *measured.value;
    // For a plan of 10000 ms, a decode of 10050 passes and 10051 means the file is no longer the
    // one that was planned for. An overflowing difference counts as changed too.
    const auto gap = checked_sub_i64(p.measured_audio_ms, r.audio_duration_ms);
    if (!gap || *gap > kAudioTolerance || *gap < -kAudioTolerance)
        fail("audio_changed", "planned audio " + std::to_string(r.audio_duration_ms) + " ms but source decodes to " +
                                  std::to_string(p.measured_audio_ms) + " ms; reimport and regenerate");

    // Sources are appended in clip order, with repeats, so index i means the same clip in sources,
    // source_ms, frames and values.
    for (size_t i = 0; i < r.clips.size(); ++i) {
        const FixedAudioPlanClip& c = r.clips[i];
        if (!checked[i]) fail("source_missing", check_errors[i]);
        const Attempt<int64_t>& probe = probed.at(checked[i]->native());
        if (!probe.value) fail("source_invalid", probe.error);
        p.sources.push_back(checked[i]->native());
        p.source_ms.push_back(*probe.value);
        // A beat clip's held tail is not read from the source: 1000 ms with a 200 ms tail needs
        // only 800 ms. An ordered clip needs its whole duration.
        const int64_t used = p.beat ? c.duration_ms - c.hold_tail_ms : c.duration_ms;
        const auto end = checked_add_i64(c.start_ms, used);
        // For a source of 5000 ms, a clip that starts at 4250 and uses 800 ends at 5050 and just
        // passes. Sums that overflow come back empty and are refused below.
        const auto room = checked_add_i64(*probe.value, kSourceTolerance);
        if (!(c.duration_ms > 0 && c.start_ms >= 0 && used > 0 && c.hold_tail_ms >= 0 && end && room && *end <= *room))
            fail("source_too_short", c.source_name + " no longer covers the planned interval");
    }

    // The folder is created only after the audio and all sources have passed, so a plan refused
    // for them leaves no new folder behind.
    p.output_dir = validate_fixed_audio_output_dir(r.output_dir);
    create_folder(p.output_dir, kUserFolderMode);
    // A folder that refuses the file fails here, by its name, rather than after the whole render.
    require_folder_takes_files(p.output_dir, FolderWords::English);
    // Only a first choice: nothing holds this name during the render, and the delivery picks
    // another if it has been taken.
    p.final_path = fixed_audio_output_path(p.output_dir, r.output_file_name);
    // Hidden and unique, in the same folder as the final file so that the delivery stays on one
    // file system; ".mp4" tells ffmpeg the container.
    p.temp_path = p.output_dir / ("." + new_uuid_v4() + ".tmp.mp4");

    const auto program = sidecar::locate_side_program(state.root_dir, sidecar::kFfmpeg);
    if (!program) fail("ffmpeg_missing", "FFmpeg is unavailable");
    p.ffmpeg = *program;
    std::tie(p.width, p.height) = output_frame_size(r.aspect_ratio, r.source_width, r.source_height);

    // These steps build on each other: frames, then transitions, then trims, then arguments.
    // Counting from the running sum keeps rounding from adding up: two 50 ms clips over 100 ms get
    // 2 and 1 frames, where rounding each alone would give 2 and 2.
    p.frames = clip_frame_counts(r.clips, r.audio_duration_ms);
    // Beat plans have plain cuts, one default entry between neighbours. The subtraction cannot
    // wrap because validation refuses an empty clip list.
    p.transitions =
        p.beat ? std::vector<ClipTransition>(r.clips.size() - 1) : plan_ordered_transitions(r, p.frames, p.source_ms);
    p.values = apply_transitions(r.clips, p.beat, p.frames, p.transitions);
    // Validation lets very short clips through in some plans; a single clip of 10 ms rounds to 0
    // frames and would give its chain nothing to show.
    if (std::any_of(p.frames.begin(), p.frames.end(), [](int64_t f) { return f < 1; }))
        fail("plan_invalid", "a planned clip is shorter than one output frame; regenerate the plan");
    // One pass opens an input for each clip; splitting a long beat plan bounds how many are open
    // at once. The chunked way builds its own arguments, so single_pass_args stays empty.
    p.chunked = p.beat && r.clips.size() > kChunkClips;
    if (!p.chunked) p.single_pass_args = single_pass_args(r, p);
    return p;
}

std::vector<std::string> single_pass_args(const FixedAudioRenderRequest& r, const PreparedFixedAudio& p) {
    std::vector<std::string> a = run_head();
    a.push_back("-nostats");
    // The order of inputs is a contract with the filter graph: the clips take 0 to n − 1, the
    // soundtrack n and the music n + 1. "-ss" and "-t" apply to the "-i" after them, so they must
    // stand before it.
    for (size_t i = 0; i < r.clips.size(); ++i)
        a.insert(a.end(), {"-ss", seconds_arg(p.values.start_ms[i]), "-t", seconds_arg(p.values.length_ms[i]), "-i",
                           p.sources[i]});
    a.insert(a.end(), {"-i", p.audio.native()});
    // Repeats the music without end; the option belongs to the next input and has to come directly
    // before it.
    if (p.music) a.insert(a.end(), {"-stream_loop", "-1", "-i", p.music->native()});
    a.insert(a.end(), {"-filter_complex",
                       single_pass_graph(r, p.beat, p.width, p.height, p.frames, p.transitions, p.values,
                                         p.music.has_value(), p.measured_audio_ms),
                       "-map", "[vout]", "-map", "[aout]"});
    a.insert(a.end(), encode_args().begin(), encode_args().end());
    a.insert(a.end(), {"-c:a", "aac", "-b:a", "192k"});
    // Ends a beat output with the shorter of its two streams.
    if (p.beat) a.push_back("-shortest");
    // "-progress pipe:1" sends the running position to stdout, which feeds the on_out_time
    // callback of run_single_pass. The output path has to stay last.
    a.insert(a.end(), {"-movflags", "+faststart", "-progress", "pipe:1", p.temp_path.native()});
    return a;
}

// ---- runner ----

ProgressPoint progress_point(int64_t out_time_us, int64_t progress_total) {
    // Whole milliseconds, the rest dropped: 1500999 µs becomes 1500.
    const int64_t out_ms = out_time_us / 1000;
    // A running pass stays between 1 and 99; 100 is sent only once the file has been delivered.
    constexpr sidecar::PercentFormula pass_percent{.scale = 99, .low = 1, .high = 99, .least_whole = 1};
    return ProgressPoint{sidecar::run_percent(double(out_ms), double(progress_total), pass_percent), out_ms};
}

void run_fixed_audio_ffmpeg(const fs::path& program, const std::vector<std::string>& args, const CancelFlag& cancel) {
    const sidecar::ProcessResult r =
        sidecar::run_tool({.ffmpeg = program, .args = args, .cancel = cancel, .stderr_limit = kStderrKeep});
    // Asked before success, because a run stopped by the user has not succeeded either and would
    // be reported as render_failed.
    if (r.cancelled) fail("cancelled", kCancelled);
    if (!r.success()) fail("render_failed", failure_text(r));
}

namespace {

// The one pass, its "-progress" lines turned into events as they come.
void run_single_pass(const FixedAudioRenderRequest& r, const PreparedFixedAudio& p, const CancelFlag& cancel,
                     EventSink* events) {
    sidecar::ToolRun job{.ffmpeg = p.ffmpeg, .args = p.single_pass_args, .cancel = cancel, .stderr_limit = kStderrKeep};
    // Borrows the request and the sink by reference, which holds because run_tool returns before
    // this function does.
    job.on_out_time = [&](int64_t us) {
        const ProgressPoint point = progress_point(us, r.audio_duration_ms);
        emit(events, r.job_id, point.progress, point.out_time_ms);
    };
    const sidecar::ProcessResult run = sidecar::run_tool(job);
    if (run.cancelled) fail("cancelled", kCancelled);
    if (!run.success()) fail("render_failed", failure_text(run));
    // ffmpeg can exit with success and still have written nothing.
    if (file_size_or_zero(p.temp_path) == 0) fail("output_invalid", "render output is empty");
}

// Chunk 7 becomes "007.mp4"; longer numbers are not cut, so names stay unique. The playing order
// comes from the list, not from sorting these names.
std::string chunk_name(size_t k) {
    std::string n = std::to_string(k);
    if (n.size() < 3) n.insert(0, 3 - n.size(), '0');
    return n + ".mp4";
}

} // namespace

// Encodes the clips group by group into silent files, then joins them with the soundtrack in one
// more run. Chunks run one after another, and the first failure or cancel leaves by throwing.
void render_beat_chunks(const FixedAudioRenderRequest& r, const PreparedFixedAudio& p, const CancelFlag& cancel,
                        EventSink* events) {
    // Held until the join is done, since the list and every chunk are read from this folder.
    const TempOutput guard(p.output_dir / (".beat-render-" + new_uuid_v4()), TempOutput::Kind::Folder);
    const fs::path& work = guard.path();

    const std::string fit = fit_filter(p.width, p.height, r.fit_mode);
    int64_t total_frames = 0;
    // An overflowing sum stops at the largest value instead of turning negative, and the next line
    // keeps the divisor of the percentage above zero.
    for (int64_t f : p.frames) total_frames = checked_add_i64(total_frames, f).value_or(INT64_MAX);
    total_frames = std::max<int64_t>(total_frames, 1);
    int64_t done_frames = 0;
    std::vector<std::string> names;
    // The last chunk takes what is left: were kChunkClips 4, ten clips would be split into 4, 4
    // and 2.
    for (size_t first = 0, k = 0; first < r.clips.size(); first += kChunkClips, ++k) {
        // Keeps a cancel that arrives between two runs from starting another ffmpeg.
        if (cancel->load()) fail("cancelled", kCancelled);
        const size_t count = std::min(kChunkClips, r.clips.size() - first);
        const std::string name = chunk_name(k);
        const fs::path chunk = work / name;
        std::vector<std::string> a = run_head();
        a.push_back("-nostats");
        for (size_t i = first; i < first + count; ++i)
            a.insert(a.end(), {"-ss", seconds_arg(p.values.start_ms[i]), "-t", seconds_arg(p.values.length_ms[i]), "-i",
                               p.sources[i]});
        // Chunks carry no sound. The soundtrack is added whole in the join, because AAC encoded in
        // pieces would leave small gaps at the borders.
        a.insert(a.end(),
                 {"-filter_complex", chunk_graph(r.clips, first, count, p.frames, fit), "-map", "[vout]", "-an"});
        a.insert(a.end(), encode_args().begin(), encode_args().end());
        a.push_back(chunk.native());
        run_fixed_audio_ffmpeg(p.ffmpeg, a, cancel);
        if (file_size_or_zero(chunk) == 0) fail("output_invalid", "rendered beat chunk is empty");
        names.push_back(name);
        // Counted only after the chunk is known to be there, so progress never runs ahead of
        // finished work.
        for (size_t i = first; i < first + count; ++i) done_frames += p.frames[i];
        // The chunks are nine tenths of the work; their join is the rest.
        const double progress =
            sidecar::run_percent(double(done_frames), double(total_frames), {.scale = 90, .high = 90});
        // Multiplied before dividing: 45 frames give 1500 ms, while dividing first would give
        // 1000.
        emit(events, r.job_id, progress, done_frames * 1000 / kFps);
    }

    // Entries name the chunks beside the list, so the demuxer's safe mode holds.
    const fs::path list = work / "chunks.ffconcat";
    write_new_file(list, build_ffconcat_list(names));
    std::vector<std::string> a = run_head();
    // Input 0 is the chunk list and input 1 the soundtrack. The video is copied as it is, so only
    // the audio is encoded here, brought to 48 kHz stereo first.
    a.insert(a.end(), {"-f",          "concat",     "-i",
                       list.native(), "-i",         p.audio.native(),
                       "-map",        "0:v:0",      "-map",
                       "1:a:0",       "-c:v",       "copy",
                       "-c:a",        "aac",        "-b:a",
                       "192k",        "-af",        "aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo",
                       "-movflags",   "+faststart", p.temp_path.native()});
    run_fixed_audio_ffmpeg(p.ffmpeg, a, cancel);
    // The join reports no progress of its own, so the bar goes from 90 to 99 here and waits there
    // for the checks and the delivery.
    emit(events, r.job_id, 99.0, r.audio_duration_ms);
    if (file_size_or_zero(p.temp_path) == 0) fail("output_invalid", "beat output is empty");
}

// ---- verification and delivery ----

std::vector<std::string> count_frames_args(const std::string& file) {
    // Decoded frames, not the demuxer's packets: a frame that is present but cannot be
    // decoded must count as missing. Only the video stream is decoded, on every core
    // (ffprobe's decoders use one thread unless told), and nothing is written.
    return {"-v",
            "error",
            "-threads",
            "0",
            "-count_frames",
            "-select_streams",
            "v:0",
            "-show_entries",
            "stream=nb_read_frames",
            "-of",
            "default=noprint_wrappers=1:nokey=1",
            file};
}

// ffprobe ends its answer with a line feed, which has to go before the text is read as a number.
std::optional<int64_t> parse_frame_count(std::string_view text) {
    return sidecar::read_integer(trim_unicode_space(text));
}

int64_t count_rendered_frames(const fs::path& ffprobe, const fs::path& file) {
    sidecar::ProcessOptions o;
    o.program = ffprobe;
    o.args = count_frames_args(file.native());
    o.stdout_limit = 4096; // a count, not a listing
    o.stderr_limit = kStderrKeep;
    const sidecar::ProcessResult r = sidecar::run_process(o);
    // With too much output the exit status is not judged; the run goes straight to the "could not
    // count" error below, the same as an answer that is not a number.
    if (!r.stdout_overflow && !r.success()) fail("output_invalid", failure_text(r));
    const auto frames = r.stdout_overflow ? std::nullopt : parse_frame_count(to_valid_utf8(r.stdout_text));
    if (!frames) fail("output_invalid", "could not count rendered video frames");
    return *frames;
}

// Compares the file with the plan: frames first, then sound, then picture length. The first
// mismatch is thrown, so a source that ran dry is named as such rather than as a wrong duration.
void check_rendered_output(bool beat, int64_t planned_frames, const RenderedMeasures& m, int64_t measured_audio_ms,
                           int64_t audio_duration_ms) {
    // The wider type keeps the subtraction exact even when the planned sum has been capped at the
    // 64-bit maximum.
    const __int128 frame_gap = __int128(m.frames) - planned_frames;
    // For 300 planned frames, 298 to 302 pass. 297 points to a source that gave too little, 303 to
    // a faulty output.
    if (frame_gap > 2 || frame_gap < -2)
        fail(frame_gap < 0 ? "source_too_short" : "output_invalid",
             "expected " + std::to_string(planned_frames) + " video frames but rendered " + std::to_string(m.frames) +
                 "; a source may have no decodable frames in its selected interval");
    const std::string audio_message = "source audio " + std::to_string(measured_audio_ms) + " ms but rendered audio " +
                                      std::to_string(m.audio_ms) + " ms";
    // With 10000 ms of soundtrack, 9955 rendered still passes and 9954 counts as cut off.
    if (__int128(m.audio_ms) + 45 < measured_audio_ms) fail("audio_truncated", audio_message);
    // Up to 10180 ms passes for the same soundtrack. Beat renders have no upper limit on sound
    // here; their picture length is still checked below.
    if (!beat && __int128(m.audio_ms) > __int128(measured_audio_ms) + 180) fail("duration_mismatch", audio_message);
    // Measured against the plan's audio length, not the decoded one: 9820 to 10180 ms pass for a
    // plan of 10000.
    const __int128 video_gap = __int128(m.video_ms) - audio_duration_ms;
    if (video_gap > 180 || video_gap < -180)
        fail("duration_mismatch", "expected " + std::to_string(audio_duration_ms) + " ms but rendered " +
                                      std::to_string(m.video_ms) + " ms");
}

namespace {

// Gathers the three numbers check_rendered_output needs from the temporary file, before it is
// delivered. The tasks borrow local variables, so all of them must have ended before the results
// are read.
RenderedMeasures measure_rendered(const AppState& state, const PreparedFixedAudio& p) {
    const std::string file = p.temp_path.native();
    // The frame count reads the whole file; the probes run beside it.
    Attempt<int64_t> video_ms, audio_ms, frames;
    // A missing ffprobe is not reported at once: the other measures still run, and their failures
    // come first below.
    const auto ffprobe = sidecar::locate_side_program(state.root_dir, sidecar::kFfprobe);
    std::vector<std::function<void()>> work = {
        [&] { video_ms.run([&] { return sidecar::probe_video(file, state.root_dir).duration_ms; }); },
        [&] {
            audio_ms.run([&] {
                // A beat output is judged by the length it reports, an ordered one by decoding its
                // sound.
                return p.beat ? sidecar::probe_audio_duration_ms(file, state.root_dir)
                              : sidecar::measure_decoded_audio_ms(file, state.root_dir);
            });
        },
    };
    if (ffprobe)
        work.insert(work.begin(), [&] { frames.run([&] { return count_rendered_frames(*ffprobe, p.temp_path); }); });
    // Its data reaches the disk meanwhile, so the delivery's own flush finds
    // little left (a failure here is the delivery's to report).
    work.push_back([&] {
        try {
            fsync_path(p.temp_path);
        } catch (const AppError&) {}
    });
    run_side_by_side(work);
    // The order of these checks decides which failure is reported, whichever task ended first.
    if (!video_ms.value) fail("output_invalid", video_ms.error);
    if (!audio_ms.value) fail("output_invalid", audio_ms.error);
    if (!ffprobe) fail("ffprobe_missing", "FFprobe is unavailable");
    // Its own failures are already coded.
    if (!frames.value) throw AppError::message(frames.error);
    return {*video_ms.value, *audio_ms.value, *frames.value};
}

} // namespace

records::OutputFileResult run_fixed_audio_render(const AppState& state, const FixedAudioRenderRequest& r,
                                                 EventSink* events) {
    // Validation comes before registration, so a malformed request, such as one with a blank id,
    // never enters the registry.
    validate_fixed_audio_request(r);
    // Lives until this function returns or throws, so a second start with the same id is refused
    // for as long as this one runs.
    const RegisteredJob job = register_fixed_audio_job(state, r.job_id);
    const PreparedFixedAudio p = prepare_fixed_audio_render(state, r);

    // Set up before ffmpeg can create the file, so a failure in encoding, measuring or checking
    // leaves through this guard. place_file receives it at the end.
    TempOutput temp(p.temp_path);
    if (p.chunked) {
        render_beat_chunks(r, p, job.flag(), events);
    } else {
        run_single_pass(r, p, job.flag(), events);
    }

    const RenderedMeasures m = measure_rendered(state, p);
    int64_t planned = 0;
    // Capped on overflow, so an absurd plan fails the frame comparison instead of wrapping into a
    // number that might match.
    for (int64_t f : p.frames) planned = checked_add_i64(planned, f).value_or(INT64_MAX);
    check_rendered_output(p.beat, planned, m, p.measured_audio_ms, r.audio_duration_ms);

    // The name chosen in preparation may have been taken during the render. The callback then
    // looks for a free one again, so "a.mp4" may be delivered as "a_001.mp4" and the other file is
    // not overwritten.
    const fs::path placed =
        placed_or_taken(place_file(temp, p.final_path,
                                   {WhenTaken::NextName,
                                    [&] { return fixed_audio_output_path(p.output_dir, r.output_file_name); },
                                    state.paths.temp_dir,
                                    {}}));
    // Sent only after the file is in place, with the measured length rather than the planned one.
    emit(events, r.job_id, 100.0, m.video_ms);
    records::OutputFileResult out;
    out.output_path = path_text(placed);
    out.duration_ms = m.video_ms;
    // Read from the path actually used, which may differ from p.final_path.
    out.file_size = int64_t(file_size_or_zero(placed));
    return out;
}

} // namespace vantrel::fixed_audio
