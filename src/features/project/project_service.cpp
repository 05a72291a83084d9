/*
 * Loads, saves and resets projects in SQLite, with a ProjectSnapshot as the unit that goes in and
 * out. A save checks the snapshot, stamps its children with the project's id, writes the changed
 * rows in one transaction and reads the result back. Loading has two routes that must agree: one
 * builds records, the other writes reply text straight from the rows with helper threads, and both
 * start from load_project_settings. Materials and music are shared by all projects, so saving or
 * clearing one project changes the library of the others too. Session start, shot-group edits and
 * music saves are smaller transactions on the same tables.
 */
#include "features/project/project_service.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "features/project/row_changes.h"
#include "features/project/store_rows.h"
#include "records/record_engine.h"
#include "utils/ordered_work.h"
#include "utils/parallel_for.h"
#include "utils/time.h"
#include "utils/utf8.h"
#include "utils/uuid.h"

namespace vantrel::store {

using db::Connection;
using db::DatabaseHandle;
using db::Transaction;
using records::ProjectSnapshot;
using records::ShotGroup;

namespace {

// Marked noreturn so that callers can go straight on to read the row once the step check has
// passed.
[[noreturn]] void no_rows() { throw AppError::database(db::kNoRowsMessage); }

// Gives nullopt when there is no project at all, which is what makes latest_or_default_project
// create one.
std::optional<std::string> newest_project_id(Connection& conn) {
    auto st = conn.cached("SELECT id FROM projects ORDER BY created_at DESC LIMIT 1");
    if (!st.step()) return std::nullopt;
    return decode_id_row(st.row());
}

// The statement must be bound already. Rows keep the order of the query, no rows give an empty
// vector, and an exception from decode passes through with the partial list dropped.
template <class T, class Decode>
std::vector<T> collect(db::Statement& st, Decode&& decode) {
    std::vector<T> out;
    while (st.step()) out.push_back(decode(st.row()));
    return out;
}

// Adds a tag row (tag_type, tag_value) to its list; a type that names no
// list (case counts) is skipped.
void add_tag_row(records::AssetTags& tags, const db::Row& t) {
    if (auto* list = records::asset_tag_list(tags, t.text_view(0))) list->emplace_back(t.text_view(1));
}

// The material of an assets row with its tags, as a snapshot holds it.
records::Asset asset_with_tags(Connection& conn, const db::Row& row) {
    // One tag query for each material, which suits the single lookups of load_asset_by_hash and
    // load_plan_materials; whole-project loads use load_material_tags instead.
    auto tag_rows =
        conn.cached("SELECT tag_type, tag_value FROM asset_tags WHERE asset_id = ?1 ORDER BY tag_type, tag_value");
    tag_rows.bind(1, row.text("id"));
    records::AssetTags tags;
    while (tag_rows.step()) add_tag_row(tags, tag_rows.row());
    // Decoded after the tags, so when both the tags and the row are unreadable the tag failure is
    // the one reported. take_asset_with_tags keeps the same order.
    records::Asset asset = decode_asset_row(row);
    asset.tags = std::move(tags);
    return asset;
}

// The tags of every material, read in one query instead of one per
// material: each material's lists, or the failure of its first tag row that
// cannot be read.
struct MaterialTags {
    records::AssetTags lists;
    std::exception_ptr failure;
};
using TagsByMaterial = std::unordered_map<std::string, MaterialTags>;

TagsByMaterial load_material_tags(Connection& conn) {
    TagsByMaterial tags;
    auto st = conn.cached("SELECT tag_type, tag_value, asset_id FROM asset_tags ORDER BY asset_id, tag_type, "
                          "tag_value");
    // Rows arrive sorted by asset_id, so the map is looked up only when the id changes. The id is
    // copied because row_id is a view into the current row. The pointer stays valid while the map
    // grows, since unordered_map does not move its elements on a rehash.
    std::string id;
    MaterialTags* current = nullptr;
    while (st.step()) {
        db::Row t = st.row();
        std::string_view row_id;
        try {
            row_id = t.text_view(2);
        } catch (const AppError&) {
            continue; // an id that is no text names no material's text id
        }
        if (!current || row_id != id) {
            id.assign(row_id);
            current = &tags[id];
        }
        // After the first unreadable tag the other rows of that material are passed over, so the
        // stored failure stays the first one. It is kept rather than thrown, because it matters
        // only if the material itself is read.
        if (current->failure) continue;
        try {
            add_tag_row(current->lists, t);
        } catch (const AppError&) {
            current->failure = std::current_exception();
        }
    }
    return tags;
}

// The material of an assets row with its tags, taken out of `tags`. A tag row
// that cannot be read fails the material before its own row, as
// asset_with_tags would; a tag row of no material never fails anything. Rows
// of distinct materials may be read on distinct threads.
records::Asset take_asset_with_tags(const db::Row& row, TagsByMaterial& tags) {
    // find does not insert, so several threads can look up at once without changing the map's
    // structure; each then moves the lists out of its own material's entry. That entry is left
    // emptied, so a material can be taken only once.
    auto it = tags.find(row.text("id"));
    if (it != tags.end() && it->second.failure) std::rethrow_exception(it->second.failure);
    records::Asset asset = decode_asset_row(row);
    if (it != tags.end()) asset.tags = std::move(it->second.lists);
    return asset;
}

// The rows of a list of the snapshot, each read by `decode`.
template <class R, class Decode>
std::vector<R> collect(Connection& conn, const ListRows<R>& list, const std::string& project_id, Decode&& decode) {
    auto st = list_statement(conn, list, project_id);
    return collect<R>(st, decode);
}

// ---- a snapshot read straight into its text ----
// One thread steps the rows and copies them out in batches; helpers read
// them into records and write their text, in order. The same text as the
// snapshot's writer gives of load_project_snapshot, the same first failure.
using RowWork = OrderedTextWork<db::RowCopies>;
// Rows travel between threads 256 at a time, and 3 helpers share 4 * 3 = 12 slots. A list of 600
// rows goes over as batches of 256, 256 and 88.
constexpr size_t kRowsPerBatch = 256;
constexpr size_t kTextHelpers = 3;
constexpr size_t kBatchSlots = 4 * kTextHelpers;

// Puts commas only between the rows of one batch; the comma between two batches comes from
// SnapshotText::read. With a first row of 399 bytes in a batch of 256, the reserve is 400 * 256 *
// 5 / 4 = 128000 bytes. decode is captured by value, but whatever it refers to must outlive the
// work.
template <class Decode>
RowWork::Write rows_text(Decode decode) {
    return [decode](const db::RowCopies& rows, std::string& out) {
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i) out += ',';
            records::write_record_compact(out, decode(rows.row(i)));
            // Room for the batch at its first row's size and a quarter.
            if (i == 0) out.reserve((out.size() + 1) * rows.size() * 5 / 4);
        }
    };
}

