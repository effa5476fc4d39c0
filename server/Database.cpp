#include "Database.h"

#include "Codepage.h"

#include <istream>
#include <stdexcept>

namespace updateserver {

namespace {

// Version 1 kept a row per data line (region_lines); version 2 keeps the answer's bytes.
constexpr int kSchemaVersion = 2;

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

// Rolled back unless committed.
class Transaction {
public:
    explicit Transaction(SqlConnection& sql) : sql_(sql) { sql_.beginWrite(); }
    ~Transaction() {
        if (!done_) {
            try {
                sql_.execute("ROLLBACK");
            } catch (...) {
                // The connection is gone; so is the transaction.
            }
        }
    }
    void commit() {
        sql_.execute("COMMIT");
        done_ = true;
    }

private:
    SqlConnection& sql_;
    bool done_ = false;
};

// Packs a region's answer bytes into pieces of kChunkBytes as they come.
class ChunkWriter {
public:
    ChunkWriter(SqlConnection& sql, int region) : sql_(sql), region_(region) {}

    void append(std::string_view bytes) {
        pending_ += bytes;
        total_ += static_cast<std::int64_t>(bytes.size());
        while (pending_.size() >= Database::kChunkBytes) {
            write(Database::kChunkBytes);
        }
    }
    void finish() {
        if (!pending_.empty()) {
            write(pending_.size());
        }
    }
    std::int64_t bytes() const { return total_; }

private:
    void write(size_t size) {
        Query insert =
            sql_.query("INSERT INTO region_chunks (region, seq, data) VALUES ($1, $2, $3)");
        insert->bind(1, region_)
            .bind(2, seq_++)
            .bindBlob(3, std::string_view(pending_).substr(0, size));
        insert->step();
        pending_.erase(0, size);
    }

    SqlConnection& sql_;
    int region_;
    std::int64_t seq_ = 0;
    std::int64_t total_ = 0;
    std::string pending_;
};

bool blankForUpdater(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::string lineRefused(std::int64_t number, const std::string& why) {
    return "line " + std::to_string(number) + " " + why;
}

bool hasControl(std::string_view bytes) {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

// Reads one line without its LF, refusing one too long before it is all in memory.
bool boundedLine(std::istream& in, std::string& line, std::int64_t number) {
    line.clear();
    std::streambuf* buffer = in.rdbuf();
    while (true) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            return !line.empty();
        }
        if (c == '\n') {
            return true;
        }
        // One byte more for the CR of a CR LF file.
        if (line.size() > Database::kMaxLineBytes) {
            throw InputRefused(lineRefused(
                number, "is longer than " + std::to_string(Database::kMaxLineBytes) + " bytes"));
        }
        line += static_cast<char>(c);
    }
}

} // namespace

std::string redactedLocation(std::string_view location) {
    if (!isPostgresLocation(location)) {
        return std::string(location);
    }
    std::string text(location);
    // postgresql://user:password@host/... and ...?password=...
    const size_t scheme = text.find("://") + 3;
    const size_t at = text.find('@', scheme);
    const size_t colon = text.find(':', scheme);
    if (at != std::string::npos && colon != std::string::npos && colon < at) {
        text.replace(colon + 1, at - colon - 1, "***");
    }
    const size_t key = text.find("password=");
    if (key != std::string::npos) {
        const size_t end = text.find('&', key);
        text.replace(key + 9, end == std::string::npos ? std::string::npos : end - key - 9, "***");
    }
    return text;
}

Database::Database(const std::string& location, Open open) {
    if (isPostgresLocation(location)) {
        sql_ = openPostgres(location);
    } else {
        sql_ = openSqlite(location, open == Open::CreateIfMissing);
        // NORMAL is safe with WAL and spares an fsync on every write.
        sql_->execute("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL");
    }
    if (open == Open::CreateIfMissing) {
        createSchema();
    }
}

Database::~Database() = default;

bool Database::idle() {
    return sql_->idle();
}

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
        if (present->columnInt(0) == 0) {
            sql_->execute(kPostgresSchema);
        }
        const int version = schemaVersion();
        if (version > kSchemaVersion) {
            throw std::runtime_error(
                "the database was made by a newer TovrinUpdateServer (schema " +
                std::to_string(version) + ")");
        }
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
    sql_->execute(kSqliteStamp);
}

std::int64_t Database::stamp() {
    Query query = sql_->query("SELECT version FROM data_stamp");
    return query->step() ? query->columnInt(0) : 0;
}

