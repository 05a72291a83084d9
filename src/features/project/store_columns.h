#pragma once
// The column table of a stored table: its columns in the order its write
// statement lists them, each with the record member it holds and how a write
// treats it. The row reader, the write statement, the values it binds and a
// save's comparison with the stored row all come from the one table, so a
// column added is one line.
//
//   ColumnTable<Project> t{"projects", Write::upsert, {
//       column<&Project::id>("id", Col::key), column<&Project::name>("name"), ...,
//       column<&Project::created_at>("created_at", Col::kept)}};
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "database/connection.h"
#include "records/record_engine.h"

namespace vantrel::store {

// How a write treats a column beyond binding its value.
struct Col {
    enum : uint8_t {
        key = 1,            // names the row: an upsert's conflict target
        kept = 2,           // an upsert leaves the stored value as it is
        same_parameter = 4, // takes the parameter of the column before it
    };
};

// Values a row takes from its write rather than from its record.
struct WriteContext {
    std::string_view owner; // the id of the project the row belongs to
    std::string_view now;   // the write's own time
};

// Whether the statement replaces a stored row of the same key.
enum class Write : uint8_t { insert, upsert };

// How a save writes a list: row by row over the stored rows, or replacing them.
enum class ListWrite : uint8_t { upsert, replace };

template <class R>
struct Column {
    std::string_view name;
    uint8_t flags = 0;
    bool stamped = false; // holds the write's own time
    void (*bind)(db::BoundRow&, int parameter, const R&, const WriteContext&);
    // Null for a column the record does not hold. `later`, when given, takes
    // the text of a column that may be read after the row (off its thread).
    void (*read)(const db::Row&, std::string_view name, R&, std::string* later);
};

// What the statement and a save's comparison need of a table, whatever its record.
class TableColumns {
public:
    struct Info {
        std::string_view name;
        uint8_t flags;
        bool stamped;
        int parameter;
    };
    const std::string& table() const { return table_; }
    const std::vector<Info>& columns() const { return columns_; }
    // "INSERT INTO t(c1, ...) VALUES(?1, ...)" and, for an upsert,
    // " ON CONFLICT(keys) DO UPDATE SET c = excluded.c, ..." over the columns neither key nor kept.
    const char* statement() const { return statement_.c_str(); }

protected:
    TableColumns(std::string_view table, Write write, std::vector<Info> columns);

private:
    std::string table_;
    std::vector<Info> columns_;
    std::string statement_;
};

template <class R>
class ColumnTable : public TableColumns {
public:
    ColumnTable(std::string_view table, Write write, std::vector<Column<R>> columns)
        : TableColumns(table, write, infos(columns)), columns_(std::move(columns)) {}

    // The values the statement binds for the record (its texts by reference).
    db::BoundRow row(const R& r, const WriteContext& c = {}) const {
        db::BoundRow out;
        for (size_t i = 0; i < columns_.size(); ++i)
            if (!(columns_[i].flags & Col::same_parameter)) columns_[i].bind(out, columns()[i].parameter, r, c);
        return out;
    }
    // The record of a row, its columns found by name and read in the table's
    // order: the first that fails ends the read.
    R read(const db::Row& row, std::string* later = nullptr) const {
        R out;
        for (const Column<R>& c : columns_)
            if (c.read) c.read(row, c.name, out, later);
        return out;
    }

private:
    static std::vector<Info> infos(const std::vector<Column<R>>& columns) {
        std::vector<Info> out;
        for (const Column<R>& c : columns) out.push_back({c.name, c.flags, c.stamped, 0});
        return out;
    }
    std::vector<Column<R>> columns_;
};

// ---- making columns ----

namespace columns_detail {
template <class V>
void read_value(const db::Row& row, std::string_view name, V& out) {
    if constexpr (std::is_same_v<V, std::string>) out = row.text(name);
    else if constexpr (std::is_same_v<V, std::optional<std::string>>) out = row.optional_text(name);
    else if constexpr (std::is_same_v<V, std::optional<int64_t>>) out = row.optional_integer(name);
    else if constexpr (std::is_same_v<V, bool>) out = row.boolean(name);
    else if constexpr (std::is_same_v<V, double>) out = row.number(name);
    else if constexpr (std::is_same_v<V, int64_t>) out = row.integer(name);
    else static_assert(!sizeof(V), "a column holds a text, an integer, a boolean or a number");
}

} // namespace columns_detail

// A column holding the member as it is (text, optional text, integer,
// optional integer, boolean or number, by the member's type).
template <auto M>
Column<typename records::member_of<M>::record> column(std::string_view name, uint8_t flags = 0) {
    using R = typename records::member_of<M>::record;
    return {
        name, flags, false, [](db::BoundRow& b, int p, const R& r, const WriteContext&) { b.bind(p, r.*M); },
        [](const db::Row& row, std::string_view n, R& r, std::string*) { columns_detail::read_value(row, n, r.*M); }};
}

// A column holding the member as JSON text. Codec::write(value) gives the
// text (an optional text: none is NULL); Codec::read(text) the value, from a
// NOT NULL text or, when write gives an optional, from a text or none. With
// Codec::later the text may be kept to be read after the row.
template <auto M, class Codec>
Column<typename records::member_of<M>::record> json_column(std::string_view name, uint8_t flags = 0) {
    using R = typename records::member_of<M>::record;
    using Text = decltype(Codec::write(std::declval<const typename records::member_of<M>::value&>()));
    return {name, flags, false,
            [](db::BoundRow& b, int p, const R& r, const WriteContext&) { b.bind(p, Codec::write(r.*M)); },
            [](const db::Row& row, std::string_view n, R& r, std::string* later) {
                if constexpr (std::is_same_v<Text, std::string>) {
                    std::string_view text = row.text_view(n);
                    if constexpr (requires { Codec::later; })
                        if (later) return void(later->assign(text));
                    r.*M = Codec::read(text);
                } else {
                    r.*M = Codec::read(row.optional_text(n));
                }
            }};
}

// A column holding the write's own time.
template <class R>
Column<R> save_time(std::string_view name, uint8_t flags = 0) {
    return {name, flags, true,
            [](db::BoundRow& b, int p, const R&, const WriteContext& c) { b.bind(p, std::string(c.now)); }, nullptr};
}

// A column holding the id of the row's project, which the record does not hold.
template <class R>
Column<R> owner_id(std::string_view name, uint8_t flags = 0) {
    return {name, flags, false, [](db::BoundRow& b, int p, const R&, const WriteContext& c) { b.bind(p, c.owner); },
            nullptr};
}

} // namespace vantrel::store