// The snapshot's text around its lists, each list's rows read into their place.
class SnapshotText {
public:
    // s: the snapshot without its lists (as load_project_settings gives it).
    explicit SnapshotText(const ProjectSnapshot& s) {
        // The callback returns true for a list field, which leaves its value out of around_, and
        // notes the offset where the value belongs. read later supplies the brackets and rows for
        // that place.
        records::write_record_compact_with(around_, s, [&](size_t field, std::string& o) {
            if (!is_list(field)) return false;
            lists_.push_back({field, o.size()});
            return true;
        });
    }

    // The next list in the snapshot's order, read from its rows.
    template <class R>
    void read(Connection& conn, const ListRows<R>& list, std::string_view field, const std::string& project_id,
              const RowWork::Write& write) {
        // The text is produced front to back, so a list read out of turn would land under another
        // list's key. The check turns such a mistake into an exception; a field added to the
        // record as a list must be added to is_list and to load_project_snapshot_text in the same
        // position.
        const size_t id = records::project_snapshot_field_id(field);
        if (next_list_ == lists_.size() || lists_[next_list_].field != id)
            throw std::logic_error("the snapshot's lists are read in the order its text holds them");
        // Closes the previous list, copies the fixed text up to this one and opens it. If two
        // lists sit at offsets 120 and 130, the second call adds "]", the ten characters between
        // them, and "[". An empty list thus comes out as "[]" with no batch handed over.
        work_.add_text(std::string(next_list_ ? "]" : "") + around_.substr(at_, lists_[next_list_].at - at_) + "[");
        at_ = lists_[next_list_++].at;
        auto st = list_statement(conn, list, project_id);
        db::RowCopies* batch = nullptr;
        bool first = true;
        // The first batch of a list gets no separator and later ones a comma, which completes the
        // commas that rows_text leaves out. Clearing batch makes the loop ask for a new slot only
        // when another row really arrives, so no empty batch is handed over.
        auto hand_over = [&] {
            work_.hand_over(write, first ? "" : ",");
            first = false;
            batch = nullptr;
        };
        while (st.step()) {
            if (!batch) batch = &work_.next();
            batch->add(st.row());
            if (batch->size() == kRowsPerBatch) hand_over();
        }
        // The last batch is usually short of kRowsPerBatch and has not been handed over by the
        // loop.
        if (batch) hand_over();
    }

    // Closes the last list and adds the fixed text after it. Refusing to finish with a list unread
    // keeps a snapshot with a missing value from being returned.
    std::string finish() {
        if (next_list_ != lists_.size()) throw std::logic_error("a list of the snapshot was not read");
        work_.add_text("]" + around_.substr(at_));
        return work_.finish();
    }
    // Leaves it to the ordered work to decide which exception is raised, since a helper may have
    // failed on an earlier row than the one the reading thread stopped at.
    [[noreturn]] void fail(std::exception_ptr e) { work_.fail(std::move(e)); }

private:
    // Names the fields whose rows are streamed. Any other field is written directly from the
    // settings snapshot.
    static bool is_list(size_t field) {
        for (std::string_view key : {"shot_groups", "assets", "shot_asset_links", "music_assets", "title_presets",
                                     "asset_mutex_rules", "asset_binding_rules", "combination_plans"})
            if (records::project_snapshot_field_id(key) == field) return true;
        return false;
    }
    struct List {
        size_t field, at; // where its text goes in around_
    };
    // The fixed text is complete once the constructor ends. at_ marks how much of it has been
    // passed on and next_list_ which gap comes next; both only move forward.
    std::string around_;
    std::vector<List> lists_;
    size_t next_list_ = 0, at_ = 0;
    RowWork work_{kTextHelpers, kBatchSlots};
};

} // namespace

// ---------------------------------------------------------------------------
// Loading

ProjectSnapshot load_project_settings(Connection& conn, const std::string& project_id) {
    // The lists are left empty for the caller to fill. A missing project row or global settings
    // row is an error, while a missing rule configuration falls back to the defaults.
    ProjectSnapshot s;
    {
        auto st = conn.cached("SELECT * FROM projects WHERE id = ?1");
        st.bind(1, project_id);
        if (!st.step()) no_rows();
        s.project = decode_project_row(st.row());
    }
    {
        auto st = conn.cached("SELECT * FROM global_settings WHERE project_id = ?1");
        st.bind(1, project_id);
        if (!st.step()) no_rows();
        s.global_settings = decode_global_settings_row(st.row());
    }
    {
        auto st = conn.cached("SELECT * FROM combination_rule_config WHERE project_id = ?1");
        st.bind(1, project_id);
        s.combination_rule_config =
            st.step() ? decode_combination_rule_config_row(st.row()) : records::default_combination_rule_config();
    }
    return s;
}

// The order of these reads decides which failure is reported when several rows are bad, and
// load_project_snapshot_text follows the same order. Change both together. Tags are loaded after
// the shot groups and before the materials that take from them.
ProjectSnapshot load_project_snapshot(Connection& conn, const std::string& project_id) {
    ProjectSnapshot s = load_project_settings(conn, project_id);
    s.shot_groups = collect(conn, kShotGroupRows, project_id, kShotGroupRows.decode);
    TagsByMaterial tags = load_material_tags(conn);
    s.assets = collect(conn, kAssetRows, project_id, [&](const db::Row& r) { return take_asset_with_tags(r, tags); });
    s.shot_asset_links = collect(conn, kShotAssetLinkRows, project_id, kShotAssetLinkRows.decode);
    s.music_assets = load_music_assets(conn);
    s.title_presets = load_title_presets(conn, project_id);
    s.asset_mutex_rules = load_asset_mutex_rules(conn, project_id);
    s.asset_binding_rules = load_asset_binding_rules(conn, project_id);
    s.combination_plans = load_combination_plans(conn, project_id);
    return s;
}

