/*
 * Maps the store's tables to records and back. One static ColumnTable per table supplies the write
 * statement, the bound values and the row reader, so most decode, row and write functions are thin
 * calls into it. Loading steps a list statement and decodes row by row, except that a plan list
 * keeps its shots as text and parses them afterwards on a few threads. Writing builds a BoundRow
 * and runs it through write_row. Asset tags are rows of their own, replaced together with their
 * asset. No transaction is opened here, so writes that must stand or fall together need one from
 * the caller.
 */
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

// Copies the lists named by kAssetTagKeys, looking each up by the same key in both sets; anything
// else in the source is not carried over. The pointers are used untested, so asset_tag_list must
// know every key in kAssetTagKeys.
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

// ---- column tables ----

namespace {
// The lenient readers of the plan's JSON columns: a failure gives the fallback.
template <class T, class F>
T read_or(std::string_view text, F&& f) {
    // The fallback is T{}: an empty list, or none for an optional. Only exceptions derived from
    // std::exception are turned into it; anything else thrown still ends the load.
    try {
        return f(text);
    } catch (const std::exception&) {
        return T{};
    }
}

// Used both by PlanShotsText::read and by the threaded read_plan_shots, so shots parsed with their
// row and shots parsed later treat bad text alike.
std::vector<records::CombinationPlanShot> read_plan_shots_column(std::string_view text) {
    return read_or<std::vector<records::CombinationPlanShot>>(
        text, [](std::string_view t) { return records::read_plan_shot_list_json(t); });
}

// Adds no fallback of its own, unlike the plan's codecs: whatever parse_tag_set_column throws
// passes through ColumnTable::read and ends the read of that shot group.
struct TagSetText {
    static std::string write(const AssetTags& tags) { return write_tag_set_column(tags); }
    static AssetTags read(std::string_view text) { return parse_tag_set_column(text); }
};

// The plan's shots: kept as text by a load that reads them on a few threads.
struct PlanShotsText {
    // json_column tests only that this name exists, not its value. With it, a read that is given a
    // string stores the column's text there and leaves the shots empty; a read given none parses
    // them at once.
    static constexpr bool later = true;
    static std::string write(const std::vector<records::CombinationPlanShot>& shots) {
        return records::write_plan_shot_list_compact(shots);
    }
    static std::vector<records::CombinationPlanShot> read(std::string_view text) {
        return read_plan_shots_column(text);
    }
};

// Has no `later` member, so the messages are parsed with their row even in a load that puts the
// shots off.
struct TextListText {
    static std::string write(const std::vector<std::string>& texts) { return json_text_array(texts); }
    static std::vector<std::string> read(std::string_view text) {
        return read_or<std::vector<std::string>>(
            text, [](std::string_view t) { return records::read_whole_text<std::vector<std::string>>(t); });
    }
};

// JSON null is no meta, as when the record is read.
struct DiversityMetaText {
    // The optional return type selects json_column's nullable branch: a plan without meta binds
    // NULL, and read receives an optional text instead of a NOT NULL one.
    static std::optional<std::string> write(const std::optional<nlohmann::json>& meta) {
        if (!meta) return std::nullopt;
        return records::write_value_compact(*meta);
    }
    static std::optional<nlohmann::json> read(const std::optional<std::string>& text) {
        // Three stored forms end as none: a NULL column, the JSON text null, and text that does
        // not parse, through read_or. Other JSON, even {} or 0, stays a value.
        if (!text) return std::nullopt;
        return read_or<std::optional<nlohmann::json>>(*text, [](std::string_view t) {
            nlohmann::json v = records::parse_json_value(t);
            return v.is_null() ? std::nullopt : std::optional<nlohmann::json>(std::move(v));
        });
    }
};
} // namespace

