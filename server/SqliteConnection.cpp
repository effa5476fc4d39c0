/*
 * Implements the SQL interface on SQLite's C API. A connection keeps its prepared statements by
 * SQL text; callers bind, step and read columns through a Query, whose end resets the statement
 * for its next use. Failed prepares, binds and steps become exceptions with SQLite's message.
 * Statements borrow the connection's handle and must not outlive it, and the handle is opened
 * without SQLite's own mutex, so only one thread at a time may use a connection.
 */
#include "SqlConnection.h"

#include <sqlite3.h>

#include <stdexcept>
#include <unordered_map>

namespace updateserver {

namespace {

// The message describes the latest call on this handle, so nothing else may run on the connection
// between the failure and this.
[[noreturn]] void fail(sqlite3* db, const char* what) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// SQLite reads ?NNN as the numbered parameter PostgreSQL writes $NNN.
std::string sqliteParameters(std::string sql) {
    // Each dollar sign is replaced, even inside a string literal, so SQL given to this class can
    // use $ for placeholders only.
    for (char& c : sql) {
        if (c == '$') {
            c = '?';
        }
    }
    return sql;
}

class SqliteStatement final : public SqlStatement {
public:
    SqliteStatement(sqlite3* db, const std::string& sql) : db_(db) {
        const std::string text = sqliteParameters(sql);
        // The persistent flag tells SQLite that the statement will be kept for long, as the
        // connection's cache does. On failure SQLite leaves stmt_ null, so throwing from the
        // constructor leaks nothing.
        if (sqlite3_prepare_v3(db, text.c_str(), static_cast<int>(text.size()),
                               SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
            fail(db, "database statement");
        }
    }
    ~SqliteStatement() override { sqlite3_finalize(stmt_); }

    SqlStatement& bind(int index, std::int64_t value) override {
        check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    SqlStatement& bindText(int index, std::string_view value) override {
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may
        // go away before step.
        check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                  SQLITE_UTF8));
        return *this;
    }
    SqlStatement& bindBlob(int index, std::string_view value) override {
        check(sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
        return *this;
    }
    SqlStatement& bindNull(int index) override {
        check(sqlite3_bind_null(stmt_, index));
        return *this;
    }

    bool step() override {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            // Saved at once, because SQLite keeps this count per connection and the next writing
            // statement replaces it.
            changes_ = sqlite3_changes64(db_);
            return false;
        }
        fail(db_, "database step");
    }
    void reset() override {
        // A reset alone would keep the old values; clearing them makes a parameter that is not
        // bound next time read as NULL. The result code is ignored because it repeats an error
        // that step has already thrown.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::int64_t changes() const override { return changes_; }

    bool isNull(int column) const override {
        return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
    }
    std::int64_t columnInt(int column) const override {
        return sqlite3_column_int64(stmt_, column);
    }
    std::string_view columnBytes(int column) const override {
        // The pointer is fetched before the size, since fetching it may convert the value and
        // change its length. NULL and an empty value both give an empty view; isNull tells them
        // apart.
        const void* data = sqlite3_column_blob(stmt_, column);
        const int size = sqlite3_column_bytes(stmt_, column);
        if (data == nullptr || size <= 0) {
            return {};
        }
        return {static_cast<const char*>(data), static_cast<size_t>(size)};
    }

private:
    void check(int rc) const {
        if (rc != SQLITE_OK) {
            fail(db_, "database bind");
        }
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    std::int64_t changes_ = 0;
};

class SqliteConnection final : public SqlConnection {
public:
    SqliteConnection(const std::string& path, bool create) {
        const int flags =
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            // SQLite usually returns a handle even when opening fails; it holds the message and
            // still has to be closed. That happens here because the destructor does not run after
            // a constructor throws.
            std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("cannot open database " + path + ": " + message);
        }
        // A call that meets another connection's lock retries for up to 5000 ms before it fails as
        // busy.
        sqlite3_busy_timeout(db_, 5000);
    }
    ~SqliteConnection() override {
        // Statements go first, because sqlite3_close refuses a handle that still has unfinalized
        // ones.
        statements_.clear();
        sqlite3_close(db_);
    }

    SqlDialect dialect() const override { return SqlDialect::Sqlite; }

    // The same SQL text yields the same object, so two Query uses of one text must not overlap.
    // References stay valid as the map grows, since each statement has its own allocation.
    SqlStatement& statement(const std::string& sql) override {
        auto found = statements_.find(sql);
        if (found == statements_.end()) {
            found = statements_.emplace(sql, std::make_unique<SqliteStatement>(db_, sql)).first;
        }
        return *found->second;
    }

    void execute(const std::string& sql) override {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message != nullptr ? message : "unknown error";
            sqlite3_free(message);
            throw std::runtime_error("database: " + text);
        }
    }

    void beginSnapshot() override {
        execute("BEGIN");
        // BEGIN alone defers the snapshot to the first read; take it now.
        Query any = query("SELECT COUNT(*) FROM regions");
        // The row is not needed. Resetting the statement at the end of the scope keeps the
        // snapshot, as the transaction is still open.
        any->step();
    }
    void beginWrite() override { execute("BEGIN IMMEDIATE"); }
    // SQLite turns autocommit off at BEGIN and on again when the transaction ends.
    bool idle() const override { return sqlite3_get_autocommit(db_) != 0; }

    const unsigned char* sharedIndex() override {
        Query mode = query("PRAGMA journal_mode");
        if (!mode->step() || mode->columnText(0) != "wal") {
            return nullptr;
        }
        sqlite3_file* file = nullptr;
        // xShmMap exists only from version 2 of the method table, so the version is tested before
        // that member is read.
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
            file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2 ||
            file->pMethods->xShmMap == nullptr) {
            return nullptr;
        }
        // The index's first region, in the size SQLite maps it by; never grown from here.
        volatile void* region = nullptr;
        // With the extend argument 0, SQLite can report success and leave the region null when the
        // index does not exist yet, so callers may get null here too.
        if (file->pMethods->xShmMap(file, 0, 32 * 1024, 0, &region) != SQLITE_OK) {
            return nullptr;
        }
        return static_cast<const unsigned char*>(const_cast<void*>(region));
    }

private:
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> statements_;
};

} // namespace

bool isPostgresLocation(std::string_view location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::unique_ptr<SqlConnection> openSqlite(const std::string& path, bool create) {
    return std::make_unique<SqliteConnection>(path, create);
}

} // namespace updateserver
