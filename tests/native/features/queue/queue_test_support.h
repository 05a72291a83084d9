/*
 * Builds test plans in memory and drives the queue through its service functions or its command
 * rows. A test fills the project snapshot's plans, saves the snapshot, enqueues the plans, and
 * then reads the outcome back with SQL. The SQL helpers open a connection of their own for each
 * call, so they see what has been committed and not what a running worker still holds in a
 * transaction.
 */
#pragma once
// The render queue's test bed: its command rows over a migrated store that
// holds the default project, with plans saved the way the page saves them.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/project/project_service.h"
#include "features/queue/commands.h"
#include "features/queue/queue_service.h"
#include "support/command_harness.h"

namespace vantrel::test {

inline records::CombinationPlanShot plan_shot(const records::ShotGroup& group, const records::Asset& asset) {
    records::CombinationPlanShot s;
    s.shot_group_id = group.id;
    s.shot_group_name = group.name;
    s.asset_id = asset.id;
    s.asset_name = asset.name;
    return s;
}

struct QueueBed : CommandHarness {
    records::ProjectSnapshot project;

    // The base has to be set up first, because handle() works from its state; only then can the
    // snapshot be loaded into the member.
    QueueBed() : CommandHarness(register_queue_commands) { project = store::load_or_create_latest_project(handle()); }

    db::DatabaseHandle handle() const { return queue::database_handle_for_queue(*state); }
    const std::string& project_id() const { return project.project.id; }
    nlohmann::json by_project() const { return {{"projectId", project_id()}}; }

    // The snapshot saved as it stands, then read back.
    void save() { project = store::save_project_snapshot(handle(), project); }

    // A passed, selected plan; the signature follows the id.
    records::CombinationPlanItem plan(const std::string& id, int64_t seq,
                                      std::vector<records::CombinationPlanShot> shots = {}) const {
        // Id, title and signature all follow `id`, so two plans with different ids get different
        // signatures even when their shots are the same.
        records::CombinationPlanItem p;
        p.id = id;
        p.project_id = project_id();
        p.sequence_number = seq;
        p.shots = std::move(shots);
        p.title = "title " + id;
        p.signature = "sig-" + id;
        p.rule_check_status = "passed";
        p.selected = true;
        p.created_at = "2025-01-01T00:00:00Z";
        p.updated_at = "2025-01-01T00:00:00Z";
        return p;
    }

    int64_t confirm() { return queue::enqueue_confirmed_plans(handle(), project_id()); }
    nlohmann::json jobs() { return ok("list_render_jobs", by_project()); }

    void exec(const std::string& sql) const {
        db::Connection c = db::open_database(handle());
        c.exec(sql.c_str());
    }
    int64_t count(const std::string& sql) const {
        db::Connection c = db::open_database(handle());
        return c.prepare(sql).single_integer();
    }
    // Gives the first column of the first row. A query without a row gives "<no row>", which shows
    // up readably in a failed comparison.
    std::string text(const std::string& sql) const {
        db::Connection c = db::open_database(handle());
        auto st = c.prepare(sql);
        return st.step() ? st.row().display_text(0) : "<no row>";
    }
};

} // namespace vantrel::test
