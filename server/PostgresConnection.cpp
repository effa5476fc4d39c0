/*
 * Implements the SQL interface on libpq. PostgresConnection keeps one prepared statement per SQL
 * text; a PostgresStatement collects bound values, runs at the first step() and then walks the
 * rows of the result it holds until reset(). Results go through run(), which turns a failed one
 * into an exception.
 */
#include "SqlConnection.h"

#include <libpq-fe.h>

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace updateserver {

namespace {

// libpq ends its messages with a line break, which would split the text of an exception.
std::string trimmedMessage(const char* text) {
    std::string message = text != nullptr ? text : "unknown error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Runs SQL and checks that it did not fail; the result, for those that return rows.
Result run(PGconn* conn, Result result) {
    // libpq reports a null result as a fatal error, so running out of memory or a lost connection
    // lands in the branch below, where the message comes from the connection instead.
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error(
            "database: " +
            trimmedMessage(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn)));
    }
    return result;
}

// Results come in binary form: text and bytea as their bytes, integers in network order.
class PostgresStatement final : public SqlStatement {
public:
    // No parameter types are given, so the server infers them from the SQL; describing the
    // statement then tells how many there are. They start as NULL, and one that is not bound is
    // sent as NULL.
    PostgresStatement(PGconn* conn, std::string name, const std::string& sql)
        : conn_(conn), name_(std::move(name)) {
        run(conn_, Result(PQprepare(conn_, name_.c_str(), sql.c_str(), 0, nullptr)));
        Result described = run(conn_, Result(PQdescribePrepared(conn_, name_.c_str())));
        const int count = PQnparams(described.get());
        values_.resize(count);
        isNull_.assign(count, true);
        formats_.assign(count, 0);
    }

    // Sent as decimal text, which the server converts to the inferred type; the caller need not
    // know whether the column has 2, 4 or 8 bytes.
    SqlStatement& bind(int index, std::int64_t value) override {
        return set(index, std::to_string(value), 0);
    }
    // In text format libpq ignores the length and stops at the first NUL, so bytes that may hold a
    // NUL belong in bindBlob().
    SqlStatement& bindText(int index, std::string_view value) override {
        return set(index, std::string(value), 0);
    }
    // Format 1 is binary: the length counts and NUL bytes arrive intact.
    SqlStatement& bindBlob(int index, std::string_view value) override {
        return set(index, std::string(value), 1);
    }
    SqlStatement& bindNull(int index) override {
        slot(index);
        isNull_[index - 1] = true;
        return *this;
    }

    bool step() override {
        // Only the first step() after a reset() executes. Values bound later do not reach the
        // server until reset() has dropped the result.
        if (!result_) {
            std::vector<const char*> values(values_.size());
            std::vector<int> lengths(values_.size());
            for (size_t i = 0; i < values_.size(); ++i) {
                values[i] = isNull_[i] ? nullptr : values_[i].data();
                lengths[i] = static_cast<int>(values_[i].size());
            }
            result_ = run(
                conn_, Result(PQexecPrepared(conn_, name_.c_str(), static_cast<int>(values.size()),
                                             values.data(), lengths.data(), formats_.data(), 1)));
            // The count is an empty string for commands that have none, and std::stoll would throw
            // on that.
            const char* affected = PQcmdTuples(result_.get());
            changes_ = affected != nullptr && *affected != '\0' ? std::stoll(affected) : 0;
            row_ = -1;
        }
        // row_ starts at -1, so two rows give true, true, false. An INSERT without RETURNING has
        // no rows: its first step() returns false although it has run.
        return ++row_ < PQntuples(result_.get());
    }
    // Ends the life of views returned by columnBytes() and makes the parameters NULL again.
    // changes() keeps the count of the last run.
    void reset() override {
        result_.reset();
        isNull_.assign(isNull_.size(), true);
    }
    std::int64_t changes() const override { return changes_; }

    bool isNull(int column) const override { return PQgetisnull(result_.get(), row_, column) != 0; }
    // The bytes are joined with the highest first. A 2-byte -2 arrives as FF FE, which is 65534;
    // its top bit is set, so the bits from 16 up are filled and the result is -2. Eight bytes skip
    // that step, since shifting by 64 is undefined, and a NULL, having no bytes, reads as 0.
    std::int64_t columnInt(int column) const override {
        const std::string_view bytes = columnBytes(column);
        std::uint64_t value = 0;
        for (unsigned char b : bytes) {
            value = (value << 8) | b;
        }
        // Sign-extend the 2- and 4-byte integer types.
        const int bits = static_cast<int>(bytes.size()) * 8;
        if (bits > 0 && bits < 64 && (value >> (bits - 1)) != 0) {
            value |= ~std::uint64_t{0} << bits;
        }
        return static_cast<std::int64_t>(value);
    }
    // The view points into the result, so it must be copied if it is needed after reset().
    std::string_view columnBytes(int column) const override {
        return {PQgetvalue(result_.get(), row_, column),
                static_cast<size_t>(PQgetlength(result_.get(), row_, column))};
    }

private:
    // Parameters count from 1, like $1 in the SQL, while the vectors count from 0.
    void slot(int index) const {
        if (index < 1 || index > static_cast<int>(values_.size())) {
            throw std::runtime_error("database bind: no parameter " + std::to_string(index));
        }
    }
    SqlStatement& set(int index, std::string value, int format) {
        slot(index);
        values_[index - 1] = std::move(value);
        isNull_[index - 1] = false;
        formats_[index - 1] = format;
        return *this;
    }

    PGconn* conn_;
    std::string name_;
    std::vector<std::string> values_;
    std::vector<bool> isNull_;
    std::vector<int> formats_;
    Result result_;
    int row_ = -1;
    std::int64_t changes_ = 0;
};

class PostgresConnection final : public SqlConnection {
public:
    explicit PostgresConnection(const std::string& uri) : conn_(PQconnectdb(uri.c_str())) {
        if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
            // The text belongs to the connection, so it is copied before PQfinish() frees it. The
            // destructor does not run when a constructor throws, hence the explicit PQfinish()
            // here and below.
            const std::string message = trimmedMessage(conn_ ? PQerrorMessage(conn_) : nullptr);
            PQfinish(conn_);
            throw std::runtime_error("cannot connect to the PostgreSQL database: " + message);
        }
        // CREATE ... IF NOT EXISTS and the like talk on standard error otherwise.
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
        if (PQsetClientEncoding(conn_, "UTF8") != 0) {
            PQfinish(conn_);
            throw std::runtime_error("the PostgreSQL database does not speak UTF-8");
        }
    }
    ~PostgresConnection() override {
        // Members would be destroyed only after this body, so the statements, which hold conn_,
        // are dropped before it is closed.
        statements_.clear();
        PQfinish(conn_);
    }

    SqlDialect dialect() const override { return SqlDialect::Postgres; }

    // The key is the exact SQL text, so values belong in parameters: SQL with values written into
    // it would prepare a new statement each time. Nothing is removed from the map, which keeps the
    // numbered names distinct and the returned reference valid as long as the connection. Callers
    // with the same SQL share one statement and its bindings.
    SqlStatement& statement(const std::string& sql) override {
        auto found = statements_.find(sql);
        if (found == statements_.end()) {
            auto prepared = std::make_unique<PostgresStatement>(
                conn_, "s" + std::to_string(statements_.size() + 1), sql);
            found = statements_.emplace(sql, std::move(prepared)).first;
        }
        return *found->second;
    }

    void execute(const std::string& sql) override {
        run(conn_, Result(PQexec(conn_, sql.c_str())));
    }

    void beginSnapshot() override {
        // Under repeatable read, the queries that follow see the database as it was at the first
        // one, whatever others commit meanwhile.
        execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        // The snapshot is taken by the first query, not by BEGIN.
        execute("SELECT 1");
    }
    void beginWrite() override { execute("BEGIN"); }
    // False inside an open or failed transaction as well as after a lost connection.
    bool idle() const override {
        return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
    }

private:
    PGconn* conn_;
    std::unordered_map<std::string, std::unique_ptr<PostgresStatement>> statements_;
};

} // namespace

std::unique_ptr<SqlConnection> openPostgres(const std::string& uri) {
    return std::make_unique<PostgresConnection>(uri);
}

} // namespace updateserver
