#pragma once
// A thin RAII layer over SQLite. Every value reaches SQL through a bound
// parameter; statement texts are constants of the code.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "utils/app_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vantrel::db {

// The database file and the folder its backups go to; built per command.
struct DatabaseHandle {
    std::filesystem::path database_path;
    std::filesystem::path backups_dir;
};

// backups_dir = the parent of the database's folder joined with "backups";
// the relative "backups" when the path has fewer than two parent levels.
DatabaseHandle database_paths(std::filesystem::path database_path);

inline constexpr int kBusyTimeoutMs = 5000;

// The text of the error of a query that found no row.
inline constexpr const char* kNoRowsMessage = "Query returned no rows";

class Connection;

// Shared, per prepared statement: the result column names, looked up by name.
struct StatementInfo {
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> names;
};

class RowCopies;
class BoundRow;

// One result row of a stepping statement, or a copy of one (RowCopies). Reads
// are strict about storage classes: a text field takes TEXT only, an integer
// field INTEGER only.
class Row {
public:
    explicit Row(const StatementInfo& info) : names_(info.names), stmt_(info.stmt) {}

    int column_index(std::string_view name) const; // throws "Invalid column name: x"
    bool is_null(int i) const;
    bool is_text(int i) const;
    // Tests walk a row's columns with it.
    int column_count() const { return int(names_.size()); }
    // Any value as SQLite renders it as text; "NULL" for null.
    std::string display_text(int i) const;

    std::string text(int i) const;
    // The same text without a copy, valid until the statement moves on (a
    // copied row's, while its copies are kept).
    std::string_view text_view(int i) const;
    int64_t integer(int i) const;
    double number(int i) const; // INTEGER or REAL
    bool boolean(int i) const { return integer(i) != 0; }
    std::optional<std::string> optional_text(int i) const;
    std::optional<int64_t> optional_integer(int i) const;
    // The same reads into a value kept from row to row, reusing its buffer.
    void text_into(int i, std::string& out) const { out.assign(text_view(i)); }
    void optional_text_into(int i, std::optional<std::string>& out) const;

    std::string text(std::string_view name) const { return text(column_index(name)); }
    std::string_view text_view(std::string_view name) const { return text_view(column_index(name)); }
    int64_t integer(std::string_view name) const { return integer(column_index(name)); }
    double number(std::string_view name) const { return number(column_index(name)); }
    bool boolean(std::string_view name) const { return boolean(column_index(name)); }
    std::optional<std::string> optional_text(std::string_view name) const { return optional_text(column_index(name)); }
    std::optional<int64_t> optional_integer(std::string_view name) const {
        return optional_integer(column_index(name));
    }
    // Whether column i holds exactly the value of parameter `parameter` of
    // `values`: the same storage class and the same value (bit for bit).
    bool holds(int i, const BoundRow& values, int parameter) const;

private:
    friend class RowCopies;
    // A copied column: its storage class, its number or where its text lies.
    struct Value {
        int type;
        int64_t integer;
        double number;
        size_t offset, size;
    };
    Row(const std::vector<std::string>& names, const Value* values, const char* bytes)
        : names_(names), values_(values), bytes_(bytes) {}
    int type(int i) const;
    [[noreturn]] void type_error(int i, int found) const;
    const std::vector<std::string>& names_;
    sqlite3_stmt* stmt_ = nullptr;  // a live row's statement
    const Value* values_ = nullptr; // a copied row's values
    const char* bytes_ = nullptr;   // and the texts they point into
};

// Rows copied out of a statement as it steps, to be read once it has moved on
// (on another thread too): the same reads, the same errors as the live rows.
class RowCopies {
public:
    // Copies every column of the row the statement stands on; the rows of
    // one statement between clears.
    void add(const Row& live);
    size_t size() const { return names_.empty() ? 0 : values_.size() / names_.size(); }
    Row row(size_t i) const { return Row(names_, values_.data() + i * names_.size(), bytes_.data()); }
    // Empty again (its buffers kept), for the rows of any statement.
    void clear();

private:
    std::vector<std::string> names_;
    std::vector<Row::Value> values_;
    std::string bytes_;
};

