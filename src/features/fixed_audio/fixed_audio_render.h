#pragma once
// One fixed-audio or beat render: the request checked, the job registered,
// audio and sources measured again, one ffmpeg pass (or beat chunks joined by
// the concat demuxer) into a hidden temporary beside the output, the result
// checked against the plan and moved to a free name without replacing anything.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "features/fixed_audio/fixed_audio_graph.h"
#include "records/fixed_audio_requests.h"
#include "records/tool_results.h"
#include "utils/cancel.h"
#include "utils/event_sink.h"

namespace vantrel::fixed_audio {

// Beat plans longer than this are rendered in chunks of this many clips.
inline constexpr size_t kChunkClips = 12;

// Everything the render needs once the request, the files and the plan have
// been checked.
struct PreparedFixedAudio {
    bool beat = false;
    std::filesystem::path audio;
    std::optional<std::filesystem::path> music;
    int64_t measured_audio_ms = 0;
    std::vector<std::string> sources; // canonical, in clip order
    std::vector<int64_t> source_ms;
    std::filesystem::path output_dir;
    std::filesystem::path final_path;
    std::filesystem::path temp_path;
    std::filesystem::path ffmpeg;
    int64_t width = 0;
    int64_t height = 0;
    std::vector<int64_t> frames;
    std::vector<ClipTransition> transitions;
    ClipRenderValues values;
    bool chunked = false;
    std::vector<std::string> single_pass_args; // empty when chunked
};

// The steps between registration and rendering; throws AppError (coded, or io).
PreparedFixedAudio prepare_fixed_audio_render(const AppState& state, const records::FixedAudioRenderRequest& r);

// The arguments of the one pass (after the program).
std::vector<std::string> single_pass_args(const records::FixedAudioRenderRequest& r, const PreparedFixedAudio& p);

// What one "out_time_ms=" value of the pass reports: percent of the total
// (held within 1 to 99; a total under 1 ms counts as 1 ms) and the output
// position in ms.
struct ProgressPoint {
    double progress = 0;
    int64_t out_time_ms = 0;
};
ProgressPoint progress_point(int64_t out_time_us, int64_t progress_total);

// A run whose standard output is not needed; throws cancelled, render_failed or io.
void run_fixed_audio_ffmpeg(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const CancelFlag& cancel);

// The beat chunks and their join into p.temp_path; the work folder never survives.
void render_beat_chunks(const records::FixedAudioRenderRequest& r, const PreparedFixedAudio& p,
                        const CancelFlag& cancel, EventSink* events);

// What the rendered file turned out to be.
struct RenderedMeasures {
    int64_t video_ms = 0;
    int64_t audio_ms = 0;
    int64_t frames = 0;
};
// The tolerances against the plan; throws the coded failure.
void check_rendered_output(bool beat, int64_t planned_frames, const RenderedMeasures& m, int64_t measured_audio_ms,
                           int64_t audio_duration_ms);
// ffprobe's arguments for counting the frames of the first video stream: its
// packets, one per frame in the file our own encoder has just written, read
// without decoding them.
std::vector<std::string> count_frames_args(const std::string& file);
// Trimmed, an optional sign, decimal digits within 64 bits.
std::optional<int64_t> parse_frame_count(std::string_view text);
// ffprobe's count; output_invalid when it fails or answers no number.
int64_t count_rendered_frames(const std::filesystem::path& ffprobe, const std::filesystem::path& file);

// The whole job; the reply's output_path is the name the file got.
records::OutputFileResult run_fixed_audio_render(const AppState& state, const records::FixedAudioRenderRequest& r,
                                                 EventSink* events);

} // namespace vantrel::fixed_audio