// Both times come from the record, not from the write. created_at is bound every time but takes
// effect only when the row is first inserted; updated_at overwrites the stored one, so a caller
// that wants a new time must set it in the record beforehand.
const ColumnTable<records::Project>& project_columns() {
    using records::Project;
    // A local static is built on the first call, and C++ runs that initialization once even when
    // several threads arrive together. The returned reference therefore stays valid for later
    // callers, including the threads that compare rows. The other column tables rely on the same
    // rule.
    static const ColumnTable<Project> t{"projects",
                                        Write::upsert,
                                        {
                                            column<&Project::id>("id", Col::key),
                                            column<&Project::name>("name"),
                                            column<&Project::description>("description"),
                                            column<&Project::aspect_ratio>("aspect_ratio"),
                                            column<&Project::width>("width"),
                                            column<&Project::height>("height"),
                                            column<&Project::fps>("fps"),
                                            column<&Project::output_dir>("output_dir"),
                                            column<&Project::created_at>("created_at", Col::kept),
                                            column<&Project::updated_at>("updated_at"),
                                        }};
    return t;
}

// project_id is the conflict target, so a project has one settings row that later saves update.
// The times are the write's own: created_at is ?24 and updated_at ?25, both bound to the same now.
// On a conflict created_at keeps its stored value.
const ColumnTable<records::GlobalSettings>& global_settings_columns() {
    using records::GlobalSettings;
    using S = GlobalSettings;
    static const ColumnTable<S> t{"global_settings",
                                  Write::upsert,
                                  {
                                      column<&S::project_id>("project_id", Col::key),
                                      column<&S::global_title>("global_title"),
                                      column<&S::music_asset_id>("music_asset_id"),
                                      column<&S::watermark_path>("watermark_path"),
                                      column<&S::aspect_ratio>("aspect_ratio"),
                                      column<&S::width>("width"),
                                      column<&S::height>("height"),
                                      column<&S::fps>("fps"),
                                      column<&S::quality>("quality"),
                                      column<&S::generate_count>("generate_count"),
                                      column<&S::smart_dedup_enabled>("smart_dedup_enabled"),
                                      column<&S::diversity_strength>("diversity_strength"),
                                      column<&S::diversity_preset>("diversity_preset"),
                                      column<&S::generation_seed>("generation_seed"),
                                      column<&S::allow_duplicate_combinations>("allow_duplicate_combinations"),
                                      column<&S::output_dir>("output_dir"),
                                      column<&S::filename_template>("filename_template"),
                                      column<&S::concurrency>("concurrency"),
                                      column<&S::hardware_accel>("hardware_accel"),
                                      column<&S::keep_original_audio>("keep_original_audio"),
                                      column<&S::original_volume>("original_volume"),
                                      column<&S::music_volume>("music_volume"),
                                      column<&S::version>("version"),
                                      save_time<S>("created_at", Col::kept),
                                      save_time<S>("updated_at"),
                                  }};
    return t;
}

// The record does not hold its project, so owner_id binds it from the WriteContext and a decoded
// config does not say whose it is. The two times share ?10, which created_at binds, because row()
// passes over the bind of a same_parameter column. A first insert stores now in both; a later
// write changes updated_at alone.
const ColumnTable<records::CombinationRuleConfig>& combination_rule_config_columns() {
    using C = records::CombinationRuleConfig;
    static const ColumnTable<C> t{"combination_rule_config",
                                  Write::upsert,
                                  {
                                      owner_id<C>("project_id", Col::key),
                                      column<&C::enforce_topic_consistency>("enforce_topic_consistency"),
                                      column<&C::enforce_project_consistency>("enforce_project_consistency"),
                                      column<&C::prevent_same_asset_in_video>("prevent_same_asset_in_video"),
                                      column<&C::prevent_adjacent_same_position>("prevent_adjacent_same_position"),
                                      column<&C::weighted_random>("weighted_random"),
                                      column<&C::title_mode>("title_mode"),
                                      column<&C::music_mode>("music_mode"),
                                      column<&C::max_attempts>("max_attempts"),
                                      save_time<C>("created_at", Col::kept),
                                      save_time<C>("updated_at", Col::same_parameter),
                                  }};
    return t;
}

