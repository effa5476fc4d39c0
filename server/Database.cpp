#include "Database.h"

#include "Codepage.h"
#include "SqliteStatement.h"

#include <sqlite3.h>

#include <istream>
#include <stdexcept>

namespace updateserver {

namespace {

const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS regions (
    idx     INTEGER PRIMARY KEY CHECK (idx >= 0),
    caption TEXT NOT NULL,
    size_kb INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS region_lines (
    region INTEGER NOT NULL REFERENCES regions(idx) ON DELETE CASCADE,
    seq    INTEGER NOT NULL,
    line   TEXT NOT NULL,
    PRIMARY KEY (region, seq)
) WITHOUT ROWID;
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
PRAGMA user_version = 1;
)sql";

class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) {
        SqliteStatement::execute(db_, "BEGIN IMMEDIATE");
    }
    ~Transaction() {
        if (!done_) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    void commit() {
        SqliteStatement::execute(db_, "COMMIT");
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

bool blankForUpdater(std::string_view line) {
    for (char c : line) {
        if (c != ' ' && c != '\t') {
            return false;
        }
    }
    return true;
}

} // namespace

Database::Database(const std::string& path, Open open) : path_(path) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX |
                      (open == Open::CreateIfMissing ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open database " + path + ": " + message);
    }
    try {
        sqlite3_busy_timeout(db_, 5000);
        // NORMAL is safe with WAL and spares an fsync on every logged request.
        SqliteStatement::execute(db_, "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL");
        if (open == Open::CreateIfMissing) {
            createSchema();
        }
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

Database::~Database() {
    sqlite3_close(db_);
}

void Database::createSchema() {
    {
        SqliteStatement version(db_, "PRAGMA user_version");
        version.step();
        if (version.columnInt(0) >= 1) {
            return;
        }
    }
    // WAL lets requests read while an import or the request log writes.
    SqliteStatement::execute(db_, "PRAGMA journal_mode = WAL");
    SqliteStatement::execute(db_, kSchema);
}

bool Database::addUnit(std::string_view serial) {
    SqliteStatement insert(db_, "INSERT OR IGNORE INTO units (serial) VALUES (?)");
    insert.bindText(1, serial);
    insert.step();
    return sqlite3_changes(db_) > 0;
}

bool Database::removeUnit(std::string_view serial) {
    SqliteStatement remove(db_, "DELETE FROM units WHERE serial = ?");
    remove.bindText(1, serial);
    remove.step();
    return sqlite3_changes(db_) > 0;
}

bool Database::hasUnit(std::string_view serial) const {
    SqliteStatement query(db_, "SELECT 1 FROM units WHERE serial = ?");
    query.bindText(1, serial);
    return query.step();
}

std::vector<std::string> Database::units() const {
    SqliteStatement query(db_, "SELECT serial FROM units ORDER BY serial");
    std::vector<std::string> result;
    while (query.step()) {
        result.push_back(query.columnText(0));
    }
    return result;
}

std::vector<RegionInfo> Database::regions() const {
    SqliteStatement query(db_, "SELECT idx, caption, size_kb FROM regions ORDER BY idx");
    std::vector<RegionInfo> result;
    while (query.step()) {
        result.push_back(
            {static_cast<int>(query.columnInt(0)), query.columnText(1), query.columnInt(2)});
    }
    return result;
}

int Database::regionCount() const {
    SqliteStatement query(db_, "SELECT COUNT(*) FROM regions");
    query.step();
    return static_cast<int>(query.columnInt(0));
}

bool Database::hasRegion(int index) const {
    SqliteStatement query(db_, "SELECT 1 FROM regions WHERE idx = ?");
    query.bind(1, index);
    return query.step();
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
    for (char c : *bytes) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return "the caption must not hold control characters (TAB, line breaks)";
        }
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
        throw std::invalid_argument(*problem);
    }
    Transaction transaction(db_);
    const int count = regionCount();
    // The updater asks by position in the list, so indices must stay gap-free.
    if (index < 0 || index > count || index >= kMaxRegions) {
        std::string choices = count == 0 ? std::string("the first region is 0")
                                         : "replace one of 0 to " + std::to_string(count - 1);
        if (count > 0 && count < kMaxRegions) {
            choices += " or add " + std::to_string(count);
        }
        throw std::invalid_argument(
            "region index " + std::to_string(index) + " cannot be used: " + choices +
            " (the updater offers at most " + std::to_string(kMaxRegions) + " regions)");
    }
    {
        SqliteStatement upsert(db_, "INSERT INTO regions (idx, caption, size_kb) VALUES (?, ?, 0) "
                                    "ON CONFLICT (idx) DO UPDATE SET caption = excluded.caption");
        upsert.bind(1, index).bindText(2, caption);
        upsert.step();
        SqliteStatement clear(db_, "DELETE FROM region_lines WHERE region = ?");
        clear.bind(1, index);
        clear.step();
    }
    ImportResult result;
    SqliteStatement insert(db_, "INSERT INTO region_lines (region, seq, line) VALUES (?, ?, ?)");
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
        const std::string line = Codepage::guessToUtf8(raw);
        const auto bytes = Codepage::utf8ToWindows1252(line);
        if (!bytes) {
            throw std::invalid_argument("line " + std::to_string(lineNumber) +
                                        " has a character that Windows-1252 cannot hold");
        }
        if (bytes->find('\r') != std::string::npos) {
            throw std::invalid_argument("line " + std::to_string(lineNumber) + " holds a bare CR");
        }
        insert.reset();
        insert.bind(1, index).bind(2, result.lines).bindText(3, line);
        insert.step();
        ++result.lines;
        result.bytes += static_cast<std::int64_t>(bytes->size()) + 2;
    }
    result.sizeKb = (result.bytes + 1023) / 1024;
    SqliteStatement size(db_, "UPDATE regions SET size_kb = ? WHERE idx = ?");
    size.bind(1, result.sizeKb).bind(2, index);
    size.step();
    transaction.commit();
    return result;
}

ImportResult Database::importRegion(int index, std::string_view caption, std::istream& in) {
    return importRegion(index, caption, [&in](std::string& line) {
        return static_cast<bool>(std::getline(in, line));
    });
}

void Database::logRequest(const RequestRecord& r) {
    SqliteStatement insert(db_, "INSERT INTO requests (time, script, serial, version, language, "
                                "regions, outcome) VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.bindText(1, r.time).bindText(2, r.script).bindText(3, r.serial).bindText(4, r.version);
    if (r.language) {
        insert.bind(5, *r.language);
    } else {
        insert.bindNull(5);
    }
    insert.bindText(6, r.regions).bindText(7, r.outcome);
    insert.step();
}

std::vector<RequestRecord> Database::recentRequests(int count) const {
    SqliteStatement query(db_, "SELECT time, script, serial, version, language, regions, outcome "
                               "FROM (SELECT * FROM requests ORDER BY id DESC LIMIT ?) "
                               "ORDER BY id");
    query.bind(1, count);
    std::vector<RequestRecord> result;
    while (query.step()) {
        RequestRecord r;
        r.time = query.columnText(0);
        r.script = query.columnText(1);
        r.serial = query.columnText(2);
        r.version = query.columnText(3);
        if (!query.isNull(4)) {
            r.language = static_cast<int>(query.columnInt(4));
        }
        r.regions = query.columnText(5);
        r.outcome = query.columnText(6);
        result.push_back(std::move(r));
    }
    return result;
}

} // namespace updateserver
