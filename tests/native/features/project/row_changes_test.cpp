/*
 * Checks that saving an edited project over its earlier state gives the same result as saving it
 * once into a database that never held the earlier state. Each Case holds an edit and the tables
 * it may write. expect_a_whole_saves_rows builds both databases, logs writes with triggers, and
 * compares the replies, the loaded text and the rows read by rows_of. Order matters there: the
 * copy comes before A is saved, and the time marks come before the triggers. One test runs many
 * small edits on snapshot_a, the other a few edits on long lists.
 */
#include "features/project/row_changes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "features/project/project_service.h"
#include "features/project/store_test_support.h"
#include "records/record_engine.h"
#include "support/big_snapshot.h"
#include "utils/time.h"

namespace vantrel::store {
namespace {

using records::ProjectSnapshot;
using test::make_asset;
using test::make_link;
using test::make_music;
using test::make_plan;
using test::StoreDb;

// Every table a save writes, with its key columns and the time columns the
// save stamps itself (the ones an untouched row keeps).
struct Table {
    const char* name;
    // rows_of joins these into the map key, so they must tell apart every row of the table; two
    // rows with equal keys would merge into one entry.
    std::vector<std::string> key;
    // same_but_stamps skips these columns; expect_a_whole_saves_rows checks them by themselves,
    // against the mark or the time span of the save.
    std::set<std::string> stamped;
};
const std::vector<Table>& saved_tables() {
    static const std::vector<Table> t{
        {"projects", {"id"}, {}},
        {"global_settings", {"project_id"}, {"updated_at"}},
        {"combination_rule_config", {"project_id"}, {"updated_at"}},
        {"shot_groups", {"id"}, {}},
        {"assets", {"id"}, {}},
        {"asset_tags", {"asset_id", "tag_type", "tag_value"}, {"created_at"}},
        {"shot_group_assets", {"shot_group_id", "asset_id"}, {"created_at", "updated_at"}},
        {"title_presets", {"id"}, {}},
        {"music_assets", {"id"}, {}},
        {"asset_mutex_rules", {"id"}, {}},
        {"asset_binding_rules", {"id"}, {}},
        {"combination_plans", {"id"}, {}},
    };
    return t;
}

// A table's rows by key: column name -> the value with its storage class.
using Rows = std::map<std::string, std::map<std::string, std::string>>;

// Values become text with a prefix for their kind, so a number 1 reads "N:1" and a text 1 reads
// "T:1", and a column that changed its storage class counts as different.
Rows rows_of(const StoreDb& d, const Table& t) {
    db::Connection c = d.open();
    std::vector<std::string> names;
    {
        // SELECT * gives columns in declared order, and cid is that order, so names[i] belongs to
        // value i. Without the ORDER BY the pairing would rest on chance.
        auto st = c.prepare(std::string("SELECT name FROM pragma_table_info('") + t.name + "') ORDER BY cid");
        while (st.step()) names.push_back(st.row().text(0));
    }
    auto st = c.prepare(std::string("SELECT * FROM ") + t.name);
    Rows out;
    while (st.step()) {
        db::Row r = st.row();
        std::string key;
        // The bar after each part keeps the parts of a joined key apart: "a" with "bc" gives
        // "a|bc|", while "ab" with "c" gives "ab|c|".
        for (const std::string& k : t.key) key += r.text(k) + "|";
        auto& row = out[key];
        for (int i = 0; i < r.column_count(); ++i)
            row[names[size_t(i)]] = r.is_null(i) ? "NULL" : (r.is_text(i) ? "T:" : "N:") + r.display_text(i);
    }
    return out;
}

// Where two texts part, with some of each around it; empty when they are equal.
std::string first_difference(const std::string& a, const std::string& b) {
    if (a == b) return "";
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    // Starts 80 bytes before the difference without going below zero: i = 100 gives 20, i = 50
    // gives 0. As from never passes i, it stays within both texts and substr cannot throw, even
    // when one text is a prefix of the other.
    const size_t from = i < 80 ? 0 : i - 80;
    return "at " + std::to_string(i) + ":\n  " + a.substr(from, 200) + "\n  " + b.substr(from, 200);
}

bool same_but_stamps(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b,
                     const Table& t) {
    // The loop looks only at the columns of a; the size comparison after it catches a column that
    // b has in addition.
    for (const auto& [name, value] : a)
        if (!t.stamped.count(name) && (!b.count(name) || b.at(name) != value)) return false;
    return a.size() == b.size();
}

std::string snapshot_text_of(const StoreDb& d, const std::string& project_id) {
    db::Connection c = d.open();
    return load_project_snapshot_text(c, project_id);
}

// The first snapshot: tagged materials, links, music, titles and rules of one
// time, plans with a shared number. (Materials and tracks, which a save
// updates in place, keep their storage order from save to save, so a fresh
// database lists equal times in another order: theirs differ.)
ProjectSnapshot snapshot_a(ProjectSnapshot s) {
    // pid and g refer into s itself, so s.project and s.shot_groups must not be replaced below.
    // The links use g[0] to g[3], so the booted project needs at least four groups.
    const std::string& pid = s.project.id;
    const auto& g = s.shot_groups;
    s.assets = {make_asset("a1"), make_asset("a2", 5000, "2025-01-15T00:00:00Z"),
                make_asset("a3", 4000, "2025-02-01T00:00:00Z"), make_asset("a4", 3000, "2025-03-01T00:00:00Z")};
    s.assets[0].tags.topic = {"春天", "夏"};
    s.assets[1].tags.scene = {"海"};
    s.assets[3].tags.custom_tags = {"x"};
    // The edits pick links by position: index 2 is a3 in the second group, and the last is a2 in
    // the fourth. a2 sits in two groups, so an asset id alone does not identify a link.
    s.shot_asset_links = {make_link(g[0].id, "a1"), make_link(g[0].id, "a2"), make_link(g[1].id, "a3"),
                          make_link(g[2].id, "a4"), make_link(g[3].id, "a2")};
    s.music_assets = {make_music("m1"), make_music("m2", "2025-04-01T00:00:00Z")};
    const std::string t = "2025-01-01T00:00:00Z";
    // t1, t2 and t3 share their times, so time alone cannot order them; the reordering case swaps
    // two of these.
    s.title_presets = {{"t1", pid, "一", true, 0, t, t},
                       {"t2", pid, "二", true, 0, t, t},
                       {"t3", pid, "三", false, 2, t, t},
                       {"t4", pid, "四", true, 0, "2025-06-01T00:00:00Z", t}};
    s.asset_mutex_rules = {{"r1", pid, "a1", "a2", true, t, t}, {"r2", pid, "a3", "a4", true, t, t}};
    s.asset_binding_rules = {{"b1", pid, "a1", "topic", "春天", true, t, t}};
    for (int i = 1; i <= 5; ++i) s.combination_plans.push_back(make_plan("p" + std::to_string(i), pid, i));
    s.combination_plans.push_back(make_plan("p6", pid, 6));
    // p6 and p7 both carry number 6, at indexes 5 and 6, which the case that reorders plans of one
    // number swaps.
    s.combination_plans.push_back(make_plan("p7", pid, 6));
    s.combination_plans[0].music_asset_id = "m1";
    // The case that removes track m2 has to clear this reference too.
    s.combination_plans[1].music_asset_id = "m2";
    s.global_settings.global_title = "A";
    return s;
}

// Returns a reference to the first record with the id, so an edit changes the list itself. A
// missing id throws, so a mistyped one cannot pass as an edit that changes nothing.
template <class List>
auto& with_id(List& list, const std::string& id) {
    for (auto& r : list)
        if (r.id == id) return r;
    throw std::logic_error("no record " + id);
}

struct Case {
    const char* what;
    std::function<void(ProjectSnapshot&)> edit;
    // Compared as one text with the sorted, comma-joined log, so the names stand in alphabetical
    // order without spaces; an empty text means no write at all.
    const char* written;    // the tables that saw a write
    bool kept_times = true; // false: a list naming a row twice is written whole, its times too
};

// Saves A, then B (A edited) over it, and B alone into a database that
// started where this one did before A: the same rows, the same reply, the
// same reads; the rows B leaves as A stored them keep the times A's save
// stamped; only the tables B changes are written.
void expect_a_whole_saves_rows(const std::function<ProjectSnapshot(ProjectSnapshot)>& make_a, const Case& c) {
    SCOPED_TRACE(c.what);
    StoreDb before_a;
    const ProjectSnapshot base = before_a.boot();
    StoreDb whole;
    // The copy takes this path over, and it is made before A is saved, so nothing of A can reach
    // the second database.
    std::filesystem::remove(whole.path);
    before_a.open().backup_to(whole.path);

    // B is later edited from this reply, not from what make_a returned, so it starts from the
    // records as the store gave them back.
    const ProjectSnapshot a = before_a.save(make_a(base));
    // Times A's save stamped, marked to be told from the ones B's stamps.
    before_a.exec(R"(
        UPDATE asset_tags SET created_at = 'kept';
        UPDATE shot_group_assets SET created_at = 'kept', updated_at = 'kept';
        UPDATE global_settings SET updated_at = 'kept';
        UPDATE combination_rule_config SET updated_at = 'kept';
        CREATE TABLE written(name TEXT);)");
    // The triggers come after the marking updates, which would otherwise be logged as writes. They
    // fire for each affected row, even when an UPDATE sets the values it already had, so a
    // needless rewrite shows up too.
    for (const Table& t : saved_tables())
        for (const char* op : {"INSERT", "UPDATE", "DELETE"})
            before_a.exec((std::string("CREATE TRIGGER w_") + t.name + "_" + op + " AFTER " + op + " ON " + t.name +
                           " BEGIN INSERT INTO written VALUES('" + t.name + "'); END;")
                              .c_str());
    std::map<std::string, Rows> stored_a;
    for (const Table& t : saved_tables()) stored_a[t.name] = rows_of(before_a, t);

    ProjectSnapshot b = a;
    c.edit(b);
    // from and to enclose only the save into before_a. The other save runs after to, so its stamps
    // are never held against this span.
    const std::string from = now_rfc3339();
    ProjectSnapshot changed, written_whole;
    ASSERT_EQ(test::error_of([&] { changed = before_a.save(b); }), "<no error>");
    const std::string to = now_rfc3339();
    ASSERT_EQ(test::error_of([&] { written_whole = whole.save(b); }), "<no error>");

    EXPECT_EQ(first_difference(records::write_project_snapshot_compact(changed),
                               records::write_project_snapshot_compact(written_whole)),
              "");
    EXPECT_EQ(first_difference(snapshot_text_of(before_a, a.project.id), snapshot_text_of(whole, a.project.id)), "");
    std::string written;
    {
        db::Connection conn = before_a.open();
        auto st = conn.prepare("SELECT DISTINCT name FROM written ORDER BY name");
        while (st.step()) written += (written.empty() ? "" : ",") + st.row().text(0);
    }
    EXPECT_EQ(written, c.written);

    for (const Table& t : saved_tables()) {
        SCOPED_TRACE(t.name);
        const Rows ours = rows_of(before_a, t), theirs = rows_of(whole, t);
        std::vector<std::string> our_keys, their_keys;
        for (const auto& [k, _] : ours) our_keys.push_back(k);
        for (const auto& [k, _] : theirs) their_keys.push_back(k);
        // Stops here on a mismatch, because theirs.at(key) below would throw for a key the other
        // database lacks.
        ASSERT_EQ(our_keys, their_keys);
        for (const auto& [key, row] : ours) {
            EXPECT_TRUE(same_but_stamps(row, theirs.at(key), t)) << key;
            const Rows& old = stored_a[t.name];
            // A row counts as untouched when A had stored it with the same values outside the
            // stamped columns. For a new row, count is 0 and old.at is not reached.
            const bool untouched = old.count(key) && same_but_stamps(row, old.at(key), t);
            for (const std::string& column : t.stamped) {
                const std::string& v = row.at(column);
                if (!untouched) {
                    // The "T:" matches the prefix rows_of gives a text. The bounds are compared as
                    // text, which follows time as long as both sides use the same format. Each
                    // stamped column is checked, so a changed link needs a new created_at as well
                    // as a new updated_at.
                    EXPECT_TRUE(v >= "T:" + from && v <= "T:" + to) << key << column << " " << v;
                } else if (c.kept_times) {
                    EXPECT_EQ(v, "T:kept") << key << column;
                }
            }
        }
    }
}

TEST(SaveChanges, StoresWhatAWholeSaveStoresAndLeavesTheRestAsItWas) {
    // Each case starts from fresh databases, so the edits do not build on each other. The case
    // that drops the last group expects writes to the links only, so the group's own row must stay
    // as it is.
    const Case cases[] = {
        {"nothing changed", [](ProjectSnapshot&) {}, ""},
        {"one plan's title changed", [](ProjectSnapshot& b) { with_id(b.combination_plans, "p3").title = "新"; },
         "combination_plans"},
        {"plans added and removed",
         [](ProjectSnapshot& b) {
             std::erase_if(b.combination_plans, [](const auto& p) { return p.id == "p2"; });
             // p8 goes to the front with number 8, so its place in the list and its number
             // disagree.
             b.combination_plans.insert(b.combination_plans.begin(), make_plan("p8", b.project.id, 8));
         },
         "combination_plans"},
        {"a material's tag changed",
         [](ProjectSnapshot& b) {
             // The padded text must end up the same in both databases, however the save treats the
             // spaces. 春天 stays but moves to second place.
             with_id(b.assets, "a1").tags.topic = {" 秋 ", "春天"};
         },
         "asset_tags"},
        {"a material renamed", [](ProjectSnapshot& b) { with_id(b.assets, "a2").name = "renamed.mp4"; }, "assets"},
        {"materials added and removed",
         [](ProjectSnapshot& b) {
             std::erase_if(b.assets, [](const auto& a) { return a.id == "a4"; });
             // The link and the rule r2 name a4, so they leave with it and B holds no reference to
             // a missing material.
             std::erase_if(b.shot_asset_links, [](const auto& l) { return l.asset_id == "a4"; });
             std::erase_if(b.asset_mutex_rules, [](const auto& r) { return r.id == "r2"; });
             records::Asset a5 = make_asset("a5", 2000, "2025-05-01T00:00:00Z");
             a5.tags.person = {"她"};
             b.assets.insert(b.assets.begin(), a5);
             b.shot_asset_links.push_back(make_link(b.shot_groups[3].id, "a5"));
         },
         "asset_mutex_rules,asset_tags,assets,shot_group_assets"},
        {"links changed",
         [](ProjectSnapshot& b) {
             b.shot_asset_links[0].weight = 2.5;
             b.shot_asset_links.erase(b.shot_asset_links.begin() + 2);
             b.shot_asset_links.push_back(make_link(b.shot_groups[1].id, "a1", false));
         },
         "shot_group_assets"},
        {"a group left out", [](ProjectSnapshot& b) { b.shot_groups.pop_back(), b.shot_asset_links.pop_back(); },
         "shot_group_assets"},
        {"titles of one time reordered", [](ProjectSnapshot& b) { std::swap(b.title_presets[0], b.title_presets[2]); },
         "title_presets"},
        {"a title of a shared time edited", [](ProjectSnapshot& b) { b.title_presets[1].title = "贰"; },
         "title_presets"},
        {"plans renumbered",
         [](ProjectSnapshot& b) {
             // p1 and p5 trade numbers but keep their places in the list.
             with_id(b.combination_plans, "p1").sequence_number = 5;
             with_id(b.combination_plans, "p5").sequence_number = 1;
         },
         "combination_plans"},
        {"plans of one number reordered",
         [](ProjectSnapshot& b) { std::swap(b.combination_plans[5], b.combination_plans[6]); }, "combination_plans"},
        {"two plans swap signatures",
         [](ProjectSnapshot& b) {
             // If the rows are updated one after the other, both plans hold the same signature for
             // a moment.
             std::swap(with_id(b.combination_plans, "p1").signature, with_id(b.combination_plans, "p4").signature);
         },
         "combination_plans"},
        {"groups reordered",
         [](ProjectSnapshot& b) { std::swap(b.shot_groups[0].sort_order, b.shot_groups[1].sort_order); },
         "shot_groups"},
        {"settings, rule configuration and a binding rule changed",
         [](ProjectSnapshot& b) {
             b.global_settings.global_title = "B";
             b.combination_rule_config.title_mode = "random";
             b.asset_binding_rules[0].required_tag_value = "夏";
         },
         "asset_binding_rules,combination_rule_config,global_settings"},
        {"a music track removed",
         [](ProjectSnapshot& b) {
             std::erase_if(b.music_assets, [](const auto& m) { return m.id == "m2"; });
             with_id(b.combination_plans, "p2").music_asset_id.reset();
         },
         "combination_plans,music_assets"},
        {"the project renamed", [](ProjectSnapshot& b) { b.project.name = "改名"; }, "projects"},
        {"a plan listed twice",
         [](ProjectSnapshot& b) {
             // The copy shares the id p3 but gets another title, so both saves have to settle on
             // the same one of the two. Plans have no stamped column, so the check of kept times
             // can stay on.
             b.combination_plans.push_back(with_id(b.combination_plans, "p3"));
             b.combination_plans.back().title = "后者";
         },
         "combination_plans"},
        {"a material listed twice",
         [](ProjectSnapshot& b) {
             b.assets.push_back(with_id(b.assets, "a1"));
             b.assets.back().tags.topic = {"冬"};
         },
         "asset_tags,assets", false},
    };
    for (const Case& c : cases) expect_a_whole_saves_rows(snapshot_a, c);
}

// Lists long enough to be compared in several batches on helper threads.
TEST(SaveChanges, LongListsAreComparedWhole) {
    auto make_a = [](ProjectSnapshot base) {
        ProjectSnapshot s = test::big_snapshot(base, 700, 1300);
        // Times of their own, as in snapshot_a.
        for (size_t i = 0; i < s.assets.size(); ++i) {
            const std::string minute = std::to_string(100 + i / 60).substr(1), second = std::to_string(100 + i % 60);
            s.assets[i].created_at = "2025-05-01T10:" + minute + ":" + second.substr(1) + "Z";
        }
        // Every third plan gets a fraction such as 3/7, which has no exact decimal form. If its
        // stored form varied between saves, the case without changes would log a write.
        for (size_t i = 0; i < s.combination_plans.size(); i += 3)
            s.combination_plans[i].diversity_meta = nlohmann::json{{"material_pressure", double(i) / 7}};
        return s;
    };
    const Case cases[] = {
        {"nothing changed", [](ProjectSnapshot&) {}, ""},
        {"one title among many", [](ProjectSnapshot& b) { b.combination_plans[1000].title = "改"; },
         "combination_plans"},
        {"a plan in every batch removed, a link and a tag changed",
         [](ProjectSnapshot& b) {
             // Runs from the back, so an erase shifts only plans already visited. With 1300 plans
             // it removes 1207, 907, 607, 307 and 7.
             for (size_t i = b.combination_plans.size(); i-- > 0;)
                 if (i % 300 == 7) b.combination_plans.erase(b.combination_plans.begin() + long(i));
             b.shot_asset_links[650].weight = 3;
             b.assets[600].tags.topic = {"美食"};
         },
         "asset_tags,combination_plans,shot_group_assets"},
    };
    for (const Case& c : cases) expect_a_whole_saves_rows(make_a, c);
}

} // namespace
} // namespace vantrel::store
