/*
 * Drives the project commands by name through the dispatcher, with JSON arguments and replies, as
 * a check on the table, the argument errors and the reply texts. Each test has its own Harness,
 * whose AppState holds the paths and the memory of whether a fresh session was already given.
 * Replacing that state with a new one on the same paths plays a restart of the app. Where a reply
 * is not enough, the tests read or write the same database directly through the store functions.
 */
#include "features/project/commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "database/migrations.h"
#include "features/project/project_service.h"
#include "features/project/store_test_support.h"
#include "records/project_snapshot.h"
#include "support/big_snapshot.h"
#include "support/command_harness.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Registers the project commands alone, which is what lets the first test expect an exact table
// size.
struct Harness : test::CommandHarness {
    Harness() : CommandHarness(register_project_commands) {}
};

TEST(ProjectCommands, FifteenSynchronousRows) {
    Harness h;
    const char* names[] = {
        "backup_database_now",     "save_project",        "bootstrap_project",        "bootstrap_fresh_project_session",
        "clear_project_workspace", "create_shot_group",   "update_shot_group",        "delete_shot_group",
        "duplicate_shot_group",    "reorder_shot_groups", "save_music_library_state", "export_project_config",
        "import_project_config",   "export_full_project", "import_full_project"};
    // The exact size together with finding every listed name rules out both a missing command and
    // an extra one.
    EXPECT_EQ(h.table.size(), 15u);
    for (const char* n : names) {
        const CommandSpec* spec = h.table.find(n);
        ASSERT_NE(spec, nullptr) << n;
        EXPECT_EQ(spec->mode, CommandMode::Sync) << n;
    }
}

// The fresh session belongs to a start of the app: a reloaded page asks for
// it again and must find its materials and plans; the next start clears them.
TEST(ProjectCommands, OnlyTheFirstFreshSessionOfAStartClears) {
    Harness h;
    const db::DatabaseHandle handle = db::database_paths(h.state->database_path);
    // Writes straight to the store, going around the dispatcher, so filling the project does not
    // count as asking for a session. at(0) throws on an empty list, so a fresh session has to
    // leave at least one shot group.
    auto fill = [&] {
        records::ProjectSnapshot s = store::load_or_create_latest_project(handle);
        s.assets = {test::make_asset("a1")};
        s.shot_asset_links = {test::make_link(s.shot_groups.at(0).id, "a1")};
        s.combination_plans = {test::make_plan("p1", s.project.id, 1)};
        store::save_project_snapshot(handle, s);
    };
    // "materials plans"
    auto materials_and_plans = [](const json& s) {
        return std::to_string(s["assets"].size()) + " " + std::to_string(s["combination_plans"].size());
    };
    fill();
    EXPECT_EQ(materials_and_plans(h.ok("bootstrap_fresh_project_session")), "0 0");
    fill();
    // The first load was the clearing one above, so these are page loads 2 and 3. Both must return
    // the asset and the plan unchanged.
    for (int reload = 1; reload <= 2; ++reload)
        EXPECT_EQ(materials_and_plans(h.ok("bootstrap_fresh_project_session")), "1 1") << "page load " << reload + 1;

    // The next start of the app, on the same folder.
    h.dispatcher.set_state(std::make_shared<AppState>(make_app_state(h.state->paths, std::nullopt)));
    // The database folder is the same as before, so the clearing depends on the new AppState and
    // not on anything stored.
    EXPECT_EQ(materials_and_plans(h.ok("bootstrap_fresh_project_session")), "0 0");
}

TEST(ProjectCommands, AWholeSessionThroughTheTable) {
    Harness h;
    json s = h.ok("bootstrap_fresh_project_session");
    std::string pid = s["project"]["id"];
    EXPECT_EQ(s["project"]["name"], "BelquorVantrel项目");
    // A new project starts with four shot groups, so the one created next is the fifth and gets
    // the letter E.
    EXPECT_EQ(s["shot_groups"].size(), 4u);

    json g = h.ok("create_shot_group", {{"projectId", pid}});
    EXPECT_EQ(g["name"], "镜头E");
    json copy = h.ok("duplicate_shot_group", {{"shotGroupId", g["id"]}});
    EXPECT_EQ(copy["name"], "镜头E 副本");
    g["title_text"] = "hello";
    // The group is returned as it was sent, with the new title in it.
    EXPECT_EQ(h.ok("update_shot_group", {{"shotGroup", g}}), g);
    EXPECT_TRUE(h.ok("delete_shot_group", {{"shotGroupId", copy["id"]}}).is_null());
    // Puts the new group ahead of the four original ones. The copy is left out because it was
    // deleted just before.
    json order = json::array({g["id"]});
    for (const auto& x : s["shot_groups"]) order.push_back(x["id"]);
    json reordered = h.ok("reorder_shot_groups", {{"projectId", pid}, {"orderedIds", order}});
    // Only the created group has this title, so finding it at index 0 proves the new order.
    EXPECT_EQ(reordered["shot_groups"][0]["title_text"], "hello");

    reordered["project"]["name"] = "Renamed";
    json saved = h.ok("save_project", {{"snapshot", reordered}});
    EXPECT_EQ(saved["project"]["name"], "Renamed");
    EXPECT_TRUE(h.ok("save_music_library_state", {{"snapshot", saved}}).is_null());
    EXPECT_EQ(h.ok("bootstrap_project")["project"]["name"], "Renamed");

    fs::path config = h.d / "out/p.mixconfig";
    json info = h.ok("export_project_config", {{"projectId", pid}, {"outputPath", config.string()}});
    EXPECT_EQ(info["output_path"], config.string());
    EXPECT_EQ(info["file_size"], fs::file_size(config));
    EXPECT_EQ(info["sha256"].get<std::string>().size(), 64u);
    // The import returns the snapshot from the file, and it equals the last save, so neither the
    // music save nor the export altered the project.
    EXPECT_EQ(h.ok("import_project_config", {{"inputPath", config.string()}}), saved);

    fs::path package = h.d / "out/p.mixproject";
    // includeHistory has no default and must be sent even when false, as the error test below
    // shows.
    h.ok("export_full_project", {{"projectId", pid}, {"outputPath", package.string()}, {"includeHistory", false}});
    fs::path folder = h.ok("import_full_project", {{"inputPath", package.string()}}).get<std::string>();
    EXPECT_EQ(folder.parent_path(), h.state->paths.projects_dir);
    EXPECT_TRUE(fs::exists(folder / "project.mixconfig"));

    fs::path backup = h.ok("backup_database_now").get<std::string>();
    EXPECT_EQ(backup.parent_path(), h.state->paths.backups_dir);
    EXPECT_TRUE(backup.filename().string().ends_with("_manual.db"));

    // Comes last because it removes the shot groups that the earlier steps work with.
    EXPECT_TRUE(h.ok("clear_project_workspace", {{"projectId", pid}})["shot_groups"].empty());
}