std::string load_project_snapshot_text(Connection& conn, const std::string& project_id) {
    const ProjectSnapshot s = load_project_settings(conn, project_id);
    TagsByMaterial tags; // outlives the helpers that take from it
    // The writers, like the tag map, are declared before text and so destroyed after it; helper
    // work still in progress when text goes away finds them alive.
    const RowWork::Write groups = rows_text(kShotGroupRows.decode);
    const RowWork::Write assets = rows_text([&tags](const db::Row& r) { return take_asset_with_tags(r, tags); });
    const RowWork::Write links = rows_text(kShotAssetLinkRows.decode);
    const RowWork::Write music = rows_text(kMusicAssetRows.decode);
    const RowWork::Write titles = rows_text(kTitlePresetRows.decode);
    const RowWork::Write mutexes = rows_text(kAssetMutexRuleRows.decode);
    const RowWork::Write bindings = rows_text(kAssetBindingRuleRows.decode);
    const RowWork::Write plans = rows_text(kCombinationPlanRows.decode);
    SnapshotText text(s);
    try {
        text.read(conn, kShotGroupRows, "shot_groups", project_id, groups);
        // Filled on this thread while helpers may still be writing shot groups, whose decoder does
        // not touch the map. Material batches, which do use it, are handed over only afterwards,
        // so no helper sees it half built.
        tags = load_material_tags(conn);
        text.read(conn, kAssetRows, "assets", project_id, assets);
        text.read(conn, kShotAssetLinkRows, "shot_asset_links", project_id, links);
        text.read(conn, kMusicAssetRows, "music_assets", project_id, music);
        text.read(conn, kTitlePresetRows, "title_presets", project_id, titles);
        text.read(conn, kAssetMutexRuleRows, "asset_mutex_rules", project_id, mutexes);
        text.read(conn, kAssetBindingRuleRows, "asset_binding_rules", project_id, bindings);
        text.read(conn, kCombinationPlanRows, "combination_plans", project_id, plans);
        return text.finish();
    } catch (...) {
        text.fail(std::current_exception());
    }
}

// Opens a connection of its own, so callers that have just written commit and close theirs first.
ProjectSnapshot reload_project_snapshot(const DatabaseHandle& handle, const std::string& project_id) {
    Connection conn = db::open_database(handle);
    return load_project_snapshot(conn, project_id);
}

std::optional<records::Asset> load_asset_by_hash(Connection& conn, const std::string& hash) {
    auto st = conn.cached("SELECT * FROM assets WHERE file_hash = ?1");
    st.bind(1, hash);
    if (!st.step()) return std::nullopt;
    return asset_with_tags(conn, st.row());
}

// Fills the snapshot with just what one plan refers to instead of the whole project. s must
// already hold the project and its global settings, as load_project_settings gives them; shot
// groups, links, materials and music are replaced. Ids that match no row are left out without an
// error, and ids listed twice do no harm because they serve only as a set for IN.
void load_plan_materials(Connection& conn, ProjectSnapshot& s, const records::CombinationPlanItem& plan) {
    std::vector<std::string> group_ids, asset_ids;
    for (const records::CombinationPlanShot& shot : plan.shots) {
        group_ids.push_back(shot.shot_group_id);
        asset_ids.push_back(shot.asset_id);
        for (const records::PlanVideoSegment& seg : shot.video_segments) asset_ids.push_back(seg.asset_id);
    }
    {
        auto st = conn.cached("SELECT * FROM shot_groups WHERE project_id = ?1 AND id IN (SELECT value FROM "
                              "json_each(?2))");
        st.bind(1, s.project.id).bind(2, json_text_array(group_ids));
        s.shot_groups = collect<ShotGroup>(st, decode_shot_group_row);
    }
    // Rebuilt from the groups actually found in this project, so the links read below cannot come
    // from a group of another project that the plan happens to name.
    group_ids.clear();
    for (const ShotGroup& g : s.shot_groups) {
        group_ids.push_back(g.id);
        if (!g.shot_duration_enabled) continue;
        // A fixed shot length is held against the shortest usable material of the shot.
        auto st = conn.cached("SELECT l.asset_id, MIN(a.duration_ms) FROM shot_group_assets l JOIN assets a ON a.id "
                              "= l.asset_id WHERE l.shot_group_id = ?1 AND l.enabled != 0 AND a.enabled != 0 AND "
                              "a.duration_ms > 0");
        st.bind(1, g.id);
        // An aggregate query returns a row even when nothing matched, with NULL in it, so the null
        // check is what detects a shot without usable material. SQLite takes the bare asset_id
        // from the row that holds the minimum, so this is the shortest material's id.
        if (st.step() && !st.row().is_null(0)) asset_ids.push_back(st.row().text(0));
    }
    const std::string assets = json_text_array(asset_ids);
    {
        auto st = conn.cached("SELECT shot_group_id, asset_id, weight, max_usage_count, enabled FROM "
                              "shot_group_assets WHERE shot_group_id IN (SELECT value FROM json_each(?1)) AND "
                              "asset_id IN (SELECT value FROM json_each(?2))");
        st.bind(1, json_text_array(group_ids)).bind(2, assets);
        s.shot_asset_links = collect<records::ShotAssetLink>(st, decode_shot_asset_link_row);
    }
    {
        auto st = conn.cached("SELECT * FROM assets WHERE id IN (SELECT value FROM json_each(?1))");
        st.bind(1, assets);
        s.assets.clear();
        while (st.step()) s.assets.push_back(asset_with_tags(conn, st.row()));
    }
    s.music_assets.clear();
    // The plan's own music wins, and the project's setting is used only when the plan names none.
    // With neither, or with an id that is not stored, the list stays empty.
    if (const auto& music = plan.music_asset_id ? plan.music_asset_id : s.global_settings.music_asset_id) {
        auto st = conn.cached("SELECT * FROM music_assets WHERE id = ?1");
        st.bind(1, *music);
        if (st.step()) s.music_assets.push_back(decode_music_asset_row(st.row()));
    }
}

// ---------------------------------------------------------------------------
// Saving

