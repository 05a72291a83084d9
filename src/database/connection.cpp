/*
 * Wraps SQLite: Connection opens the database and hands out Statements, step() moves through the
 * result, and Row reads columns with strict types. BoundRow holds parameter values to bind or to
 * compare with a stored row, and RowCopies keeps rows after their statement has moved on. Failures
 * surface as AppError. A Statement borrows its Connection, and a cached one shares a single
 * compiled statement per SQL text, so the connection must outlive it and the same text must not be
 * run twice at once through the cache.
 */
#include "database/connection.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <thread>
#include <unistd.h>

#include "app/app_paths.h"

namespace vantrel::db {

DatabaseHandle database_paths(std::filesystem::path database_path) {
    std::filesystem::path parent = database_path.parent_path();
    std::filesystem::path grand = parent.parent_path();
    // A root has no parent: "/app.db" counts one level, like "data/app.db".
    bool two_levels = !parent.empty() && !grand.empty() && parent != grand;
    // /x/data/app.db gives /x/backups; data/app.db, whose parent has no parent, gives backups
    // relative to the working directory.
    std::filesystem::path backups = two_levels ? grand / "backups" : std::filesystem::path("backups");
    return DatabaseHandle{std::move(database_path), std::move(backups)};
}

// ---------------------------------------------------------------------------

namespace {
const char* type_name(int t) {
    switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
    }
}
} // namespace

// The match is exact, case included, and the first of two equally named columns wins.
int Row::column_index(std::string_view name) const {
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return int(i);
    throw AppError::database("Invalid column name: " + std::string(name));
}

// A set values_ means a copied row; otherwise the statement's current row is read. The readers
// below choose the same way, and they ask for the type first because SQLite leaves it undefined
// after a conversion.
int Row::type(int i) const { return values_ ? values_[i].type : sqlite3_column_type(stmt_, i); }

bool Row::is_null(int i) const { return type(i) == SQLITE_NULL; }

bool Row::is_text(int i) const { return type(i) == SQLITE_TEXT; }

void Row::type_error(int i, int found) const {
    throw AppError::database("Invalid column type " + std::string(type_name(found)) +
                             " at index: " + std::to_string(i) + ", name: " + names_[size_t(i)]);
}

std::string Row::display_text(int i) const {
    if (is_null(i)) return "NULL";
    if (!values_) {
        // The text is fetched before its length: this call may convert a number, and
        // sqlite3_column_bytes then counts the converted UTF-8. The explicit length keeps embedded
        // zero bytes.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        return std::string(p, size_t(sqlite3_column_bytes(stmt_, i)));
    }
    const Value& v = values_[i];
    if (v.type == SQLITE_INTEGER) return std::to_string(v.integer);
    if (v.type == SQLITE_FLOAT) {
        // As SQLite renders a REAL as text.
        char buf[64];
        // The ! keeps a decimal point in the result: 2.0 becomes "2.0", not "2".
        sqlite3_snprintf(sizeof buf, buf, "%!.15g", v.number);
        return buf;
    }
    return std::string(bytes_ + v.offset, v.size);
}

std::string Row::text(int i) const { return std::string(text_view(i)); }

// The view is borrowed. On a live row it ends with the next step, reset or finalize of the
// statement; text() makes a copy that lasts.
std::string_view Row::text_view(int i) const {
    int t = type(i);
    if (t != SQLITE_TEXT) type_error(i, t);
    if (values_) return std::string_view(bytes_ + values_[i].offset, values_[i].size);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return std::string_view(p, size_t(sqlite3_column_bytes(stmt_, i)));
}

// Nothing is converted: a stored 3.0 or '3' throws instead of being read as 3.
int64_t Row::integer(int i) const {
    int t = type(i);
    if (t != SQLITE_INTEGER) type_error(i, t);
    return values_ ? values_[i].integer : sqlite3_column_int64(stmt_, i);
}