// project_id is kept, so writing an id already stored under another project updates the other
// columns but leaves the group where it was. The statement reports nothing in that case; refusing
// such an id has to happen before the write.
const ColumnTable<records::ShotGroup>& shot_group_columns() {
    using G = records::ShotGroup;
    static const ColumnTable<G> t{"shot_groups",
                                  Write::upsert,
                                  {
                                      column<&G::id>("id", Col::key),
                                      column<&G::project_id>("project_id", Col::kept),
                                      column<&G::name>("name"),
                                      column<&G::sort_order>("sort_order"),
                                      column<&G::enabled>("enabled"),
                                      column<&G::target_duration_ms>("target_duration_ms"),
                                      column<&G::shot_duration_enabled>("shot_duration_enabled"),
                                      column<&G::shot_duration_ms>("shot_duration_ms"),
                                      column<&G::trim_mode>("trim_mode"),
                                      column<&G::audio_mode>("audio_mode"),
                                      column<&G::voiceover_path>("voiceover_path"),
                                      column<&G::voiceover_name>("voiceover_name"),
                                      column<&G::voiceover_duration_ms>("voiceover_duration_ms"),
                                      column<&G::volume>("volume"),
                                      column<&G::speed>("speed"),
                                      column<&G::transition_type>("transition_type"),
                                      column<&G::transition_duration_ms>("transition_duration_ms"),
                                      column<&G::title_text>("title_text"),
                                      json_column<&G::required_tags, TagSetText>("required_tags"),
                                      json_column<&G::excluded_tags, TagSetText>("excluded_tags"),
                                      column<&G::short_clip_mode>("short_clip_mode"),
                                      column<&G::locked_asset_id>("locked_asset_id"),
                                      column<&G::created_at>("created_at", Col::kept),
                                      column<&G::updated_at>("updated_at"),
                                  }};
    return t;
}

// Without its tags (they are rows of their own).
const ColumnTable<Asset>& asset_columns() {
    // On a conflict everything but id and created_at takes the record's value, usage_count and
    // favorite included, so the record passed in must be complete and current, not just the
    // changed fields. The update happens in place: the row keeps its rowid, and rows that name its
    // id see no deletion.
    static const ColumnTable<Asset> t{
        "assets",
        Write::upsert,
        {
            column<&Asset::id>("id", Col::key),         column<&Asset::name>("name"),
            column<&Asset::file_path>("file_path"),     column<&Asset::file_hash>("file_hash"),
            column<&Asset::duration_ms>("duration_ms"), column<&Asset::width>("width"),
            column<&Asset::height>("height"),           column<&Asset::fps>("fps"),
            column<&Asset::video_codec>("video_codec"), column<&Asset::audio_codec>("audio_codec"),
            column<&Asset::has_audio>("has_audio"),     column<&Asset::thumbnail_path>("thumbnail_path"),
            column<&Asset::file_size>("file_size"),     column<&Asset::orientation>("orientation"),
            column<&Asset::enabled>("enabled"),         column<&Asset::favorite>("favorite"),
            column<&Asset::usage_count>("usage_count"), column<&Asset::created_at>("created_at", Col::kept),
            column<&Asset::updated_at>("updated_at"),
        }};
    return t;
}

// Two key columns make the conflict target the pair (shot_group_id, asset_id). One material can
// thus be linked to several groups, while a second write of the same pair updates its weight,
// usage limit and enabled state. The times share ?6.
const ColumnTable<records::ShotAssetLink>& shot_asset_link_columns() {
    using L = records::ShotAssetLink;
    static const ColumnTable<L> t{"shot_group_assets",
                                  Write::upsert,
                                  {
                                      column<&L::shot_group_id>("shot_group_id", Col::key),
                                      column<&L::asset_id>("asset_id", Col::key),
                                      column<&L::weight>("weight"),
                                      column<&L::max_usage_count>("max_usage_count"),
                                      column<&L::enabled>("enabled"),
                                      save_time<L>("created_at", Col::kept),
                                      save_time<L>("updated_at", Col::same_parameter),
                                  }};
    return t;
}