std::string format_seconds(int64_t ms) {
    // Writes the shortest digits that read back as the same number, without an exponent and
    // whatever the locale: 1500 gives "1.5", 3000 gives "3", 1234 gives "1.234". The largest
    // int64_t divided by 1000 has 16 digits, far below the buffer's 64.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, double(ms) / 1000.0, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

namespace {

void validate_snapshot(const ProjectSnapshot& s) {
    // Per id the shortest usable material: an id listed twice counts with
    // both of its records.
    std::unordered_map<std::string_view, int64_t> usable;
    for (const auto& a : s.assets) {
        if (!a.enabled || a.duration_ms <= 0) continue;
        // emplace leaves an existing entry alone, so the shorter duration is put in by hand:
        // records of 5000 and 3000 ms under one id end as 3000. The keys are views into the
        // snapshot's ids, which must not change while the map is in use.
        auto [it, added] = usable.emplace(a.id, a.duration_ms);
        if (!added && a.duration_ms < it->second) it->second = a.duration_ms;
    }
    for (const auto& g : s.shot_groups) {
        // Finds the shortest material linked to this group, skipping disabled links and links to
        // materials that are disabled, without a length or not in the snapshot. nullopt means the
        // group has nothing usable. It is passed as a function so that shot_duration_failure
        // decides whether the scan is needed.
        auto usable_min = [&]() -> std::optional<int64_t> {
            std::optional<int64_t> min;
            for (const auto& l : s.shot_asset_links) {
                if (l.shot_group_id != g.id || !l.enabled) continue;
                auto it = usable.find(l.asset_id);
                if (it == usable.end()) continue;
                if (!min || it->second < *min) min = it->second;
            }
            return min;
        };
        if (auto failure = shot_duration_failure(g, "镜头“" + g.name + "”的配音时长无效", usable_min))
            throw AppError::message(*failure);
    }
}

// A snapshot writes only its own project: children carry its id.
void force_project_id(ProjectSnapshot& s) {
    // Links carry no project id and are not touched here; refuse_foreign_ids checks the groups
    // they name instead. The rule configuration gets its id when its row is built.
    const std::string& id = s.project.id;
    s.global_settings.project_id = id;
    for (auto& g : s.shot_groups) g.project_id = id;
    for (auto& t : s.title_presets) t.project_id = id;
    for (auto& m : s.asset_mutex_rules) m.project_id = id;
    for (auto& b : s.asset_binding_rules) b.project_id = id;
    for (auto& p : s.combination_plans) p.project_id = id;
}

template <class List>
std::vector<std::string> ids_of(const List& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& r : list) out.push_back(r.id);
    return out;
}

// The query takes the project as ?1 and the ids as one JSON array in ?2, so the SQL text stays the
// same for any number of ids and the cached statement can be reused. An empty list cannot conflict
// and skips the query.
void refuse_if_foreign(Connection& conn, const char* sql, const std::string& project_id,
                       const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    auto st = conn.cached(sql);
    st.bind(1, project_id).bind(2, json_text_array(ids));
    if (st.step()) throw AppError::message("记录“" + decode_id_row(st.row()) + "”属于其他项目，不能保存到当前项目");
}

// Rows are matched by id when they are written, so an id already stored under another project
// would have its row taken over. These checks look at the stored owner before any child row is
// written. An id not stored anywhere passes, as it is simply new.
void refuse_foreign_ids(Connection& conn, const ProjectSnapshot& s) {
    const std::string& pid = s.project.id;
    const char* groups_sql =
        "SELECT id FROM shot_groups WHERE project_id <> ?1 AND id IN (SELECT value FROM json_each(?2)) LIMIT 1";
    refuse_if_foreign(conn, groups_sql, pid, ids_of(s.shot_groups));
    // A link may name a group that is not in the snapshot's own list, so the groups of the links
    // are checked separately.
    std::vector<std::string> link_groups;
    for (const auto& l : s.shot_asset_links) link_groups.push_back(l.shot_group_id);
    refuse_if_foreign(conn, groups_sql, pid, link_groups);
    refuse_if_foreign(
        conn, "SELECT id FROM title_presets WHERE project_id <> ?1 AND id IN (SELECT value FROM json_each(?2)) LIMIT 1",
        pid, ids_of(s.title_presets));
    refuse_if_foreign(
        conn,
        "SELECT id FROM asset_mutex_rules WHERE project_id <> ?1 AND id IN (SELECT value FROM json_each(?2)) LIMIT 1",
        pid, ids_of(s.asset_mutex_rules));
    refuse_if_foreign(
        conn,
        "SELECT id FROM asset_binding_rules WHERE project_id <> ?1 AND id IN (SELECT value FROM json_each(?2)) "
        "LIMIT 1",
        pid, ids_of(s.asset_binding_rules));
    refuse_if_foreign(
        conn,
        "SELECT id FROM combination_plans WHERE project_id <> ?1 AND id IN (SELECT value FROM json_each(?2)) LIMIT 1",
        pid, ids_of(s.combination_plans));
}

// Runs any statement whose one parameter is the project id; clear_project_content also uses it for
// an UPDATE.
void delete_for_project(Connection& conn, const char* sql, const std::string& project_id) {
    auto st = conn.cached(sql);
    st.bind(1, project_id);
    st.execute();
}

} // namespace

