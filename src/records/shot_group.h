#pragma once
// One shot of the video a project assembles, with the settings for whatever
// material fills it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/asset_tags.h"
#include "records/record_io.h"

namespace vantrel::records {

struct ShotGroup {
    std::string id;
    std::string project_id;
    std::string name;
    int64_t sort_order = 0;
    bool enabled = true;
    int64_t target_duration_ms = 0;
    bool shot_duration_enabled = false; // read default when absent
    std::optional<int64_t> shot_duration_ms;
    std::optional<std::string> voiceover_path;
    std::optional<std::string> voiceover_name;
    std::optional<int64_t> voiceover_duration_ms;
    std::string trim_mode;
    std::string audio_mode;
    double volume = 1.0;
    double speed = 1.0;
    std::string transition_type;
    int64_t transition_duration_ms = 0;
    std::string title_text;
    AssetTags required_tags;
    AssetTags excluded_tags;
    std::string short_clip_mode;
    std::optional<std::string> locked_asset_id;
    std::string created_at;
    std::string updated_at;

    bool operator==(const ShotGroup&) const = default;
};

inline constexpr std::string_view kTrimOriginal = "original";
inline constexpr std::string_view kTrimFromStart = "from_start";
inline constexpr std::string_view kTrimRandom = "random";
inline constexpr std::string_view kAudioKeep = "keep";
inline constexpr std::string_view kAudioMute = "mute";
inline constexpr std::string_view kTransitionNone = "none";
inline constexpr std::string_view kTransitionDissolve = "dissolve";
inline constexpr std::string_view kTransitionCrossfade = "crossfade";
inline constexpr std::string_view kTransitionDissolveAudio = "dissolve_audio";
inline constexpr std::string_view kTransitionFade = "fade";   // read only
inline constexpr std::string_view kTransitionXfade = "xfade"; // read only
inline constexpr std::string_view kShortClipKeep = "keep";

inline constexpr int64_t kNewShotGroupTargetDurationMs = 3000;
inline constexpr int64_t kNewShotGroupTransitionDurationMs = 400;

// The picture dissolves into this shot ("dissolve", "dissolve_audio", "fade", "xfade").
bool transition_dissolves_picture(std::string_view transition_type);
// The material's own sound fades ("crossfade", "dissolve_audio", "fade", "xfade").
bool transition_fades_audio(std::string_view transition_type);

// A group as the store creates it: enabled, 3000 ms target, no fixed length,
// "original" / "keep" / 1.0 / 1.0 / "none" / 400 ms, empty title and tags,
// both time stamps `now`.
ShotGroup new_shot_group(std::string id, std::string project_id, std::string name, int64_t sort_order, std::string now);

VANTREL_RECORD_IO_DECLARE(ShotGroup, shot_group)
VANTREL_RECORD_LIST_IO_DECLARE(ShotGroup, shot_group)
// The value form (render signature): members in key order, audio_mode first.
nlohmann::json shot_group_to_value(const ShotGroup& group);

} // namespace vantrel::records
