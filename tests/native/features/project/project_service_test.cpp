/*
 * Exercises the project store end to end against real SQLite databases: bootstrap, loading,
 * saving, shot groups and the music list. Apart from two plain formatting tables, a test opens its
 * own StoreDb, lets boot() create or find the project, edits the returned ProjectSnapshot in
 * memory and passes it to a store function. The result is then checked in the reply, in a fresh
 * load, or by counting rows in SQL. Where a call must fail, error_of turns the thrown error into
 * text, with "<no error>" for success, and equal dumps taken before and after prove that nothing
 * was written. busy_project supplies the filled starting state that many of the save, clear and
 * music tests share.
 */
#include "features/project/project_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "features/project/store_test_support.h"
#include "features/queue/queue_service.h"
#include "support/at_once.h"
#include "support/big_snapshot.h"

namespace vantrel::store {
namespace {

using records::ProjectSnapshot;
using test::error_of;
using test::make_asset;
using test::make_link;
using test::make_music;
using test::make_plan;
using test::StoreDb;

std::vector<std::string> group_names(const ProjectSnapshot& s) {
    std::vector<std::string> out;
    for (const auto& g : s.shot_groups) out.push_back(g.name);
    return out;
}

// Keeps the order of the list, so comparing against its result checks the order as well as the
// members. Tests that care only about membership sort the result first.
template <class List>
std::vector<std::string> ids(const List& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.id);
    return out;
}

// ---------------------------------------------------------------------------
// A snapshot read straight into its text

// A project with every list long enough for several batches of rows: tagged
// materials, plans with diversity figures, music, titles and rules.
ProjectSnapshot every_list_long(const ProjectSnapshot& base) {
    ProjectSnapshot s = test::big_snapshot(base, 700, 1300);
    for (size_t i = 0; i < s.combination_plans.size(); ++i) {
        auto& p = s.combination_plans[i];
        // Every third plan keeps what big_snapshot gave it, so plans with and without these extra
        // figures alternate within the same run of rows.
        if (i % 3 == 0) continue;
        // std::to_string writes six decimals, so plan 1 gets 0.142857 and plan 7 gets 1.000000.
        // The stored figures therefore include long fractions as well as whole values that must
        // remain floating-point numbers when written again.
        p.diversity_meta = nlohmann::json::parse(
            R"({"factors":["与已选组合最多重合 3/4 个可变镜头"],"full_duplicate_count":0,"material_pressure":)" +
            std::to_string(double(i) / 7) + R"(,"pair_pressure":0.125,"batch_balance_score":67})");
        p.rule_check_messages = {"重复 " + std::to_string(i)};
        // The ids wrap round at 300, so plan 301 names m1 again. The loop below must add m0 to
        // m299, since a plan naming absent music fails the save on a foreign key.
        p.music_asset_id = "m" + std::to_string(i % 300);
    }
    for (int i = 0; i < 300; ++i) s.music_assets.push_back(make_music("m" + std::to_string(i)));
    for (int i = 0; i < 270; ++i) {
        const std::string n = std::to_string(i);
        // Each rule pairs a material with its neighbour, so the last round reads index 270. The
        // snapshot must hold at least 271 materials for this, and 700 were asked for.
        const std::string a = s.assets[size_t(i)].id, b = s.assets[size_t(i) + 1].id;
        s.title_presets.push_back({"t" + n, s.project.id, "标题 " + n, i % 2 == 0, i, "c" + n, "u" + n});
        s.asset_mutex_rules.push_back({"x" + n, s.project.id, a, b, true, "c" + n, "u" + n});
        s.asset_binding_rules.push_back({"b" + n, s.project.id, a, "topic", "美食", i % 2 == 1, "c" + n, "u" + n});
    }
    return s;
}

// Reads through a connection of its own, so it sees what has been committed and nothing a test
// still holds in an open transaction.
std::string snapshot_text(const StoreDb& d, const std::string& project_id) {
    db::Connection c = d.open();
    return load_project_snapshot_text(c, project_id);
}

// Two ways of producing the same text are compared: straight from the rows, and by loading the
// records and running the writer over them. The default project covers nearly empty lists first,
// then the long lists are used.
TEST(SnapshotText, IsTheWritersTextOfTheLoadedSnapshot) {
    StoreDb d;
    const ProjectSnapshot base = d.boot();
    EXPECT_EQ(snapshot_text(d, base.project.id), records::write_project_snapshot_compact(d.load(base.project.id)));

    d.save(every_list_long(base));
    // Stored texts the page never writes: read leniently, and the same way on both paths.
    d.exec(R"(UPDATE combination_plans SET diversity_meta_json = '{"b": 1.50, "a":["\u00e9", null]}'
                  WHERE sequence_number = 500;
              UPDATE combination_plans SET shots_json = 'not json', rule_check_messages = '{}'
                  WHERE sequence_number = 900;
              INSERT INTO asset_tags(asset_id, tag_type, tag_value, created_at)
                  SELECT id, 'colour', 'skipped', 't' FROM assets LIMIT 5;)");
    const ProjectSnapshot loaded = d.load(base.project.id);
    ASSERT_EQ(loaded.combination_plans.size(), 1300u);
    ASSERT_EQ(loaded.asset_binding_rules.size(), 270u);
    // Plans come back by sequence number starting at 1, so number 500 sits at index 499. The
    // expected value shows the normal form: 1.50 equals 1.5, the escape equals the letter itself,
    // and key order does not matter.
    EXPECT_EQ(loaded.combination_plans[499].diversity_meta, nlohmann::json::parse(R"({"a":["é",null],"b":1.5})"));
    const std::string text = snapshot_text(d, base.project.id);
    // Compared as a plain bool so that a mismatch prints the short message instead of both very
    // long texts.
    EXPECT_TRUE(text == records::write_project_snapshot_compact(loaded)) << "the texts differ";
    // Reading the text back must give the loaded snapshot again, which also catches a mistake that
    // both writing paths share.
    EXPECT_EQ(records::read_project_snapshot_json(text), loaded);
}

// A stored row that cannot be read fails the load with the error the
// one-by-one load gives: that of the first such row in its order, however
// the rows are shared out among threads.
TEST(SnapshotText, TheFirstBadRowInLoadOrderFailsIt) {
    StoreDb d;
    const ProjectSnapshot base = d.boot();
    d.save(every_list_long(base));
    // SQLite leaves a blob as it is in a text column, whereas a number would be converted to text
    // there and read without error.
    const std::string late_plan = "UPDATE combination_plans SET title = x'41' WHERE sequence_number = 1250;";
    // Text that does not look like a number stays text even in a numeric column, so reading the
    // flag fails. Number 40 comes long before 1250, and the pair shows which of two bad plans is
    // reported.
    const std::string early_plan = "UPDATE combination_plans SET locked = 'no' WHERE sequence_number = 40;";
    // OFFSET 650 picks the 651st material counted from the newest, which is the order in which
    // materials are loaded.
    const std::string late_asset = "UPDATE assets SET file_path = x'41' WHERE id = (SELECT id FROM assets "
                                   "ORDER BY created_at DESC LIMIT 1 OFFSET 650);";
    // Puts a bad tag on the fourth newest material. Its error is expected ahead of the bad
    // file_path on the 651st, although the plain material row is broken too.
    const std::string tag_of_early_asset =
        "INSERT INTO asset_tags(asset_id, tag_type, tag_value, created_at) SELECT id, 'topic', x'05', 't' "
        "FROM assets ORDER BY created_at DESC LIMIT 1 OFFSET 3;";
    const std::string music = "UPDATE music_assets SET duration_ms = 'long' WHERE id = 'm290';";
    // The cases fix the order in which errors win. A bad group, material or track is reported
    // before a bad plan, a bad tag on an early material comes before a bad later material, and
    // among plans the lowest sequence number wins. The order of the statements in the change text
    // has no influence: late_plan stands first in all of them.
    struct Case {
        std::string change; // blobs where the column's affinity would turn a number into text
        const char* names;  // the column the error names
    } cases[] = {
        {late_plan, "name: title"},
        {late_plan + early_plan, "name: locked"},
        {late_plan + late_asset, "name: file_path"},
        {late_plan + music + late_asset + tag_of_early_asset, "name: tag_value"},
        {late_plan + music, "name: duration_ms"},
        {late_plan + "UPDATE shot_groups SET speed = 'fast' WHERE sort_order = 19;", "name: speed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        {
            db::Connection conn = d.open();
            // The damage stays in an open transaction and is undone at the end of the round, so
            // the long snapshot is saved once and each case starts from intact rows. Both loads
            // must use this same connection, because another one would not see the uncommitted
            // change.
            conn.exec("BEGIN");
            conn.exec(c.change.c_str());
            const std::string text_error = error_of([&] { load_project_snapshot_text(conn, base.project.id); });
            // The full error texts must agree, not just the column. The next check then makes sure
            // that the shared answer is the expected one, and not "<no error>" on both sides.
            EXPECT_EQ(text_error, error_of([&] { load_project_snapshot(conn, base.project.id); }));
            EXPECT_NE(text_error.find(c.names), std::string::npos) << text_error;
            conn.exec("ROLLBACK");
        }
    }
    // Confirms that the rollbacks left the rows readable again and that both paths still agree
    // after the failures.
    EXPECT_TRUE(snapshot_text(d, base.project.id) == records::write_project_snapshot_compact(d.load(base.project.id)));
}

// ---------------------------------------------------------------------------
// Default project and bootstrap

TEST(Bootstrap, EmptyDatabaseGetsTheDefaultProjectOnce) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    EXPECT_EQ(s.project.name, "BelquorVantrel项目");
    EXPECT_EQ(s.project.aspect_ratio, "9:16");
    EXPECT_EQ(s.project.created_at, s.project.updated_at);
    EXPECT_EQ(group_names(s), (std::vector<std::string>{"镜头A", "镜头B", "镜头C", "镜头D"}));
    // Places count from 0 without gaps, and the default names follow them: place 0 is 镜头A and
    // place 3 is 镜头D.
    for (size_t i = 0; i < s.shot_groups.size(); ++i) {
        const auto& g = s.shot_groups[i];
        EXPECT_EQ(g.sort_order, int64_t(i));
        EXPECT_EQ(g.project_id, s.project.id);
        EXPECT_EQ(g.trim_mode, "original");
        EXPECT_EQ(g.transition_duration_ms, 400);
        EXPECT_EQ(g.target_duration_ms, 3000);
        EXPECT_FALSE(g.shot_duration_enabled);
        EXPECT_TRUE(g.required_tags.empty());
    }
    EXPECT_TRUE(s.assets.empty() && s.music_assets.empty() && s.shot_asset_links.empty() && s.title_presets.empty() &&
                s.asset_mutex_rules.empty() && s.combination_plans.empty());
    EXPECT_EQ(s.combination_rule_config, records::default_combination_rule_config());
    records::GlobalSettings expected = records::default_global_settings(s.project.id);
    EXPECT_EQ(s.global_settings, expected);
    // The settings carry an aspect ratio of their own, and its default differs from the 9:16 of
    // the project record above.
    EXPECT_EQ(s.global_settings.aspect_ratio, "original");
    EXPECT_EQ(s.global_settings.music_volume, 0.35);