namespace {

// The tables a save writes, each with the stored rows its list stands for.
struct SnapshotTables {
    TableRows project{project_columns(), "WHERE id = ?1"};
    TableRows settings{global_settings_columns(), "WHERE project_id = ?1"};
    TableRows rule_config{combination_rule_config_columns(), "WHERE project_id = ?1"};
    TableRows shot_groups{shot_group_columns(), "WHERE project_id = ?1"};
    // Materials, like music below, have an empty condition because the stored rows compared
    // against are the whole library, not one project's share.
    TableRows assets{asset_columns(), ""};
    TableRows links{shot_asset_link_columns(),
                    "WHERE shot_group_id IN (SELECT id FROM shot_groups WHERE project_id = ?1)"};
    TableRows title_presets{title_preset_columns(), "WHERE project_id = ?1"};
    TableRows music_assets{music_asset_columns(), ""};
    TableRows mutex_rules{asset_mutex_rule_columns(), "WHERE project_id = ?1"};
    TableRows binding_rules{asset_binding_rule_columns(), "WHERE project_id = ?1"};
    TableRows plans{combination_plan_columns(), "WHERE project_id = ?1"};
};

const SnapshotTables& snapshot_tables() {
    // Built on first use and then shared; C++ makes that initialization happen once even if two
    // threads save together.
    static const SnapshotTables t;
    return t;
}

template <class R>
std::string id_key(const R& r) {
    return row_key({r.id});
}

// The reads of these lists order by created_at (title presets, rules) or
// sequence_number (plans) and leave ties in storage order; the links' read
// follows its key.
template <class R>
std::optional<std::string> by_created_at(const R& r) {
    return r.created_at;
}

// Writes the snapshot's rows on the connection, only those that differ from
// the stored ones; the project's id. The steps, their order and what they
// leave stored are those of writing every row: a row that is already as the
// snapshot has it is left as it is, its times included.
std::string store_project_snapshot(Connection& conn, ProjectSnapshot& s) {
    // Validation needs no database and comes before the transaction, so a snapshot with an invalid
    // shot duration is refused with nothing written. The id is copied out afterwards, since it is
    // also the value returned.
    validate_snapshot(s);
    force_project_id(s);
    const std::string pid = s.project.id;
    const SnapshotTables& t = snapshot_tables();
    // A large project's pages stay in memory until the commit instead of spilling
    // into the log half-way and being read and written again (64 MiB at most).
    conn.exec("PRAGMA cache_size = -65536");
    {
        Transaction tx(conn);
        // The project row goes in first because the rows that follow carry its id. The ownership
        // check comes after it but inside the same transaction, so a refusal takes the project row
        // back as well.
        upsert_changed_rows(conn, t.project, pid, std::span(&s.project, 1), project_row, id_key<records::Project>);
        refuse_foreign_ids(conn, s);
        {
            const std::string now = now_rfc3339();
            upsert_changed_rows(
                conn, t.settings, pid, std::span(&s.global_settings, 1),
                [&](const records::GlobalSettings& g) { return global_settings_row(g, now); },
                [](const records::GlobalSettings& g) { return row_key({g.project_id}); });
        }
        {
            const std::string now = now_rfc3339();
            upsert_changed_rows(
                conn, t.rule_config, pid, std::span(&s.combination_rule_config, 1),
                [&](const records::CombinationRuleConfig& c) { return combination_rule_config_row(pid, c, now); },
                [&](const records::CombinationRuleConfig&) { return row_key({pid}); });
        }
        upsert_changed_rows(conn, t.shot_groups, pid, s.shot_groups, shot_group_row, id_key<records::ShotGroup>);
        {
            // Removes each material the snapshot no longer lists, whichever project used it. With
            // an empty list NOT IN holds for every row, so saving a snapshot without materials
            // empties the library.
            auto st = conn.cached("DELETE FROM assets WHERE id NOT IN (SELECT value FROM json_each(?1))");
            st.bind(1, json_text_array(ids_of(s.assets)));
            st.execute();
        }
        if (upsert_changed_rows(conn, t.assets, pid, s.assets, asset_row, id_key<records::Asset>).repeated) {
            // A material listed twice takes its last record's tags, as writing them all gives.
            for (const auto& a : s.assets) upsert_asset_with_tags(conn, a);
        } else {
            // With no id repeated, the tags can be compared material by material and only the
            // differing ones written.
            write_changed_tags(conn, s.assets);
        }
        replace_changed_rows(
            conn, t.links, pid, s.shot_asset_links,
            [](const records::ShotAssetLink& l) { return shot_asset_link_row(l, now_rfc3339()); },
            [](const records::ShotAssetLink& l) {
                // A link has no id of its own; the pair of group and material identifies it.
                return row_key({l.shot_group_id, l.asset_id});
            },
            [](const records::ShotAssetLink&) { return std::optional<std::string>(); });
        replace_changed_rows(conn, t.title_presets, pid, s.title_presets, title_preset_row,
                             id_key<records::TitlePreset>, by_created_at<records::TitlePreset>);
        {
            // Music follows the same pattern as materials: drop what is not listed, then write
            // what changed.
            auto st = conn.cached("DELETE FROM music_assets WHERE id NOT IN (SELECT value FROM json_each(?1))");
            st.bind(1, json_text_array(ids_of(s.music_assets)));
            st.execute();
        }
        upsert_changed_rows(conn, t.music_assets, pid, s.music_assets, music_asset_row, id_key<records::MusicAsset>);
        replace_changed_rows(conn, t.mutex_rules, pid, s.asset_mutex_rules, asset_mutex_rule_row,
                             id_key<records::AssetMutexRule>, by_created_at<records::AssetMutexRule>);
        replace_changed_rows(conn, t.binding_rules, pid, s.asset_binding_rules, asset_binding_rule_row,
                             id_key<records::AssetBindingRule>, by_created_at<records::AssetBindingRule>);
        replace_changed_rows(conn, t.plans, pid, s.combination_plans, combination_plan_row,
                             id_key<records::CombinationPlanItem>, [](const records::CombinationPlanItem& p) {
                                 // Plans are read back by sequence number, so that number, not the
                                 // creation time, is what tells whether a stored plan is still in
                                 // its place.
                                 return std::optional<std::string>(std::to_string(p.sequence_number));
                             });
        // Any exception before this point leaves the transaction uncommitted, so a save is stored
        // whole or not at all.
        tx.commit();
    }
    return pid;
}
} // namespace

// Both read back on the same connection, whose cache still holds the pages just written.
ProjectSnapshot save_project_snapshot(const DatabaseHandle& handle, ProjectSnapshot s) {
    // s is taken by value because store_project_snapshot overwrites the project ids of its
    // children. The reply is what the database now holds, which can differ from what was passed
    // in, for instance in kept times.
    Connection conn = db::open_database(handle);
    const std::string pid = store_project_snapshot(conn, s);
    return load_project_snapshot(conn, pid);
}

std::string save_project_snapshot_text(const DatabaseHandle& handle, ProjectSnapshot s) {
    Connection conn = db::open_database(handle);
    const std::string pid = store_project_snapshot(conn, s);
    return load_project_snapshot_text(conn, pid);
}

// ---------------------------------------------------------------------------
// Default project, session start, workspace reset

