/*
 * Defines how a shot group is read and written, how its transition names are interpreted, and what
 * a newly created group contains. The field table drives the generated functions and the value
 * form alike, so a key changed there changes both. The two transition predicates split one stored
 * name into a picture effect and a sound effect, which can apply separately or together.
 */
#include "records/shot_group.h"

#include "records/record_engine.h"

namespace vantrel::records {

VANTREL_RECORD_FIELDS(ShotGroup, "ShotGroup") {
    using P = Presence;
    // `shot_duration_enabled` is the one defaulted entry: text without that key still reads,
    // giving false.
    return {
        field<&ShotGroup::id>("id"),
        field<&ShotGroup::project_id>("project_id"),
        field<&ShotGroup::name>("name"),
        field<&ShotGroup::sort_order>("sort_order"),
        field<&ShotGroup::enabled>("enabled"),
        field<&ShotGroup::target_duration_ms>("target_duration_ms"),
        field<&ShotGroup::shot_duration_enabled, P::defaulted>("shot_duration_enabled"),
        field<&ShotGroup::shot_duration_ms, P::optional_tail>("shot_duration_ms"),
        field<&ShotGroup::voiceover_path, P::optional_tail>("voiceover_path"),
        field<&ShotGroup::voiceover_name, P::optional_tail>("voiceover_name"),
        field<&ShotGroup::voiceover_duration_ms, P::optional_tail>("voiceover_duration_ms"),
        field<&ShotGroup::trim_mode>("trim_mode"),
        field<&ShotGroup::audio_mode>("audio_mode"),
        field<&ShotGroup::volume>("volume"),
        field<&ShotGroup::speed>("speed"),
        field<&ShotGroup::transition_type>("transition_type"),
        field<&ShotGroup::transition_duration_ms>("transition_duration_ms"),
        field<&ShotGroup::title_text>("title_text"),
        field<&ShotGroup::required_tags>("required_tags"),
        field<&ShotGroup::excluded_tags>("excluded_tags"),
        field<&ShotGroup::short_clip_mode>("short_clip_mode"),
        field<&ShotGroup::locked_asset_id, P::optional>("locked_asset_id"),
        field<&ShotGroup::created_at>("created_at"),
        field<&ShotGroup::updated_at>("updated_at"),
    };
}

VANTREL_RECORD_IO_DEFINE(ShotGroup, shot_group)
VANTREL_RECORD_LIST_IO_DEFINE(ShotGroup, shot_group)

nlohmann::json shot_group_to_value(const ShotGroup& group) { return record_to_value(group); }

// Exact, case-sensitive match; "none", an empty string or an unknown name gives false. With
// transition_fades_audio it makes four cases: "dissolve" is picture only, "crossfade" is sound
// only, "dissolve_audio", "fade" and "xfade" are both, and the rest neither.
bool transition_dissolves_picture(std::string_view t) {
    return t == kTransitionDissolve || t == kTransitionDissolveAudio || t == kTransitionFade || t == kTransitionXfade;
}

bool transition_fades_audio(std::string_view t) {
    return t == kTransitionCrossfade || t == kTransitionDissolveAudio || t == kTransitionFade || t == kTransitionXfade;
}

ShotGroup new_shot_group(std::string id, std::string project_id, std::string name, int64_t sort_order,
                         std::string now) {
    // Members not assigned below keep their initial values: no shot duration, voiceover or locked
    // asset, and empty title and tags.
    ShotGroup g;
    g.id = std::move(id);
    g.project_id = std::move(project_id);
    g.name = std::move(name);
    g.sort_order = sort_order;
    g.enabled = true;
    g.target_duration_ms = kNewShotGroupTargetDurationMs;
    g.trim_mode = kTrimOriginal;
    g.audio_mode = kAudioKeep;
    g.volume = 1.0;
    g.speed = 1.0;
    g.transition_type = kTransitionNone;
    g.transition_duration_ms = kNewShotGroupTransitionDurationMs;
    g.short_clip_mode = kShortClipKeep;
    // Copied here and moved on the next line; moving first would leave the other time stamp with
    // an unspecified string.
    g.created_at = now;
    g.updated_at = std::move(now);
    return g;
}

} // namespace vantrel::records
