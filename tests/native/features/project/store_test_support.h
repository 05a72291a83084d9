/*
 * Builds records whose names, paths, hashes and signatures follow from an id, so several can be
 * stored side by side without clashing. The database struct wraps the project service and raw SQL
 * over one handle, so a test can change rows by hand between a save and a load and see the result
 * through either way.
 */
#pragma once
// Small records and a migrated store for the project-store tests.
#include <string>

#include "database/db_test_support.h"
#include "features/project/project_service.h"
#include "records/records.h"

namespace vantrel::test {

// No file is made at the path; a1 just gets the texts a1.mp4 and hash-a1. The one time given
// serves as both creation and update time.
inline records::Asset make_asset(const std::string& id, int64_t duration_ms = 5000,
                                 const std::string& created_at = "2025-01-01T00:00:00Z") {
    records::Asset a;
    a.id = id;
    a.name = id + ".mp4";
    a.file_path = "/media/" + id + ".mp4";
    a.file_hash = "hash-" + id;
    a.duration_ms = duration_ms;
    a.width = 1080;
    a.height = 1920;
    a.fps = 30;
    a.orientation = "portrait";
    a.created_at = created_at;
    a.updated_at = created_at;
    return a;
}

inline records::MusicAsset make_music(const std::string& id, const std::string& created_at = "2025-01-01T00:00:00Z") {
    records::MusicAsset m;
    m.id = id;
    m.name = id + ".mp3";
    m.file_path = "/music/" + id + ".mp3";
    m.file_hash = "mhash-" + id;
    m.duration_ms = 60000;
    m.created_at = created_at;
    m.updated_at = created_at;
    return m;
}

inline records::CombinationPlanItem make_plan(const std::string& id, const std::string& project_id, int64_t seq,
                                              const std::string& signature = "") {
    records::CombinationPlanItem p;
    p.id = id;
    p.project_id = project_id;
    p.sequence_number = seq;
    p.title = "title " + id;
    // Without a signature the plan gets one from its id. Passing one lets two plans with different
    // ids share it, which is how the unique constraint is provoked.
    p.signature = signature.empty() ? "sig-" + id : signature;
    p.rule_check_status = "passed";
    p.created_at = "2025-01-01T00:00:00Z";
    p.updated_at = "2025-01-01T00:00:00Z";
    return p;
}

inline records::ShotAssetLink make_link(const std::string& group_id, const std::string& asset_id, bool enabled = true) {
    records::ShotAssetLink l = records::new_shot_asset_link(group_id, asset_id);
    // Set after the link is built, so the argument decides whatever the builder chose.
    l.enabled = enabled;
    return l;
}

// A migrated database holding the default project.
struct StoreDb : MigratedDb {
    records::ProjectSnapshot boot() const { return store::load_or_create_latest_project(handle()); }
    void exec(const char* sql) const {
        db::Connection c = open();
        c.exec(sql);
    }
    records::ProjectSnapshot load(const std::string& id) const { return store::reload_project_snapshot(handle(), id); }
    // The snapshot is taken by value, so the caller's copy stays usable and can be edited and
    // saved again.
    records::ProjectSnapshot save(records::ProjectSnapshot s) const {
        return store::save_project_snapshot(handle(), std::move(s));
    }
    // Every row of the tables a save writes, as text, to see that nothing changed.
    std::string dump() const {
        db::Connection c = open();
        std::string out;
        for (const char* table : {"projects", "global_settings", "combination_rule_config", "shot_groups", "assets",
                                  "asset_tags", "shot_group_assets", "title_presets", "music_assets",
                                  "asset_mutex_rules", "asset_binding_rules", "combination_plans"}) {
            // There is no ORDER BY, so rows come in SQLite's scan order and equal texts mean the
            // same rows in the same order.
            auto st = c.prepare(std::string("SELECT * FROM ") + table);
            out += table;
            out += ":";
            while (st.step()) {
                db::Row r = st.row();
                // The columns are taken from the result, so a column added to a table later is
                // included without a change here.
                for (int i = 0; i < r.column_count(); ++i) out += r.display_text(i) + "|";
                out += '\n';
            }
        }
        return out;
    }
};

} // namespace vantrel::test