double Row::number(int i) const {
    int t = type(i);
    // Integers are accepted too, since a column without REAL affinity stores 5 as an integer.
    // Beyond 2^53 the double may be rounded.
    if (t == SQLITE_INTEGER) return double(values_ ? values_[i].integer : sqlite3_column_int64(stmt_, i));
    if (t != SQLITE_FLOAT) type_error(i, t);
    return values_ ? values_[i].number : sqlite3_column_double(stmt_, i);
}

std::optional<std::string> Row::optional_text(int i) const {
    if (is_null(i)) return std::nullopt;
    return text(i);
}

void Row::optional_text_into(int i, std::optional<std::string>& out) const {
    // NULL empties out, so a value left from an earlier row does not linger.
    if (is_null(i)) out.reset();
    else if (out) text_into(i, *out);
    else out.emplace(text_view(i));
}

std::optional<int64_t> Row::optional_integer(int i) const {
    if (is_null(i)) return std::nullopt;
    return integer(i);
}

// Compares storage class as well as value: a stored integer 1 does not hold a bound 1.0. Columns
// count from 0 and parameters from 1, and the parameter must be one that values contains.
bool Row::holds(int i, const BoundRow& values, int parameter) const {
    const BoundRow::Value& v = values.values_[size_t(parameter - 1)];
    const int t = type(i);
    switch (v.kind) {
    case BoundRow::kNull: return t == SQLITE_NULL;
    case BoundRow::kInteger: return t == SQLITE_INTEGER && integer(i) == v.integer;
    case BoundRow::kReal: {
        if (t != SQLITE_FLOAT) return false;
        const double stored = number(i);
        // Bits are compared because == would take -0.0 and 0.0 for the same value.
        return std::memcmp(&stored, &v.number, sizeof stored) == 0;
    }
    case BoundRow::kText: return t == SQLITE_TEXT && text_view(i) == values.text(parameter);
    }
    return false;
}

BoundRow& BoundRow::bind(int index, std::string&& v) {
    // The string is kept here and the value only flagged, to be looked up by number in text(). A
    // view stored in the value would still point into the old object after the BoundRow is copied.
    kept_.emplace_back(index, std::move(v));
    return put(index, {kText, 0, 0, {}, true});
}

BoundRow& BoundRow::put(int index, Value v) {
    if (index < 1) throw AppError::database("parameter number " + std::to_string(index) + " out of range");
    // Skipped numbers become NULL: putting parameter 3 into an empty row makes three values, the
    // first two NULL.
    if (size_t(index) > values_.size()) values_.resize(size_t(index), {kNull, 0, 0, {}, false});
    values_[size_t(index - 1)] = v;
    return *this;
}

std::string_view BoundRow::text(int parameter) const {
    const Value& v = values_[size_t(parameter - 1)];
    if (!v.kept) return v.text;
    // The last text kept for it: a parameter bound again takes its new value.
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
        if (it->first == parameter) return it->second;
    return {};
}

// Appends the live statement's current row to a flat array, one value per column. The names and
// the column count come from the first row, so rows added before a clear() must have the same
// columns.
void RowCopies::add(const Row& live) {
    if (names_.empty()) names_ = live.names_;
    for (int i = 0; i < int(names_.size()); ++i) {
        Row::Value v{sqlite3_column_type(live.stmt_, i), 0, 0, 0, 0};
        switch (v.type) {
        case SQLITE_INTEGER: v.integer = sqlite3_column_int64(live.stmt_, i); break;
        case SQLITE_FLOAT: v.number = sqlite3_column_double(live.stmt_, i); break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            // A blob's bytes are its text (a text read still refuses it by its class).
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(live.stmt_, i));
            v.size = size_t(sqlite3_column_bytes(live.stmt_, i));
            // An offset, not a pointer, because bytes_ may move as it grows. With 10 bytes kept, a
            // 4-byte text gets offset 10 and the next one 14.
            v.offset = bytes_.size();
            bytes_.append(p, v.size);
            break;
        }
        default: break;
        }
        values_.push_back(v);
    }
}