    // The second boot must find the stored project. The counts show that it adds neither another
    // project nor another four groups.
    ProjectSnapshot again = d.boot();
    EXPECT_EQ(again.project.id, s.project.id);
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM projects"), 1);
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM shot_groups"), 4);
}

TEST(Bootstrap, NewestProjectByCreatedAtText) {
    StoreDb d;
    d.boot();
    // The default project is moved back to 2024 because its real creation time depends on the
    // clock. 'middle' is inserted last but dated between the others, so picking the last inserted
    // row would give the wrong answer. Timestamps of this one form sort as text in time order.
    d.exec(R"(
        UPDATE projects SET created_at = '2024-01-01T00:00:00Z';
        INSERT INTO projects(id, name, created_at, updated_at) VALUES('newer', 'N', '2026-01-01T00:00:00Z', 't');
        INSERT INTO global_settings(project_id, created_at, updated_at) VALUES('newer', 't', 't');
        INSERT INTO projects(id, name, created_at, updated_at) VALUES('middle', 'M', '2025-01-01T00:00:00Z', 't');
    )");
    EXPECT_EQ(d.boot().project.id, "newer");
}

TEST(Bootstrap, FailedDefaultProjectLeavesNoRow) {
    StoreDb d;
    // The trigger makes the first group insert fail. RAISE(ABORT) undoes just that statement and
    // leaves the transaction open, so the zero counts below depend on the bootstrap rolling back
    // the project and settings itself.
    d.exec("CREATE TRIGGER no_groups BEFORE INSERT ON shot_groups BEGIN SELECT RAISE(ABORT, 'boom'); END;");
    EXPECT_EQ(error_of([&] { d.boot(); }), "database error: boom");
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM projects"), 0);
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM global_settings"), 0);
}

// A project with materials, links, a lock, rules, plans and a music choice.
ProjectSnapshot busy_project(const StoreDb& d) {
    ProjectSnapshot s = d.boot();
    s.assets = {make_asset("a1"), make_asset("a2")};
    s.music_assets = {make_music("m1")};
    s.shot_asset_links = {make_link(s.shot_groups[0].id, "a1"), make_link(s.shot_groups[1].id, "a2")};
    s.shot_groups[0].locked_asset_id = "a1";
    // A time that no current clock gives. The fresh-session test looks for it to tell whether a
    // group was written again.
    s.shot_groups[0].updated_at = "2000-01-01T00:00:00Z";
    s.global_settings.music_asset_id = "m1";
    s.asset_mutex_rules = {{"r1", s.project.id, "a1", "a2", true, "t", "t"}};
    s.asset_binding_rules = {{"b1", s.project.id, "a1", "topic", "x", true, "t", "t"}};
    s.title_presets = {{"t1", s.project.id, "Hello", true, 0, "t", "t"}};
    s.combination_plans = {make_plan("p1", s.project.id, 1)};
    s.combination_plans[0].music_asset_id = "m1";
    return d.save(s);
}

