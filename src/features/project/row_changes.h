#pragma once
// What a save writes of a list of records: only the rows that differ from
// what is stored. Each record is compared, column by column, with its stored
// row (found by key) through the values its row writer would bind; a row that
// holds them already is left as it is, its times included. The rows written
// and deleted give the same stored rows, in the same order when read, as
// writing the whole list would.
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/connection.h"
#include "features/project/store_rows.h"
#include "records/records.h"
#include "utils/ordered_work.h"

namespace vantrel::store {

// A key of one or more texts, as one text (each part after its length).
std::string row_key(std::initializer_list<std::string_view> parts);

// One table as a save writes a list into it, from the table's columns.
class TableRows {
public:
    // scope: the condition of the stored rows the list stands for ("" all of
    // them; ?1 the project's id). The key columns name a row; the comparison
    // passes over the columns a write stamps with its own time and, for a
    // list upserted row by row, those an upsert leaves as stored.
    TableRows(const TableColumns& columns, std::string_view scope);

    const char* write() const { return write_; }
    const std::string& table() const { return table_; }
    // The stored rows in scope: rowid first, then the statement's columns.
    const std::string& stored() const { return stored_; }
    bool by_project() const { return by_project_; }
    // The key of a stored row; none when a key column holds no text (no record names it).
    std::optional<std::string> key(const db::Row& stored) const;
    // Whether the stored row holds every checked value of the record's row.
    bool same(const db::Row& stored, const db::BoundRow& row, ListWrite how) const;

private:
    const char* write_;
    std::string table_, stored_;
    bool by_project_;
    std::vector<int> key_columns_; // in the stored row
    // (column in the stored row, parameter), by how the list is written
    std::vector<std::pair<int, int>> checked_upsert_, checked_replace_;
};

// Each record's stored row, and the stored rows in scope that no record names.
struct StoredRows {
    struct Match {
        int64_t rowid = 0;
        bool found = false, same = false;
    };
    std::vector<Match> records;
    std::vector<int64_t> unnamed;
    // A list that names a row twice is written whole, as it would be without
    // the comparison (the same rows, the same errors); its rows are not compared.
    bool repeated = false;
};

// Rows are copied out in batches and compared on a few helper threads while
// the next batch is read: writing a large list's rows to compare them (the
// plans' JSON texts) is most of a small save.
inline constexpr size_t kComparedPerBatch = 256;
inline constexpr size_t kCompareHelpers = 3;

// The rowids written as "12,15," back as numbers.
std::vector<int64_t> read_rowids(std::string_view text);

template <class List, class RowOf, class KeyOf>
StoredRows match_stored(db::Connection& conn, const TableRows& t, ListWrite how, const std::string& project_id,
                        const List& list, RowOf& row_of, KeyOf& key_of) {
    StoredRows m;
    m.records.resize(list.size());
    std::unordered_map<std::string, size_t> index;
    index.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        if (!index.emplace(key_of(list[i]), i).second) m.repeated = true;
    // Each batch's text: the rowids of its rows that no record names. A row
    // whose record cannot be written counts as changed: writing it in list
    // order fails as writing every row would.
    using Work = OrderedTextWork<db::RowCopies>;
    const Work::Write compare = [&](const db::RowCopies& rows, std::string& unnamed) {
        for (size_t i = 0; i < rows.size(); ++i) {
            const db::Row r = rows.row(i);
            const int64_t rowid = r.integer(0);
            std::optional<std::string> key = m.repeated ? std::nullopt : t.key(r);
            auto it = key ? index.find(*key) : index.end();
            if (it == index.end()) {
                unnamed += std::to_string(rowid) + ",";
                continue;
            }
            bool same = false;
            try {
                same = t.same(r, row_of(list[it->second]), how);
            } catch (const std::exception&) {}
            m.records[it->second] = {rowid, true, same};
        }
    };
    Work work(kCompareHelpers, 4 * kCompareHelpers);
    try {
        auto st = conn.cached(t.stored());
        if (t.by_project()) st.bind(1, project_id);
        db::RowCopies* batch = nullptr;
        while (st.step()) {
            if (!batch) batch = &work.next();
            batch->add(st.row());
            if (batch->size() == kComparedPerBatch) work.hand_over(compare), batch = nullptr;
        }
        if (batch) work.hand_over(compare);
    } catch (...) {
        work.fail(std::current_exception());
    }
    m.unnamed = read_rowids(work.finish());
    return m;
}

// Deletes the table's rows of these rowids.
void delete_rows(db::Connection& conn, const std::string& table, const std::vector<int64_t>& rowids);

// A list upserted row by row (stored rows it does not hold stay): writes, in
// list order, each record whose stored row differs or is missing. The stored
// rows, for a caller that writes more of each record.
template <class List, class RowOf, class KeyOf>
StoredRows upsert_changed_rows(db::Connection& conn, const TableRows& t, const std::string& project_id,
                               const List& list, RowOf&& row_of, KeyOf&& key_of) {
    StoredRows m = match_stored(conn, t, ListWrite::upsert, project_id, list, row_of, key_of);
    for (size_t i = 0; i < list.size(); ++i)
        if (m.repeated || !m.records[i].same) write_row(conn, t.write(), row_of(list[i]));
    return m;
}

// A list that replaces the stored rows in scope (delete them all, write the
// list): deletes the stored rows the list does not hold as they are and
// writes, in list order, the records it does not keep. Rows written anew go
// after every kept one, so a read ordered by `order_of`'s column that leaves
// ties in storage order (none: a read whose order has no ties) keeps each
// kept row only while the tie's rows stay in list order.
template <class List, class RowOf, class KeyOf, class OrderOf>
void replace_changed_rows(db::Connection& conn, const TableRows& t, const std::string& project_id, const List& list,
                          RowOf&& row_of, KeyOf&& key_of, OrderOf&& order_of) {
    StoredRows m = match_stored(conn, t, ListWrite::replace, project_id, list, row_of, key_of);
    std::vector<bool> keep(list.size(), false);
    if (!m.repeated) {
        struct Tie {
            int64_t last = std::numeric_limits<int64_t>::min(); // the rowid of its last kept row
            bool rewritten = false;                             // a row of it is written anew
        };
        std::unordered_map<std::string, Tie> ties;
        for (size_t i = 0; i < list.size(); ++i) {
            const StoredRows::Match& s = m.records[i];
            std::optional<std::string> order = order_of(list[i]);
            Tie* tie = order ? &ties[*order] : nullptr;
            keep[i] = s.found && s.same && (!tie || (!tie->rewritten && s.rowid > tie->last));
            if (tie && keep[i]) tie->last = s.rowid;
            if (tie && !keep[i]) tie->rewritten = true;
            if (s.found && !keep[i]) m.unnamed.push_back(s.rowid);
        }
    }
    delete_rows(conn, t.table(), m.unnamed);
    for (size_t i = 0; i < list.size(); ++i)
        if (!keep[i]) write_row(conn, t.write(), row_of(list[i]));
}

// The tag rows of the materials (a list naming each once, their rows written):
// deletes the stored rows a material's lists no longer hold and writes the
// ones they add, as insert_asset_tag_values would; the rest stay as stored.
void write_changed_tags(db::Connection& conn, std::span<const records::Asset> assets);

} // namespace vantrel::store
