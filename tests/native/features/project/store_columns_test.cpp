/*
 * Pins the SQL that the column tables generate for eleven project tables. Each case pairs a
 * table's description with the exact statement expected of it and with the number of values that a
 * row built from a default record binds. The loop then compares the generated text with the
 * literal, and the bound count with the parameter number of the table's last column. No database
 * is opened: the test covers the text and the count, not what the statements do when run.
 */
#include "features/project/store_columns.h"

#include <gtest/gtest.h>

#include "features/project/store_rows.h"

namespace vantrel::store {
namespace {

// Each table's statement as the stored rows have always been written: the
// texts generated from the column tables stay these, byte for byte, and a
// row binds every parameter its statement names.
TEST(StoreColumns, StatementsAreTheWrittenOnes) {
    // Needed only to build the rows whose sizes are counted. Neither value shows up in a
    // statement, since the texts hold numbered parameters in place of data, so any short text
    // would do here.
    const WriteContext context{.owner = "p", .now = "t"};
    struct Case {
        // A reference, not a copy, so the column table has to live as long as the cases array that
        // the loop reads.
        const TableColumns& columns;
        // Taken from the row itself, not from the column list, so the two sides of the later check
        // come from different places. The record is a temporary that is gone once its case is
        // built, which is why only the count is kept. Brace initialisation forbids narrowing, so
        // size() has to return a type that fits an int.
        int bound; // the parameters the record's row binds
        // Neighbouring literals join into one text, so the space at the end of a piece is part of
        // the statement, and losing one fails the comparison. The order of the names matters as
        // well, since the parameters are numbered along it.
        const char* statement;
    };
    // Three shapes occur. Most tables insert or update in place, and their update part leaves out
    // the key and created_at, so an existing row keeps its creation time; shot_groups and
    // combination_plans also leave out project_id, so a conflict never moves a row to another
    // project. title_presets and the two rule tables only insert, so this statement alone cannot
    // overwrite a changed row. combination_rule_config and shot_group_assets use one parameter for
    // both times, ?10 and ?6, so a new row starts with equal times, while the other tables bind
    // the two separately.
    const Case cases[] = {
        {project_columns(), project_columns().row(records::Project{}, context).size(),
         "INSERT INTO projects(id, name, description, aspect_ratio, width, height, fps, output_dir, created_at, "
         "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(id) DO UPDATE SET "
         "name = excluded.name, description = excluded.description, aspect_ratio = excluded.aspect_ratio, "
         "width = excluded.width, height = excluded.height, fps = excluded.fps, output_dir = excluded.output_dir, "
         "updated_at = excluded.updated_at"},
        {global_settings_columns(), global_settings_columns().row(records::GlobalSettings{}, context).size(),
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
         "version = excluded.version, updated_at = excluded.updated_at"},
        {combination_rule_config_columns(),
         combination_rule_config_columns().row(records::CombinationRuleConfig{}, context).size(),
         "INSERT INTO combination_rule_config(project_id, enforce_topic_consistency, enforce_project_consistency, "
         "prevent_same_asset_in_video, prevent_adjacent_same_position, weighted_random, title_mode, music_mode, "
         "max_attempts, created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10) "
         "ON CONFLICT(project_id) DO UPDATE SET enforce_topic_consistency = excluded.enforce_topic_consistency, "
         "enforce_project_consistency = excluded.enforce_project_consistency, "
         "prevent_same_asset_in_video = excluded.prevent_same_asset_in_video, "
         "prevent_adjacent_same_position = excluded.prevent_adjacent_same_position, "
         "weighted_random = excluded.weighted_random, title_mode = excluded.title_mode, "
         "music_mode = excluded.music_mode, max_attempts = excluded.max_attempts, updated_at = excluded.updated_at"},
        {shot_group_columns(), shot_group_columns().row(records::ShotGroup{}, context).size(),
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
         "locked_asset_id = excluded.locked_asset_id, updated_at = excluded.updated_at"},
        {asset_columns(), asset_columns().row(records::Asset{}, context).size(),
         "INSERT INTO assets(id, name, file_path, file_hash, duration_ms, width, height, fps, video_codec, "
         "audio_codec, has_audio, thumbnail_path, file_size, orientation, enabled, favorite, usage_count, "
         "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
         "?17, ?18, ?19) ON CONFLICT(id) DO UPDATE SET name = excluded.name, file_path = excluded.file_path, "
         "file_hash = excluded.file_hash, duration_ms = excluded.duration_ms, width = excluded.width, "
         "height = excluded.height, fps = excluded.fps, video_codec = excluded.video_codec, "
         "audio_codec = excluded.audio_codec, has_audio = excluded.has_audio, "
         "thumbnail_path = excluded.thumbnail_path, file_size = excluded.file_size, "
         "orientation = excluded.orientation, enabled = excluded.enabled, favorite = excluded.favorite, "
         "usage_count = excluded.usage_count, updated_at = excluded.updated_at"},
        {shot_asset_link_columns(), shot_asset_link_columns().row(records::ShotAssetLink{}, context).size(),
         "INSERT INTO shot_group_assets(shot_group_id, asset_id, weight, max_usage_count, enabled, created_at, "
         "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?6) ON CONFLICT(shot_group_id, asset_id) DO UPDATE SET "
         "weight = excluded.weight, max_usage_count = excluded.max_usage_count, enabled = excluded.enabled, "
         "updated_at = excluded.updated_at"},
        {title_preset_columns(), title_preset_columns().row(records::TitlePreset{}, context).size(),
         "INSERT INTO title_presets(id, project_id, title, enabled, used_count, created_at, updated_at) "
         "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"},
        {music_asset_columns(), music_asset_columns().row(records::MusicAsset{}, context).size(),
         "INSERT INTO music_assets(id, name, file_path, file_hash, duration_ms, enabled, favorite, usage_count, "
         "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(id) DO UPDATE SET "
         "name = excluded.name, file_path = excluded.file_path, file_hash = excluded.file_hash, "
         "duration_ms = excluded.duration_ms, enabled = excluded.enabled, favorite = excluded.favorite, "
         "usage_count = excluded.usage_count, updated_at = excluded.updated_at"},
        {asset_mutex_rule_columns(), asset_mutex_rule_columns().row(records::AssetMutexRule{}, context).size(),
         "INSERT INTO asset_mutex_rules(id, project_id, left_asset_id, right_asset_id, enabled, created_at, "
         "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"},
        {asset_binding_rule_columns(), asset_binding_rule_columns().row(records::AssetBindingRule{}, context).size(),
         "INSERT INTO asset_binding_rules(id, project_id, asset_id, required_tag_type, required_tag_value, enabled, "
         "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"},
        {combination_plan_columns(), combination_plan_columns().row(records::CombinationPlanItem{}, context).size(),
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
         "generation_seed = excluded.generation_seed, updated_at = excluded.updated_at"},
    };
    // Both checks are EXPECT, so one table that differs does not hide the results of the tables
    // after it; the table name in the message tells which one failed.
    for (const Case& c : cases) {
        // c.statement is a bare character pointer; the std::string on the other side makes this a
        // comparison of characters and not of addresses.
        EXPECT_EQ(std::string(c.columns.statement()), c.statement) << c.columns.table();
        // Relies on the last column carrying the highest parameter number, and on the list not
        // being empty, as back() needs an element. The number of columns would not do in its
        // place: combination_rule_config names 11 columns but ends at ?10, and shot_group_assets
        // names 7 but ends at ?6. For projects both are 10. A row that binds too few values would
        // leave a parameter unbound, which SQLite reads as NULL, so a column added to the table
        // but not to the row should fail here.
        EXPECT_EQ(c.bound, c.columns.columns().back().parameter) << c.columns.table();
    }
}

} // namespace
} // namespace vantrel::store