// No job is queued here, so all materials go, and with them the links, rules, plans and locks that
// name them. The groups themselves, the music list and the title presets stay.
TEST(Bootstrap, FreshSessionClearsWorkButKeepsGroupsSettingsAndMusic) {
    StoreDb d;
    ProjectSnapshot before = busy_project(d);
    ProjectSnapshot s = start_fresh_project_session(d.handle());
    EXPECT_EQ(s.project.id, before.project.id);
    EXPECT_EQ(group_names(s), group_names(before));
    for (const auto& g : s.shot_groups) {
        EXPECT_EQ(g.locked_asset_id, std::nullopt);
        EXPECT_NE(g.updated_at, "2000-01-01T00:00:00Z");
    }
    EXPECT_TRUE(s.assets.empty());
    EXPECT_TRUE(s.shot_asset_links.empty());
    EXPECT_TRUE(s.asset_mutex_rules.empty() && s.asset_binding_rules.empty() && s.combination_plans.empty());
    // Only the choice of a track is reset. The track itself is still in the music list, as the
    // next check shows.
    EXPECT_EQ(s.global_settings.music_asset_id, std::nullopt);
    EXPECT_EQ(ids(s.music_assets), std::vector<std::string>{"m1"});
    EXPECT_EQ(ids(s.title_presets), std::vector<std::string>{"t1"});
}

TEST(Bootstrap, FreshSessionKeepsTheMaterialsOfWaitingJobs) {
    // A waiting job renders from its document, which names materials by id:
    // new ids from a re-import could never stand in for them.
    StoreDb d;
    ProjectSnapshot s = d.boot();
    const auto& g = s.shot_groups;
    // The list size after the push picks the group, so a1, a3 and a5 go to the second group, a2
    // and a4 to the first. Each material gets a topic named after its id, which later shows that
    // the kept tags still belong to the right material.
    for (const char* id : {"a1", "a2", "a3", "a4", "a5"}) {
        records::Asset a = make_asset(id);
        a.tags.topic = {std::string("topic-") + id};
        s.assets.push_back(a);
        s.shot_asset_links.push_back(make_link(g[s.assets.size() % 2].id, id));
    }
    // Shot i uses group i, so a plan can name at most four materials with the four default groups.
    // An empty list gives a plan without shots.
    auto plan_of = [&](const std::string& id, int64_t seq, std::vector<std::string> asset_ids) {
        records::CombinationPlanItem p = make_plan(id, s.project.id, seq);
        for (size_t i = 0; i < asset_ids.size(); ++i)
            p.shots.push_back(
                {g[i].id, g[i].name, asset_ids[i], asset_ids[i] + ".mp4", 0, std::nullopt, std::nullopt, {}});
        return p;
    };
    // The id of each plan is also the status its job receives below. a2 appears in two plans, a4
    // in a failed one alone, and a5 in none.
    s.combination_plans = {plan_of("pending", 1, {"a1", "a2"}), plan_of("interrupted", 2, {"a2"}),
                           plan_of("rendering", 3, {"a3"}), plan_of("failed", 4, {"a4"}), plan_of("broken", 5, {})};
    d.save(s);
    // The plans must be saved first, since the queue is given a project id and no snapshot.
    ASSERT_EQ(queue::enqueue_confirmed_plans(d.handle(), s.project.id), 5);
    // Copying plan_id into status gives four jobs the state they are named after. The job of
    // 'broken' keeps its state from the queue, but its document no longer parses. That must not
    // make the fresh session fail.
    d.exec("UPDATE render_jobs SET status = plan_id WHERE plan_id != 'broken';"
           "UPDATE combinations SET combination_json = '{not json' WHERE signature = 'sig-broken'");

    ProjectSnapshot fresh = start_fresh_project_session(d.handle());
    std::vector<std::string> kept = ids(fresh.assets);
    std::sort(kept.begin(), kept.end());
    // a1 and a2 stay for the pending and interrupted jobs and a3 for the one being rendered. a4
    // goes because a failed job does not hold its materials, and a5 because no job names it.
    EXPECT_EQ(kept, (std::vector<std::string>{"a1", "a2", "a3"}));
    for (const auto& a : fresh.assets) EXPECT_EQ(a.tags.topic, std::vector<std::string>{"topic-" + a.id}) << a.id;
    std::vector<std::string> linked;
    for (const auto& l : fresh.shot_asset_links) linked.push_back(l.asset_id);
    std::sort(linked.begin(), linked.end());
    EXPECT_EQ(linked, (std::vector<std::string>{"a1", "a2", "a3"}));
    // The plans go even though their jobs are still waiting: a job needs its document and the
    // materials, not the plan row.
    EXPECT_TRUE(fresh.combination_plans.empty());

    ProjectSnapshot cleared = clear_project_workspace(d.handle(), s.project.id);
    EXPECT_TRUE(cleared.assets.empty()) << "clearing the workspace still empties the library";
}

// Unlike a fresh session this removes the groups as well. The later boot finds the project and
// leaves it without groups, because the default groups come with a new project and are not
// refilled in an existing one.
TEST(Bootstrap, ClearWorkspaceRemovesGroupsToo) {
    StoreDb d;
    ProjectSnapshot before = busy_project(d);
    ProjectSnapshot s = clear_project_workspace(d.handle(), before.project.id);
    EXPECT_TRUE(s.shot_groups.empty());
    EXPECT_TRUE(s.assets.empty());
    EXPECT_EQ(s.global_settings.music_asset_id, std::nullopt);
    ProjectSnapshot again = d.boot();
    EXPECT_EQ(again.project.id, before.project.id);
    EXPECT_TRUE(again.shot_groups.empty());
}

TEST(Bootstrap, ClearWorkspaceOfUnknownProjectChangesNothing) {
    StoreDb d;
    busy_project(d);
    // The dump is taken after the busy project is stored, so a clear that touched the wrong
    // project before noticing the unknown id would show up as a difference.
    std::string before = d.dump();
    EXPECT_EQ(error_of([&] { clear_project_workspace(d.handle(), "nobody"); }),
              "database error: Query returned no rows");
    EXPECT_EQ(d.dump(), before);
}

// ---------------------------------------------------------------------------
// Saving: validation

struct ValidationCase {
    const char* what;
    std::function<void(ProjectSnapshot&)> edit;
    const char* message; // nullptr: the save passes
};

