#pragma once
// The one way between project records and their rows: readers take a result
// row (columns found by name), writers take the caller's connection and run
// inside the caller's transaction. Every value is a bound parameter.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/connection.h"
#include "features/project/store_columns.h"
#include "records/records.h"

namespace vantrel::store {

// ---- tag sets kept as JSON text in a column ----
// Any text that does not read as a whole AssetTags gives the empty set.
records::AssetTags parse_tag_set_column(std::string_view text);
std::string write_tag_set_column(const records::AssetTags& tags);
// Copies the eight lists element by element.
records::AssetTags map_tag_lists(const records::AssetTags& tags);

// ---- row readers ----
records::Project decode_project_row(const db::Row& row);
records::GlobalSettings decode_global_settings_row(const db::Row& row);
records::CombinationRuleConfig decode_combination_rule_config_row(const db::Row& row);
records::ShotGroup decode_shot_group_row(const db::Row& row);
// Without its tags (they come from asset_tags rows).
records::Asset decode_asset_row(const db::Row& row);
records::ShotAssetLink decode_shot_asset_link_row(const db::Row& row);
records::MusicAsset decode_music_asset_row(const db::Row& row);
records::TitlePreset decode_title_preset_row(const db::Row& row);
records::AssetMutexRule decode_asset_mutex_rule_row(const db::Row& row);
records::AssetBindingRule decode_asset_binding_rule_row(const db::Row& row);
// The first column by position, as text.
std::string decode_id_row(const db::Row& row);
// Unreadable JSON in shots_json, rule_check_messages or diversity_meta_json
// gives an empty list, an empty list or none; other columns are strict.
records::CombinationPlanItem decode_combination_plan_row(const db::Row& row);

// ---- the lists of a snapshot: each one's statement, in the order a
// snapshot holds it (?1 the project's id where `by_project`), and its row
// reader ----
template <class R>
struct ListRows {
    const char* sql;
    bool by_project;
    R (*decode)(const db::Row&);
};
inline constexpr ListRows<records::ShotGroup> kShotGroupRows{
    "SELECT * FROM shot_groups WHERE project_id = ?1 ORDER BY sort_order ASC", true, decode_shot_group_row};
inline constexpr ListRows<records::Asset> kAssetRows{"SELECT * FROM assets ORDER BY created_at DESC", false,
                                                     decode_asset_row};
inline constexpr ListRows<records::ShotAssetLink> kShotAssetLinkRows{
    "SELECT shot_group_id, asset_id, weight, max_usage_count, enabled\n"
    "FROM shot_group_assets\n"
    "WHERE shot_group_id IN (SELECT id FROM shot_groups WHERE project_id = ?1)",
    true, decode_shot_asset_link_row};
inline constexpr ListRows<records::MusicAsset> kMusicAssetRows{"SELECT * FROM music_assets ORDER BY created_at DESC",
                                                               false, decode_music_asset_row};
inline constexpr ListRows<records::TitlePreset> kTitlePresetRows{
    "SELECT * FROM title_presets WHERE project_id = ?1 ORDER BY created_at ASC", true, decode_title_preset_row};
inline constexpr ListRows<records::AssetMutexRule> kAssetMutexRuleRows{
    "SELECT * FROM asset_mutex_rules WHERE project_id = ?1 ORDER BY created_at ASC", true, decode_asset_mutex_rule_row};
inline constexpr ListRows<records::AssetBindingRule> kAssetBindingRuleRows{
    "SELECT * FROM asset_binding_rules WHERE project_id = ?1 ORDER BY created_at ASC", true,
    decode_asset_binding_rule_row};
inline constexpr ListRows<records::CombinationPlanItem> kCombinationPlanRows{
    "SELECT * FROM combination_plans WHERE project_id = ?1 ORDER BY sequence_number ASC", true,
    decode_combination_plan_row};

// The list's statement on the connection, bound, not yet stepped.
template <class R>
db::Statement list_statement(db::Connection& conn, const ListRows<R>& list, const std::string& project_id) {
    db::Statement st = conn.cached(list.sql);
    if (list.by_project) st.bind(1, project_id);
    return st;
}

// ---- table loaders ----
std::vector<records::MusicAsset> load_music_assets(db::Connection& conn);
std::vector<records::TitlePreset> load_title_presets(db::Connection& conn, const std::string& project_id);
std::vector<records::AssetMutexRule> load_asset_mutex_rules(db::Connection& conn, const std::string& project_id);
std::vector<records::AssetBindingRule> load_asset_binding_rules(db::Connection& conn, const std::string& project_id);
std::vector<records::CombinationPlanItem> load_combination_plans(db::Connection& conn, const std::string& project_id);

// ---- column tables: each table's columns in its write statement's order ----
const ColumnTable<records::Project>& project_columns();
const ColumnTable<records::GlobalSettings>& global_settings_columns();
const ColumnTable<records::CombinationRuleConfig>& combination_rule_config_columns();
const ColumnTable<records::ShotGroup>& shot_group_columns();
const ColumnTable<records::Asset>& asset_columns();
const ColumnTable<records::ShotAssetLink>& shot_asset_link_columns();
const ColumnTable<records::TitlePreset>& title_preset_columns();
const ColumnTable<records::MusicAsset>& music_asset_columns();
const ColumnTable<records::AssetMutexRule>& asset_mutex_rule_columns();
const ColumnTable<records::AssetBindingRule>& asset_binding_rule_columns();
const ColumnTable<records::CombinationPlanItem>& combination_plan_columns();

// ---- row writers ----
// The values each table's statement binds (texts of the record by
// reference: the record outlives the row), so a save can compare a record
// with its stored row before it writes it.
db::BoundRow project_row(const records::Project& project);
db::BoundRow global_settings_row(const records::GlobalSettings& settings, const std::string& now);
db::BoundRow combination_rule_config_row(const std::string& project_id, const records::CombinationRuleConfig& config,
                                         const std::string& now);
db::BoundRow shot_group_row(const records::ShotGroup& group);
db::BoundRow asset_row(const records::Asset& asset);
db::BoundRow shot_asset_link_row(const records::ShotAssetLink& link, std::string now);
db::BoundRow title_preset_row(const records::TitlePreset& preset);
db::BoundRow music_asset_row(const records::MusicAsset& music);
db::BoundRow asset_mutex_rule_row(const records::AssetMutexRule& rule);
db::BoundRow asset_binding_rule_row(const records::AssetBindingRule& rule);
db::BoundRow combination_plan_row(const records::CombinationPlanItem& plan);
// Runs the statement (cached) with the row's values.
void write_row(db::Connection& conn, const char* sql, const db::BoundRow& row);

void upsert_project(db::Connection& conn, const records::Project& project);
void upsert_global_settings(db::Connection& conn, const records::GlobalSettings& settings, const std::string& now);
void upsert_combination_rule_config(db::Connection& conn, const std::string& project_id,
                                    const records::CombinationRuleConfig& config, const std::string& now);
void upsert_shot_group(db::Connection& conn, const records::ShotGroup& group);
void upsert_asset_with_tags(db::Connection& conn, const records::Asset& asset);
void insert_asset_tag_values(db::Connection& conn, const std::string& asset_id, std::string_view tag_type,
                             const std::vector<std::string>& values);
void upsert_shot_asset_link(db::Connection& conn, const records::ShotAssetLink& link);
void insert_title_preset(db::Connection& conn, const records::TitlePreset& preset);
void upsert_music_asset(db::Connection& conn, const records::MusicAsset& music);
void insert_asset_mutex_rule(db::Connection& conn, const records::AssetMutexRule& rule);
void insert_asset_binding_rule(db::Connection& conn, const records::AssetBindingRule& rule);
// A stored id keeps its project_id and created_at.
void upsert_combination_plan(db::Connection& conn, const records::CombinationPlanItem& plan);

// A compact JSON array of texts, for "... IN (SELECT value FROM json_each(?))".
std::string json_text_array(const std::vector<std::string>& texts);

} // namespace vantrel::store
