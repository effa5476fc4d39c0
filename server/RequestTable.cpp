// The requests table: written in batches by the request log, kept to its newest rows.
#include "Database.h"
#include "DatabaseWriting.h"

namespace updateserver {

using storage::Transaction;

void Database::logRequest(const RequestRecord& record) {
    logRequests({record});
}

// Writes all records in one transaction, up to 32 rows to an INSERT: 70 records become statements
// of 32, 32 and 6 rows. Statements are kept by their SQL text, so full chunks share one prepared
// statement and each shorter length adds one more.
void Database::logRequests(const std::vector<RequestRecord>& records) {
    constexpr size_t kRowsPerStatement = 32;
    constexpr int kColumns = 7;
    Transaction transaction(*sql_);
    for (size_t first = 0; first < records.size(); first += kRowsPerStatement) {
        const size_t rows = std::min(kRowsPerStatement, records.size() - first);
        std::string sql = "INSERT INTO requests (time, script, serial, version, language, "
                          "regions, outcome) VALUES ";
        for (size_t row = 0; row < rows; ++row) {
            sql += row == 0 ? "(" : ", (";
            for (int column = 1; column <= kColumns; ++column) {
                // Numbers run on across the rows: row 0 has $1 to $7, row 1 has $8 to $14, and a
                // full statement ends at $224.
                sql += (column == 1 ? "$" : ", $") + std::to_string(row * kColumns + column);
            }
            sql += ")";
        }
        Query insert = sql_->query(sql);
        for (size_t row = 0; row < rows; ++row) {
            const RequestRecord& r = records[first + row];
            // Must match the numbering built above: row 2 has base 14, so its time binds to $15
            // and its outcome to $21.
            const int base = static_cast<int>(row) * kColumns;
            insert->bindText(base + 1, r.time)
                .bindText(base + 2, r.script)
                .bindText(base + 3, r.serial)
                .bindText(base + 4, r.version);
            // A missing language is stored as NULL, which keeps it distinct from language 0;
            // recentRequests leaves the field unset again.
            if (r.language) {
                insert->bind(base + 5, *r.language);
            } else {
                insert->bindNull(base + 5);
            }
            insert->bindText(base + 6, r.regions).bindText(base + 7, r.outcome);
        }
        insert->step();
    }
    transaction.commit();
}

// With a highest id of 1000 and `keep` 100, ids up to 900 go and 901 to 1000 stay; gaps in that
// range mean fewer rows remain. In an empty table MAX(id) is NULL, so nothing matches and the
// result is 0.
std::int64_t Database::pruneRequests(std::int64_t keep) {
    // Ids grow with time: everything below the newest `keep` is older. A range of the key,
    // so a round with nothing to remove costs one lookup.
    Query prune =
        sql_->query("DELETE FROM requests WHERE id <= (SELECT MAX(id) FROM requests) - $1");
    prune->bind(1, keep);
    prune->step();
    return prune->changes();
}

// The inner query picks the newest rows by descending id and the outer one turns them round, so
// the result runs from oldest to newest.
std::vector<RequestRecord> Database::recentRequests(int count) {
    Query query = sql_->query("SELECT time, script, serial, version, language, regions, outcome "
                              "FROM (SELECT * FROM requests ORDER BY id DESC LIMIT $1) AS newest "
                              "ORDER BY id");
    query->bind(1, count);
    std::vector<RequestRecord> result;
    while (query->step()) {
        RequestRecord r;
        r.time = query->columnText(0);
        r.script = query->columnText(1);
        r.serial = query->columnText(2);
        r.version = query->columnText(3);
        if (!query->isNull(4)) {
            r.language = static_cast<int>(query->columnInt(4));
        }
        r.regions = query->columnText(5);
        r.outcome = query->columnText(6);
        result.push_back(std::move(r));
    }
    return result;
}

} // namespace updateserver
