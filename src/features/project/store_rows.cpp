#include "features/project/store_rows.h"

#include <algorithm>

#include "records/record_engine.h"

#include "utils/file_helpers.h"
#include "utils/parallel_for.h"
#include "utils/time.h"
#include "utils/utf8.h"

namespace vantrel::store {

using records::Asset;
using records::AssetTags;

// ---- tag sets ----

AssetTags parse_tag_set_column(std::string_view text) { return records::read_asset_tags_column(text); }

std::string write_tag_set_column(const AssetTags& tags) { return records::write_asset_tags_compact(tags); }

AssetTags map_tag_lists(const AssetTags& tags) {
    AssetTags out;
    for (std::string_view key : records::kAssetTagKeys) {
        const auto* from = records::asset_tag_list(tags, key);
        auto* to = records::asset_tag_list(out, key);
        to->assign(from->begin(), from->end());
    }
    return out;
}

std::string json_text_array(const std::vector<std::string>& texts) { return records::compact_text(texts); }

// ---- row readers (columns read in the order listed; the first that fails ends the read) ----

records::Project decode_project_row(const db::Row& r) {
    records::Project p;
    p.id = r.text("id");
    p.name = r.text("name");
    p.description = r.text("description");
    p.aspect_ratio = r.text("aspect_ratio");
    p.width = r.integer("width");
    p.height = r.integer("height");
    p.fps = r.integer("fps");
    p.output_dir = r.text("output_dir");
    p.created_at = r.text("created_at");
    p.updated_at = r.text("updated_at");
    return p;
}

records::GlobalSettings decode_global_settings_row(const db::Row& r) {
    records::GlobalSettings s;
    s.project_id = r.text("project_id");
    s.global_title = r.text("global_title");
    s.music_asset_id = r.optional_text("music_asset_id");
    s.watermark_path = r.optional_text("watermark_path");
    s.aspect_ratio = r.text("aspect_ratio");
    s.width = r.integer("width");
    s.height = r.integer("height");
    s.fps = r.integer("fps");
    s.quality = r.text("quality");
    s.generate_count = r.integer("generate_count");
    s.smart_dedup_enabled = r.boolean("smart_dedup_enabled");
    s.diversity_strength = r.integer("diversity_strength");
    s.diversity_preset = r.text("diversity_preset");
    s.generation_seed = r.text("generation_seed");
    s.allow_duplicate_combinations = r.boolean("allow_duplicate_combinations");
    s.output_dir = r.text("output_dir");
    s.filename_template = r.text("filename_template");
    s.concurrency = r.integer("concurrency");
    s.hardware_accel = r.boolean("hardware_accel");
    s.keep_original_audio = r.boolean("keep_original_audio");
    s.original_volume = r.number("original_volume");
    s.music_volume = r.number("music_volume");
    s.version = r.integer("version");
    return s;
}

records::CombinationRuleConfig decode_combination_rule_config_row(const db::Row& r) {
    records::CombinationRuleConfig c;
    c.enforce_topic_consistency = r.boolean("enforce_topic_consistency");
    c.enforce_project_consistency = r.boolean("enforce_project_consistency");
    c.prevent_same_asset_in_video = r.boolean("prevent_same_asset_in_video");
    c.prevent_adjacent_same_position = r.boolean("prevent_adjacent_same_position");
    c.weighted_random = r.boolean("weighted_random");
    c.title_mode = r.text("title_mode");
    c.music_mode = r.text("music_mode");
    c.max_attempts = r.integer("max_attempts");
    return c;
}

records::ShotGroup decode_shot_group_row(const db::Row& r) {
    records::ShotGroup g;
    g.id = r.text("id");
    g.project_id = r.text("project_id");
    g.name = r.text("name");
    g.sort_order = r.integer("sort_order");
    g.enabled = r.boolean("enabled");
    g.target_duration_ms = r.integer("target_duration_ms");
    g.shot_duration_enabled = r.boolean("shot_duration_enabled");
    g.shot_duration_ms = r.optional_integer("shot_duration_ms");
    g.voiceover_path = r.optional_text("voiceover_path");
    g.voiceover_name = r.optional_text("voiceover_name");
    g.voiceover_duration_ms = r.optional_integer("voiceover_duration_ms");
    g.trim_mode = r.text("trim_mode");
    g.audio_mode = r.text("audio_mode");
    g.volume = r.number("volume");
    g.speed = r.number("speed");
    g.transition_type = r.text("transition_type");
    g.transition_duration_ms = r.integer("transition_duration_ms");
    g.title_text = r.text("title_text");
    g.required_tags = parse_tag_set_column(r.text("required_tags"));
    g.excluded_tags = parse_tag_set_column(r.text("excluded_tags"));
    g.short_clip_mode = r.text("short_clip_mode");
    g.locked_asset_id = r.optional_text("locked_asset_id");
    g.created_at = r.text("created_at");
    g.updated_at = r.text("updated_at");
    return g;
}

Asset decode_asset_row(const db::Row& r) {
    Asset a;
    a.id = r.text("id");
    a.name = r.text("name");
    a.file_path = r.text("file_path");
    a.file_hash = r.text("file_hash");
    a.duration_ms = r.integer("duration_ms");
    a.width = r.integer("width");
    a.height = r.integer("height");
    a.fps = r.number("fps");
    a.video_codec = r.text("video_codec");
    a.audio_codec = r.text("audio_codec");
    a.has_audio = r.boolean("has_audio");
    a.thumbnail_path = r.optional_text("thumbnail_path");
    a.file_size = r.integer("file_size");
    a.orientation = r.text("orientation");
    a.enabled = r.boolean("enabled");
    a.favorite = r.boolean("favorite");
    a.usage_count = r.integer("usage_count");
    a.created_at = r.text("created_at");
    a.updated_at = r.text("updated_at");
    return a;
}

records::ShotAssetLink decode_shot_asset_link_row(const db::Row& r) {
    records::ShotAssetLink l;
    l.shot_group_id = r.text("shot_group_id");
    l.asset_id = r.text("asset_id");
    l.weight = r.number("weight");
    l.max_usage_count = r.optional_integer("max_usage_count");
    l.enabled = r.boolean("enabled");
    return l;
}

records::MusicAsset decode_music_asset_row(const db::Row& r) {
    records::MusicAsset m;
    m.id = r.text("id");
    m.name = r.text("name");
    m.file_path = r.text("file_path");
    m.file_hash = r.text("file_hash");
    m.duration_ms = r.integer("duration_ms");
    m.enabled = r.boolean("enabled");
    m.favorite = r.boolean("favorite");
    m.usage_count = r.integer("usage_count");
    m.created_at = r.text("created_at");
    m.updated_at = r.text("updated_at");
    return m;
}

records::TitlePreset decode_title_preset_row(const db::Row& r) {
    records::TitlePreset t;
    t.id = r.text("id");
    t.project_id = r.text("project_id");
    t.title = r.text("title");
    t.enabled = r.boolean("enabled");
    t.used_count = r.integer("used_count");
    t.created_at = r.text("created_at");
    t.updated_at = r.text("updated_at");
    return t;
}

records::AssetMutexRule decode_asset_mutex_rule_row(const db::Row& r) {
    records::AssetMutexRule m;
    m.id = r.text("id");
    m.project_id = r.text("project_id");
    m.left_asset_id = r.text("left_asset_id");
    m.right_asset_id = r.text("right_asset_id");
    m.enabled = r.boolean("enabled");
    m.created_at = r.text("created_at");
    m.updated_at = r.text("updated_at");
    return m;
}

records::AssetBindingRule decode_asset_binding_rule_row(const db::Row& r) {
    records::AssetBindingRule b;
    b.id = r.text("id");
    b.project_id = r.text("project_id");
    b.asset_id = r.text("asset_id");
    b.required_tag_type = r.text("required_tag_type");
    b.required_tag_value = r.text("required_tag_value");
    b.enabled = r.boolean("enabled");
    b.created_at = r.text("created_at");
    b.updated_at = r.text("updated_at");
    return b;
}

std::string decode_id_row(const db::Row& r) { return r.text(0); }

namespace {
// The lenient readers of the plan's JSON columns: a failure gives the fallback.
template <class T, class F>
T read_or(std::string_view text, F&& f) {
    try {
        return f(text);
    } catch (const std::exception&) {
        return T{};
    }
}

std::vector<records::CombinationPlanShot> read_plan_shots_column(std::string_view text) {
    return read_or<std::vector<records::CombinationPlanShot>>(
        text, [](std::string_view t) { return records::read_plan_shot_list_json(t); });
}

// shots_text: where the shots' text is kept to be read later; when null they are read here.
records::CombinationPlanItem decode_plan_row(const db::Row& r, std::string* shots_text) {
    records::CombinationPlanItem p;
    std::string_view shots = r.text_view("shots_json");
    std::string_view messages = r.text_view("rule_check_messages");
    if (shots_text) shots_text->assign(shots);
    else p.shots = read_plan_shots_column(shots);
    p.rule_check_messages = read_or<std::vector<std::string>>(
        messages, [](std::string_view t) { return records::read_whole_text<std::vector<std::string>>(t); });
    std::optional<std::string> meta = r.optional_text("diversity_meta_json");
    // JSON null is no meta, as when the record is read.
    if (meta)
        p.diversity_meta = read_or<std::optional<nlohmann::json>>(*meta, [](std::string_view t) {
            nlohmann::json v = records::parse_json_value(t);
            return v.is_null() ? std::nullopt : std::optional<nlohmann::json>(std::move(v));
        });
    p.id = r.text("id");
    p.project_id = r.text("project_id");
    p.sequence_number = r.integer("sequence_number");
    p.title = r.text("title");
    p.music_asset_id = r.optional_text("music_asset_id");
    p.music_name = r.text("music_name");
    p.signature = r.text("signature");
    p.rule_check_status = r.text("rule_check_status");
    p.locked = r.boolean("locked");
    p.selected = r.boolean("selected");
    p.diversity_score = r.optional_integer("diversity_score");
    p.diversity_level = r.optional_text("diversity_level");
    p.generation_seed = r.optional_text("generation_seed");
    p.created_at = r.text("created_at");
    p.updated_at = r.text("updated_at");
    return p;
}

// Each plan's shots read from their texts, on a few threads for a large project:
// the one part of its load that is not the database's own work.
void read_plan_shots(std::vector<records::CombinationPlanItem>& plans, const std::vector<std::string>& texts) {
    constexpr size_t kPlansPerThread = 4096;
    constexpr size_t kMaxThreads = 4;
    const size_t n = plans.size();
    const size_t threads = std::clamp<size_t>((n + kPlansPerThread - 1) / kPlansPerThread, 1, kMaxThreads);
    const size_t per = (n + threads - 1) / threads;
    parallel_for(threads, threads, [&](size_t t) {
        for (size_t i = t * per, to = std::min(n, (t + 1) * per); i < to; ++i)
            plans[i].shots = read_plan_shots_column(texts[i]);
    });
}
} // namespace

records::CombinationPlanItem decode_combination_plan_row(const db::Row& r) { return decode_plan_row(r, nullptr); }

// ---- table loaders ----

namespace {
template <class R>
std::vector<R> load_rows(db::Connection& conn, const ListRows<R>& list, const std::string& project_id) {
    std::vector<R> out;
    auto st = list_statement(conn, list, project_id);
    while (st.step()) out.push_back(list.decode(st.row()));
    return out;
}
} // namespace

std::vector<records::MusicAsset> load_music_assets(db::Connection& conn) {
    return load_rows(conn, kMusicAssetRows, {});
}

std::vector<records::TitlePreset> load_title_presets(db::Connection& conn, const std::string& project_id) {
    return load_rows(conn, kTitlePresetRows, project_id);
}

std::vector<records::AssetMutexRule> load_asset_mutex_rules(db::Connection& conn, const std::string& project_id) {
    return load_rows(conn, kAssetMutexRuleRows, project_id);
}

std::vector<records::AssetBindingRule> load_asset_binding_rules(db::Connection& conn, const std::string& project_id) {
    return load_rows(conn, kAssetBindingRuleRows, project_id);
}

std::vector<records::CombinationPlanItem> load_combination_plans(db::Connection& conn, const std::string& project_id) {
    std::vector<records::CombinationPlanItem> plans;
    std::vector<std::string> shots;
    auto st = list_statement(conn, kCombinationPlanRows, project_id);
    while (st.step()) plans.push_back(decode_plan_row(st.row(), &shots.emplace_back()));
    read_plan_shots(plans, shots);
    return plans;
}

// ---- row writers: each statement, the values it binds, and the write ----

const char* const kProjectUpsert =
    "INSERT INTO projects(id, name, description, aspect_ratio, width, height, fps, output_dir, created_at, "
    "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(id) DO UPDATE SET "
    "name = excluded.name, description = excluded.description, aspect_ratio = excluded.aspect_ratio, "
    "width = excluded.width, height = excluded.height, fps = excluded.fps, output_dir = excluded.output_dir, "
    "updated_at = excluded.updated_at";

db::BoundRow project_row(const records::Project& p) {
    db::BoundRow st;
    st.bind(1, p.id).bind(2, p.name).bind(3, p.description).bind(4, p.aspect_ratio).bind(5, p.width);
    st.bind(6, p.height).bind(7, p.fps).bind(8, p.output_dir).bind(9, p.created_at).bind(10, p.updated_at);
    return st;
}

void write_row(db::Connection& conn, const char* sql, const db::BoundRow& row) {
    auto st = conn.cached(sql);
    st.bind(row);
    st.execute();
}

void upsert_project(db::Connection& conn, const records::Project& p) {
    write_row(conn, kProjectUpsert, project_row(p));
}

const char* const kGlobalSettingsUpsert =
    "INSERT INTO global_settings(project_id, global_title, music_asset_id, watermark_path, aspect_ratio, width, "
    "height, fps, quality, generate_count, smart_dedup_enabled, diversity_strength, diversity_preset, "
    "generation_seed, allow_duplicate_combinations, output_dir, filename_template, concurrency, hardware_accel, "
    "keep_original_audio, original_volume, music_volume, version, created_at, updated_at) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
    "?22, ?23, ?24, ?25) ON CONFLICT(project_id) DO UPDATE SET global_title = excluded.global_title, "
    "music_asset_id = excluded.music_asset_id, watermark_path = excluded.watermark_path, "
    "aspect_ratio = excluded.aspect_ratio, width = excluded.width, height = excluded.height, fps = excluded.fps, "
    "quality = excluded.quality, generate_count = excluded.generate_count, "
    "smart_dedup_enabled = excluded.smart_dedup_enabled, diversity_strength = excluded.diversity_strength, "
    "diversity_preset = excluded.diversity_preset, generation_seed = excluded.generation_seed, "
    "allow_duplicate_combinations = excluded.allow_duplicate_combinations, output_dir = excluded.output_dir, "
    "filename_template = excluded.filename_template, concurrency = excluded.concurrency, "
    "hardware_accel = excluded.hardware_accel, keep_original_audio = excluded.keep_original_audio, "
    "original_volume = excluded.original_volume, music_volume = excluded.music_volume, "
    "version = excluded.version, updated_at = excluded.updated_at";

db::BoundRow global_settings_row(const records::GlobalSettings& s, const std::string& now) {
    db::BoundRow st;
    st.bind(1, s.project_id).bind(2, s.global_title).bind(3, s.music_asset_id).bind(4, s.watermark_path);
    st.bind(5, s.aspect_ratio).bind(6, s.width).bind(7, s.height).bind(8, s.fps).bind(9, s.quality);
    st.bind(10, s.generate_count).bind(11, s.smart_dedup_enabled).bind(12, s.diversity_strength);
    st.bind(13, s.diversity_preset).bind(14, s.generation_seed).bind(15, s.allow_duplicate_combinations);
    st.bind(16, s.output_dir).bind(17, s.filename_template).bind(18, s.concurrency).bind(19, s.hardware_accel);
    st.bind(20, s.keep_original_audio).bind(21, s.original_volume).bind(22, s.music_volume).bind(23, s.version);
    st.bind(24, now).bind(25, now);
    return st;
}

void upsert_global_settings(db::Connection& conn, const records::GlobalSettings& s, const std::string& now) {
    write_row(conn, kGlobalSettingsUpsert, global_settings_row(s, now));
}

const char* const kCombinationRuleConfigUpsert =
    "INSERT INTO combination_rule_config(project_id, enforce_topic_consistency, enforce_project_consistency, "
    "prevent_same_asset_in_video, prevent_adjacent_same_position, weighted_random, title_mode, music_mode, "
    "max_attempts, created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10) "
    "ON CONFLICT(project_id) DO UPDATE SET enforce_topic_consistency = excluded.enforce_topic_consistency, "
    "enforce_project_consistency = excluded.enforce_project_consistency, "
    "prevent_same_asset_in_video = excluded.prevent_same_asset_in_video, "
    "prevent_adjacent_same_position = excluded.prevent_adjacent_same_position, "
    "weighted_random = excluded.weighted_random, title_mode = excluded.title_mode, "
    "music_mode = excluded.music_mode, max_attempts = excluded.max_attempts, updated_at = excluded.updated_at";

db::BoundRow combination_rule_config_row(const std::string& project_id, const records::CombinationRuleConfig& c,
                                         const std::string& now) {
    db::BoundRow st;
    st.bind(1, project_id).bind(2, c.enforce_topic_consistency).bind(3, c.enforce_project_consistency);
    st.bind(4, c.prevent_same_asset_in_video).bind(5, c.prevent_adjacent_same_position).bind(6, c.weighted_random);
    st.bind(7, c.title_mode).bind(8, c.music_mode).bind(9, c.max_attempts).bind(10, now);
    return st;
}

void upsert_combination_rule_config(db::Connection& conn, const std::string& project_id,
                                    const records::CombinationRuleConfig& c, const std::string& now) {
    write_row(conn, kCombinationRuleConfigUpsert, combination_rule_config_row(project_id, c, now));
}

const char* const kShotGroupUpsert =
    "INSERT INTO shot_groups(id, project_id, name, sort_order, enabled, target_duration_ms, "
    "shot_duration_enabled, shot_duration_ms, trim_mode, audio_mode, voiceover_path, voiceover_name, "
    "voiceover_duration_ms, volume, speed, transition_type, transition_duration_ms, title_text, required_tags, "
    "excluded_tags, short_clip_mode, locked_asset_id, created_at, updated_at) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
    "?22, ?23, ?24) ON CONFLICT(id) DO UPDATE SET name = excluded.name, sort_order = excluded.sort_order, "
    "enabled = excluded.enabled, target_duration_ms = excluded.target_duration_ms, "
    "shot_duration_enabled = excluded.shot_duration_enabled, shot_duration_ms = excluded.shot_duration_ms, "
    "trim_mode = excluded.trim_mode, audio_mode = excluded.audio_mode, "
    "voiceover_path = excluded.voiceover_path, voiceover_name = excluded.voiceover_name, "
    "voiceover_duration_ms = excluded.voiceover_duration_ms, volume = excluded.volume, speed = excluded.speed, "
    "transition_type = excluded.transition_type, transition_duration_ms = excluded.transition_duration_ms, "
    "title_text = excluded.title_text, required_tags = excluded.required_tags, "
    "excluded_tags = excluded.excluded_tags, short_clip_mode = excluded.short_clip_mode, "
    "locked_asset_id = excluded.locked_asset_id, updated_at = excluded.updated_at";

db::BoundRow shot_group_row(const records::ShotGroup& g) {
    std::string required = write_tag_set_column(g.required_tags);
    std::string excluded = write_tag_set_column(g.excluded_tags);
    db::BoundRow st;
    st.bind(1, g.id).bind(2, g.project_id).bind(3, g.name).bind(4, g.sort_order).bind(5, g.enabled);
    st.bind(6, g.target_duration_ms).bind(7, g.shot_duration_enabled).bind(8, g.shot_duration_ms);
    st.bind(9, g.trim_mode).bind(10, g.audio_mode).bind(11, g.voiceover_path).bind(12, g.voiceover_name);
    st.bind(13, g.voiceover_duration_ms).bind(14, g.volume).bind(15, g.speed).bind(16, g.transition_type);
    st.bind(17, g.transition_duration_ms).bind(18, g.title_text).bind(19, std::move(required));
    st.bind(20, std::move(excluded));
    st.bind(21, g.short_clip_mode).bind(22, g.locked_asset_id).bind(23, g.created_at).bind(24, g.updated_at);
    return st;
}

void upsert_shot_group(db::Connection& conn, const records::ShotGroup& g) {
    write_row(conn, kShotGroupUpsert, shot_group_row(g));
}

const char* const kAssetUpsert =
    "INSERT INTO assets(id, name, file_path, file_hash, duration_ms, width, height, fps, video_codec, "
    "audio_codec, has_audio, thumbnail_path, file_size, orientation, enabled, favorite, usage_count, "
    "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
    "?17, ?18, ?19) ON CONFLICT(id) DO UPDATE SET name = excluded.name, file_path = excluded.file_path, "
    "file_hash = excluded.file_hash, duration_ms = excluded.duration_ms, width = excluded.width, "
    "height = excluded.height, fps = excluded.fps, video_codec = excluded.video_codec, "
    "audio_codec = excluded.audio_codec, has_audio = excluded.has_audio, "
    "thumbnail_path = excluded.thumbnail_path, file_size = excluded.file_size, "
    "orientation = excluded.orientation, enabled = excluded.enabled, favorite = excluded.favorite, "
    "usage_count = excluded.usage_count, updated_at = excluded.updated_at";

db::BoundRow asset_row(const Asset& a) {
    db::BoundRow st;
    st.bind(1, a.id).bind(2, a.name).bind(3, a.file_path).bind(4, a.file_hash).bind(5, a.duration_ms);
    st.bind(6, a.width).bind(7, a.height).bind(8, a.fps).bind(9, a.video_codec).bind(10, a.audio_codec);
    st.bind(11, a.has_audio).bind(12, a.thumbnail_path).bind(13, a.file_size).bind(14, a.orientation);
    st.bind(15, a.enabled).bind(16, a.favorite).bind(17, a.usage_count).bind(18, a.created_at);
    st.bind(19, a.updated_at);
    return st;
}

void upsert_asset_with_tags(db::Connection& conn, const Asset& a) {
    write_row(conn, kAssetUpsert, asset_row(a));
    {
        auto del = conn.cached("DELETE FROM asset_tags WHERE asset_id = ?1");
        del.bind(1, a.id);
        del.execute();
    }
    for (std::string_view key : records::kAssetTagKeys)
        insert_asset_tag_values(conn, a.id, key, *records::asset_tag_list(a.tags, key));
}

void insert_asset_tag_values(db::Connection& conn, const std::string& asset_id, std::string_view tag_type,
                             const std::vector<std::string>& values) {
    if (values.empty()) return;
    std::string now = now_rfc3339();
    auto st = conn.cached("INSERT INTO asset_tags(asset_id, tag_type, tag_value, created_at) VALUES(?1, ?2, ?3, ?4) "
                          "ON CONFLICT(asset_id, tag_type, tag_value) DO NOTHING");
    for (const auto& v : values) {
        std::string trimmed = trim_unicode_space(v);
        if (trimmed.empty()) continue;
        st.reset();
        st.bind(1, asset_id).bind(2, tag_type).bind(3, trimmed).bind(4, now);
        st.execute();
    }
}

const char* const kShotAssetLinkUpsert =
    "INSERT INTO shot_group_assets(shot_group_id, asset_id, weight, max_usage_count, enabled, created_at, "
    "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?6) ON CONFLICT(shot_group_id, asset_id) DO UPDATE SET "
    "weight = excluded.weight, max_usage_count = excluded.max_usage_count, enabled = excluded.enabled, "
    "updated_at = excluded.updated_at";

db::BoundRow shot_asset_link_row(const records::ShotAssetLink& l, std::string now) {
    db::BoundRow st;
    st.bind(1, l.shot_group_id).bind(2, l.asset_id).bind(3, l.weight).bind(4, l.max_usage_count);
    st.bind(5, l.enabled).bind(6, std::move(now));
    return st;
}

void upsert_shot_asset_link(db::Connection& conn, const records::ShotAssetLink& l) {
    write_row(conn, kShotAssetLinkUpsert, shot_asset_link_row(l, now_rfc3339()));
}

const char* const kTitlePresetInsert =
    "INSERT INTO title_presets(id, project_id, title, enabled, used_count, created_at, updated_at) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)";

db::BoundRow title_preset_row(const records::TitlePreset& t) {
    db::BoundRow st;
    st.bind(1, t.id).bind(2, t.project_id).bind(3, t.title).bind(4, t.enabled).bind(5, t.used_count);
    st.bind(6, t.created_at).bind(7, t.updated_at);
    return st;
}

void insert_title_preset(db::Connection& conn, const records::TitlePreset& t) {
    write_row(conn, kTitlePresetInsert, title_preset_row(t));
}

const char* const kMusicAssetUpsert =
    "INSERT INTO music_assets(id, name, file_path, file_hash, duration_ms, enabled, favorite, usage_count, "
    "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(id) DO UPDATE SET "
    "name = excluded.name, file_path = excluded.file_path, file_hash = excluded.file_hash, "
    "duration_ms = excluded.duration_ms, enabled = excluded.enabled, favorite = excluded.favorite, "
    "usage_count = excluded.usage_count, updated_at = excluded.updated_at";

db::BoundRow music_asset_row(const records::MusicAsset& m) {
    db::BoundRow st;
    st.bind(1, m.id).bind(2, m.name).bind(3, m.file_path).bind(4, m.file_hash).bind(5, m.duration_ms);
    st.bind(6, m.enabled).bind(7, m.favorite).bind(8, m.usage_count).bind(9, m.created_at).bind(10, m.updated_at);
    return st;
}

void upsert_music_asset(db::Connection& conn, const records::MusicAsset& m) {
    write_row(conn, kMusicAssetUpsert, music_asset_row(m));
}

const char* const kAssetMutexRuleInsert =
    "INSERT INTO asset_mutex_rules(id, project_id, left_asset_id, right_asset_id, enabled, created_at, "
    "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)";

db::BoundRow asset_mutex_rule_row(const records::AssetMutexRule& m) {
    db::BoundRow st;
    st.bind(1, m.id).bind(2, m.project_id).bind(3, m.left_asset_id).bind(4, m.right_asset_id).bind(5, m.enabled);
    st.bind(6, m.created_at).bind(7, m.updated_at);
    return st;
}

void insert_asset_mutex_rule(db::Connection& conn, const records::AssetMutexRule& m) {
    write_row(conn, kAssetMutexRuleInsert, asset_mutex_rule_row(m));
}

const char* const kAssetBindingRuleInsert =
    "INSERT INTO asset_binding_rules(id, project_id, asset_id, required_tag_type, required_tag_value, enabled, "
    "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

db::BoundRow asset_binding_rule_row(const records::AssetBindingRule& b) {
    db::BoundRow st;
    st.bind(1, b.id).bind(2, b.project_id).bind(3, b.asset_id).bind(4, b.required_tag_type);
    st.bind(5, b.required_tag_value).bind(6, b.enabled).bind(7, b.created_at).bind(8, b.updated_at);
    return st;
}

void insert_asset_binding_rule(db::Connection& conn, const records::AssetBindingRule& b) {
    write_row(conn, kAssetBindingRuleInsert, asset_binding_rule_row(b));
}

const char* const kCombinationPlanUpsert =
    "INSERT INTO combination_plans(id, project_id, sequence_number, shots_json, title, music_asset_id, "
    "music_name, signature, rule_check_status, rule_check_messages, locked, selected, diversity_score, "
    "diversity_level, diversity_meta_json, generation_seed, created_at, updated_at) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) "
    "ON CONFLICT(id) DO UPDATE SET sequence_number = excluded.sequence_number, "
    "shots_json = excluded.shots_json, title = excluded.title, music_asset_id = excluded.music_asset_id, "
    "music_name = excluded.music_name, signature = excluded.signature, "
    "rule_check_status = excluded.rule_check_status, rule_check_messages = excluded.rule_check_messages, "
    "locked = excluded.locked, selected = excluded.selected, diversity_score = excluded.diversity_score, "
    "diversity_level = excluded.diversity_level, diversity_meta_json = excluded.diversity_meta_json, "
    "generation_seed = excluded.generation_seed, updated_at = excluded.updated_at";

db::BoundRow combination_plan_row(const records::CombinationPlanItem& p) {
    std::string shots = records::write_plan_shot_list_compact(p.shots);
    std::string messages = json_text_array(p.rule_check_messages);
    std::optional<std::string> meta;
    if (p.diversity_meta) meta = records::write_value_compact(*p.diversity_meta);
    db::BoundRow st;
    st.bind(1, p.id).bind(2, p.project_id).bind(3, p.sequence_number).bind(4, std::move(shots)).bind(5, p.title);
    st.bind(6, p.music_asset_id).bind(7, p.music_name).bind(8, p.signature).bind(9, p.rule_check_status);
    st.bind(10, std::move(messages)).bind(11, p.locked).bind(12, p.selected).bind(13, p.diversity_score);
    st.bind(14, p.diversity_level).bind(15, std::move(meta)).bind(16, p.generation_seed).bind(17, p.created_at);
    st.bind(18, p.updated_at);
    return st;
}

void upsert_combination_plan(db::Connection& conn, const records::CombinationPlanItem& p) {
    write_row(conn, kCombinationPlanUpsert, combination_plan_row(p));
}

} // namespace vantrel::store
