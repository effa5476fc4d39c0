// The database's tables, their upgrades and the stamp that moves with every change of data.
#include "Codepage.h"
#include "Database.h"
#include "DatabaseWriting.h"

#include <stdexcept>

namespace updateserver {

using storage::ChunkWriter;
using storage::Transaction;

namespace {

// Version 1 kept a row per data line (region_lines); version 2 keeps the answer's bytes.
constexpr int kSchemaVersion = 2;

// user_version is set last, so a file whose creation broke off before it still reads as version 0
// and runs through this again, with IF NOT EXISTS skipping the tables already there. The number
// must match kSchemaVersion. Deleting a region takes its chunks along only while foreign_keys is
// on, which the Database constructor sets for each SQLite connection.
const char* const kSqliteSchema = R"sql(
CREATE TABLE IF NOT EXISTS regions (
    idx     INTEGER PRIMARY KEY CHECK (idx >= 0),
    caption TEXT NOT NULL,
    size_kb INTEGER NOT NULL,
    lines   INTEGER NOT NULL DEFAULT 0,
    bytes   INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS region_chunks (
    region INTEGER NOT NULL REFERENCES regions(idx) ON DELETE CASCADE,
    seq    INTEGER NOT NULL,
    data   BLOB NOT NULL,
    PRIMARY KEY (region, seq)
);
CREATE TABLE IF NOT EXISTS units (
    serial TEXT PRIMARY KEY,
    added  TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
CREATE TABLE IF NOT EXISTS requests (
    id       INTEGER PRIMARY KEY,
    time     TEXT NOT NULL,
    script   TEXT NOT NULL,
    serial   TEXT,
    version  TEXT,
    language INTEGER,
    regions  TEXT,
    outcome  TEXT NOT NULL
);
PRAGMA user_version = 2;
)sql";

// The same tables; the advisory lock keeps two servers starting at once from racing.
const char* const kPostgresSchema = R"sql(
BEGIN;
SELECT pg_advisory_xact_lock(7076520);
CREATE TABLE IF NOT EXISTS regions (
    idx     INTEGER PRIMARY KEY CHECK (idx >= 0),
    caption TEXT NOT NULL,
    size_kb BIGINT NOT NULL,
    lines   BIGINT NOT NULL DEFAULT 0,
    bytes   BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS region_chunks (
    region INTEGER NOT NULL REFERENCES regions(idx) ON DELETE CASCADE,
    seq    BIGINT NOT NULL,
    data   BYTEA NOT NULL,
    PRIMARY KEY (region, seq)
);
-- Stored as sent; compressing pieces that are read far more often than written costs CPU.
ALTER TABLE region_chunks ALTER COLUMN data SET STORAGE EXTERNAL;
CREATE TABLE IF NOT EXISTS units (
    serial TEXT PRIMARY KEY,
    added  TEXT NOT NULL DEFAULT to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"')
);
CREATE TABLE IF NOT EXISTS requests (
    id       BIGSERIAL PRIMARY KEY,
    time     TEXT NOT NULL,
    script   TEXT NOT NULL,
    serial   TEXT,
    version  TEXT,
    language INTEGER,
    regions  TEXT,
    outcome  TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version SELECT 2 WHERE NOT EXISTS (SELECT 1 FROM schema_version);
COMMIT;
)sql";

// A number that moves whenever a unit or a region changes, by whichever program or server
// changes it: what the servers cache is valid for one value of it.
const char* const kSqliteStamp = R"sql(
CREATE TABLE IF NOT EXISTS data_stamp (version INTEGER NOT NULL);
INSERT INTO data_stamp SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM data_stamp);
CREATE TRIGGER IF NOT EXISTS units_added AFTER INSERT ON units
    BEGIN UPDATE data_stamp SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS units_changed AFTER UPDATE ON units
    BEGIN UPDATE data_stamp SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS units_removed AFTER DELETE ON units
    BEGIN UPDATE data_stamp SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS regions_added AFTER INSERT ON regions
    BEGIN UPDATE data_stamp SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS regions_changed AFTER UPDATE ON regions
    BEGIN UPDATE data_stamp SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS regions_removed AFTER DELETE ON regions
    BEGIN UPDATE data_stamp SET version = version + 1; END;
)sql";

// These triggers fire once per statement, not per row as in SQLite: one UPDATE of 5 units adds 1
// here and 5 there. They also fire when a statement touches no row, so adding a serial already
// present moves the stamp here though nothing changed.
const char* const kPostgresStamp = R"sql(
BEGIN;
SELECT pg_advisory_xact_lock(7076520);
CREATE TABLE IF NOT EXISTS data_stamp (version BIGINT NOT NULL);
INSERT INTO data_stamp SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM data_stamp);
CREATE OR REPLACE FUNCTION tovrin_data_changed() RETURNS trigger LANGUAGE plpgsql AS
    'BEGIN UPDATE data_stamp SET version = version + 1; RETURN NULL; END';
CREATE OR REPLACE TRIGGER units_changed AFTER INSERT OR UPDATE OR DELETE ON units
    FOR EACH STATEMENT EXECUTE FUNCTION tovrin_data_changed();
CREATE OR REPLACE TRIGGER regions_changed AFTER INSERT OR UPDATE OR DELETE ON regions
    FOR EACH STATEMENT EXECUTE FUNCTION tovrin_data_changed();
COMMIT;
)sql";

} // namespace