TEST(SaveSnapshot, DurationRulesAnswerTheirTextsAndWriteNothing) {
    // Adds materials pool0, pool1 and so on and links them all to the first group. Their lengths
    // are the pool that limits a fixed shot length.
    auto pool = [](ProjectSnapshot& s, std::vector<int64_t> durations, bool links_enabled = true) {
        for (size_t i = 0; i < durations.size(); ++i) {
            std::string id = "pool" + std::to_string(i);
            s.assets.push_back(make_asset(id, durations[i]));
            s.shot_asset_links.push_back(make_link(s.shot_groups[0].id, id, links_enabled));
        }
    };
    // Turns the fixed length on for the first group. An empty value stands for a length that was
    // not given, which the rule treats differently depending on whether the pool is empty.
    auto fixed = [](ProjectSnapshot& s, std::optional<int64_t> ms) {
        s.shot_groups[0].shot_duration_enabled = true;
        s.shot_groups[0].shot_duration_ms = ms;
    };
    const char* too_long_3 = "镜头时长不能超过当前素材可用时长 3 秒";
    // Together the rows describe the rule. The limit is the shortest enabled, enabled-linked
    // material longer than 0 ms, and a length must be above zero and not over that limit. Without
    // usable material a given length is refused with the request to add material, while a missing
    // length passes. A voice-over with a valid duration replaces the length rule.
    ValidationCase cases[] = {
        {"voice-over without duration", [](ProjectSnapshot& s) { s.shot_groups[0].voiceover_path = "/v/a.mp3"; },
         "镜头“镜头A”的配音时长无效"},
        {"voice-over with duration 0",
         [](ProjectSnapshot& s) {
             s.shot_groups[1].voiceover_path = "/v/a.mp3";
             s.shot_groups[1].voiceover_duration_ms = 0;
         },
         "镜头“镜头B”的配音时长无效"},
        {"voice-over skips the length rule",
         [&](ProjectSnapshot& s) {
             // 9000 ms is far above the 1000 ms pool and would be refused on its own. The save
             // passes because the voice-over has a path and a duration of 1200 ms, and even that
             // may exceed the pool.
             pool(s, {1000});
             fixed(s, 9000);
             s.shot_groups[0].voiceover_path = "/v/a.mp3";
             s.shot_groups[0].voiceover_duration_ms = 1200;
         },
         nullptr},
        {"blank voice-over path: length rule applies",
         [&](ProjectSnapshot& s) {
             // A path of spaces counts as no voice-over, so neither its missing duration is
             // reported nor is the length rule lifted: 3500 is over 3000.
             pool(s, {5000, 3000});
             fixed(s, 3500);
             s.shot_groups[0].voiceover_path = "   ";
         },
         too_long_3},
        {"equal to the shortest",
         [&](ProjectSnapshot& s) {
             // The limit is inclusive: 3000 against a shortest material of 3000 passes.
             pool(s, {5000, 3000}), fixed(s, 3000);
         },
         nullptr},
        {"longer than the shortest",
         [&](ProjectSnapshot& s) {
             pool(s, {5000, 3000}), fixed(s, 3500);
         },
         too_long_3},
        {"absent length",
         [&](ProjectSnapshot& s) {
             // With usable material a missing length gets the same answer as one that is too long.
             pool(s, {5000, 3000}), fixed(s, std::nullopt);
         },
         too_long_3},
        {"zero length",
         [&](ProjectSnapshot& s) {
             pool(s, {5000, 3000}), fixed(s, 0);
         },
         too_long_3},
        {"fraction of a second", [&](ProjectSnapshot& s) { pool(s, {2500}), fixed(s, 2600); },
         "镜头时长不能超过当前素材可用时长 2.5 秒"},
        {"material of 0 ms", [&](ProjectSnapshot& s) { pool(s, {0}), fixed(s, 2000); }, "请先添加素材"},
        {"links disabled", [&](ProjectSnapshot& s) { pool(s, {5000}, false), fixed(s, 2000); }, "请先添加素材"},
        {"disabled material",
         [&](ProjectSnapshot& s) {
             pool(s, {5000});
             s.assets.back().enabled = false;
             fixed(s, 2000);
         },
         "请先添加素材"},
        {"a material listed twice counts with both records",
         [&](ProjectSnapshot& s) {
             // The copy has the same id but 3000 ms, so the shortest length is 3000 and 3500 is
             // refused. If just the first record counted, the limit would be 5000 and a different
             // error or none would appear.
             pool(s, {5000});
             s.assets.push_back(s.assets.back());
             s.assets.back().duration_ms = 3000;
             fixed(s, 3500);
         },
         too_long_3},
        {"no pool, no length", [&](ProjectSnapshot& s) { fixed(s, std::nullopt); }, nullptr},
        {"disabled group is checked too",
         [&](ProjectSnapshot& s) {
             // Switching a group off does not exempt it from the check, and here its pool is
             // empty.
             s.shot_groups[0].enabled = false;
             fixed(s, 2000);
         },
         "请先添加素材"},
        {"length rule off", [](ProjectSnapshot& s) { s.shot_groups[0].shot_duration_ms = 0; }, nullptr},
    };
    for (const auto& c : cases) {
        // A new database for each case, because the passing cases do write and would change what
        // the next one starts from.
        StoreDb d;
        ProjectSnapshot s = d.boot();
        c.edit(s);
        std::string before = d.dump();
        std::string err = error_of([&] { d.save(s); });
        if (c.message) {
            EXPECT_EQ(err, c.message) << c.what;
            EXPECT_EQ(d.dump(), before) << c.what;
        } else {
            EXPECT_EQ(err, "<no error>") << c.what;
        }
    }
}

TEST(SaveSnapshot, SecondsAreTheShortestDecimal) {
    // Trailing zeros and a bare decimal point are dropped, so 2500 gives 2.5 and 3000 gives 3. The
    // last value has nine significant digits: formatting to the usual six would round it to
    // 123457.
    struct {
        int64_t ms;
        const char* text;
    } cases[] = {{3000, "3"}, {2500, "2.5"}, {1234, "1.234"}, {1, "0.001"}, {123456789, "123456.789"}};
    for (const auto& c : cases) EXPECT_EQ(format_seconds(c.ms), c.text) << c.ms;
}

// ---------------------------------------------------------------------------
// Saving: what is stored