namespace {
// Must run inside the caller's transaction, since it writes several tables and a project without
// its settings row could not be loaded by load_project_settings.
std::string insert_default_project(Connection& conn) {
    std::string now = now_rfc3339();
    std::string id = new_uuid_v4();
    {
        auto st = conn.cached(
            "INSERT INTO projects(id, name, description, aspect_ratio, width, height, fps, output_dir, created_at, "
            "updated_at) VALUES(?1, ?2, '', '9:16', 1080, 1920, 30, '', ?3, ?3)");
        st.bind(1, id).bind(2, records::kNewProjectName).bind(3, now);
        st.execute();
    }
    upsert_global_settings(conn, records::default_global_settings(id), now);
    upsert_combination_rule_config(conn, id, records::default_combination_rule_config(), now);
    // The names match what default_shot_group_name gives for orders 0 to 3, so the next group a
    // user adds gets order 4 and the name 镜头E.
    const char* names[] = {"镜头A", "镜头B", "镜头C", "镜头D"};
    for (int i = 0; i < 4; ++i)
        upsert_shot_group(conn, records::new_shot_group(new_uuid_v4(), id, names[i], i, now_rfc3339()));
    return id;
}

} // namespace

std::string latest_or_default_project(Connection& conn) {
    // The usual case, with a project already stored, is answered without taking the write lock.
    if (auto id = newest_project_id(conn)) return *id;
    Transaction tx(conn);
    // Another first start may have made it while this one waited for the lock.
    if (auto id = newest_project_id(conn)) return *id;
    std::string id = insert_default_project(conn);
    tx.commit();
    return id;
}

ProjectSnapshot load_or_create_latest_project(const DatabaseHandle& handle) {
    Connection conn = db::open_database(handle);
    std::string id = latest_or_default_project(conn);
    return load_project_snapshot(conn, id);
}

std::string load_or_create_latest_project_text(const DatabaseHandle& handle) {
    Connection conn = db::open_database(handle);
    std::string id = latest_or_default_project(conn);
    return load_project_snapshot_text(conn, id);
}

// Requires an open transaction; both callers hold one. Things that refer to materials are cleared
// before the materials themselves. The project, its shot groups and title presets stay, and the
// music library keeps its rows with only the project's choice removed. Links and materials named
// in keep_asset_ids survive, and an empty list keeps none.
void clear_project_content(Connection& conn, const std::string& project_id,
                           const std::vector<std::string>& keep_asset_ids) {
    std::string keep = json_text_array(keep_asset_ids);
    delete_for_project(conn, "DELETE FROM combination_plans WHERE project_id = ?1", project_id);
    {
        auto st = conn.cached(
            "DELETE FROM shot_group_assets WHERE shot_group_id IN "
            "(SELECT id FROM shot_groups WHERE project_id = ?1) AND asset_id NOT IN (SELECT value FROM json_each(?2))");
        st.bind(1, project_id).bind(2, keep);
        st.execute();
    }
    {
        auto st = conn.cached("UPDATE shot_groups SET locked_asset_id = NULL, updated_at = ?2 WHERE project_id = ?1");
        st.bind(1, project_id).bind(2, now_rfc3339());
        st.execute();
    }
    delete_for_project(conn, "DELETE FROM asset_mutex_rules WHERE project_id = ?1", project_id);
    delete_for_project(conn, "DELETE FROM asset_binding_rules WHERE project_id = ?1", project_id);
    delete_for_project(conn, "UPDATE global_settings SET music_asset_id = NULL WHERE project_id = ?1", project_id);
    // Materials belong to no project: the library empties with every reset.
    auto st = conn.cached("DELETE FROM assets WHERE id NOT IN (SELECT value FROM json_each(?1))");
    st.bind(1, keep);
    st.execute();
}

// Collects the materials named by this project's unfinished render jobs, so that a reset can spare
// them. For shots of [{"asset_id":"a1"}, 5] it yields just a1, as entries that are no objects are
// filtered out; a shot without an asset_id gives NULL and is skipped below.
std::vector<std::string> queued_material_ids(Connection& conn, const std::string& project_id) {
    // A document that is not JSON, or whose shots are no array, names nothing.
    auto st = conn.cached(
        "SELECT DISTINCT json_extract(s.value, '$.asset_id') FROM render_jobs r "
        "JOIN combinations c ON c.id = r.combination_id, "
        "json_each(CASE WHEN json_valid(c.combination_json) AND json_type(c.combination_json, '$.shots') = 'array' "
        "THEN c.combination_json ELSE '{\"shots\":[]}' END, '$.shots') s "
        "WHERE r.project_id = ?1 AND r.status IN ('pending', 'interrupted', 'rendering') AND s.type = 'object'");
    st.bind(1, project_id);
    std::vector<std::string> ids;
    while (st.step()) {
        db::Row r = st.row();
        // display_text rather than text, because the value comes out of a JSON document and need
        // not be a string.
        if (!r.is_null(0)) ids.push_back(r.display_text(0));
    }
    return ids;
}

namespace {
// The newest project (the default one made first) with its working content cleared: its id.
std::string clear_latest_project(Connection& conn) {
    // This may open and commit a transaction of its own on the same connection, so it has to
    // finish before tx begins. The queued ids are then read inside tx, together with the deletions
    // that depend on them.
    std::string id = latest_or_default_project(conn);
    Transaction tx(conn);
    // Waiting jobs render from their documents, which name materials by id:
    // those rows stay, or the jobs could only fail.
    clear_project_content(conn, id, queued_material_ids(conn, id));
    tx.commit();
    return id;
}
} // namespace

ProjectSnapshot start_fresh_project_session(const DatabaseHandle& handle) {
    // Clears each time it is called, unlike open_project_session, which clears once per
    // SessionStart.
    Connection conn = db::open_database(handle);
    return load_project_snapshot(conn, clear_latest_project(conn));
}

// Read straight into the reply's text, as bootstrap_project is: a big project's
// records are never built only to be written out again.
std::string open_project_session(const DatabaseHandle& handle, SessionStart& start) {
    // Held for the whole call, so two simultaneous openings cannot both clear: the second waits,
    // finds begun set and merely loads.
    std::lock_guard lock(start.mutex);
    if (start.begun) return load_or_create_latest_project_text(handle);
    Connection conn = db::open_database(handle);
    std::string fresh = load_project_snapshot_text(conn, clear_latest_project(conn));
    // Set last. If clearing or loading throws, begun stays false and the next call starts the
    // session again.
    start.begun = true;
    return fresh;
}