// Write::insert adds no conflict clause, so a caller replacing a project's presets deletes the old
// rows before writing the new ones. The key flag does not affect the statement here; it tells
// TableRows which column identifies a stored row.
const ColumnTable<records::TitlePreset>& title_preset_columns() {
    using T = records::TitlePreset;
    static const ColumnTable<T> t{"title_presets",
                                  Write::insert,
                                  {
                                      column<&T::id>("id", Col::key),
                                      column<&T::project_id>("project_id"),
                                      column<&T::title>("title"),
                                      column<&T::enabled>("enabled"),
                                      column<&T::used_count>("used_count"),
                                      column<&T::created_at>("created_at"),
                                      column<&T::updated_at>("updated_at"),
                                  }};
    return t;
}

// None of these columns names a project, so a music row belongs to the library as a whole, and a
// change made while saving one project is what the others read too.
const ColumnTable<records::MusicAsset>& music_asset_columns() {
    using M = records::MusicAsset;
    static const ColumnTable<M> t{"music_assets",
                                  Write::upsert,
                                  {
                                      column<&M::id>("id", Col::key),
                                      column<&M::name>("name"),
                                      column<&M::file_path>("file_path"),
                                      column<&M::file_hash>("file_hash"),
                                      column<&M::duration_ms>("duration_ms"),
                                      column<&M::enabled>("enabled"),
                                      column<&M::favorite>("favorite"),
                                      column<&M::usage_count>("usage_count"),
                                      column<&M::created_at>("created_at", Col::kept),
                                      column<&M::updated_at>("updated_at"),
                                  }};
    return t;
}

// Insert only, like the title presets. Nothing here orders the pair: a rule with left a and right
// b and one with left b and right a are written as two different rows.
const ColumnTable<records::AssetMutexRule>& asset_mutex_rule_columns() {
    using M = records::AssetMutexRule;
    static const ColumnTable<M> t{"asset_mutex_rules",
                                  Write::insert,
                                  {
                                      column<&M::id>("id", Col::key),
                                      column<&M::project_id>("project_id"),
                                      column<&M::left_asset_id>("left_asset_id"),
                                      column<&M::right_asset_id>("right_asset_id"),
                                      column<&M::enabled>("enabled"),
                                      column<&M::created_at>("created_at"),
                                      column<&M::updated_at>("updated_at"),
                                  }};
    return t;
}

// Insert only as well. Its times are the record's own and not stamped, so a comparison through
// TableRows includes them: a rule that differs in updated_at alone counts as changed.
const ColumnTable<records::AssetBindingRule>& asset_binding_rule_columns() {
    using B = records::AssetBindingRule;
    static const ColumnTable<B> t{"asset_binding_rules",
                                  Write::insert,
                                  {
                                      column<&B::id>("id", Col::key),
                                      column<&B::project_id>("project_id"),
                                      column<&B::asset_id>("asset_id"),
                                      column<&B::required_tag_type>("required_tag_type"),
                                      column<&B::required_tag_value>("required_tag_value"),
                                      column<&B::enabled>("enabled"),
                                      column<&B::created_at>("created_at"),
                                      column<&B::updated_at>("updated_at"),
                                  }};
    return t;
}

// Unreadable JSON in shots_json, rule_check_messages or diversity_meta_json
// gives an empty list, an empty list or none.
const ColumnTable<records::CombinationPlanItem>& combination_plan_columns() {
    using P = records::CombinationPlanItem;
    // The order of these lines sets the parameter numbers and the order in which a row is read. A
    // read stops at the first column that throws, so moving a line can change which error a bad
    // row reports. project_id is kept, as for shot groups: an upsert does not move a stored plan
    // to another project.
    static const ColumnTable<P> t{"combination_plans",
                                  Write::upsert,
                                  {
                                      column<&P::id>("id", Col::key),
                                      column<&P::project_id>("project_id", Col::kept),
                                      column<&P::sequence_number>("sequence_number"),
                                      json_column<&P::shots, PlanShotsText>("shots_json"),
                                      column<&P::title>("title"),
                                      column<&P::music_asset_id>("music_asset_id"),
                                      column<&P::music_name>("music_name"),
                                      column<&P::signature>("signature"),
                                      column<&P::rule_check_status>("rule_check_status"),
                                      json_column<&P::rule_check_messages, TextListText>("rule_check_messages"),
                                      column<&P::locked>("locked"),
                                      column<&P::selected>("selected"),
                                      column<&P::diversity_score>("diversity_score"),
                                      column<&P::diversity_level>("diversity_level"),
                                      json_column<&P::diversity_meta, DiversityMetaText>("diversity_meta_json"),
                                      column<&P::generation_seed>("generation_seed"),
                                      column<&P::created_at>("created_at", Col::kept),
                                      column<&P::updated_at>("updated_at"),
                                  }};
    return t;
}

