/*
 * Plants odd column values with raw SQL in a real SQLite database, then checks that the store's
 * loaders either tolerate them or fail with a known error text. The plan tests call the upsert and
 * the plan loader directly, while most snapshot tests boot a default project, change its rows and
 * load it again by id. The helpers open a connection per call, so what a test compares has been
 * through the database and not just through objects in memory. Steps inside a test build on each
 * other: later checks rely on rows that earlier ones broke or repaired.
 */
#include "features/project/store_rows.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "features/project/store_test_support.h"

namespace vantrel::store {
namespace {

using records::CombinationPlanItem;
using records::ProjectSnapshot;
using test::error_of;
using test::make_plan;
using test::StoreDb;

// ---------------------------------------------------------------------------
// Plan rows

struct PlanDb : StoreDb {
    // Booting in the initializer puts a project in the database before any plan is inserted, so
    // the raw rows have an owner to name.
    std::string pid = boot().project.id;
    void insert_raw(const std::string& columns_and_values) const {
        // The caller's text continues this column list. It must name its further columns, close
        // the parenthesis, open VALUES and give the six values for the columns here first, in this
        // order; the last parenthesis is added below.
        std::string sql = "INSERT INTO combination_plans(id, project_id, sequence_number, signature, created_at, "
                          "updated_at, " +
                          columns_and_values + ")";
        db::Connection c = open();
        c.exec(sql.c_str());
    }
    std::vector<CombinationPlanItem> plans() const {
        db::Connection c = open();
        return load_combination_plans(c, pid);
    }
};

TEST(PlanRows, LenientJsonColumnsAndStrictOthers) {
    PlanDb d;
    std::string p = "'" + d.pid + "'";
    // id, seq, shots_json, rule_check_messages, diversity_meta_json, locked, selected
    struct {
        // These are SQL literals with their quotes, so a column can be given as NULL as well as
        // text.
        const char* id;
        const char* shots;
        const char* messages;
        const char* meta;
        int locked, selected;
    } rows[] = {
        {"r1", "'[]'", "'[\"a\",\"b\"]'", "NULL", 2, 0},
        {"r2", "'not json'", "'[\"a\"] x'", "'{oops'", 0, 1},
        {"r3", "'[{\"shot_group_id\":\"g\",\"shot_group_name\":\"G\",\"asset_id\":\"a\",\"asset_name\":\"A\"}]'",
         "'{}'", "'{\"b\":1,\"a\":[true,null]}'", -1, 5},
    };
    int seq = 3;
    for (const auto& r : rows) {
        // Counting down makes the insertion order the reverse of the sequence order, so a loader
        // that forgot to sort would be caught.
        d.insert_raw(std::string("shots_json, rule_check_messages, diversity_meta_json, locked, selected) VALUES('") +
                     r.id + "', " + p + ", " + std::to_string(seq--) + ", 'sig-" + r.id + "', 't', 't', " + r.shots +
                     ", " + r.messages + ", " + r.meta + ", " + std::to_string(r.locked) + ", " +
                     std::to_string(r.selected));
    }
    auto plans = d.plans();
    ASSERT_EQ(plans.size(), 3u);
    // Sequence numbers 3, 2, 1 come back as 1, 2, 3.
    EXPECT_EQ(plans[0].id, "r3");
    EXPECT_EQ(plans[2].id, "r1");
    const auto& r1 = plans[2];
    EXPECT_TRUE(r1.shots.empty());
    EXPECT_EQ(r1.rule_check_messages, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r1.diversity_meta, std::nullopt);
    // Flags are read as zero or not zero: 2 here and -1 and 5 in r3 all give true.
    EXPECT_TRUE(r1.locked);
    EXPECT_FALSE(r1.selected);
    const auto& r2 = plans[1];
    EXPECT_TRUE(r2.shots.empty());
    // The text starts with a good array but has more after it. It is refused as a whole, so "a" is
    // not kept.
    EXPECT_TRUE(r2.rule_check_messages.empty());
    EXPECT_EQ(r2.diversity_meta, std::nullopt);
    const auto& r3 = plans[0];
    ASSERT_EQ(r3.shots.size(), 1u);
    EXPECT_EQ(r3.shots[0].asset_name, "A");
    EXPECT_TRUE(r3.rule_check_messages.empty());
    // JSON objects compare by their keys and values, so the stored order of b before a makes no
    // difference.
    EXPECT_EQ(r3.diversity_meta, nlohmann::json::parse(R"({"a":[true,null],"b":1})"));
    EXPECT_TRUE(r3.locked && r3.selected);

    // A stored value of the wrong kind fails the whole load.
    d.exec("UPDATE combination_plans SET sequence_number = 2.5 WHERE id = 'r2'");
    // SQLite keeps 2.5 as a Real even in an integer column. The rfind at position 0 is a
    // starts-with test, which leaves the column index in the message open.
    EXPECT_EQ(error_of([&] { d.plans(); }).rfind("database error: Invalid column type Real at index: ", 0), 0u);
}

TEST(PlanRows, UpsertWritesNullsAndKeepsStoredOwner) {
    PlanDb d;
    d.exec("INSERT INTO projects(id, name, created_at, updated_at) VALUES('other', 'O', 't', 't');");
    CombinationPlanItem p = make_plan("p1", d.pid, 1);
    p.rule_check_messages = {"重复", "x\"y"};
    {
        db::Connection c = d.open();
        upsert_combination_plan(c, p);
    }
    // Optional fields without a value must be SQL NULL, not the text null. The messages are
    // compact JSON: the quote is escaped and the Chinese characters stay as they are.
    EXPECT_EQ(d.count("SELECT COUNT(*) FROM combination_plans WHERE diversity_meta_json IS NULL AND "
                      "diversity_score IS NULL AND music_asset_id IS NULL AND rule_check_messages = "
                      "'[\"重复\",\"x\\\"y\"]' AND shots_json = '[]'"),
              1);
    EXPECT_EQ(d.plans()[0], p);

    // The copy keeps the id p1, so the second upsert meets the stored row. Title, score and meta
    // are replaced, while the project and the creation time of the first write stay.
    CombinationPlanItem moved = p;
    moved.project_id = "other";
    moved.created_at = "later";
    moved.title = "new title";
    moved.diversity_meta = nlohmann::json::array({1, "two"});
    moved.diversity_score = 88;
    {
        db::Connection c = d.open();
        upsert_combination_plan(c, moved);
    }
    CombinationPlanItem stored = d.plans()[0];
    EXPECT_EQ(stored.project_id, d.pid);
    EXPECT_EQ(stored.created_at, p.created_at);
    EXPECT_EQ(stored.title, "new title");
    EXPECT_EQ(stored.diversity_score, 88);
    EXPECT_EQ(stored.diversity_meta, moved.diversity_meta);

    db::Connection c = d.open();
    // p2 is a new id with p1's signature. The upsert must not treat that clash as an update of p1,
    // so the constraint error comes through.
    EXPECT_EQ(error_of([&] { upsert_combination_plan(c, make_plan("p2", d.pid, 2, p.signature)); }),
              "database error: UNIQUE constraint failed: combination_plans.signature");
}

// ---------------------------------------------------------------------------
// Snapshot loading

TEST(LoadSnapshot, MissingProjectOrSettingsIsNoRows) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    EXPECT_EQ(error_of([&] { d.load("nobody"); }), "database error: Query returned no rows");
    d.exec("DELETE FROM combination_rule_config");
    // A missing rule row is replaced by the defaults, whereas a missing settings row, tried next,
    // fails the load.
    EXPECT_EQ(d.load(s.project.id).combination_rule_config, records::default_combination_rule_config());
    d.exec("DELETE FROM global_settings");
    EXPECT_EQ(error_of([&] { d.load(s.project.id); }), "database error: Query returned no rows");
}

TEST(LoadSnapshot, UnreadableTagColumnsGiveEmptySets) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    // A tag set is read only when the whole text fits. The fourth text has one of the eight lists
    // and gives nothing, not even its topic; the last has all eight but trailing text.
    const char* texts[] = {
        "{}", "", "not json", R"({"topic":["a"]})",
        R"({"topic":[],"scene":[],"product":[],"project":[],"person":[],"city":[],"purpose":[],"custom_tags":[]} x)"};
    for (const char* t : texts) {
        db::Connection c = d.open();
        // The parameter ?1 stands twice, so one bind fills both columns, and without a WHERE the
        // update reaches every shot group.
        auto st = c.prepare("UPDATE shot_groups SET required_tags = ?1, excluded_tags = ?1");
        st.bind(1, t).execute();
        for (const auto& g : d.load(s.project.id).shot_groups) {
            EXPECT_TRUE(g.required_tags.empty()) << t;
            EXPECT_TRUE(g.excluded_tags.empty()) << t;
        }
    }
    d.exec(R"(UPDATE shot_groups SET required_tags =
        '{"topic":["t"],"scene":[],"product":[],"project":[],"person":[],"city":["c"],"purpose":[],"custom_tags":[]}')");
    EXPECT_EQ(d.load(s.project.id).shot_groups[0].required_tags.city, std::vector<std::string>{"c"});
}