ProjectSnapshot clear_project_workspace(const DatabaseHandle& handle, const std::string& project_id) {
    {
        // The inner block ends the transaction and closes the connection before the reload opens
        // another. No materials to keep are passed, so those of queued jobs go too.
        Connection conn = db::open_database(handle);
        Transaction tx(conn);
        clear_project_content(conn, project_id);
        // A reset at session start keeps the shot groups; this one removes them as well.
        delete_for_project(conn, "DELETE FROM shot_groups WHERE project_id = ?1", project_id);
        // An unknown id rolls back, so the shared material library stays.
        auto exists = conn.cached("SELECT COUNT(1) FROM projects WHERE id = ?1");
        exists.bind(1, project_id);
        if (exists.single_integer() == 0) no_rows();
        tx.commit();
    }
    return reload_project_snapshot(handle, project_id);
}

// ---------------------------------------------------------------------------
// Shot groups

std::string default_shot_group_name(int64_t sort_order) {
    // Order 0 gives "A" (65) and order 3 gives "D" (68). The sum is unsigned, so huge or negative
    // orders wrap instead of overflowing, and a result that is no valid Unicode character, a
    // surrogate or a value above 0x10FFFF, becomes "N".
    uint32_t cp = uint32_t(65) + uint32_t(uint64_t(sort_order));
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 'N';
    std::string out = "镜头";
    append_utf8(out, cp);
    return out;
}

namespace {
int64_t next_sort_order(Connection& conn, const std::string& project_id) {
    // One past the highest place in use, or 0 for a project without groups, where MAX gives NULL
    // and COALESCE turns it into -1. Gaps left by deleted groups are not filled.
    auto st = conn.cached("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM shot_groups WHERE project_id = ?1");
    st.bind(1, project_id);
    return st.single_integer();
}
} // namespace

ShotGroup create_shot_group(const DatabaseHandle& handle, const std::string& project_id) {
    Connection conn = db::open_database(handle);
    // The order read and the row written under one lock: two at once get two places.
    Transaction tx(conn);
    int64_t order = next_sort_order(conn, project_id);
    ShotGroup g =
        records::new_shot_group(new_uuid_v4(), project_id, default_shot_group_name(order), order, now_rfc3339());
    upsert_shot_group(conn, g);
    tx.commit();
    return g;
}

ShotGroup update_shot_group(const DatabaseHandle& handle, const ShotGroup& group) {
    Connection conn = db::open_database(handle);
    Transaction tx(conn);
    // Unlike the check in a full save, this one reads the stored links and materials, since only
    // the group itself was sent. MIN over no rows yields NULL, which comes back as nullopt.
    auto usable_min = [&]() -> std::optional<int64_t> {
        auto st = conn.cached("SELECT MIN(a.duration_ms) FROM shot_group_assets l JOIN assets a ON a.id = l.asset_id "
                              "WHERE l.shot_group_id = ?1 AND l.enabled = 1 AND a.enabled = 1 AND a.duration_ms > 0");
        st.bind(1, group.id);
        if (!st.step()) return std::nullopt;
        return st.row().optional_integer(0);
    };
    if (auto failure = shot_duration_failure(group, kVoiceoverDurationInvalid, usable_min))
        throw AppError::message(*failure);
    upsert_shot_group(conn, group);
    tx.commit();
    // The reply is the group as sent, with its tag lists put through map_tag_lists; it is not read
    // back from the database.
    ShotGroup reply = group;
    reply.required_tags = map_tag_lists(group.required_tags);
    reply.excluded_tags = map_tag_lists(group.excluded_tags);
    return reply;
}

void delete_shot_group(const DatabaseHandle& handle, const std::string& shot_group_id) {
    Connection conn = db::open_database(handle);
    // A single statement is atomic by itself, so no explicit transaction is needed. An unknown id
    // deletes nothing and is not reported.
    auto st = conn.cached("DELETE FROM shot_groups WHERE id = ?1");
    st.bind(1, shot_group_id);
    st.execute();
}

ShotGroup duplicate_shot_group(const DatabaseHandle& handle, const std::string& shot_group_id) {
    Connection conn = db::open_database(handle);
    Transaction tx(conn);
    // The source is read in the same transaction that writes the copy, and an unknown id fails
    // here before anything is written.
    ShotGroup source;
    {
        auto st = conn.cached("SELECT * FROM shot_groups WHERE id = ?1");
        st.bind(1, shot_group_id);
        if (!st.step()) no_rows();
        source = decode_shot_group_row(st.row());
    }
    int64_t order = next_sort_order(conn, source.project_id);
    std::string now = now_rfc3339();
    // Every setting is carried over except the id, name, place and times replaced below. Only the
    // group's own row is copied: its material links stay with the source, so the copy starts with
    // none.
    ShotGroup copy = source;
    copy.required_tags = map_tag_lists(source.required_tags);
    copy.excluded_tags = map_tag_lists(source.excluded_tags);
    copy.id = new_uuid_v4();
    copy.name = source.name + " 副本";
    copy.sort_order = order;
    copy.created_at = now;
    copy.updated_at = now;
    upsert_shot_group(conn, copy);
    tx.commit();
    return copy;
}

ProjectSnapshot reorder_shot_groups(const DatabaseHandle& handle, const std::string& project_id,
                                    const std::vector<std::string>& ordered_ids) {
    {
        Connection conn = db::open_database(handle);
        Transaction tx(conn);
        std::string now = now_rfc3339();
        auto st =
            conn.cached("UPDATE shot_groups SET sort_order = ?1, updated_at = ?2 WHERE id = ?3 AND project_id = ?4");
        // A group's place is its index in the list: c, a, b are stored as 0, 1, 2. An id of
        // another project matches no row yet still uses up its number, and groups missing from the
        // list keep the place they had.
        for (size_t i = 0; i < ordered_ids.size(); ++i) {
            // SQLite refuses new bindings on a statement that has been stepped until it is reset.
            st.reset();
            st.bind(1, int64_t(i)).bind(2, now).bind(3, ordered_ids[i]).bind(4, project_id);
            st.execute();
        }
        tx.commit();
    }
    return reload_project_snapshot(handle, project_id);
}