// The old schema's lines become the answer's bytes exactly as the old server sent them.
void Database::migrateFromLines() {
    Transaction transaction(*sql_);
    if (schemaVersion() != 1) {
        return; // another process got there first
    }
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
                chunks.append(Codepage::isAscii(line)
                                  ? std::string(line)
                                  : Codepage::utf8ToWindows1252(line).value_or("?"));
                chunks.append("\r\n");
                ++lines;
            }
        }
        chunks.finish();
        Query update = sql_->query("UPDATE regions SET lines = $1, bytes = $2 WHERE idx = $3");
        update->bind(1, lines).bind(2, chunks.bytes()).bind(3, index);
        update->step();
    }
    sql_->execute("DROP TABLE region_lines; PRAGMA user_version = 2;");
    transaction.commit();
}

std::optional<std::string> Database::serialProblem(std::string_view serial) {
    if (serial.empty()) {
        return "the serial number is empty";
    }
    if (serial.size() > kMaxSerialCharacters) {
        return "the serial number is longer than " + std::to_string(kMaxSerialCharacters) +
               " characters";
    }
    // The updater sends its serial as Windows-1252 bytes; printable ASCII reads the same in
    // every code page and on every terminal.
    for (char c : serial) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7e) {
            return "the serial number may hold only printable ASCII characters";
        }
    }
    return std::nullopt;
}

bool Database::addUnit(std::string_view serial) {
    if (auto problem = serialProblem(serial)) {
        throw InputRefused(*problem);
    }
    Query insert = sql_->query("INSERT INTO units (serial) VALUES ($1) ON CONFLICT DO NOTHING");
    insert->bindText(1, serial);
    insert->step();
    return insert->changes() > 0;
}

bool Database::removeUnit(std::string_view serial) {
    // No form check: a registration an older server let in can still be withdrawn.
    Query remove = sql_->query("DELETE FROM units WHERE serial = $1");
    remove->bindText(1, serial);
    remove->step();
    return remove->changes() > 0;
}

bool Database::hasUnit(std::string_view serial) {
    Query query = sql_->query("SELECT 1 FROM units WHERE serial = $1");
    query->bindText(1, serial);
    return query->step();
}

std::vector<std::string> Database::units() {
    Query query = sql_->query("SELECT serial FROM units ORDER BY serial");
    std::vector<std::string> result;
    while (query->step()) {
        result.push_back(query->columnText(0));
    }
    return result;
}

std::vector<RegionInfo> Database::regions() {
    Query query = sql_->query("SELECT idx, caption, size_kb FROM regions ORDER BY idx");
    std::vector<RegionInfo> result;
    while (query->step()) {
        result.push_back(
            {static_cast<int>(query->columnInt(0)), query->columnText(1), query->columnInt(2)});
    }
    return result;
}

int Database::regionCount() {
    Query query = sql_->query("SELECT COUNT(*) FROM regions");
    query->step();
    return static_cast<int>(query->columnInt(0));
}

bool Database::hasRegion(int index) {
    return regionBytes(index).has_value();
}

std::optional<std::int64_t> Database::regionBytes(int index) {
    Query query = sql_->query("SELECT bytes FROM regions WHERE idx = $1");
    query->bind(1, index);
    if (!query->step()) {
        return std::nullopt;
    }
    return query->columnInt(0);
}

bool Database::regionChunk(int index, std::int64_t seq, std::string& out) {
    Query query = sql_->query("SELECT data FROM region_chunks WHERE region = $1 AND seq = $2");
    query->bind(1, index).bind(2, seq);
    if (!query->step()) {
        return false;
    }
    out.assign(query->columnBytes(0));
    return true;
}

std::optional<std::string> Database::captionProblem(std::string_view caption) {
    if (!Codepage::isValidUtf8(caption)) {
        return "the caption is not valid UTF-8";
    }
    const auto bytes = Codepage::utf8ToWindows1252(caption);
    if (!bytes) {
        return "the caption has a character that Windows-1252 cannot hold";
    }
    // The updater stores only captions longer than two characters.
    if (bytes->size() < 3) {
        return "the caption must be at least three characters long";
    }
    if (bytes->size() > kMaxCaptionCharacters) {
        return "the caption must be at most " + std::to_string(kMaxCaptionCharacters) +
               " characters long";
    }
    if (hasControl(*bytes)) {
        return "the caption must not hold control characters (NUL, TAB, line breaks)";
    }
    if (bytes->front() == ' ' || bytes->back() == ' ') {
        return "the caption must not begin or end with a space";
    }
    // Any of these makes the updater reject the whole list or cut the caption short.
    for (const char* bad : {"**", "Serial", "Error", "<"}) {
        if (bytes->find(bad) != std::string::npos) {
            return std::string("the caption must not contain \"") + bad + "\"";
        }
    }
    return std::nullopt;
}