TEST(LoadSnapshot, MaterialTagsFromTheirRows) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    s.assets = {test::make_asset("a1"), test::make_asset("a2")};
    d.save(s);
    // Topics go in as b, a and must come back sorted. Tag types match by exact case, so Topic is
    // skipped like the unknown colour, without an error.
    d.exec(R"(
        INSERT INTO asset_tags(asset_id, tag_type, tag_value, created_at) VALUES
            ('a1', 'topic', 'b', 't'), ('a1', 'topic', 'a', 't'), ('a1', 'Topic', 'skipped', 't'),
            ('a1', 'colour', 'skipped', 't'), ('a1', 'project', 'p-1', 't'), ('a1', 'custom_tags', 'c', 't');
    )");
    ProjectSnapshot loaded = d.load(s.project.id);
    // The load order of the two assets is not assumed, so they are picked by id.
    const auto& a1 = loaded.assets[0].id == "a1" ? loaded.assets[0] : loaded.assets[1];
    const auto& a2 = loaded.assets[0].id == "a1" ? loaded.assets[1] : loaded.assets[0];
    EXPECT_EQ(a1.tags.topic, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(a1.tags.project, std::vector<std::string>{"p-1"});
    EXPECT_EQ(a1.tags.custom_tags, std::vector<std::string>{"c"});
    EXPECT_TRUE(a2.tags.empty());

    // Another project sees the same library.
    d.exec(R"(
        INSERT INTO projects(id, name, created_at, updated_at) VALUES('other', 'O', '2000', 't');
        INSERT INTO global_settings(project_id, created_at, updated_at) VALUES('other', 't', 't');
    )");
    ProjectSnapshot other = d.load("other");
    EXPECT_EQ(other.assets, loaded.assets);
    EXPECT_EQ(other.music_assets, loaded.music_assets);
}

