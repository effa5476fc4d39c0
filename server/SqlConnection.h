#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace updateserver {

// One prepared statement of either database. Placeholders are written $1, $2, ... in the SQL.
// Failures throw std::runtime_error with the database's message.
class SqlStatement {
public:
    virtual ~SqlStatement() = default;

    virtual SqlStatement& bind(int index, std::int64_t value) = 0;
    virtual SqlStatement& bindText(int index, std::string_view value) = 0;
    virtual SqlStatement& bindBlob(int index, std::string_view value) = 0;
    virtual SqlStatement& bindNull(int index) = 0;

    // Runs the statement on the first call; true while there is a row to read.
    virtual bool step() = 0;
    // Ready for new bindings; a reader left open would pin its snapshot.
    virtual void reset() = 0;
    // Rows changed by the last run of an INSERT, UPDATE or DELETE.
    virtual std::int64_t changes() const = 0;

    virtual bool isNull(int column) const = 0;
    virtual std::int64_t columnInt(int column) const = 0;
    // Valid until the next step or reset.
    virtual std::string_view columnBytes(int column) const = 0;
    std::string columnText(int column) const { return std::string(columnBytes(column)); }
};

// A statement of the connection's cache in use; reset when the use ends.
class Query {
public:
    explicit Query(SqlStatement& statement) : statement_(&statement) {}
    ~Query() { statement_->reset(); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    SqlStatement* operator->() const { return statement_; }

private:
    SqlStatement* statement_;
};

enum class SqlDialect { Sqlite, Postgres };

// One connection to the server's database, SQLite or PostgreSQL. Not shared between threads.
class SqlConnection {
public:
    virtual ~SqlConnection() = default;

    virtual SqlDialect dialect() const = 0;
    // Prepared on first use and kept for the connection's life.
    virtual SqlStatement& statement(const std::string& sql) = 0;
    Query query(const std::string& sql) { return Query(statement(sql)); }
    // Statements without results or parameters, several allowed.
    virtual void execute(const std::string& sql) = 0;

    // A read transaction whose snapshot is taken at once.
    virtual void beginSnapshot() = 0;
    // A write transaction that holds the writer's lock from the start.
    virtual void beginWrite() = 0;
    // Connected and outside any transaction.
    virtual bool idle() const = 0;
    // SQLite in WAL mode: the start of the database's shared index as SQLite maps it, valid
    // while this connection is open; null for any other database.
    virtual const unsigned char* sharedIndex() { return nullptr; }
};

// "postgresql://..." or "postgres://..." names a PostgreSQL server; anything else an SQLite file.
bool isPostgresLocation(std::string_view location);

// Throws std::runtime_error when the database cannot be opened (`create` false: a missing
// SQLite file is an error).
std::unique_ptr<SqlConnection> openSqlite(const std::string& path, bool create);
std::unique_ptr<SqlConnection> openPostgres(const std::string& uri);

} // namespace updateserver