// The values of a statement's parameters (numbered from 1) as a row writer
// binds them, kept to be bound later or compared with a stored row. A text
// bound by reference stays its caller's and must outlive this; one handed
// over by value is kept here.
class BoundRow {
public:
    BoundRow& bind(int index, std::string_view v) { return put(index, {kText, 0, 0, v, false}); }
    BoundRow& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
    BoundRow& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
    BoundRow& bind(int index, std::string&& v);
    BoundRow& bind(int index, int64_t v) { return put(index, {kInteger, v, 0, {}, false}); }
    BoundRow& bind(int index, int v) { return bind(index, int64_t(v)); }
    BoundRow& bind(int index, double v) { return put(index, {kReal, 0, v, {}, false}); }
    BoundRow& bind(int index, bool v) { return bind(index, int64_t(v ? 1 : 0)); }
    BoundRow& bind_null(int index) { return put(index, {kNull, 0, 0, {}, false}); }
    template <class T>
    BoundRow& bind(int index, const std::optional<T>& v) {
        return v ? bind(index, *v) : bind_null(index);
    }
    BoundRow& bind(int index, std::optional<std::string>&& v) {
        return v ? bind(index, std::move(*v)) : bind_null(index);
    }
    // The highest parameter number bound.
    int size() const { return int(values_.size()); }

private:
    friend class Row;
    friend class Statement;
    enum Kind { kNull, kInteger, kReal, kText };
    struct Value {
        Kind kind;
        int64_t integer;
        double number;
        std::string_view text; // a text of the caller's, or
        bool kept;             // the kept text of this parameter
    };
    BoundRow& put(int index, Value v);
    std::string_view text(int parameter) const;

    std::vector<Value> values_;
    std::vector<std::pair<int, std::string>> kept_; // (parameter, text)
};

// A prepared statement. Either owned (finalized on destruction) or borrowed
// from the connection's cache (reset and unbound on destruction).
class Statement {
public:
    Statement(Connection& conn, StatementInfo* info, bool owned);
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, std::string_view v);
    Statement& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
    Statement& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
    Statement& bind(int index, int64_t v);
    Statement& bind(int index, int v) { return bind(index, int64_t(v)); }
    Statement& bind(int index, double v);
    Statement& bind(int index, bool v) { return bind(index, int64_t(v ? 1 : 0)); }
    Statement& bind_null(int index);
    // Every parameter of `values` to the parameter of the same number.
    Statement& bind(const BoundRow& values);
    template <class T>
    Statement& bind(int index, const std::optional<T>& v) {
        return v ? bind(index, *v) : bind_null(index);
    }

    // Advances to the next row; false when done. Throws AppError (database).
    bool step();
    Row row() const { return Row(*info_); }
    // Runs to completion, ignoring rows; returns the number of changed rows.
    int64_t execute();
    // Starts over, keeping the bindings.
    void reset();

    // The first row's first column as an integer; throws the no-rows error.
    int64_t single_integer();

private:
    Connection& conn_;
    StatementInfo* info_;
    bool owned_;
    bool done_ = false;
};

class Connection {
public:
    // Opens with read-write, create, URI names and no connection mutex and
    // the 5000 ms busy timeout, set first; with_pragmas then adds
    // journal_mode=WAL and foreign_keys=ON. Throws AppError (database).
    static Connection open(const std::filesystem::path& path, bool with_pragmas, bool create = true);

    Connection(Connection&& o) noexcept;
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    ~Connection();

    sqlite3* raw() const { return db_; }

    // Runs a constant batch of statements without parameters.
    void exec(const char* sql);
    // A statement from this connection's cache, prepared on first use.
    Statement cached(std::string_view sql);
    // A statement prepared for this one use.
    Statement prepare(std::string_view sql);

    bool in_transaction() const;
    // Text of the last error on this connection.
    std::string last_error() const;
    [[noreturn]] void fail() const;

    // Copies the whole database into a new file at target through SQLite's
    // online backup (the write-ahead log included); written beside target and
    // renamed into place. Throws AppError (io).
    void backup_to(const std::filesystem::path& target);

private:
    explicit Connection(sqlite3* db);
    StatementInfo* prepare_info(std::string_view sql);
    void close() noexcept;

    sqlite3* db_ = nullptr;
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::unique_ptr<StatementInfo>, TextHash, std::equal_to<>> cache_;
};

// open_database of the handle: the one way a command gets its connection.
inline Connection open_database(const DatabaseHandle& handle) { return Connection::open(handle.database_path, true); }

// "BEGIN IMMEDIATE" now; "ROLLBACK" on destruction unless committed, when the
// connection is still inside a transaction (its own failure ignored). Every
// transaction here writes, so each takes the write lock at its start, waiting
// out other writers within the busy timeout: a deferred one that has read
// could not upgrade once another writer committed, and would fail at once.
class Transaction {
public:
    explicit Transaction(Connection& conn);
    Transaction(const Transaction&) = delete;
    ~Transaction();
    void commit();

private:
    Connection& conn_;
};

} // namespace vantrel::db
