#pragma once
// A fixed-audio or beat render as the page asks for it, and the progress the
// render reports back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record_engine.h"
#include "records/record_io.h"

namespace vantrel::records {

struct FixedAudioPlanClip {
    std::string material_id;
    std::string source_path;
    std::string source_name;
    int64_t source_width = 0;
    int64_t source_height = 0;
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    int64_t duration_ms = 0;
    std::optional<int64_t> source_usable_duration_ms;
    int64_t hold_tail_ms = 0; // absent: 0; null is refused
    int64_t order = 0;
    std::optional<std::string> shot_id; // present (even empty): an ordered clip
    std::optional<std::string> shot_name;
    bool operator==(const FixedAudioPlanClip&) const = default;
};

struct FixedAudioRenderRequest {
    std::string job_id;
    std::optional<std::string> render_mode; // "beat" or "fixed-audio" (none)
    std::string audio_path;
    int64_t audio_duration_ms = 0;
    std::optional<std::string> background_music_path;
    std::optional<double> background_music_volume;
    std::string output_dir;
    std::string output_file_name;
    std::string aspect_ratio;
    std::string fit_mode;
    int64_t source_width = 0;
    int64_t source_height = 0;
    std::vector<FixedAudioPlanClip> clips;
    std::optional<std::string> ordered_transition_type;
    std::optional<int64_t> ordered_transition_duration_ms;
    std::optional<int64_t> head_skip_ms;
    bool operator==(const FixedAudioRenderRequest&) const = default;
};

struct FixedAudioProgress {
    std::string job_id;
    double progress = 0.0; // percent; written with a fraction ("99.0")
    int64_t out_time_ms = 0;
};

// What an audio probe answers; the batch probe answers a list of them.
struct FixedAudioProbeResult {
    std::string file_path;
    std::string file_name;
    int64_t duration_ms = 0;
    std::string preview_path;
    bool operator==(const FixedAudioProbeResult&) const = default;
};

VANTREL_RECORD_TABLE(FixedAudioProbeResult)
VANTREL_RECORD_TABLE(FixedAudioPlanClip)
VANTREL_RECORD_TABLE(FixedAudioRenderRequest)
VANTREL_RECORD_TABLE(FixedAudioProgress)

VANTREL_RECORD_IO_DECLARE(FixedAudioRenderRequest, fixed_audio_render_request)
VANTREL_RECORD_IO_DECLARE(FixedAudioProgress, fixed_audio_progress)
VANTREL_RECORD_IO_DECLARE(FixedAudioProbeResult, fixed_audio_probe_result)
VANTREL_RECORD_LIST_IO_DECLARE(FixedAudioProbeResult, fixed_audio_probe_result)

} // namespace vantrel::records