ImportResult Database::importRegion(int index, std::string_view caption,
                                    const std::function<bool(std::string&)>& next) {
    if (auto problem = captionProblem(caption)) {
        throw InputRefused(*problem);
    }
    Transaction transaction(*sql_);
    if (sql_->dialect() == SqlDialect::Postgres) {
        // Two imports at once must not both take the next free index.
        sql_->execute("LOCK TABLE regions IN SHARE ROW EXCLUSIVE MODE");
    }
    const int count = regionCount();
    // The updater asks by position in the list, so indices must stay gap-free.
    if (index < 0 || index > count || index >= kMaxRegions) {
        std::string choices = count == 0 ? std::string("the first region is 0")
                                         : "replace one of 0 to " + std::to_string(count - 1);
        if (count > 0 && count < kMaxRegions) {
            choices += " or add " + std::to_string(count);
        }
        throw InputRefused("region index " + std::to_string(index) + " cannot be used: " + choices +
                           " (the updater offers at most " + std::to_string(kMaxRegions) +
                           " regions)");
    }
    {
        Query upsert = sql_->query(
            "INSERT INTO regions (idx, caption, size_kb, lines, bytes) VALUES ($1, $2, 0, 0, 0) "
            "ON CONFLICT (idx) DO UPDATE SET caption = excluded.caption");
        upsert->bind(1, index).bindText(2, caption);
        upsert->step();
        Query clear = sql_->query("DELETE FROM region_chunks WHERE region = $1");
        clear->bind(1, index);
        clear->step();
    }
    ImportResult result;
    ChunkWriter chunks(*sql_, index);
    std::string raw;
    std::int64_t lineNumber = 0;
    while (next(raw)) {
        ++lineNumber;
        if (!raw.empty() && raw.back() == '\r') {
            raw.pop_back();
        }
        // The updater drops such lines anyway.
        if (blankForUpdater(raw)) {
            continue;
        }
        if (raw.size() > kMaxLineBytes) {
            throw InputRefused(lineRefused(
                lineNumber, "is longer than " + std::to_string(kMaxLineBytes) + " bytes"));
        }
        if (raw.find('\0') != std::string::npos) {
            throw InputRefused(lineRefused(lineNumber, "holds a NUL byte"));
        }
        const auto bytes = Codepage::utf8ToWindows1252(Codepage::guessToUtf8(raw));
        if (!bytes) {
            throw InputRefused(
                lineRefused(lineNumber, "has a character that Windows-1252 cannot hold"));
        }
        if (bytes->find('\r') != std::string::npos) {
            throw InputRefused(lineRefused(lineNumber, "holds a bare CR"));
        }
        chunks.append(*bytes);
        chunks.append("\r\n");
        ++result.lines;
    }
    chunks.finish();
    result.bytes = chunks.bytes();
    result.sizeKb = (result.bytes + 1023) / 1024;
    Query size =
        sql_->query("UPDATE regions SET size_kb = $1, lines = $2, bytes = $3 WHERE idx = $4");
    size->bind(1, result.sizeKb).bind(2, result.lines).bind(3, result.bytes).bind(4, index);
    size->step();
    transaction.commit();
    return result;
}

ImportResult Database::importRegion(int index, std::string_view caption, std::istream& in) {
    std::int64_t number = 0;
    return importRegion(index, caption, [&in, &number](std::string& line) {
        return boundedLine(in, line, ++number);
    });
}

void Database::logRequest(const RequestRecord& record) {
    logRequests({record});
}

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
                sql += (column == 1 ? "$" : ", $") + std::to_string(row * kColumns + column);
            }
            sql += ")";
        }
        Query insert = sql_->query(sql);
        for (size_t row = 0; row < rows; ++row) {
            const RequestRecord& r = records[first + row];
            const int base = static_cast<int>(row) * kColumns;
            insert->bindText(base + 1, r.time)
                .bindText(base + 2, r.script)
                .bindText(base + 3, r.serial)
                .bindText(base + 4, r.version);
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

std::int64_t Database::pruneRequests(std::int64_t keep) {
    // Ids grow with time: everything below the newest `keep` is older. A range of the key,
    // so a round with nothing to remove costs one lookup.
    Query prune =
        sql_->query("DELETE FROM requests WHERE id <= (SELECT MAX(id) FROM requests) - $1");
    prune->bind(1, keep);
    prune->step();
    return prune->changes();
}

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