TEST(SaveSnapshot, RemovedMaterialTakesItsTagsLinksAndRulesAlong) {
    StoreDb d;
    ProjectSnapshot s = busy_project(d);
    // Another project links a1 and a2 too.
    d.exec(R"(
        INSERT INTO projects(id, name, created_at, updated_at) VALUES('other', 'O', '2000-01-01T00:00:00Z', 't');
        INSERT INTO shot_groups(id, project_id, name, sort_order, created_at, updated_at)
            VALUES('og', 'other', 'G', 0, 't', 't');
        INSERT INTO shot_group_assets(shot_group_id, asset_id, created_at, updated_at) VALUES('og', 'a1', 't', 't');
        INSERT INTO shot_group_assets(shot_group_id, asset_id, created_at, updated_at) VALUES('og', 'a2', 't', 't');
        INSERT INTO asset_tags(asset_id, tag_type, tag_value, created_at) VALUES('a1', 'topic', 'x', 't');
    )");
    std::erase_if(s.assets, [](const records::Asset& a) { return a.id == "a1"; });
    // The snapshot must stop naming a1 everywhere it is a reference. Dropping the material alone
    // makes the save fail on a foreign key, as the constraint test further down shows.
    std::erase_if(s.shot_asset_links, [](const records::ShotAssetLink& l) { return l.asset_id == "a1"; });
    s.asset_mutex_rules.clear();
    s.asset_binding_rules.clear();
    ProjectSnapshot saved = d.save(s);
    EXPECT_EQ(ids(saved.assets), std::vector<std::string>{"a2"});
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM asset_tags WHERE asset_id = 'a1'"), 0);
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM shot_group_assets WHERE asset_id = 'a1'"), 0);
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM shot_group_assets WHERE shot_group_id = 'og' AND asset_id = 'a2'"), 1);
    EXPECT_EQ(saved.shot_asset_links.size(), 1u);
}

// Leaving a group out of the snapshot does not delete it, in contrast to a material. All four
// groups remain stored, but the links of the omitted one go because the snapshot no longer lists
// them.
TEST(SaveSnapshot, GroupMissingFromSnapshotStaysWithoutLinks) {
    StoreDb d;
    ProjectSnapshot s = busy_project(d);
    std::string dropped = s.shot_groups[1].id;
    s.shot_groups.erase(s.shot_groups.begin() + 1);
    std::erase_if(s.shot_asset_links, [&](const records::ShotAssetLink& l) { return l.shot_group_id == dropped; });
    ProjectSnapshot saved = d.save(s);
    EXPECT_EQ(saved.shot_groups.size(), 4u);
    for (const auto& l : saved.shot_asset_links) EXPECT_NE(l.shot_group_id, dropped);
    EXPECT_EQ(saved.shot_asset_links.size(), 1u);
}

TEST(SaveSnapshot, TagValuesAreTrimmedAndKeptOnce) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    records::Asset a = make_asset("a1");
    // Four values become two. The second trims to a repeat of the first, and the third is an
    // ideographic space followed by a plain one, so trimming must handle wide spaces to leave it
    // empty and drop it.
    a.tags.topic = {"春天", " 春天 ", "　 ", "夏"};
    a.tags.project = {"p"};
    s.assets = {a};
    ProjectSnapshot saved = d.save(s);
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM asset_tags WHERE tag_type = 'topic'"), 2);
    // The values come back in text order and not in the order given: 夏 (U+590F) sorts before 春
    // (U+6625).
    EXPECT_EQ(saved.assets[0].tags.topic, (std::vector<std::string>{"夏", "春天"}));
    EXPECT_EQ(saved.assets[0].tags.project, std::vector<std::string>{"p"});
}

TEST(SaveSnapshot, ConstraintFailureRollsBackEverything) {
    StoreDb d;
    ProjectSnapshot s = busy_project(d);
    // Each edit breaks one database constraint that the duration checks do not cover, so the
    // failure arises during the writes. In the first case p2 has its own id and number but takes
    // the signature of p1.
    struct {
        const char* what;
        std::function<void(ProjectSnapshot&)> edit;
        const char* message;
    } cases[] = {
        {"two plans, one signature",
         [](ProjectSnapshot& x) { x.combination_plans.push_back(make_plan("p2", x.project.id, 2, "sig-p1")); },
         "database error: UNIQUE constraint failed: combination_plans.signature"},
        {"link to a material the snapshot lacks",
         [](ProjectSnapshot& x) { x.shot_asset_links.push_back(make_link(x.shot_groups[2].id, "ghost")); },
         "database error: FOREIGN KEY constraint failed"},
        {"two materials, one hash", [](ProjectSnapshot& x) { x.assets[1].file_hash = x.assets[0].file_hash; },
         "database error: UNIQUE constraint failed: assets.file_hash"},
        {"plan music the snapshot lacks", [](ProjectSnapshot& x) { x.combination_plans[0].music_asset_id = "gone"; },
         "database error: FOREIGN KEY constraint failed"},
        // The stored link and rules stay as they are, but the material they name goes.
        {"a material dropped under its unchanged link and rules",
         [](ProjectSnapshot& x) { std::erase_if(x.assets, [](const auto& a) { return a.id == "a1"; }); },
         "database error: FOREIGN KEY constraint failed"},
        {"a title listed twice", [](ProjectSnapshot& x) { x.title_presets.push_back(x.title_presets[0]); },
         "database error: UNIQUE constraint failed: title_presets.id"},
    };
    for (const auto& c : cases) {
        // Works on a copy, so an edit from one case does not leak into the next.
        ProjectSnapshot edited = s;
        // Adds a harmless change to each case. If the failing save kept part of its work, the new
        // name would show in the dump.
        edited.project.name = "changed";
        c.edit(edited);
        std::string before = d.dump();
        EXPECT_EQ(error_of([&] { d.save(edited); }), c.message) << c.what;
        EXPECT_EQ(d.dump(), before) << c.what;
    }
}

TEST(SaveSnapshot, SavingTwiceKeepsCreationTimes) {
    StoreDb d;
    ProjectSnapshot s = busy_project(d);
    // The stored creation times are changed behind the back of the snapshot, which still holds the
    // earlier ones. The next save shows for each table whether the stored time or that of the
    // snapshot wins.
    d.exec(R"(
        UPDATE projects SET created_at = 'c0'; UPDATE global_settings SET created_at = 'c1';
        UPDATE combination_rule_config SET created_at = 'c2'; UPDATE shot_groups SET created_at = 'c3';
        UPDATE assets SET created_at = 'c4'; UPDATE music_assets SET created_at = 'c5';
        UPDATE combination_plans SET created_at = 'c6'; UPDATE shot_group_assets SET created_at = 'c7';
    )");
    d.save(s);
    for (const char* sql : {"SELECT COUNT(*) FROM projects WHERE created_at = 'c0'",
                            "SELECT COUNT(*) FROM global_settings WHERE created_at = 'c1'",
                            "SELECT COUNT(*) FROM combination_rule_config WHERE created_at = 'c2'",
                            "SELECT COUNT(*) FROM shot_groups WHERE created_at = 'c3'",
                            "SELECT COUNT(*) FROM assets WHERE created_at = 'c4'",
                            "SELECT COUNT(*) FROM music_assets WHERE created_at = 'c5'"})
        EXPECT_GT(d.count(sql), 0) << sql;
    // Plans, whose stored times were changed under them, are written anew with the snapshot's own;
    // links the snapshot holds as stored are left as they are.
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM combination_plans WHERE created_at = 'c6'"), 0);
    // busy_project stores links, so a count of zero rows with another time means that they were
    // not rewritten.
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM shot_group_assets WHERE created_at <> 'c7'"), 0);
}

