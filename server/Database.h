#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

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

// One connection to the server's SQLite database. Not shared between threads: each request
// opens its own, so a long answer never holds up the others.
class Database {
public:
    // The updater offers twelve region options; a list line beyond them is never used.
    static constexpr int kMaxRegions = 12;

    enum class Open { CreateIfMissing, Existing };

    explicit Database(const std::string& path, Open open = Open::CreateIfMissing);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* handle() const { return db_; }
    const std::string& path() const { return path_; }

    bool addUnit(std::string_view serial);
    bool removeUnit(std::string_view serial);
    bool hasUnit(std::string_view serial) const;
    std::vector<std::string> units() const;

    std::vector<RegionInfo> regions() const;
    int regionCount() const;
    bool hasRegion(int index) const;

    // Why a caption would upset the updater's list parsing, or nothing when it is fine.
    static std::optional<std::string> captionProblem(std::string_view captionUtf8);

    // Replaces region `index` or appends it (index == regionCount()), in one transaction.
    // `next` yields the data lines (UTF-8 or Windows-1252) until it returns false.
    // Throws std::invalid_argument for an unusable index, caption or line.
    ImportResult importRegion(int index, std::string_view captionUtf8,
                              const std::function<bool(std::string&)>& next);
    ImportResult importRegion(int index, std::string_view captionUtf8, std::istream& in);

    void logRequest(const RequestRecord& record);
    // The newest `count` requests, oldest first.
    std::vector<RequestRecord> recentRequests(int count) const;

private:
    void createSchema();

    std::string path_;
    sqlite3* db_ = nullptr;
};

} // namespace updateserver