// ---------------------------------------------------------------------------
// Music

void save_music_library_state(const DatabaseHandle& handle, const ProjectSnapshot& s) {
    Connection conn = db::open_database(handle);
    Transaction tx(conn);
    // Takes the snapshot's music list as the whole library: what it lists is written, and stored
    // tracks it lacks are removed. Apart from the project's music choice and the music fields of
    // its plans, the rest of the snapshot is ignored.
    std::unordered_set<std::string> keep;
    for (const auto& m : s.music_assets) keep.insert(m.id);
    std::vector<std::string> stored;
    {
        auto st = conn.cached("SELECT id FROM music_assets");
        // The stored ids are gathered completely first, so the loop below does not delete rows
        // from a table that is still being read.
        stored = collect<std::string>(st, decode_id_row);
    }
    for (const auto& m : s.music_assets) upsert_music_asset(conn, m);
    for (const auto& id : stored) {
        if (keep.count(id)) continue;
        {
            // References to a dropped track are cleared in every project, not just this one,
            // because the library is shared. This happens before the track's own row is deleted.
            auto st = conn.cached("UPDATE global_settings SET music_asset_id = NULL WHERE music_asset_id = ?1");
            st.bind(1, id);
            st.execute();
        }
        {
            auto st =
                conn.cached("UPDATE combination_plans SET music_asset_id = NULL, music_name = '', updated_at = ?2 "
                            "WHERE music_asset_id = ?1");
            st.bind(1, id).bind(2, now_rfc3339());
            st.execute();
        }
        {
            auto st = conn.cached("DELETE FROM music_assets WHERE id = ?1");
            st.bind(1, id);
            st.execute();
        }
    }
    {
        // Runs after the dropped tracks were cleared, so the snapshot's choice is the value that
        // stays.
        auto st = conn.cached("UPDATE global_settings SET music_asset_id = ?1, updated_at = ?2 WHERE project_id = ?3");
        st.bind(1, s.global_settings.music_asset_id).bind(2, now_rfc3339()).bind(3, s.project.id);
        st.execute();
    }
    // Changes only the music fields, the signature and the time of plans already stored; a plan
    // unknown to this project is not added. The time is the plan's own rather than the current
    // one.
    for (const auto& p : s.combination_plans) {
        auto st = conn.cached(
            "UPDATE combination_plans SET music_asset_id = ?1, music_name = ?2, signature = ?3, updated_at = ?4 "
            "WHERE id = ?5 AND project_id = ?6");
        st.bind(1, p.music_asset_id).bind(2, p.music_name).bind(3, p.signature).bind(4, p.updated_at);
        st.bind(5, p.id).bind(6, s.project.id);
        st.execute();
    }
    tx.commit();
}

// ---------------------------------------------------------------------------
// The snapshot's reply text

namespace {

// A project's plans are most of its text: a large list is written on a few
// threads, each a run of plans, joined as the list's writer joins them.
constexpr size_t kPlansPerWriter = 4096;
constexpr size_t kMaxWriters = 4;

// Runs of the list's plans, each written on a thread of its own and sized
// once from its first plan, so no run is copied as it grows.
std::vector<std::string> plan_runs(const std::vector<records::CombinationPlanItem>& plans) {
    const size_t n = plans.size();
    // One thread per 4096 plans, rounded up and held to 1 to 4. For 10000 plans that gives 3 runs
    // of up to 3334: 0 to 3333, 3334 to 6667 and 6668 to 9999. For 20000 the cap applies and 4
    // runs take 5000 each.
    const size_t writers = std::clamp<size_t>((n + kPlansPerWriter - 1) / kPlansPerWriter, 1, kMaxWriters);
    const size_t per = (n + writers - 1) / writers;
    std::vector<std::string> runs(writers);
    // Each call writes only to runs[w], and the vector is at full size before the threads start,
    // so no lock is needed. A run has no comma at either end; the caller adds those between runs.
    auto write = [&](size_t w) {
        const size_t from = w * per, to = std::min(n, (w + 1) * per);
        for (size_t i = from; i < to; ++i) {
            if (i != from) runs[w] += ',';
            records::write_combination_plan_item_compact(runs[w], plans[i]);
            // Room never written costs no page.
            if (i == from) runs[w].reserve((runs[w].size() + 1) * (to - from) * 3 / 2);
        }
    };
    parallel_for(writers, writers, write);
    return runs;
}

} // namespace

std::string write_project_snapshot_text(ProjectSnapshot& s) {
    // Below 8192 plans, two full runs, the list is written on the calling thread alone.
    if (s.combination_plans.size() < 2 * kPlansPerWriter) return records::write_project_snapshot_compact(s);
    // The rest is written around a stand-in plan whose fresh id finds its place.
    std::vector<records::CombinationPlanItem> plans = std::move(s.combination_plans);
    records::CombinationPlanItem mark;
    mark.id = new_uuid_v4();
    s.combination_plans = {mark};
    // s is altered just for this call and gets its plans back on the next line, so the caller
    // finds it unchanged afterwards.
    const std::string around = records::write_project_snapshot_compact(s);
    s.combination_plans = std::move(plans);
    const std::string mark_text = records::write_combination_plan_item_compact(mark);
    // The same record written alone gives the same text as inside the list, and its new id keeps
    // it from matching anything earlier. Should it not be found, the whole snapshot is written the
    // plain way.
    const size_t at = around.find(mark_text);
    if (at == std::string::npos) return records::write_project_snapshot_compact(s);
    const std::vector<std::string> runs = plan_runs(s.combination_plans);
    // The reply's one text, sized once: the runs go straight into it, joined as the list's writer joins them.
    size_t size = around.size() - mark_text.size() + runs.size() - 1;
    for (const std::string& r : runs) size += r.size();
    std::string out;
    out.reserve(size);
    out.append(around, 0, at);
    bool first = true;
    for (const std::string& r : runs) {
        if (r.empty()) continue;
        if (!first) out += ',';
        first = false;
        out += r;
    }
    out.append(around, at + mark_text.size());
    return out;
}

} // namespace vantrel::store
