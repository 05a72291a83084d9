#pragma once
// The native project store: whole-snapshot load and save, the default project
// and the session start, shot-group edits and the music library state.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "database/connection.h"
#include "records/records.h"
#include "utils/utf8.h"

namespace vantrel::store {

// ---- snapshot loading ----
// Throws AppError (database); "Query returned no rows" for an unknown project.
records::ProjectSnapshot load_project_snapshot(db::Connection& conn, const std::string& project_id);
// The same snapshot's compact text, written as its rows are read (on a few
// threads for a large project) instead of from records held whole first;
// the same errors, the first bad row in the same order.
std::string load_project_snapshot_text(db::Connection& conn, const std::string& project_id);
// On a connection of its own.
records::ProjectSnapshot reload_project_snapshot(const db::DatabaseHandle& handle, const std::string& project_id);
// The project, its settings and its rule configuration only; the same errors.
records::ProjectSnapshot load_project_settings(db::Connection& conn, const std::string& project_id);
// Into such a snapshot, what rendering the plan reads and nothing more: the
// project's shot groups it names, the materials it names with their tags,
// their links to those groups, each fixed-length group's shortest usable
// material and link, and the music it plays.
void load_plan_materials(db::Connection& conn, records::ProjectSnapshot& snapshot,
                         const records::CombinationPlanItem& plan);
// The material stored with this content hash, with its tags, as a snapshot
// holds it; reads that one row and its tag rows.
std::optional<records::Asset> load_asset_by_hash(db::Connection& conn, const std::string& hash);

// ---- duration rules of a shot group ----
// "12.5" for 12500 ms: the shortest decimal that reads back, no exponent.
std::string format_seconds(int64_t ms);
// The first rule the group breaks, or nullopt. usable_min_ms is asked only
// when the shot-length rule applies: the shortest enabled material of the
// group's enabled links, or nullopt when it has none.
template <class UsableMin>
std::optional<std::string> shot_duration_failure(const records::ShotGroup& g, const std::string& voiceover_message,
                                                 UsableMin&& usable_min_ms);

// ---- snapshot saving ----
// Validates, then writes the whole snapshot in one transaction and answers
// the project as stored. Every child record is saved under the snapshot's
// project; ids already stored under another project are refused.
records::ProjectSnapshot save_project_snapshot(const db::DatabaseHandle& handle, records::ProjectSnapshot snapshot);
// The same, answering the stored project's text (load_project_snapshot_text).
std::string save_project_snapshot_text(const db::DatabaseHandle& handle, records::ProjectSnapshot snapshot);

// ---- default project, session start, workspace reset ----
// The newest project's id; the default project made first when there is none.
std::string latest_or_default_project(db::Connection& conn);
records::ProjectSnapshot load_or_create_latest_project(const db::DatabaseHandle& handle);
std::string load_or_create_latest_project_text(const db::DatabaseHandle& handle);
records::ProjectSnapshot start_fresh_project_session(const db::DatabaseHandle& handle);
// The page's session: the first call of this start of the app begins it fresh
// (start_fresh_project_session); every later one, from a reloaded page, finds
// the newest project as it stands. A failed fresh start is tried again. The
// project's text (load_project_snapshot_text).
std::string open_project_session(const db::DatabaseHandle& handle, SessionStart& start);
// Plans, pool links, locks, rules, the music choice and every material row
// but the kept ones (which keep their tags and pool links).
void clear_project_content(db::Connection& conn, const std::string& project_id,
                           const std::vector<std::string>& keep_asset_ids = {});
// The materials named by the combination documents of the project's pending,
// interrupted and rendering jobs.
std::vector<std::string> queued_material_ids(db::Connection& conn, const std::string& project_id);
// The same and the project's shot groups; an unknown id changes nothing.
records::ProjectSnapshot clear_project_workspace(const db::DatabaseHandle& handle, const std::string& project_id);

// ---- shot groups ----
// "镜头" and the character 65 + sort_order ("N" where that is no scalar value).
std::string default_shot_group_name(int64_t sort_order);
records::ShotGroup create_shot_group(const db::DatabaseHandle& handle, const std::string& project_id);
records::ShotGroup update_shot_group(const db::DatabaseHandle& handle, const records::ShotGroup& group);
void delete_shot_group(const db::DatabaseHandle& handle, const std::string& shot_group_id);
records::ShotGroup duplicate_shot_group(const db::DatabaseHandle& handle, const std::string& shot_group_id);
records::ProjectSnapshot reorder_shot_groups(const db::DatabaseHandle& handle, const std::string& project_id,
                                             const std::vector<std::string>& ordered_ids);

// ---- music ----
void save_music_library_state(const db::DatabaseHandle& handle, const records::ProjectSnapshot& snapshot);

// ---- the snapshot's reply ----
// records::write_project_snapshot_compact's text; a large plan list is
// written on a few threads. The plans are moved out and back meanwhile.
std::string write_project_snapshot_text(records::ProjectSnapshot& snapshot);

// ---- texts ----
inline constexpr const char* kAddMaterialsFirst = "请先添加素材";
inline constexpr const char* kVoiceoverDurationInvalid = "配音时长无效";

// ---------------------------------------------------------------------------

template <class UsableMin>
std::optional<std::string> shot_duration_failure(const records::ShotGroup& g, const std::string& voiceover_message,
                                                 UsableMin&& usable_min_ms) {
    if (g.voiceover_path && !trim_unicode_space(*g.voiceover_path).empty()) {
        if (!g.voiceover_duration_ms || *g.voiceover_duration_ms <= 0) return voiceover_message;
        return std::nullopt;
    }
    if (!g.shot_duration_enabled) return std::nullopt;
    std::optional<int64_t> min = usable_min_ms();
    if (!min) {
        if (g.shot_duration_ms) return std::string(kAddMaterialsFirst);
        return std::nullopt;
    }
    if (!g.shot_duration_ms || *g.shot_duration_ms <= 0 || *g.shot_duration_ms > *min)
        return "镜头时长不能超过当前素材可用时长 " + format_seconds(*min) + " 秒";
    return std::nullopt;
}

} // namespace vantrel::store
