/*
 * Compares stored rows with a list of records so that a save touches only what differs. TableRows
 * prepares the SELECT for the stored rows and the pairs of stored column and bound parameter to
 * compare. The header's matching template then calls key() and same() on its helper threads, so
 * both only read the object. Rowids leave that matching as text, return through read_rowids and
 * end in delete_rows. Asset tags are compared separately, as sets per material, in
 * write_changed_tags.
 */
#include "features/project/row_changes.h"

#include <algorithm>
#include <charconv>

#include "records/record_engine.h"
#include "utils/utf8.h"

namespace vantrel::store {

namespace {

// The length in front keeps different lists of parts apart: ("ab", "c") gives "2:ab1:c" and ("a",
// "bc") gives "1:a2:bc", where plain joining would give "abc" for both.
void add_key_part(std::string& key, std::string_view part) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
}

} // namespace

std::string row_key(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) add_key_part(out, p);
    return out;
}

TableRows::TableRows(const TableColumns& columns, std::string_view scope)
    : write_(columns.statement()), table_(columns.table()), by_project_(scope.find("?1") != std::string_view::npos) {
    stored_ = "SELECT rowid";
    for (const TableColumns::Info& c : columns.columns()) stored_ += ", " + std::string(c.name);
    stored_ += " FROM " + table_;
    if (!scope.empty()) stored_ += " " + std::string(scope);
    for (size_t i = 0; i < columns.columns().size(); ++i) {
        const TableColumns::Info& c = columns.columns()[i];
        // The SELECT puts rowid at index 0, so the table's first column is read at 1.
        const int column = 1 + int(i);
        if (c.flags & Col::key) key_columns_.push_back(column);
        if (c.stamped) continue;
        checked_replace_.emplace_back(column, c.parameter);
        if (!(c.flags & Col::kept)) checked_upsert_.emplace_back(column, c.parameter);
    }
}

std::optional<std::string> TableRows::key(const db::Row& stored) const {
    std::string out;
    for (int c : key_columns_) {
        if (!stored.is_text(c)) return std::nullopt;
        add_key_part(out, stored.text_view(c));
    }
    return out;
}

bool TableRows::same(const db::Row& stored, const db::BoundRow& row, ListWrite how) const {
    // A parameter the row does not bind counts as a difference, so the row is written again rather
    // than left.
    for (auto [column, parameter] : how == ListWrite::upsert ? checked_upsert_ : checked_replace_)
        if (parameter > row.size() || !stored.holds(column, row, parameter)) return false;
    return true;
}

std::vector<int64_t> read_rowids(std::string_view text) {
    std::vector<int64_t> out;
    while (!text.empty()) {
        // Each number must be followed by its comma, as match_stored writes them: "12,15," yields
        // 12, then 15, and the loop ends on the empty rest.
        const size_t comma = text.find(',');
        int64_t id = 0;
        std::from_chars(text.data(), text.data() + comma, id);
        out.push_back(id);
        text.remove_prefix(comma + 1);
    }
    return out;
}

void delete_rows(db::Connection& conn, const std::string& table, const std::vector<int64_t>& rowids) {
    if (rowids.empty()) return;
    std::string list = "[";
    for (int64_t id : rowids) {
        if (list.size() > 1) list += ',';
        list += std::to_string(id);
    }
    list += ']';
    // The ids travel as one JSON array in a single parameter, so the statement's text does not
    // depend on their number and the cached one can be used again.
    auto st = conn.cached("DELETE FROM " + table + " WHERE rowid IN (SELECT value FROM json_each(?1))");
    st.bind(1, list);
    st.execute();
}

void write_changed_tags(db::Connection& conn, std::span<const records::Asset> assets) {
    // The keys are views of the records' own ids, so assets must stay unchanged while the index is
    // in use.
    std::unordered_map<std::string_view, size_t> index;
    for (size_t i = 0; i < assets.size(); ++i) index.emplace(assets[i].id, i);
    using Tag = std::pair<std::string, std::string>; // (type, value)
    struct Stored {
        int64_t rowid;
        std::optional<Tag> tag; // none: a type or value that is no text
    };
    std::vector<std::vector<Stored>> stored(assets.size());
    {
        auto st = conn.cached("SELECT rowid, asset_id, tag_type, tag_value FROM asset_tags");
        while (st.step()) {
            const db::Row r = st.row();
            if (!r.is_text(1)) continue; // names no material's text id
            auto it = index.find(r.text_view(1));
            if (it == index.end()) continue;
            Stored s{r.integer(0), std::nullopt};
            if (r.is_text(2) && r.is_text(3)) s.tag.emplace(r.text(2), r.text(3));
            stored[it->second].push_back(std::move(s));
        }
    }
    std::vector<int64_t> gone;
    std::vector<std::pair<size_t, std::vector<Tag>>> added; // per material, in list order
    for (size_t i = 0; i < assets.size(); ++i) {
        // The rows its lists give: trimmed, the empty ones skipped, each once.
        std::vector<Tag> wanted;
        for (std::string_view type : records::kAssetTagKeys)
            for (const std::string& v : *records::asset_tag_list(assets[i].tags, type)) {
                Tag tag{std::string(type), trim_unicode_space(v)};
                if (!tag.second.empty() && std::find(wanted.begin(), wanted.end(), tag) == wanted.end())
                    wanted.push_back(std::move(tag));
            }
        std::vector<Tag> have;
        for (const Stored& s : stored[i]) {
            if (s.tag && std::find(wanted.begin(), wanted.end(), *s.tag) != wanted.end()) have.push_back(*s.tag);
            else gone.push_back(s.rowid);
        }
        // have holds only wanted tags, and the conflict target of the tag insert requires
        // (asset_id, tag_type, tag_value) to be unique, so equal counts mean no tag is missing.
        if (have.size() == wanted.size()) continue;
        std::erase_if(wanted, [&](const Tag& t) { return std::find(have.begin(), have.end(), t) != have.end(); });
        added.emplace_back(i, std::move(wanted));
    }
    delete_rows(conn, "asset_tags", gone);
    for (const auto& [i, tags] : added)
        for (std::string_view type : records::kAssetTagKeys) {
            std::vector<std::string> values;
            for (const Tag& t : tags)
                if (t.first == type) values.push_back(t.second);
            insert_asset_tag_values(conn, assets[i].id, type, values);
        }
}

} // namespace vantrel::store