// SQLite keeps the version in the file itself and reads 0 for a new file. PostgreSQL has it in a
// table, which must exist before this is called; 0 there means the table is empty.
int Database::schemaVersion() {
    if (sql_->dialect() == SqlDialect::Postgres) {
        Query version = sql_->query("SELECT version FROM schema_version");
        return version->step() ? static_cast<int>(version->columnInt(0)) : 0;
    }
    Query version = sql_->query("PRAGMA user_version");
    version->step();
    return static_cast<int>(version->columnInt(0));
}

void Database::createSchema() {
    if (sql_->dialect() == SqlDialect::Postgres) {
        // Its DDL would wait for every answer being streamed: run it only when needed.
        Query present = sql_->query("SELECT to_regclass('schema_version') IS NOT NULL");
        present->step();
        // Two servers may both find no table; the second then waits at the advisory lock in the
        // script and finds the tables created by the first.
        if (present->columnInt(0) == 0) {
            sql_->execute(kPostgresSchema);
        }
        const int version = schemaVersion();
        // Checked before the stamp is installed, so a database with a newer schema is refused
        // before its triggers are touched.
        if (version > kSchemaVersion) {
            throw std::runtime_error(
                "the database was made by a newer TovrinUpdateServer (schema " +
                std::to_string(version) + ")");
        }
        // Tested apart from the tables above, since a database can have the schema and still lack
        // the stamp.
        Query stamped = sql_->query("SELECT to_regclass('data_stamp') IS NOT NULL");
        stamped->step();
        if (stamped->columnInt(0) == 0) {
            sql_->execute(kPostgresStamp);
        }
        return;
    }
    const int version = schemaVersion();
    if (version == 0) {
        // WAL lets requests read while an import or the request log writes.
        sql_->execute("PRAGMA journal_mode = WAL");
        sql_->execute(kSqliteSchema);
    } else if (version == 1) {
        migrateFromLines();
    } else if (version > kSchemaVersion) {
        throw std::runtime_error("the database was made by a newer TovrinUpdateServer (schema " +
                                 std::to_string(version) + ")");
    }
    // Must come after the tables exist, because its triggers are attached to units and regions. It
    // runs at each start with CreateIfMissing, and a stamp already counted keeps its value.
    sql_->execute(kSqliteStamp);
}

// Read the stamp before the data to be cached: a change in between then leaves the copy under an
// old number and it is reloaded, whereas the reverse order could file old data under the new
// number.
std::int64_t Database::stamp() {
    Query query = sql_->query("SELECT version FROM data_stamp");
    return query->step() ? query->columnInt(0) : 0;
}

// The old schema's lines become the answer's bytes exactly as the old server sent them.
void Database::migrateFromLines() {
    // The version is read again inside the write transaction, because createSchema read it before
    // one was open. The early return rolls back with nothing changed.
    Transaction transaction(*sql_);
    if (schemaVersion() != 1) {
        return; // another process got there first
    }
    // kSqliteSchema does not run for a version 1 file, so region_chunks here must stay the same as
    // there. The new columns start at 0 and are filled per region below.
    sql_->execute(R"sql(
        ALTER TABLE regions ADD COLUMN lines INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE regions ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0;
        CREATE TABLE region_chunks (
            region INTEGER NOT NULL REFERENCES regions(idx) ON DELETE CASCADE,
            seq    INTEGER NOT NULL,
            data   BLOB NOT NULL,
            PRIMARY KEY (region, seq)
        );
    )sql");
    std::vector<int> indices;
    {
        Query all = sql_->query("SELECT idx FROM regions ORDER BY idx");
        while (all->step()) {
            indices.push_back(static_cast<int>(all->columnInt(0)));
        }
    }
    for (int index : indices) {
        ChunkWriter chunks(*sql_, index);
        std::int64_t lines = 0;
        {
            Query old = sql_->query("SELECT line FROM region_lines WHERE region = $1 ORDER BY seq");
            old->bind(1, index);
            while (old->step()) {
                const std::string_view line = old->columnBytes(0);
                // ASCII is the same in UTF-8 and Windows-1252 and is copied as is. A line that
                // cannot be converted becomes a single "?", so it still counts as a line.
                chunks.append(Codepage::isAscii(line)
                                  ? std::string(line)
                                  : Codepage::utf8ToWindows1252(line).value_or("?"));
                chunks.append("\r\n");
                ++lines;
            }
        }
        // append writes only full pieces, so finish stores the rest: 150000 bytes make two pieces
        // of 65536 and one of 18928. A region without lines gets no piece and keeps 0 in both
        // columns.
        chunks.finish();
        Query update = sql_->query("UPDATE regions SET lines = $1, bytes = $2 WHERE idx = $3");
        update->bind(1, lines).bind(2, chunks.bytes()).bind(3, index);
        update->step();
    }
    // The drop and the new number belong to the same transaction as the copying: a failure before
    // the commit leaves the file at version 1 with its lines, ready for another try.
    sql_->execute("DROP TABLE region_lines; PRAGMA user_version = 2;");
    transaction.commit();
}

} // namespace updateserver