// ---- row readers ----

records::Project decode_project_row(const db::Row& r) { return project_columns().read(r); }

// Columns are looked up by name, so a query may list them in any order but must include each one
// that has a reader. The stamped times have none and need not be selected.
records::GlobalSettings decode_global_settings_row(const db::Row& r) { return global_settings_columns().read(r); }

// Neither the project id nor the times are read back, so a caller that needs the project must
// already know which one it asked for.
records::CombinationRuleConfig decode_combination_rule_config_row(const db::Row& r) {
    return combination_rule_config_columns().read(r);
}

records::ShotGroup decode_shot_group_row(const db::Row& r) { return shot_group_columns().read(r); }

// The tags of the result are still empty; they have to be filled from asset_tags by whoever needs
// them.
Asset decode_asset_row(const db::Row& r) { return asset_columns().read(r); }

records::ShotAssetLink decode_shot_asset_link_row(const db::Row& r) { return shot_asset_link_columns().read(r); }

records::MusicAsset decode_music_asset_row(const db::Row& r) { return music_asset_columns().read(r); }

records::TitlePreset decode_title_preset_row(const db::Row& r) { return title_preset_columns().read(r); }

records::AssetMutexRule decode_asset_mutex_rule_row(const db::Row& r) { return asset_mutex_rule_columns().read(r); }

records::AssetBindingRule decode_asset_binding_rule_row(const db::Row& r) {
    return asset_binding_rule_columns().read(r);
}

// Reads by position, unlike the table readers, so the id must be the first column of the query.
std::string decode_id_row(const db::Row& r) { return r.text(0); }

// Passes no string for later use, so the shots are parsed here, on the calling thread.
records::CombinationPlanItem decode_combination_plan_row(const db::Row& r) {
    return combination_plan_columns().read(r);
}

namespace {
// Each plan's shots read from their texts, on a few threads for a large project:
// the one part of its load that is not the database's own work.
void read_plan_shots(std::vector<records::CombinationPlanItem>& plans, const std::vector<std::string>& texts) {
    constexpr size_t kPlansPerThread = 4096;
    constexpr size_t kMaxThreads = 4;
    const size_t n = plans.size();
    // One thread for each started 4096 plans, from 1 to 4: 5000 plans give (5000 + 4095) / 4096 =
    // 2, and 20000 give 5, cut to 4. An empty list still gives 1, which keeps the next division
    // from having a zero divisor.
    const size_t threads = std::clamp<size_t>((n + kPlansPerThread - 1) / kPlansPerThread, 1, kMaxThreads);
    // Rounded up so that the ranges reach the last plan: 10000 plans on 3 threads give 3334 each,
    // that is 0 to 3334, 3334 to 6668 and 6668 to 10000, the last end cut by std::min.
    const size_t per = (n + threads - 1) / threads;
    // The ranges do not overlap, so each plan is written by one thread and the texts are only
    // read; no lock is needed. texts[i] must belong to plans[i]. The lambda refers to locals of
    // this function and so depends on parallel_for returning only once its work is done.
    parallel_for(threads, threads, [&](size_t t) {
        for (size_t i = t * per, to = std::min(n, (t + 1) * per); i < to; ++i)
            plans[i].shots = read_plan_shots_column(texts[i]);
    });
}
} // namespace

// ---- table loaders ----