TEST(SaveSnapshot, ReplyIsInStoredOrder) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    // The lists are given out of order on purpose. Materials return newest first, so 2024, 2022,
    // 2020, and plans return by sequence number 1, 2, 3.
    s.assets = {make_asset("old", 1, "2020-01-01T00:00:00Z"), make_asset("new", 1, "2024-01-01T00:00:00Z"),
                make_asset("mid", 1, "2022-01-01T00:00:00Z")};
    s.combination_plans = {make_plan("c", s.project.id, 3), make_plan("a", s.project.id, 1),
                           make_plan("b", s.project.id, 2)};
    ProjectSnapshot saved = d.save(s);
    EXPECT_EQ(ids(saved.assets), (std::vector<std::string>{"new", "mid", "old"}));
    EXPECT_EQ(ids(saved.combination_plans), (std::vector<std::string>{"a", "b", "c"}));
}

// The project id inside a child record is ignored on saving. No project called "elsewhere" exists,
// so using it would break a foreign key or lose the rows from the reply.
TEST(SaveSnapshot, ChildRecordsAreSavedUnderTheSnapshotsProject) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    s.global_settings.project_id = "elsewhere";
    s.global_settings.global_title = "mine";
    s.shot_groups[0].project_id = "elsewhere";
    s.title_presets = {{"t1", "elsewhere", "T", true, 0, "t", "t"}};
    s.combination_plans = {make_plan("p1", "elsewhere", 1)};
    ProjectSnapshot saved = d.save(s);
    EXPECT_EQ(saved.global_settings.global_title, "mine");
    EXPECT_EQ(saved.shot_groups.size(), 4u);
    EXPECT_EQ(saved.title_presets.size(), 1u);
    EXPECT_EQ(saved.combination_plans.size(), 1u);
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM global_settings"), 1);
    // The bare subquery works because the database holds a single project. With more, it would
    // compare against just one of them.
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM shot_groups WHERE project_id <> (SELECT id FROM projects)"), 0);
}

// Giving the right project in the record is not enough: the id itself must not belong to a row of
// another project. The error names that id, and the whole save is refused.
TEST(SaveSnapshot, IdsOfAnotherProjectsRowsAreRefused) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    d.exec(R"(
        INSERT INTO projects(id, name, created_at, updated_at) VALUES('other', 'O', '2000-01-01T00:00:00Z', 't');
        INSERT INTO shot_groups(id, project_id, name, sort_order, created_at, updated_at)
            VALUES('og', 'other', 'Theirs', 0, 't', 't');
        INSERT INTO combination_plans(id, project_id, sequence_number, shots_json, signature, created_at, updated_at)
            VALUES('op', 'other', 1, '[]', 'their-sig', 't', 't');
        INSERT INTO title_presets(id, project_id, title, created_at, updated_at) VALUES('ot', 'other', 'T', 't', 't');
    )");
    struct {
        const char* what;
        std::function<void(ProjectSnapshot&)> edit;
        const char* id;
    } cases[] = {
        {"shot group", [](ProjectSnapshot& x) { x.shot_groups[0].id = "og"; }, "og"},
        {"plan", [](ProjectSnapshot& x) { x.combination_plans = {make_plan("op", x.project.id, 1)}; }, "op"},
        {"title preset",
         [](ProjectSnapshot& x) {
             x.title_presets = {{"ot", x.project.id, "T", true, 0, "t", "t"}};
         },
         "ot"},
        {"link into their group",
         [](ProjectSnapshot& x) {
             // The material is valid and the group exists, so every foreign key is satisfied. Only
             // the check on who owns the group can refuse this link.
             x.assets = {make_asset("a1")};
             x.shot_asset_links = {make_link("og", "a1")};
         },
         "og"},
    };
    for (const auto& c : cases) {
        ProjectSnapshot edited = s;
        c.edit(edited);
        std::string before = d.dump();
        EXPECT_EQ(error_of([&] { d.save(edited); }), std::string("记录“") + c.id + "”属于其他项目，不能保存到当前项目")
            << c.what;
        EXPECT_EQ(d.dump(), before) << c.what;
    }
}

// A writer on another connection holds the lock when the call starts and
// commits while the call waits: the call must wait it out, not fail on a
// stale read taken before its first write.
void outwaits_a_writer(const StoreDb& d, const std::function<void()>& call) {
    db::Connection other = d.open();
    // BEGIN IMMEDIATE takes the write lock at once. It runs before the thread starts, so the call
    // cannot slip in ahead of the writer.
    other.exec("BEGIN IMMEDIATE; UPDATE projects SET description = 'busy'");
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a write that takes its time
        other.exec("COMMIT");
    });
    std::string err = error_of(call);
    // The thread uses `other` by reference and must finish before that connection is destroyed.
    // Destroying a std::thread that was not joined would also end the whole test program.
    writer.join();
    EXPECT_EQ(err, "<no error>");
}

// Each call is followed by a look at the stored data, so a call that returned without an error but
// wrote nothing would still be caught.
TEST(StoreWrites, WaitForAnotherWriterInsteadOfFailing) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    s.project.name = "saved while busy";
    outwaits_a_writer(d, [&] { d.save(s); });
    EXPECT_EQ(d.load(s.project.id).project.name, "saved while busy");
    outwaits_a_writer(d, [&] { clear_project_workspace(d.handle(), s.project.id); });
    EXPECT_TRUE(d.load(s.project.id).shot_groups.empty());
    // Clearing the music list reads the stored tracks before its first write.
    d.save([&] {
        ProjectSnapshot m = d.load(s.project.id);
        m.music_assets = {make_music("m1")};
        return m;
    }());
    outwaits_a_writer(d, [&] { save_music_library_state(d.handle(), s); });
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM music_assets"), 0);
}

// Twenty pages of a first start bootstrap at once: one default project, the
// same for all of them.
TEST(StoreWrites, FirstBootstrapsAtOnceMakeOneProject) {
    StoreDb d;
    // Sized in advance so that each thread writes to its own element. This needs no lock, and the
    // vector does not grow while threads use it.
    std::vector<std::string> project_ids(20);
    std::vector<std::string> failed =
        test::failures_of(test::in_threads_at_once(20, [&](int i) { project_ids[size_t(i)] = d.boot().project.id; }));
    // The streamed message is evaluated only when the check fails, so failed[0] is not read from
    // an empty list.
    EXPECT_TRUE(failed.empty()) << failed.size() << " failed, first: " << failed[0];
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM projects"), 1);
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM shot_groups"), 4);
    for (const auto& id : project_ids) EXPECT_EQ(id, project_ids[0]);
}