// A large project's reply is written on several threads: it is the project's one text all the same,
// whichever command loads it (the page's reload among them).
TEST(ProjectCommands, ALargeProjectIsAnsweredAsItsWholeText) {
    Harness h;
    const db::DatabaseHandle handle = db::database_paths(h.state->database_path);
    // This is the first fresh session of this state, so the later calls to the same command reload
    // the project rather than clear it.
    const records::ProjectSnapshot base = records::read_project_snapshot_value(h.ok("bootstrap_fresh_project_session"));
    // 10001 is odd and 8192 is a power of two, so splitting the plans among a power-of-two number
    // of parts leaves a remainder in one round and none in the other. The second round is smaller,
    // so saving must also drop plans left by the first.
    for (int plans : {10001, 8192}) {
        SCOPED_TRACE(plans);
        const records::ProjectSnapshot big = test::big_snapshot(base, 300, plans);
        const json args = {{"snapshot", json::parse(records::write_project_snapshot_compact(big))}};
        const CommandReply saved = h.call("save_project", args);
        ASSERT_TRUE(saved.ok) << saved.text.substr(0, 300);
        // The reference is read back from the database and written by the compact writer,
        // independent of the reply being checked.
        const std::string stored =
            records::write_project_snapshot_compact(store::load_or_create_latest_project(handle));
        // Compared inside EXPECT_TRUE so that a mismatch does not print two very large texts.
        EXPECT_TRUE(saved.text == stored);
        EXPECT_TRUE(h.call("bootstrap_project").text == stored);
        EXPECT_TRUE(h.call("bootstrap_fresh_project_session").text == stored);
        EXPECT_EQ(json::parse(stored)["combination_plans"].size(), size_t(plans));
    }
    // The next start of the app begins its session afresh: the project as it is left.
    h.dispatcher.set_state(std::make_shared<AppState>(make_app_state(h.state->paths, std::nullopt)));
    // With a new state the command clears the materials first, and its reply must already show the
    // project as it now stands in the store.
    const std::string fresh = h.call("bootstrap_fresh_project_session").text;
    EXPECT_TRUE(fresh == records::write_project_snapshot_compact(store::load_or_create_latest_project(handle)));
    EXPECT_EQ(json::parse(fresh)["assets"].size(), 0u);
}

TEST(ProjectCommands, ErrorsAnswerTheirTexts) {
    Harness h;
    json s = h.ok("bootstrap_project");
    std::string pid = s["project"]["id"];
    // A missing argument is reported with the key and the command name, while an unknown id passes
    // the argument check and fails in the database.
    struct {
        const char* name;
        json args;
        std::string text;
    } cases[] = {
        {"clear_project_workspace", json::object(),
         "invalid args `projectId` for command `clear_project_workspace`: command clear_project_workspace missing "
         "required key projectId"},
        {"clear_project_workspace", {{"projectId", "nobody"}}, "database error: Query returned no rows"},
        {"export_full_project",
         {{"projectId", pid}, {"outputPath", (h.d / "x.zip").string()}},
         "invalid args `includeHistory` for command `export_full_project`: command export_full_project missing "
         "required key includeHistory"},
        {"duplicate_shot_group", {{"shotGroupId", "nobody"}}, "database error: Query returned no rows"},
        {"import_project_config",
         {{"inputPath", (h.d / "none.mixconfig").string()}},
         "io error: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        CommandReply r = h.call(c.name, c.args);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.text, c.text) << c.name;
    }
    // Turns on a fixed duration for a shot in a project that has no materials, which the save must
    // refuse with its own message.
    s["shot_groups"][0]["shot_duration_enabled"] = true;
    s["shot_groups"][0]["shot_duration_ms"] = 1000;
    CommandReply r = h.call("save_project", {{"snapshot", s}});
    EXPECT_EQ(r.text, "请先添加素材");
    // Here project is a number instead of an object. Only the beginning of the message is
    // compared, since the rest describes the mismatch in the parser's words.
    CommandReply bad = h.call("save_project", {{"snapshot", {{"project", 1}}}});
    EXPECT_EQ(bad.text.rfind("invalid args `snapshot` for command `save_project`: ", 0), 0u) << bad.text;
}

} // namespace
} // namespace vantrel