namespace {
// Rows come back in the order of the list's statement, and no rows give an empty vector. If a row
// fails to decode, the exception leaves at once and the records read before it are dropped, so a
// caller does not get a partial list.
template <class R>
std::vector<R> load_rows(db::Connection& conn, const ListRows<R>& list, const std::string& project_id) {
    std::vector<R> out;
    auto st = list_statement(conn, list, project_id);
    while (st.step()) out.push_back(list.decode(st.row()));
    return out;
}
} // namespace

// load_rows asks for a project id, but the library is not divided by project, so an empty one is
// passed.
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

// Works in two passes: the rows are read first with their shots left as text, then all the shots
// are parsed. A column that cannot be read therefore throws before the parsing starts.
std::vector<records::CombinationPlanItem> load_combination_plans(db::Connection& conn, const std::string& project_id) {
    std::vector<records::CombinationPlanItem> plans;
    // Holds one text per plan at the same index. The slot is added just before its row is read,
    // and its address is used only during that read, so later growth of the vector does no harm.
    std::vector<std::string> shots;
    auto st = list_statement(conn, kCombinationPlanRows, project_id);
    const auto& columns = combination_plan_columns();
    while (st.step()) plans.push_back(columns.read(st.row(), &shots.emplace_back()));
    read_plan_shots(plans, shots);
    return plans;
}

// ---- row writers: the values each table's statement binds, and the write ----

db::BoundRow project_row(const records::Project& p) { return project_columns().row(p); }

// The owner stays empty because the settings record carries its own project_id, which the key
// column binds.
db::BoundRow global_settings_row(const records::GlobalSettings& s, const std::string& now) {
    return global_settings_columns().row(s, {.owner = {}, .now = now});
}

// The project id is bound from the context's view of project_id, so that string should outlive the
// use of the returned row.
db::BoundRow combination_rule_config_row(const std::string& project_id, const records::CombinationRuleConfig& c,
                                         const std::string& now) {
    return combination_rule_config_columns().row(c, {.owner = project_id, .now = now});
}

// The row refers to the group's texts instead of copying them, so the record must stay alive and
// unchanged until the row has been written or compared. The same holds for the other row builders.
db::BoundRow shot_group_row(const records::ShotGroup& g) { return shot_group_columns().row(g); }

db::BoundRow asset_row(const Asset& a) { return asset_columns().row(a); }

// now ends with this call while the returned row lives on. That works because save_time binds a
// std::string made for the row, not a view into the context.
db::BoundRow shot_asset_link_row(const records::ShotAssetLink& l, std::string now) {
    return shot_asset_link_columns().row(l, {.owner = {}, .now = now});
}

db::BoundRow title_preset_row(const records::TitlePreset& t) { return title_preset_columns().row(t); }

db::BoundRow music_asset_row(const records::MusicAsset& m) { return music_asset_columns().row(m); }

db::BoundRow asset_mutex_rule_row(const records::AssetMutexRule& m) { return asset_mutex_rule_columns().row(m); }

db::BoundRow asset_binding_rule_row(const records::AssetBindingRule& b) { return asset_binding_rule_columns().row(b); }

db::BoundRow combination_plan_row(const records::CombinationPlanItem& p) { return combination_plan_columns().row(p); }

// Values are bound by parameter number, so sql and row must come from the same column table; a row
// built for another table would put its values in the wrong columns. The cache finds the prepared
// statement by its text, so writing a long list does not prepare it for each record.
void write_row(db::Connection& conn, const char* sql, const db::BoundRow& row) {
    auto st = conn.cached(sql);
    st.bind(row);
    st.execute();
}

void upsert_project(db::Connection& conn, const records::Project& p) {
    write_row(conn, project_columns().statement(), project_row(p));
}

// Takes the time from the caller, which lets all rows of one save carry the same now.
void upsert_global_settings(db::Connection& conn, const records::GlobalSettings& s, const std::string& now) {
    write_row(conn, global_settings_columns().statement(), global_settings_row(s, now));
}

void upsert_combination_rule_config(db::Connection& conn, const std::string& project_id,
                                    const records::CombinationRuleConfig& c, const std::string& now) {
    write_row(conn, combination_rule_config_columns().statement(), combination_rule_config_row(project_id, c, now));
}