// Statements run by one load: as many for 2 materials as for 40.
TEST(LoadSnapshot, StatementsDoNotGrowWithTheMaterials) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    // Saves that many materials, then returns how many SQL statements one load of them runs.
    auto statements = [&](size_t materials) {
        s.assets.clear();
        for (size_t i = 0; i < materials; ++i) {
            s.assets.push_back(test::make_asset("a" + std::to_string(i)));
            // Each material gets a tag of its own number, a7 with t7, so tag rows handed to the
            // wrong material would show below.
            s.assets.back().tags.topic = {"t" + std::to_string(i)};
        }
        d.save(s);
        db::Connection c = d.open();
        int n = 0;
        // The trace is set after the save and on the loading connection, so the save's statements
        // are not counted. The address of n comes back as the callback's second argument.
        sqlite3_trace_v2(
            c.raw(), SQLITE_TRACE_STMT,
            [](unsigned, void* count, void*, void*) {
                ++*static_cast<int*>(count);
                return 0;
            },
            &n);
        ProjectSnapshot loaded = load_project_snapshot(c, s.project.id);
        EXPECT_EQ(loaded.assets.size(), materials);
        for (const auto& a : loaded.assets) EXPECT_EQ(a.tags.topic, std::vector<std::string>{"t" + a.id.substr(1)});
        return n;
    };
    // One extra query per material would make the two counts differ by 38.
    EXPECT_EQ(statements(40), statements(2));
}

TEST(LoadSnapshot, StorageClassesAndBooleans) {
    StoreDb d;
    ProjectSnapshot s = d.boot();
    s.assets = {test::make_asset("a1")};
    s.shot_asset_links = {test::make_link(s.shot_groups[0].id, "a1")};
    d.save(s);
    d.exec("UPDATE shot_group_assets SET weight = 2, enabled = -1; UPDATE shot_groups SET enabled = 2;"
           "UPDATE assets SET favorite = 7, enabled = 0;");
    ProjectSnapshot loaded = d.load(s.project.id);
    EXPECT_EQ(loaded.shot_asset_links[0].weight, 2.0);
    EXPECT_TRUE(loaded.shot_asset_links[0].enabled);
    EXPECT_TRUE(loaded.shot_groups[0].enabled);
    EXPECT_TRUE(loaded.assets[0].favorite);
    EXPECT_FALSE(loaded.assets[0].enabled);

    d.exec("UPDATE shot_groups SET sort_order = 2.5 WHERE sort_order = 1");
    EXPECT_EQ(error_of([&] { d.load(s.project.id); }).rfind("database error: Invalid column type Real", 0), 0u);
    // The sort order is repaired first, so the blob is the one bad value left. x'41' is the byte
    // of the letter A, yet a blob is refused and not read as text.
    d.exec("UPDATE shot_groups SET sort_order = 1 WHERE sort_order = 2.5; UPDATE assets SET name = x'41'");
    EXPECT_EQ(error_of([&] { d.load(s.project.id); }).rfind("database error: Invalid column type Blob", 0), 0u);
}

TEST(TagLists, CopyKeepsEveryListAsItIs) {
    records::AssetTags t;
    // The copy must not sort, drop the second b, trim spaces or remove blank entries.
    t.topic = {"b", "a", "b"};
    t.custom_tags = {" x "};
    t.city = {""};
    EXPECT_EQ(map_tag_lists(t), t);
    // All eight keys are written even when their lists are empty, which the reader needs: it gives
    // an empty set when keys are missing.
    EXPECT_EQ(
        write_tag_set_column(records::AssetTags{}),
        R"({"topic":[],"scene":[],"product":[],"project":[],"person":[],"city":[],"purpose":[],"custom_tags":[]})");
    EXPECT_EQ(parse_tag_set_column(write_tag_set_column(t)), t);
}

} // namespace
} // namespace vantrel::store
