#pragma once

#include "SqlConnection.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace updateserver {

struct RegionInfo {
    int index = 0;
    std::string caption; // UTF-8
    std::int64_t sizeKb = 0;
};

struct RequestRecord {
    std::string time; // UTC, ISO 8601
    std::string script;
    std::string serial;
    std::string version;
    std::optional<int> language;
    std::string regions;
    std::string outcome;
};

struct ImportResult {
    std::int64_t lines = 0;
    std::int64_t bytes = 0; // as sent: Windows-1252 with CR LF
    std::int64_t sizeKb = 0;
};

// Input an administrator gave that the server will not take (a caption, a serial, a line).
class InputRefused : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// One connection to the server's database: an SQLite file or a PostgreSQL server. Not shared
// between threads; the server keeps one per worker and one per answer being streamed.
class Database {
public:
    // The updater offers twelve region options; a list line beyond them is never used.
    static constexpr int kMaxRegions = 12;
    // A region's data is kept as the bytes of the answer, in pieces of this size.
    static constexpr size_t kChunkBytes = 64 * 1024;
    // Camera records are a few dozen bytes; anything near this is not data for a unit.
    static constexpr size_t kMaxLineBytes = 4096;
    // The settings dialog shows a caption on one line beside a tick box.
    static constexpr size_t kMaxCaptionCharacters = 64;
    static constexpr size_t kMaxSerialCharacters = 64;

    enum class Open { CreateIfMissing, Existing };

    // `location` is a file path or a postgresql:// address. CreateIfMissing also creates or
    // upgrades the schema; Existing expects it in place.
    explicit Database(const std::string& location, Open open = Open::CreateIfMissing);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    SqlConnection& connection() { return *sql_; }
    // No transaction open: fit to be handed to the next user.
    bool idle();

    bool addUnit(std::string_view serial);
    bool removeUnit(std::string_view serial);
    bool hasUnit(std::string_view serial);
    std::vector<std::string> units();

    std::vector<RegionInfo> regions();
    int regionCount();
    bool hasRegion(int index);
    // The bytes region `index` adds to an answer, or nothing when there is no such region.
    std::optional<std::int64_t> regionBytes(int index);
    // Piece `seq` of region `index` into `out`; false past the end.
    bool regionChunk(int index, std::int64_t seq, std::string& out);

    // Why the updater could not use these, or nothing when they are fine.
    static std::optional<std::string> captionProblem(std::string_view captionUtf8);
    static std::optional<std::string> serialProblem(std::string_view serial);

    // Replaces region `index` or appends it (index == regionCount()), in one transaction.
    // `next` yields the data lines (UTF-8 or Windows-1252) until it returns false.
    // Throws InputRefused for an unusable index, caption or line; nothing is changed then.
    ImportResult importRegion(int index, std::string_view captionUtf8,
                              const std::function<bool(std::string&)>& next);
    ImportResult importRegion(int index, std::string_view captionUtf8, std::istream& in);

    void logRequest(const RequestRecord& record);
    // Many in one transaction, a few statements for all of them.
    void logRequests(const std::vector<RequestRecord>& records);
    // Removes all but the newest `keep` requests; returns how many went.
    std::int64_t pruneRequests(std::int64_t keep);
    // The newest `count` requests, oldest first.
    std::vector<RequestRecord> recentRequests(int count);

    int schemaVersion();
    // Moves whenever a unit or a region is added, changed or removed (by any program: triggers
    // keep it), so that what was read for one value may be kept until it moves.
    std::int64_t stamp();

private:
    void createSchema();
    void migrateFromLines();

    std::unique_ptr<SqlConnection> sql_;
};

} // namespace updateserver
