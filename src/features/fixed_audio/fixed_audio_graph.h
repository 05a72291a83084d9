#pragma once
// The numbers and texts a fixed-audio or beat plan becomes for ffmpeg: frames
// per clip at 30 fps, dissolves between shots, per-input trims, the filter
// graphs and the concat list of beat chunks. Pure: no file, no process.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/fixed_audio_requests.h"

namespace vantrel::fixed_audio {

inline constexpr int64_t kFps = 30;

// (30·ms + 500) div 1000: milliseconds in whole frames, halves up; exact for any ms.
int64_t frames_of_ms(int64_t ms);

// Frames of each clip from the running sum of durations; the last clip ends
// exactly at the audio's length.
std::vector<int64_t> clip_frame_counts(const std::vector<records::FixedAudioPlanClip>& clips,
                                       int64_t audio_duration_ms);

enum class TransitionKind { none, head, tail };

// Between clip i and i + 1: head (i + 1 begins earlier in its source), tail
// (i runs longer into its source) or a plain cut.
struct ClipTransition {
    int64_t frames = 0;
    TransitionKind kind = TransitionKind::none;
    bool operator==(const ClipTransition&) const = default;
};

// Dissolves only at shot boundaries, never into a source's skipped head nor
// past its usable length.
std::vector<ClipTransition> plan_ordered_transitions(const records::FixedAudioRenderRequest& r,
                                                     const std::vector<int64_t>& frames,
                                                     const std::vector<int64_t>& source_ms);

// Where each input is cut, how much of it is read and how many frames its chain keeps.
struct ClipRenderValues {
    std::vector<int64_t> start_ms;
    std::vector<int64_t> length_ms;
    std::vector<int64_t> render_frames;
};
ClipRenderValues apply_transitions(const std::vector<records::FixedAudioPlanClip>& clips, bool beat,
                                   const std::vector<int64_t>& frames, const std::vector<ClipTransition>& transitions);

// "contain": scaled inside and padded black; otherwise scaled over and cropped.
std::string fit_filter(int64_t width, int64_t height, std::string_view fit_mode);

// max(ms, 0) as seconds with exactly three decimals ("1.500").
std::string seconds_arg(int64_t ms);

// The picture chain of input `index`, ending in "[v<index>]".
std::string clip_chain(size_t index, const records::FixedAudioPlanClip& clip, bool beat, const std::string& fit,
                       int64_t keep_frames, bool settb);

// Adds the join pieces; answers the label of the joined video.
std::string build_video_join_filter(std::vector<std::string>& pieces, size_t n, const std::vector<int64_t>& frames,
                                    const std::vector<ClipTransition>& transitions);

// The soundtrack is input n, the music n + 1; the pieces end in "[aout]".
void build_bgm_mix_filter(std::vector<std::string>& pieces, size_t n, bool has_music, int64_t measured_audio_ms,
                          std::optional<double> volume);

// The graph of one pass over every clip, defining [vout] and [aout].
std::string single_pass_graph(const records::FixedAudioRenderRequest& r, bool beat, int64_t width, int64_t height,
                              const std::vector<int64_t>& frames, const std::vector<ClipTransition>& transitions,
                              const ClipRenderValues& values, bool has_music, int64_t measured_audio_ms);

// The graph of beat clips [first, first + count): silent video in [vout].
std::string chunk_graph(const std::vector<records::FixedAudioPlanClip>& clips, size_t first, size_t count,
                        const std::vector<int64_t>& frames, const std::string& fit);

// "file '<name>'" and a line feed, each apostrophe written '\''. Names are
// relative to the list's folder, so no path of the user's reaches the list.
std::string ffconcat_line(std::string_view name);
std::string build_ffconcat_list(const std::vector<std::string>& names);

} // namespace vantrel::fixed_audio
