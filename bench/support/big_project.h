/*
 * Builds a large snapshot from a small stored one and moves it in and out of a database file by
 * direct sqlite3 calls. big_snapshot makes the rows, the BareProject constructor turns their list
 * and JSON columns into text once, and write() then binds fields and prepared text through Stmt.
 * write() and read() share no connection: each opens the file, does its work and closes it, so
 * opening and closing count in whatever a caller times around them. The tables must exist before
 * either is called. A failed open, prepare or insert aborts the process, so there is no error to
 * check.
 */
#pragma once
// A large project (by default 2,000 materials with tags, 20 shot groups, 5,000
// plans of four shots with diversity figures; any count of materials and plans) and the bare sqlite3
// floor for it: the same rows written with
// prepared statements in one transaction, every column bound, and read back
// with every column copied out. The store benches stand next to this.
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "features/project/store_rows.h"
#include "records/records.h"
#include "support/big_snapshot.h"

namespace vantrel::bench {

inline constexpr int kBigAssets = 2000;
inline constexpr int kBigPlans = 5000;
using test::kBigGroups;
using test::kBigShotsPerPlan;

// base: a stored project's snapshot (its project, settings and rules kept).
// Its plans carry diversity figures, as the page's plans do.
inline records::ProjectSnapshot big_snapshot(const records::ProjectSnapshot& base, int assets = kBigAssets,
                                             int plans = kBigPlans) {
    // The rows themselves come from the test helper; only diversity_meta is replaced here, so its
    // other fields stay as the helper made them.
    records::ProjectSnapshot s = test::big_snapshot(base, assets, plans);
    // The figures depend on the index alone, so two runs with the same counts get the same
    // figures. Plan 7 gets two factors (3/4 and 2), pressures 7/97, 7/52 and 2/4096, and the score
    // 93.
    for (size_t i = 0; i < s.combination_plans.size(); ++i) {
        std::vector<std::string> factors{"与已选组合最多重合 " + std::to_string(i % 4) + "/4 个可变镜头"};
        // Every third plan, from plan 0 on, keeps a single factor, so the JSON text differs in
        // length from row to row.
        if (i % 3) factors.push_back("附近存在 " + std::to_string(i % 5) + " 条高度相似组合");
        // A braced list whose items are all pairs starting with a string becomes a JSON object,
        // and the vector becomes an array inside it. The score stays within 61 to 100 and the
        // pressures below 1.
        s.combination_plans[i].diversity_meta = nlohmann::json{{"factors", factors},
                                                               {"full_duplicate_count", 0},
                                                               {"material_pressure", double(i % 97) / 97},
                                                               {"pair_pressure", double(i % 13) / 52},
                                                               {"triple_pressure", double(i % 5) / 4096},
                                                               {"batch_balance_score", 100 - int(i % 40)}};
    }
    return s;
}

// The bare floor on a database file of its own (already migrated).
class BareProject {
public:
    // The rows as a bare program holds them: the JSON columns already as text.
    BareProject(std::filesystem::path database, records::ProjectSnapshot snapshot)
        : path_(std::move(database)), s_(std::move(snapshot)) {
        // Each list gets exactly one entry per plan, in plan order, because write() picks the text
        // by the plan's index. Skipping a plan here would shift the texts of the plans after it
        // onto the wrong rows.
        for (const auto& p : s_.combination_plans) {
            plan_shots_.push_back(records::write_plan_shot_list_compact(p.shots));
            plan_messages_.push_back(store::json_text_array(p.rule_check_messages));
            // A plan without figures still takes its place, as an empty optional that write()
            // stores as NULL.
            plan_meta_.push_back(p.diversity_meta ? std::optional(records::write_value_compact(*p.diversity_meta))
                                                  : std::nullopt);
        }
        // The same pairing by index holds for the groups and their two tag columns.
        for (const auto& g : s_.shot_groups) {
            group_required_.push_back(store::write_tag_set_column(g.required_tags));
            group_excluded_.push_back(store::write_tag_set_column(g.excluded_tags));
        }
    }
    // The reference points into this object and is good only as long as it lives.
    const records::ProjectSnapshot& snapshot() const { return s_; }

