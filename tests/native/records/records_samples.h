/*
 * Builds records whose content depends only on small integer arguments, so a test can build the
 * same value twice and compare. Parity of the index mostly decides which optional fields are
 * filled. The builders feed one another: tags go into assets, plan shots into plans, and the
 * snapshot gathers them with ids that match across its lists. The two helpers at the end turn an
 * object's text into its positional array form: one takes the values in written order, the other
 * cuts or pads them to a length.
 */
#pragma once
// Small, fully filled records for the record tests: every optional both set
// and unset somewhere, texts that need escapes, floats of both notations.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/records.h"

namespace vantrel::records::testing {

inline AssetTags sample_tags() {
    AssetTags t;
    // Unsorted, with a repeat and an empty text, so code that sorts, removes duplicates or drops
    // blanks would change the list and show up in a comparison.
    t.topic = {"b", "", "b", "a"};
    t.scene = {" 海边 "};
    t.custom_tags = {"tab\there", "quote\"d"};
    return t;
}

// Asset 0 has a thumbnail, is disabled and is a favorite; asset 1 has no thumbnail, is enabled and
// is not a favorite.
inline Asset sample_asset(int i = 0) {
    Asset a;
    a.id = "asset-" + std::to_string(i);
    a.name = "clip " + std::to_string(i) + ".mp4";
    a.file_path = "/media/视频/clip " + std::to_string(i) + ".mp4";
    a.file_hash = std::string(64, 'a');
    a.duration_ms = 1500 + i;
    a.width = 1080;
    a.height = 1920;
    a.fps = 29.97;
    a.video_codec = "h264";
    a.audio_codec = "aac";
    a.has_audio = true;
    if (i % 2 == 0) a.thumbnail_path = "/cache/thumbnails/" + std::to_string(i) + ".jpg";
    a.file_size = 123456789;
    a.orientation = "portrait";
    a.enabled = i % 3 != 0;
    a.favorite = i % 5 == 0;
    a.usage_count = i;
    a.tags = sample_tags();
    a.created_at = "2024-05-01T10:00:00Z";
    a.updated_at = "2024-05-02T11:22:33.456Z";
    return a;
}

inline ShotGroup sample_shot_group(int i = 0) {
    ShotGroup g = new_shot_group("group-" + std::to_string(i), "project-1", "镜头 " + std::to_string(i), i,
                                 "2024-05-01T10:00:00Z");
    // Odd groups get these fields; even ones keep what new_shot_group gave them.
    if (i % 2 == 1) {
        g.shot_duration_enabled = true;
        g.shot_duration_ms = 2500;
        g.voiceover_path = "/voice/v.mp3";
        g.voiceover_name = "v.mp3";
        g.voiceover_duration_ms = 2500;
        g.locked_asset_id = "asset-1";
    }
    g.volume = 0.35;
    g.speed = 1.5e-7;
    g.transition_type = "dissolve_audio";
    g.required_tags.topic = {"food"};
    g.excluded_tags.city = {"Paris", "北京"};
    return g;
}

inline CombinationPlanShot sample_plan_shot(int i = 0) {
    CombinationPlanShot s;
    s.shot_group_id = "group-" + std::to_string(i);
    s.shot_group_name = "镜头";
    s.asset_id = "asset-" + std::to_string(i);
    s.asset_name = "clip.mp4";
    s.trim_start_ms = -5;
    if (i % 2 == 1) {
        s.voiceover_path = "/voice/v.mp3";
        s.voiceover_duration_ms = 2500;
        // The closing numbers, 2000 and 500, add up to the 2500 of voiceover_duration_ms.
        s.video_segments = {{"asset-1", "a", 0, 2000}, {"asset-2", "b", 0, 500}};
    }
    return s;
}

inline CombinationPlanItem sample_plan(int i = 0) {
    CombinationPlanItem p;
    p.id = "plan-" + std::to_string(i);
    p.project_id = "project-1";
    p.sequence_number = i + 1;
    // Shots 0 and 1 whatever i is, so each plan holds one shot without the voiceover fields and
    // one with them.
    p.shots = {sample_plan_shot(0), sample_plan_shot(1)};
    p.title = "标题 \"one\"";
    p.music_name = "";
    p.signature = std::string(64, 'f');
    p.rule_check_status = "passed";
    p.rule_check_messages = {"冲突（2）"};
    p.locked = i % 2 == 0;
    p.selected = i % 3 != 0;
    if (i % 2 == 1) {
        p.music_asset_id = "music-1";
        p.diversity_score = 85;
        p.diversity_level = "极低重复";
        // nlohmann::json sorts object keys, so batch_balance_score comes first in the parsed value
        // though it is last in this text.
        p.diversity_meta = nlohmann::json::parse(
            R"({"factors":["a","b"],"full_duplicate_count":0,"material_pressure":0.25,"pair_pressure":1e-7,"triple_pressure":0,"batch_balance_score":75})");
        p.generation_seed = "seed";
    }
    p.created_at = "2024-05-01T10:00:00.000Z";
    p.updated_at = "2024-05-01T10:00:00.000Z";
    return p;
}

// The fixed links and rules name asset-0 and asset-1, so they resolve only when assets is at least
// 2; a smaller count leaves them naming absent ids.
inline ProjectSnapshot sample_snapshot(int assets = 2, int plans = 2) {
    ProjectSnapshot s;
    s.project = new_project("project-1", "2024-05-01T10:00:00Z");
    s.project.description = "line1\nline2";
    s.shot_groups = {sample_shot_group(0), sample_shot_group(1)};
    for (int i = 0; i < assets; ++i) s.assets.push_back(sample_asset(i));
    s.shot_asset_links = {new_shot_asset_link("group-0", "asset-0"), {"group-1", "asset-1", 2.5, 3, false}};
    s.music_assets = {{"music-1", "song.mp3", "/m/song.mp3", std::string(64, 'b'), 183000, true, false, 7,
                       "2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"}};
    s.title_presets = {
        {"title-1", "project-1", "夏日", true, 0, "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:00.000Z"}};
    s.asset_mutex_rules = {{"mutex-1", "project-1", "asset-0", "asset-1", true, "t1", "t2"}};
    s.asset_binding_rules = {{"bind-1", "project-1", "asset-0", "topic", "food", false, "t1", "t2"}};
    s.combination_rule_config = default_combination_rule_config();
    for (int i = 0; i < plans; ++i) s.combination_plans.push_back(sample_plan(i));
    s.global_settings = default_global_settings("project-1");
    s.global_settings.music_asset_id = "music-1";
    return s;
}

// The members of a compact object text in their written order, as values;
// used to make array forms of any length.
inline std::vector<nlohmann::json> declared_values(const std::string& compact_object) {
    std::vector<nlohmann::json> out;
    // ordered_json keeps the written order where plain json would sort by key. The named variable
    // also keeps the object alive while items() refers to it.
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(compact_object);
    // Dump and parse carry each value over to plain json; 2.0 is dumped as 2.0, so it stays a
    // float.
    for (const auto& member : object.items()) out.push_back(nlohmann::json::parse(member.value().dump()));
    return out;
}

// The first n declared values as an array (extra nulls past the end).
inline nlohmann::json array_form(const std::vector<nlohmann::json>& values, size_t n) {
    // Starts as an array so that n = 0 gives [] and not null. With three values, n = 2 keeps the
    // first two and n = 4 adds one null.
    nlohmann::json a = nlohmann::json::array();
    for (size_t i = 0; i < n; ++i) a.push_back(i < values.size() ? values[i] : nlohmann::json());
    return a;
}

} // namespace vantrel::records::testing
