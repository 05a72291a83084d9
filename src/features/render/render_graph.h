#pragma once
// The one filter graph of a plan render: per clip a picture chain and a sound
// chain of exactly the clip's output length, then the joins (hard cuts or
// cross-fades), the sound concatenation, the watermark and the music.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "sidecar/filter_text.h"

namespace vantrel::render {

// One clip of the output, in playing order.
struct RenderClip {
    records::ShotGroup shot_group;
    std::optional<int64_t> voice_input_index; // filled by the command builder
    records::Asset asset;
    std::string input_path;                // the material's file_path as stored
    std::optional<std::string> voice_path; // set only on a voice-over shot's clips
    int64_t input_index = 0;
    double trim_start_s = 0;
    double source_duration_s = 0;
    double output_duration_s = 0;
    double speed = 1;
    double volume = 0;
    double voice_offset_s = 0;
    bool has_audio = false;
};

struct ClipTransition {
    double duration_seconds = 0;
    bool video_crossfade = false;
    bool audio_fade = false;
    bool operator==(const ClipTransition&) const = default;
};

struct RenderFilterGraph {
    std::string filter_complex;
    std::string video_label;
    std::string audio_label;
};

// What joins clip p to clip n; kind and length come from n's shot group.
ClipTransition pick_transition(const RenderClip& p, const RenderClip& n);

RenderFilterGraph build_render_filter_graph(const records::ProjectSnapshot& snapshot,
                                            const std::vector<RenderClip>& clips, int64_t width, int64_t height,
                                            std::optional<int64_t> music_input, std::optional<int64_t> watermark_input,
                                            double total_seconds);

// "[v{from}]…[v{to-1}]" / "[a…]"; empty when from is not below to.
std::string join_video_labels(int64_t from, int64_t to);
std::string join_audio_labels(int64_t from, int64_t to);

using sidecar::escape_filter_value;

// Exactly three decimals, whatever the locale: 2 → "2.000".
std::string seconds_text(double value);

} // namespace vantrel::render
