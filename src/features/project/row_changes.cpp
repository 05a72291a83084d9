#include "features/project/row_changes.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "records/record_engine.h"
#include "utils/utf8.h"

namespace vantrel::store {

namespace {

void add_key_part(std::string& key, std::string_view part) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
}

[[noreturn]] void bad_statement(const char* write) {
    throw std::logic_error(std::string("not a row writer's statement: ") + write);
}

// The comma-separated items between the parentheses that follow `at`, trimmed.
std::vector<std::string> items_after(std::string_view sql, size_t at, const char* write) {
    const size_t open = sql.find('(', at), close = sql.find(')', open);
    if (open == std::string_view::npos || close == std::string_view::npos) bad_statement(write);
    std::vector<std::string> out;
    std::string_view rest = sql.substr(open + 1, close - open - 1);
    while (!rest.empty()) {
        const size_t comma = std::min(rest.find(','), rest.size());
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        out.emplace_back(item);
        rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
    return out;
}

} // namespace

std::string row_key(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) add_key_part(out, p);
    return out;
}

TableRows::TableRows(const char* write, std::string_view scope, std::initializer_list<std::string_view> key,
                     std::initializer_list<std::string_view> unchecked)
    : write_(write), by_project_(scope.find("?1") != std::string_view::npos) {
    const std::string_view sql = write;
    constexpr std::string_view kInsert = "INSERT INTO ";
    if (!sql.starts_with(kInsert)) bad_statement(write);
    table_ = std::string(sql.substr(kInsert.size(), sql.find('(') - kInsert.size()));
    const std::vector<std::string> columns = items_after(sql, 0, write);
    const size_t values = sql.find(") VALUES(");
    if (values == std::string_view::npos) bad_statement(write);
    const std::vector<std::string> parameters = items_after(sql, values + 1, write);
    if (parameters.size() != columns.size()) bad_statement(write);

    stored_ = "SELECT rowid";
    for (const std::string& c : columns) stored_ += ", " + c;
    stored_ += " FROM " + table_;
    if (!scope.empty()) stored_ += " " + std::string(scope);

    auto column_of = [&](std::string_view name) {
        auto it = std::find(columns.begin(), columns.end(), name);
        if (it == columns.end()) bad_statement(write);
        return int(it - columns.begin());
    };
    for (std::string_view k : key) key_columns_.push_back(1 + column_of(k));
    for (std::string_view u : unchecked) column_of(u);
    for (size_t c = 0; c < columns.size(); ++c) {
        if (std::find(unchecked.begin(), unchecked.end(), columns[c]) != unchecked.end()) continue;
        if (parameters[c].size() < 2 || parameters[c][0] != '?') bad_statement(write);
        checked_.emplace_back(1 + int(c), std::stoi(parameters[c].substr(1)));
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

bool TableRows::same(const db::Row& stored, const db::BoundRow& row) const {
    for (auto [column, parameter] : checked_)
        if (parameter > row.size() || !stored.holds(column, row, parameter)) return false;
    return true;
}

std::vector<int64_t> read_rowids(std::string_view text) {
    std::vector<int64_t> out;
    while (!text.empty()) {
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
    auto st = conn.cached("DELETE FROM " + table + " WHERE rowid IN (SELECT value FROM json_each(?1))");
    st.bind(1, list);
    st.execute();
}

void write_changed_tags(db::Connection& conn, std::span<const records::Asset> assets) {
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