// Groups created at once each take a place of their own.
TEST(StoreWrites, GroupsCreatedAtOnceGetDistinctPlaces) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    std::vector<std::string> failed =
        test::failures_of(test::in_threads_at_once(12, [&](int) { create_shot_group(d.handle(), s.project.id); }));
    EXPECT_TRUE(failed.empty()) << failed.size() << " failed, first: " << failed[0];
    // Four default groups plus twelve new ones make sixteen places, 0 to 15. Two threads reading
    // the same last place would both take the next one and lower this count. The names are derived
    // from the places, so they would repeat as well.
    EXPECT_EQ(d.count("SELECT COUNT(DISTINCT sort_order) FROM shot_groups"), 16);
    EXPECT_EQ(d.count("SELECT COUNT(DISTINCT name) FROM shot_groups"), 16);
}

// ---------------------------------------------------------------------------
// Shot groups

TEST(ShotGroups, DefaultNames) {
    // The name ends in the character with code 65 plus the order, which is why 26 gives [ and -1
    // gives @. Codes that are not valid characters fall back to N: the surrogates 0xD800 to 0xDFFF
    // and anything from 0x110000 up. 0xE000 is valid again and is written as three UTF-8 bytes.
    // The order is reduced to 32 bits, so 1 << 32 acts like 0.
    struct {
        int64_t order;
        const char* name;
    } cases[] = {{0, "镜头A"},
                 {3, "镜头D"},
                 {6, "镜头G"},
                 {25, "镜头Z"},
                 {26, "镜头["},
                 {-1, "镜头@"},
                 {0xD800 - 65, "镜头N"},
                 {0xDFFF - 65, "镜头N"},
                 {0xE000 - 65, "镜头\xee\x80\x80"},
                 {0x110000 - 65, "镜头N"},
                 {int64_t(1) << 32, "镜头A"}};
    for (const auto& c : cases) EXPECT_EQ(default_shot_group_name(c.order), c.name) << c.order;
}

TEST(ShotGroups, CreateTakesTheNextSortOrder) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    // An empty project must start again at place 0 and the name 镜头A.
    d.exec("DELETE FROM shot_groups");
    records::ShotGroup first = create_shot_group(d.handle(), s.project.id);
    EXPECT_EQ(first.sort_order, 0);
    EXPECT_EQ(first.name, "镜头A");
    EXPECT_EQ(first.transition_type, "none");
    EXPECT_EQ(first.audio_mode, "keep");
    EXPECT_EQ(first.volume, 1.0);
    EXPECT_EQ(first.created_at, first.updated_at);
    // Leaves one group at place 5, so the next two get 6 and 7. Deriving the place from the number
    // of groups would give 1 and 2 instead.
    d.exec("UPDATE shot_groups SET sort_order = 5");
    create_shot_group(d.handle(), s.project.id);
    records::ShotGroup next = create_shot_group(d.handle(), s.project.id);
    EXPECT_EQ(next.sort_order, 7);
    // The reply must equal the stored row in every field, and the new group must load last.
    EXPECT_EQ(d.load(s.project.id).shot_groups.back(), next);

    EXPECT_EQ(error_of([&] { create_shot_group(d.handle(), "nobody"); }),
              "database error: FOREIGN KEY constraint failed");
    // The first group and the two later ones. The refused call for an unknown project left nothing
    // behind.
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM shot_groups"), 3);
}

TEST(ShotGroups, UpdateChecksDurationsAgainstStoredMaterials) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    // For the first group only "long" and "short" count, which makes the limit 2500 ms. The others
    // are shorter and would lower it if they slipped in: "off" is disabled, "zero" has no length,
    // and "unlinked" belongs to another group.
    s.assets = {make_asset("long", 5000), make_asset("short", 2500), make_asset("off", 1000), make_asset("zero", 0),
                make_asset("unlinked", 100)};
    s.assets[2].enabled = false;
    std::string gid = s.shot_groups[0].id;
    s.shot_asset_links = {make_link(gid, "long"), make_link(gid, "short"), make_link(gid, "off"),
                          make_link(gid, "zero"), make_link(s.shot_groups[1].id, "unlinked")};
    s = d.save(s);
    records::ShotGroup g = s.shot_groups[0];
    g.shot_duration_enabled = true;

    g.shot_duration_ms = std::nullopt;
    EXPECT_EQ(error_of([&] { update_shot_group(d.handle(), g); }), "镜头时长不能超过当前素材可用时长 2.5 秒");
    // One millisecond over the limit is enough to be refused.
    g.shot_duration_ms = 2501;
    EXPECT_EQ(error_of([&] { update_shot_group(d.handle(), g); }), "镜头时长不能超过当前素材可用时长 2.5 秒");
    // With a path but no duration the voice-over error comes first. Unlike the error from saving a
    // whole snapshot, this text does not name the group.
    g.voiceover_path = "/v/x.mp3";
    EXPECT_EQ(error_of([&] { update_shot_group(d.handle(), g); }), "配音时长无效");
    g.voiceover_duration_ms = 800;
    g.shot_duration_ms = std::nullopt;
    EXPECT_EQ(error_of([&] { update_shot_group(d.handle(), g); }), "<no error>");
    // The blank path brings the length rule back even though the voice-over duration of 800 is
    // still set. 2500 equals the limit and passes.
    g.voiceover_path = " ";
    g.shot_duration_ms = 2500;
    EXPECT_EQ(error_of([&] { update_shot_group(d.handle(), g); }), "<no error>");

    // This group has no links. A given length asks for material first, while a missing length has
    // nothing to be measured against and passes.
    records::ShotGroup empty = s.shot_groups[2];
    empty.shot_duration_enabled = true;
    empty.shot_duration_ms = 1;
    EXPECT_EQ(error_of([&] { update_shot_group(d.handle(), empty); }), "请先添加素材");
    empty.shot_duration_ms = std::nullopt;
    EXPECT_EQ(error_of([&] { update_shot_group(d.handle(), empty); }), "<no error>");
}

TEST(ShotGroups, UpdateNeverMovesAGroupOrItsCreationTime) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    d.exec("INSERT INTO projects(id, name, created_at, updated_at) VALUES('other', 'O', 't', 't');");
    records::ShotGroup g = s.shot_groups[0];
    // The project and creation time sent by the caller must not reach the stored row, but the
    // update time is stored exactly as sent.
    g.project_id = "other";
    g.created_at = "1999";
    g.updated_at = "page-time";
    g.name = "renamed";
    g.required_tags.topic = {"x"};
    records::ShotGroup reply = update_shot_group(d.handle(), g);
    // The reply repeats what was sent, including the foreign project id and the false creation
    // time. It therefore says nothing about the stored row, which is loaded separately below.
    EXPECT_EQ(reply, g);
    records::ShotGroup stored = d.load(s.project.id).shot_groups[0];
    EXPECT_EQ(stored.project_id, s.project.id);
    EXPECT_EQ(stored.created_at, s.shot_groups[0].created_at);
    EXPECT_EQ(stored.updated_at, "page-time");
    EXPECT_EQ(stored.name, "renamed");
    EXPECT_EQ(stored.required_tags.topic, std::vector<std::string>{"x"});
}