    // Every table of the snapshot emptied and written again, one transaction.
    void write() const {
        const records::ProjectSnapshot& s = s_;
        sqlite3* db = open();
        // IMMEDIATE takes the write lock at once, waiting for another writer up to the busy
        // timeout, rather than at the first DELETE.
        exec(db, "BEGIN IMMEDIATE");
        // Foreign keys are enforced on this connection, so the links and tags go before the assets
        // and groups they name, and projects goes last. The inserts below run the other way, with
        // the project first.
        exec(db, "DELETE FROM combination_plans; DELETE FROM shot_group_assets; DELETE FROM asset_tags;"
                 "DELETE FROM assets; DELETE FROM shot_groups; DELETE FROM combination_rule_config;"
                 "DELETE FROM global_settings; DELETE FROM title_presets; DELETE FROM asset_mutex_rules;"
                 "DELETE FROM asset_binding_rules; DELETE FROM projects;");
        // Stands in for the clock in rows whose records are written without times of their own, so
        // repeated writes store the same values.
        const std::string& now = s.project.updated_at;
        {
            // Each statement lives in a block of its own and is finalized at its end, before the
            // COMMIT and the close.
            Stmt st(db, "INSERT INTO projects(id, name, description, aspect_ratio, width, height, fps, output_dir, "
                        "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
            const auto& p = s.project;
            // Values are matched to columns by position alone: the first argument is ?1. A column
            // added to the SQL needs its argument at the same place here.
            st.run(p.id, p.name, p.description, p.aspect_ratio, p.width, p.height, p.fps, p.output_dir, p.created_at,
                   p.updated_at);
        }
        {
            Stmt st(db, "INSERT INTO global_settings(project_id, global_title, music_asset_id, watermark_path, "
                        "aspect_ratio, width, height, fps, quality, generate_count, smart_dedup_enabled, "
                        "diversity_strength, diversity_preset, generation_seed, allow_duplicate_combinations, "
                        "output_dir, filename_template, concurrency, hardware_accel, keep_original_audio, "
                        "original_volume, music_volume, version, created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, "
                        "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, "
                        "?25)");
            const auto& g = s.global_settings;
            // The project's id comes first, from the project and not from the settings, and the
            // two times at the end are both `now`.
            st.run(s.project.id, g.global_title, g.music_asset_id, g.watermark_path, g.aspect_ratio, g.width, g.height,
                   g.fps, g.quality, g.generate_count, g.smart_dedup_enabled, g.diversity_strength, g.diversity_preset,
                   g.generation_seed, g.allow_duplicate_combinations, g.output_dir, g.filename_template, g.concurrency,
                   g.hardware_accel, g.keep_original_audio, g.original_volume, g.music_volume, g.version, now, now);
        }
        {
            Stmt st(db, "INSERT INTO combination_rule_config(project_id, enforce_topic_consistency, "
                        "enforce_project_consistency, prevent_same_asset_in_video, prevent_adjacent_same_position, "
                        "weighted_random, title_mode, music_mode, max_attempts, created_at, updated_at) "
                        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
            const auto& c = s.combination_rule_config;
            st.run(s.project.id, c.enforce_topic_consistency, c.enforce_project_consistency,
                   c.prevent_same_asset_in_video, c.prevent_adjacent_same_position, c.weighted_random, c.title_mode,
                   c.music_mode, c.max_attempts, now, now);
        }
        {
            Stmt st(db, "INSERT INTO shot_groups(id, project_id, name, sort_order, enabled, target_duration_ms, "
                        "shot_duration_enabled, shot_duration_ms, trim_mode, audio_mode, voiceover_path, "
                        "voiceover_name, voiceover_duration_ms, volume, speed, transition_type, "
                        "transition_duration_ms, title_text, required_tags, excluded_tags, short_clip_mode, "
                        "locked_asset_id, created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                        "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)");
            // Counted by index, since the tag columns come from the lists made in the constructor.
            for (size_t i = 0; i < s.shot_groups.size(); ++i) {
                const auto& g = s.shot_groups[i];
                st.run(g.id, s.project.id, g.name, g.sort_order, g.enabled, g.target_duration_ms,
                       g.shot_duration_enabled, g.shot_duration_ms, g.trim_mode, g.audio_mode, g.voiceover_path,
                       g.voiceover_name, g.voiceover_duration_ms, g.volume, g.speed, g.transition_type,
                       g.transition_duration_ms, g.title_text, group_required_[i], group_excluded_[i],
                       g.short_clip_mode, g.locked_asset_id, g.created_at, g.updated_at);
            }
        }
        {
            Stmt st(db, "INSERT INTO assets(id, name, file_path, file_hash, duration_ms, width, height, fps, "
                        "video_codec, audio_codec, has_audio, thumbnail_path, file_size, orientation, enabled, "
                        "favorite, usage_count, created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                        "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)");
            // A second statement stays prepared beside the first, so tags can be written between
            // assets without preparing either again.
            Stmt tag(db, "INSERT INTO asset_tags(asset_id, tag_type, tag_value, created_at) VALUES(?1, ?2, ?3, ?4)");
            for (const auto& a : s.assets) {
                st.run(a.id, a.name, a.file_path, a.file_hash, a.duration_ms, a.width, a.height, a.fps, a.video_codec,
                       a.audio_codec, a.has_audio, a.thumbnail_path, a.file_size, a.orientation, a.enabled, a.favorite,
                       a.usage_count, a.created_at, a.updated_at);
                // One row per tag value, written after its asset so that the id it names is
                // already there. An asset with two values under one key and one under another adds
                // three rows; an empty list adds none.
                for (std::string_view key : records::kAssetTagKeys)
                    for (const auto& v : *records::asset_tag_list(a.tags, key)) tag.run(a.id, key, v, now);
            }
        }
        {
            Stmt st(db, "INSERT INTO shot_group_assets(shot_group_id, asset_id, weight, max_usage_count, enabled, "
                        "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
            // Links name a group and an asset, so they follow both tables.
            for (const auto& l : s.shot_asset_links)
                st.run(l.shot_group_id, l.asset_id, l.weight, l.max_usage_count, l.enabled, now, now);
        }
        {
            Stmt st(db, "INSERT INTO combination_plans(id, project_id, sequence_number, shots_json, title, "
                        "music_asset_id, music_name, signature, rule_check_status, rule_check_messages, locked, "
                        "selected, diversity_score, diversity_level, diversity_meta_json, generation_seed, "
                        "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
                        "?15, ?16, ?17, ?18)");
            for (size_t i = 0; i < s.combination_plans.size(); ++i) {
                const auto& p = s.combination_plans[i];
                // Shots, messages and figures are bound from the prepared texts at index i;
                // everything else comes straight from the plan.
                st.run(p.id, s.project.id, p.sequence_number, plan_shots_[i], p.title, p.music_asset_id, p.music_name,
                       p.signature, p.rule_check_status, plan_messages_[i], p.locked, p.selected, p.diversity_score,
                       p.diversity_level, plan_meta_[i], p.generation_seed, p.created_at, p.updated_at);
            }
        }
        // The deletes and inserts take effect together here. If the process aborts earlier, the
        // file keeps the rows it had before.
        exec(db, "COMMIT");
        // When this is the last connection to the file, closing it also moves the WAL into the
        // database, which is part of the cost of write().
        sqlite3_close_v2(db);
    }

    // Every column of every row of the snapshot's tables, copied out; the
    // number of bytes copied.
    size_t read() const {
        sqlite3* db = open();
        size_t bytes = 0;
        // Each query is prepared anew on every call and runs as a read of its own, with no
        // transaction around the list.
        for (const char* sql :
             {"SELECT id FROM projects ORDER BY created_at DESC LIMIT 1", "SELECT * FROM projects",
              "SELECT * FROM global_settings", "SELECT * FROM combination_rule_config",
              "SELECT * FROM shot_groups ORDER BY sort_order", "SELECT * FROM assets ORDER BY created_at DESC",
              "SELECT asset_id, tag_type, tag_value FROM asset_tags ORDER BY asset_id, tag_type, tag_value",
              "SELECT shot_group_id, asset_id, weight, max_usage_count, enabled FROM shot_group_assets",
              "SELECT * FROM music_assets ORDER BY created_at DESC", "SELECT * FROM title_presets",
              "SELECT * FROM asset_mutex_rules", "SELECT * FROM asset_binding_rules",
              "SELECT * FROM combination_plans ORDER BY sequence_number"}) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
            int n = sqlite3_column_count(st);
            while (sqlite3_step(st) == SQLITE_ROW) {
                for (int i = 0; i < n; ++i) {
                    switch (sqlite3_column_type(st, i)) {
                    // Numbers add no size: an integer adds its lowest bit (7 adds 1, 8 adds 0) and
                    // a float adds 1 when above zero. This makes the result depend on each value
                    // read, so the reads cannot be dropped as unused.
                    case SQLITE_INTEGER: bytes += size_t(sqlite3_column_int64(st, i) & 1); break;
                    case SQLITE_FLOAT: bytes += size_t(sqlite3_column_double(st, i) > 0); break;
                    case SQLITE_TEXT: {
                        // SQLite's pointer holds only until the next step, so the text is copied;
                        // giving the length keeps any zero bytes inside it.
                        std::string v(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                      size_t(sqlite3_column_bytes(st, i)));
                        bytes += v.size();
                        break;
                    }
                    // NULL and blob columns add nothing.
                    default: break;
                    }
                }
            }
            sqlite3_finalize(st);
        }
        sqlite3_close_v2(db);
        return bytes;
    }

    // Runs all the statements in the string, in order, and aborts at the first failure, so callers
    // go on only after success.
    static void exec(sqlite3* db, const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    // Opened as the store opens: busy timeout, WAL, foreign keys.
    static sqlite3* open_file(const std::filesystem::path& path) {
        sqlite3* db = nullptr;
        // Without the CREATE flag a missing file fails here instead of becoming an empty database.
        // NOMUTEX means the connection must not be used by two threads at once. The caller closes
        // it.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            std::abort();
        sqlite3_busy_timeout(db, 5000);
        // WAL mode stays with the file, but foreign keys are a setting of the connection and have
        // to be turned on at each open, outside a transaction.
        exec(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;");
        return db;
    }
    // Positions start at 1. SQLite keeps the pointer without copying, so the bytes must stay in
    // place until the statement has been stepped. An empty std::string is stored as empty text,
    // while a view with a null pointer would be stored as NULL.
    static void bind_text(sqlite3_stmt* st, int i, std::string_view v) {
        sqlite3_bind_text(st, i, v.data(), int(v.size()), SQLITE_STATIC);
    }

private:
    sqlite3* open() const { return open_file(path_); }

    // One prepared statement, bound by position and run once per row.
    struct Stmt {
        sqlite3_stmt* st = nullptr;
        Stmt(sqlite3* db, const char* sql) {
            if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
        }
        ~Stmt() { sqlite3_finalize(st); }
        void bind(int i, std::string_view v) { bind_text(st, i, v); }
        void bind(int i, const std::string& v) { bind_text(st, i, v); }
        void bind(int i, int64_t v) { sqlite3_bind_int64(st, i, v); }
        void bind(int i, double v) { sqlite3_bind_double(st, i, v); }
        // Overloads are chosen by the argument's exact type: whole numbers must be int64_t, as a
        // plain int would be ambiguous, and a char pointer would land here as a bool.
        void bind(int i, bool v) { sqlite3_bind_int(st, i, v ? 1 : 0); }
        // An empty optional becomes NULL; a filled one goes to the overload for its value, so an
        // optional empty string stays text and differs from NULL.
        template <class T>
        void bind(int i, const std::optional<T>& v) {
            if (v) bind(i, *v);
            else sqlite3_bind_null(st, i);
        }
        // Binds the arguments from left to right to ?1, ?2 and so on, then runs the statement
        // once. Taking them by reference keeps the text alive through the step, as bind_text
        // needs. The count must equal the placeholders: a reset keeps old bindings, so a missing
        // argument would repeat the value of the row before.
        template <class... A>
        void run(const A&... a) {
            int i = 0;
            (bind(++i, a), ...);
            // An insert returns no rows, so anything but DONE is a failure, a broken constraint
            // included.
            if (sqlite3_step(st) != SQLITE_DONE) std::abort();
            // Needed before the next row, since SQLite refuses new bindings on a statement that
            // has been stepped and not reset.
            sqlite3_reset(st);
        }
    };

    std::filesystem::path path_;
    records::ProjectSnapshot s_;
    // Filled in the constructor and unchanged afterwards: the plan lists run parallel to
    // s_.combination_plans and the group lists to s_.shot_groups.
    std::vector<std::string> plan_shots_, plan_messages_, group_required_, group_excluded_;
    std::vector<std::optional<std::string>> plan_meta_;
};

} // namespace vantrel::bench