void RowCopies::clear() {
    // The names go as well, so rows of another query can be added next.
    names_.clear();
    values_.clear();
    bytes_.clear();
}

// ---------------------------------------------------------------------------

Statement::Statement(Connection& conn, StatementInfo* info, bool owned) : conn_(conn), info_(info), owned_(owned) {}

Statement::Statement(Statement&& o) noexcept : conn_(o.conn_), info_(o.info_), owned_(o.owned_), done_(o.done_) {
    // A null info_ marks the moved-from statement, whose destructor then leaves the compiled
    // statement alone.
    o.info_ = nullptr;
}

Statement::~Statement() {
    if (!info_) return;
    if (owned_) {
        sqlite3_finalize(info_->stmt);
        delete info_;
    } else {
        // A cached statement goes back ready for its next user. The reset ends its hold on the
        // database, and since a reset keeps bindings, they are cleared separately so that old
        // values do not reach the next run.
        sqlite3_reset(info_->stmt);
        sqlite3_clear_bindings(info_->stmt);
    }
}

Statement& Statement::bind(int index, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go as soon as this
    // returns.
    if (sqlite3_bind_text64(info_->stmt, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        conn_.fail();
    return *this;
}

Statement& Statement::bind(int index, int64_t v) {
    if (sqlite3_bind_int64(info_->stmt, index, v) != SQLITE_OK) conn_.fail();
    return *this;
}

Statement& Statement::bind(int index, double v) {
    if (sqlite3_bind_double(info_->stmt, index, v) != SQLITE_OK) conn_.fail();
    return *this;
}

Statement& Statement::bind_null(int index) {
    if (sqlite3_bind_null(info_->stmt, index) != SQLITE_OK) conn_.fail();
    return *this;
}

Statement& Statement::bind(const BoundRow& values) {
    // Parameters past values.size() are left as they were.
    for (int i = 1; i <= values.size(); ++i) {
        const BoundRow::Value& v = values.values_[size_t(i - 1)];
        switch (v.kind) {
        case BoundRow::kNull: bind_null(i); break;
        case BoundRow::kInteger: bind(i, v.integer); break;
        case BoundRow::kReal: bind(i, v.number); break;
        case BoundRow::kText: bind(i, values.text(i)); break;
        }
    }
    return *this;
}

bool Statement::step() {
    // Without this, stepping a finished statement would make SQLite restart it, and an INSERT
    // would run again.
    if (done_) return false;
    int rc = sqlite3_step(info_->stmt);
    if (rc == SQLITE_ROW) {
        // A schema change re-prepares the statement; "SELECT *" may then have more columns.
        int n = sqlite3_column_count(info_->stmt);
        if (size_t(n) != info_->names.size()) {
            info_->names.clear();
            for (int i = 0; i < n; ++i) info_->names.emplace_back(sqlite3_column_name(info_->stmt, i));
        }
        return true;
    }
    // Set on errors too: after a throw, step() returns false until reset().
    done_ = true;
    if (rc == SQLITE_DONE) return false;
    // The statement's own error code carries the detail (constraint names).
    std::string msg = conn_.last_error();
    // The message is copied first because the reset may replace it.
    sqlite3_reset(info_->stmt);
    throw AppError::database(msg);
}

int64_t Statement::execute() {
    // Rows are passed over, so a statement with RETURNING also runs to its end.
    while (step()) {}
    // SQLite counts the latest INSERT, UPDATE or DELETE on the connection; after another kind of
    // statement the earlier count is returned.
    return sqlite3_changes64(conn_.raw());
}

// Rewinds the statement and keeps its bindings. Needed before binding again after a step, which
// SQLite otherwise refuses.
void Statement::reset() {
    sqlite3_reset(info_->stmt);
    done_ = false;
}

int64_t Statement::single_integer() {
    // An empty result throws, while a NULL in the first column throws a type error from integer().
    // Later rows are not looked at.
    if (!step()) throw AppError::database(kNoRowsMessage);
    return row().integer(0);
}

// ---------------------------------------------------------------------------

Connection::Connection(sqlite3* db) : db_(db) {}

// The cache moves with the handle its statements belong to. A living Statement refers to the old
// Connection object, so none may be in use across a move.
Connection::Connection(Connection&& o) noexcept : db_(o.db_), cache_(std::move(o.cache_)) { o.db_ = nullptr; }

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        close();
        db_ = o.db_;
        cache_ = std::move(o.cache_);
        o.db_ = nullptr;
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
    // Cached statements are finalized before their handle is closed. If an owned Statement still
    // lives, sqlite3_close_v2 puts off the real close until that one is finalized.
    for (auto& [sql, info] : cache_) sqlite3_finalize(info->stmt);
    cache_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

namespace {
// SQLite's own timeout sleeps longer with every try, up to 100 ms, so a long
// waiter looks rarely and loses the lock to each newcomer: under many writers
// it could wait past the timeout. Short, even sleeps give every waiter the
// same chance within the same 5000 ms.
int wait_for_lock(void*, int attempt) {
    // SQLite restarts attempt at 0 for each new wait, which sets the start time again;
    // thread_local keeps waits on different threads apart.
    thread_local std::chrono::steady_clock::time_point first;
    auto now = std::chrono::steady_clock::now();
    if (attempt == 0) first = now;
    // Returning 0 ends the wait, and the blocked call reports SQLITE_BUSY.
    if (now - first >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
    // Sleeps 500 to 1999 microseconds, varied by attempt so that waiters do not move in step:
    // attempt 0 sleeps 500, attempt 1 sleeps 919 (7919 % 1500 = 419), attempt 2 sleeps 1338.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + (attempt * 7919) % 1500));
    return 1;
}
} // namespace

namespace {
// SQLite makes a missing file with the process's mask; made here first it is
// the user's alone, and its log and shared-memory files take its mode.
void create_private_file(const std::filesystem::path& path) {
    // O_EXCL leaves an existing file and its mode untouched. A failure is not reported here;
    // SQLite's own open follows and gives the error.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
    if (fd >= 0) ::close(fd);
}
} // namespace

Connection Connection::open(const std::filesystem::path& path, bool with_pragmas, bool create) {
    if (create) create_private_file(path);
    sqlite3* raw = nullptr;
    // NOMUTEX leaves out SQLite's lock on the connection, so two threads must not use one at the
    // same time. Without create, a missing file is an error rather than a new empty database.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails; it holds the message and must
        // still be closed. It is null when memory ran out.
        std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        sqlite3_close_v2(raw);
        throw AppError::database(msg);
    }
    sqlite3_extended_result_codes(raw, 1);
    // From here conn owns the handle, so every later throw closes it.
    Connection conn(raw);
    // Before the pragmas: switching to (or reading) the journal mode waits like
    // any statement for another connection's checkpoint or write.
    if (sqlite3_busy_handler(raw, wait_for_lock, nullptr) != SQLITE_OK) conn.fail();
    if (with_pragmas) {
        // Switching a new file to WAL reads its header and then writes it; a
        // write asked for while reading never waits (SQLite's guard against
        // two such connections waiting on each other), so the one that loses
        // retries from the start until the same deadline.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
        while (sqlite3_exec(raw, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            // Extended codes are on, so the low byte is compared: SQLITE_BUSY_SNAPSHOT, 517, masks
            // to 5, SQLITE_BUSY.
            if ((sqlite3_errcode(raw) & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
                conn.fail();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // SQLite keeps this setting per connection, not in the file, so it is made at each such
        // open.
        conn.exec("PRAGMA foreign_keys = ON;");
    }
    return conn;
}

void Connection::exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : last_error();
        sqlite3_free(err);
        throw AppError::database(msg);
    }
}

StatementInfo* Connection::prepare_info(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        fail();
    // Blank text or a lone comment compiles without error but yields no statement.
    if (!stmt) throw AppError::database("empty statement");
    auto* info = new StatementInfo;
    info->stmt = stmt;
    int n = sqlite3_column_count(stmt);
    info->names.reserve(size_t(n));
    for (int i = 0; i < n; ++i) info->names.emplace_back(sqlite3_column_name(stmt, i));
    return info;
}

Statement Connection::cached(std::string_view sql) {
    // The key is the exact SQL text, so a different space compiles a second statement. For a
    // nested run of the same text use prepare(), which gives each caller its own.
    auto it = cache_.find(sql);
    if (it == cache_.end())
        it = cache_.emplace(std::string(sql), std::unique_ptr<StatementInfo>(prepare_info(sql))).first;
    return Statement(*this, it->second.get(), false);
}

Statement Connection::prepare(std::string_view sql) { return Statement(*this, prepare_info(sql), true); }

bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

std::string Connection::last_error() const { return db_ ? sqlite3_errmsg(db_) : "database is closed"; }

void Connection::fail() const { throw AppError::database(last_error()); }

namespace {
struct RawDb {
    sqlite3* db = nullptr;
    ~RawDb() {
        if (db) sqlite3_close_v2(db);
    }
};
} // namespace

// Writes the copy to a part file beside the target and renames it only when complete, so a failed
// copy leaves the previous target in place.
void Connection::backup_to(const std::filesystem::path& target) {
    // Two copies at once, from two processes or two threads, never share a part file.
    static std::atomic<uint64_t> serial{0};
    std::filesystem::path tmp = target;
    // In process 412 the first copy to app.db is written to app.db.part-412-0, the next to
    // app.db.part-412-1.
    tmp += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    create_private_file(tmp);
    std::string failure;
    {
        // Scoped so that the copy's handle is closed before the part file is renamed or removed.
        RawDb dest;
        int rc = sqlite3_open_v2(tmp.c_str(), &dest.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            failure = dest.db ? sqlite3_errmsg(dest.db) : sqlite3_errstr(rc);
        } else if (sqlite3_backup* b = sqlite3_backup_init(dest.db, "main", db_, "main"); !b) {
            failure = sqlite3_errmsg(dest.db);
        } else {
            // Another connection may hold a lock for a moment; wait as long as a statement would.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
            do {
                // -1 copies all remaining pages in one step. Busy or locked is tried again every
                // 20 ms until the deadline; another error ends the loop at once.
                rc = sqlite3_backup_step(b, -1);
                if (rc == SQLITE_DONE) break;
                if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED && rc != SQLITE_OK) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } while (std::chrono::steady_clock::now() < deadline);
            // Finishing is needed after failure as well, to release the backup; rc still holds the
            // last step's result.
            sqlite3_backup_finish(b);
            if (rc != SQLITE_DONE) failure = sqlite3_errstr(rc);
        }
        // Closing the copy's only connection folds any log of its own into the file.
    }
    if (!failure.empty()) {
        std::filesystem::remove(tmp, ec);
        throw AppError::io(failure);
    }
    // Both names are in one folder, so the rename replaces the target in a single step.
    if (std::rename(tmp.c_str(), target.c_str()) != 0) {
        // Saved first, because removing the part file can change errno.
        int err = errno;
        std::filesystem::remove(tmp, ec);
        throw io_error_from_errno(err);
    }
}

// ---------------------------------------------------------------------------

Transaction::Transaction(Connection& conn) : conn_(conn) { conn_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
    // False after a commit, and also when SQLite has already rolled back by itself after a serious
    // error; a second ROLLBACK would then fail.
    if (conn_.in_transaction()) {
        char* err = nullptr;
        // The result is dropped because a destructor must not throw, least of all while another
        // exception is on its way.
        sqlite3_exec(conn_.raw(), "ROLLBACK", nullptr, nullptr, &err);
        sqlite3_free(err);
    }
}

// If COMMIT fails and leaves the transaction open, this throws and the destructor rolls it back.
void Transaction::commit() { conn_.exec("COMMIT"); }

} // namespace vantrel::db