TEST(ShotGroups, DeleteAndDuplicate) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    s.assets = {make_asset("a1")};
    s.shot_groups[1].locked_asset_id = "a1";
    s.shot_groups[1].voiceover_path = "/v/x.mp3";
    s.shot_groups[1].voiceover_duration_ms = 900;
    s.shot_groups[1].excluded_tags.city = {"c"};
    s.shot_asset_links = {make_link(s.shot_groups[1].id, "a1")};
    s = d.save(s);

    // The copy goes to the end, at place 4 after 0 to 3, and takes over the lock, voice-over and
    // tag settings.
    records::ShotGroup copy = duplicate_shot_group(d.handle(), s.shot_groups[1].id);
    EXPECT_EQ(copy.name, "镜头B 副本");
    EXPECT_EQ(copy.sort_order, 4);
    EXPECT_NE(copy.id, s.shot_groups[1].id);
    EXPECT_EQ(copy.locked_asset_id, "a1");
    EXPECT_EQ(copy.voiceover_duration_ms, 900);
    EXPECT_EQ(copy.excluded_tags.city, std::vector<std::string>{"c"});
    ProjectSnapshot after = d.load(s.project.id);
    EXPECT_EQ(after.shot_groups.back(), copy);
    // The links are not copied: the single link still belongs to the original group, so deleting
    // that group leaves none at all.
    EXPECT_EQ(after.shot_asset_links.size(), 1u);

    delete_shot_group(d.handle(), s.shot_groups[1].id);
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM shot_group_assets"), 0);
    // Deleting an unknown group is silently accepted, whereas duplicating one fails because there
    // is no row to copy.
    EXPECT_NO_THROW(delete_shot_group(d.handle(), "nobody"));
    EXPECT_EQ(error_of([&] { duplicate_shot_group(d.handle(), "nobody"); }), "database error: Query returned no rows");
}

TEST(ShotGroups, ReorderWithinTheProjectOnly) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    d.exec(R"(
        INSERT INTO projects(id, name, created_at, updated_at) VALUES('other', 'O', '2000', 't');
        INSERT INTO shot_groups(id, project_id, name, sort_order, created_at, updated_at)
            VALUES('og', 'other', 'G', 9, 't', 'untouched');
    )");
    const auto& g = s.shot_groups;
    // Ids from another project or from nowhere are skipped but still use up their position in the
    // list, and a repeated id ends up at its last one.
    ProjectSnapshot r = reorder_shot_groups(d.handle(), s.project.id, {g[3].id, "og", g[1].id, "ghost", g[3].id});
    // g[3] ends at its last position (4), g[1] at 2; g[0] and g[2] keep theirs.
    EXPECT_EQ(group_names(r), (std::vector<std::string>{"镜头A", "镜头B", "镜头C", "镜头D"}));
    std::map<std::string, int64_t> order;
    for (const auto& x : r.shot_groups) order[x.name] = x.sort_order;
    // Places are not renumbered, so gaps and ties can remain. The groups end at 0, 2, 2 and 4,
    // with B and C sharing a place.
    EXPECT_EQ(order["镜头D"], 4);
    EXPECT_EQ(order["镜头B"], 2);
    // Both moved groups carry the same time, as one reorder call stamps them together.
    EXPECT_EQ(r.shot_groups[1].updated_at, r.shot_groups[3].updated_at);
    EXPECT_EQ(
        d.count("SELECT COUNT(*) FROM shot_groups WHERE id = 'og' AND sort_order = 9 AND updated_at = 'untouched'"), 1);
    EXPECT_EQ(reorder_shot_groups(d.handle(), s.project.id, {}).shot_groups.size(), 4u);
}

// ---------------------------------------------------------------------------
// Music library state

TEST(MusicLibrary, BecomesTheSnapshotsListAndClearsReferences) {
    StoreDb d;
    ProjectSnapshot s = busy_project(d); // m1 chosen by settings and plan p1
    // A second project also uses m1, and the changed creation time shows whether a track that
    // stays in the list is updated in place or written anew.
    d.exec(R"(
        INSERT INTO projects(id, name, created_at, updated_at) VALUES('other', 'O', '2000', 't');
        INSERT INTO global_settings(project_id, music_asset_id, created_at, updated_at) VALUES('other', 'm1', 't', 't');
        UPDATE music_assets SET created_at = 'kept';
    )");
    records::MusicAsset m1 = s.music_assets[0];
    m1.name = "renamed";
    s.music_assets = {m1, make_music("m2")};
    // The settings and the plan name m2, which arrives in this same call. The new track has to be
    // in place by the time the foreign keys are checked.
    s.global_settings.music_asset_id = "m2";
    s.combination_plans[0].music_asset_id = "m2";
    s.combination_plans[0].music_name = "m2.mp3";
    s.combination_plans[0].signature = "page-sig";
    save_music_library_state(d.handle(), s);
    ProjectSnapshot after = d.load(s.project.id);
    EXPECT_EQ(after.music_assets.size(), 2u);
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM music_assets WHERE id = 'm1' AND name = 'renamed' AND created_at = 'kept'"),
              1);
    EXPECT_EQ(after.global_settings.music_asset_id, "m2");
    // The call stores the plan's new signature and music name along with the music list, so plan
    // and track stay in step.
    EXPECT_EQ(after.combination_plans[0].signature, "page-sig");
    EXPECT_EQ(after.combination_plans[0].music_name, "m2.mp3");

    s.music_assets.clear();
    s.global_settings.music_asset_id = std::nullopt;
    // p1 is no longer in the snapshot, yet its row is kept. It merely loses its music id and name,
    // as the last count shows.
    s.combination_plans.clear();
    save_music_library_state(d.handle(), s);
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM music_assets"), 0);
    // Counts over all projects, so the other project's choice of m1 must have been cleared too.
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM global_settings WHERE music_asset_id IS NOT NULL"), 0);
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM combination_plans WHERE music_asset_id IS NULL AND music_name = ''"), 1);
}

TEST(MusicLibrary, PlanNamingMissingMusicRollsBack) {
    StoreDb d;
    ProjectSnapshot s = busy_project(d);
    // The list drops m1 while the snapshot still refers to it. Removing the track clears stored
    // references, but writing the snapshot's own ones back then breaks the foreign key, and the
    // deletion must be undone with the rest.
    s.music_assets.clear();
    s.combination_plans[0].music_asset_id = "m1"; // deleted in the same call
    std::string before = d.dump();
    EXPECT_EQ(error_of([&] { save_music_library_state(d.handle(), s); }),
              "database error: FOREIGN KEY constraint failed");
    EXPECT_EQ(d.dump(), before);
}

} // namespace
} // namespace vantrel::store