void upsert_shot_group(db::Connection& conn, const records::ShotGroup& g) {
    write_row(conn, shot_group_columns().statement(), shot_group_row(g));
}

// Writes the asset first, so the row exists before tag rows name its id, then replaces its whole
// tag set: stored tags missing from a.tags disappear. Tags that did not change are inserted again
// with a new created_at, which write_changed_tags avoids. Without a transaction around the call, a
// failure after the delete would leave the asset with some or all tags gone.
void upsert_asset_with_tags(db::Connection& conn, const Asset& a) {
    write_row(conn, asset_columns().statement(), asset_row(a));
    {
        auto del = conn.cached("DELETE FROM asset_tags WHERE asset_id = ?1");
        del.bind(1, a.id);
        del.execute();
    }
    // New tag rows are stored by type in the order of kAssetTagKeys and, within a type, in list
    // order.
    for (std::string_view key : records::kAssetTagKeys)
        insert_asset_tag_values(conn, a.id, key, *records::asset_tag_list(a.tags, key));
}

// Only adds: tags already stored for the asset stay, so a caller that wants to replace a list
// deletes the old rows first. write_changed_tags uses it for just the missing values.
void insert_asset_tag_values(db::Connection& conn, const std::string& asset_id, std::string_view tag_type,
                             const std::vector<std::string>& values) {
    if (values.empty()) return;
    // Read once, so all values of one call share the same created_at.
    std::string now = now_rfc3339();
    // Values that are equal after trimming, such as "a" and " a ", meet on the conflict target.
    // The second insert does nothing, so the first row and its time stay.
    auto st = conn.cached("INSERT INTO asset_tags(asset_id, tag_type, tag_value, created_at) VALUES(?1, ?2, ?3, ?4) "
                          "ON CONFLICT(asset_id, tag_type, tag_value) DO NOTHING");
    for (const auto& v : values) {
        std::string trimmed = trim_unicode_space(v);
        // A blank value leaves no row. write_changed_tags trims and skips in the same way, and the
        // two must agree: a value counted there but not written here would look missing at each
        // save.
        if (trimmed.empty()) continue;
        // SQLite does not accept new bindings on a statement that has run until it is reset. On
        // the first pass the reset changes nothing.
        st.reset();
        st.bind(1, asset_id).bind(2, tag_type).bind(3, trimmed).bind(4, now);
        st.execute();
    }
}

// Reads the clock for each link, so links written one after another can carry different times. For
// a pair already stored only updated_at takes the new one.
void upsert_shot_asset_link(db::Connection& conn, const records::ShotAssetLink& l) {
    write_row(conn, shot_asset_link_columns().statement(), shot_asset_link_row(l, now_rfc3339()));
}

// The id, the project and both times are taken from the record as they are, so the caller fills
// them in first.
void insert_title_preset(db::Connection& conn, const records::TitlePreset& t) {
    write_row(conn, title_preset_columns().statement(), title_preset_row(t));
}

void upsert_music_asset(db::Connection& conn, const records::MusicAsset& m) {
    write_row(conn, music_asset_columns().statement(), music_asset_row(m));
}

// As with title presets, an existing row is not updated; a changed rule is written after its old
// row has been deleted.
void insert_asset_mutex_rule(db::Connection& conn, const records::AssetMutexRule& m) {
    write_row(conn, asset_mutex_rule_columns().statement(), asset_mutex_rule_row(m));
}

void insert_asset_binding_rule(db::Connection& conn, const records::AssetBindingRule& b) {
    write_row(conn, asset_binding_rule_columns().statement(), asset_binding_rule_row(b));
}

// The shots, messages and meta are turned into JSON text on every call, which makes this the
// costly row to build for plans with many shots. An existing plan keeps its stored created_at.
void upsert_combination_plan(db::Connection& conn, const records::CombinationPlanItem& p) {
    write_row(conn, combination_plan_columns().statement(), combination_plan_row(p));
}

} // namespace vantrel::store
