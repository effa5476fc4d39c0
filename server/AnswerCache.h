#pragma once

#include "Database.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct MHD_Response;

namespace updateserver {

// A finished answer, made once and sent to every client that asks for the same thing while the
// database keeps its stamp. Small ones sit in memory; large ones in a file nobody else can open
// (unnamed, 0600), which the kernel sends straight from its page cache.
class CachedAnswer {
public:
    CachedAnswer(MHD_Response* response, std::uint64_t size, bool inFile)
        : response_(response), size_(size), inFile_(inFile) {}
    ~CachedAnswer();
    CachedAnswer(const CachedAnswer&) = delete;
    CachedAnswer& operator=(const CachedAnswer&) = delete;

    // Shared by every connection it is queued on; the library counts them.
    MHD_Response* response() const { return response_; }
    std::uint64_t size() const { return size_; }
    bool inFile() const { return inFile_; }

private:
    MHD_Response* response_;
    std::uint64_t size_;
    bool inFile_;
};

// What does not change while the database's stamp stays: the region list, which units are
// registered, and the data answers of the region sets asked for. Every lookup names the stamp
// it read; a new stamp empties the cache first.
class AnswerCache {
public:
    struct Limits {
        std::uint64_t memoryBytes = 64ull << 20; // answers held in memory, all together
        std::uint64_t fileBytes = 1ull << 30;    // answers held in files, all together
        std::uint64_t largestInMemory = 1ull << 20;
        size_t maxUnits = 100000; // registrations remembered
        std::string folder;       // for the files; empty: the temporary folder
    };

    explicit AnswerCache(Limits limits);

    // Forgets everything read under another stamp.
    void use(std::int64_t stamp);

    std::optional<bool> unitRegistered(std::int64_t stamp, const std::string& serial);
    void rememberUnit(std::int64_t stamp, const std::string& serial, bool registered);

    std::shared_ptr<const std::vector<RegionInfo>> regions(std::int64_t stamp);
    void rememberRegions(std::int64_t stamp, std::vector<RegionInfo> regions);

    std::shared_ptr<const CachedAnswer> answer(std::int64_t stamp, const std::string& key);
    // Whether an answer of `size` bytes would be kept at all.
    bool keeps(std::uint64_t size) const;
    // Makes the cached form of `body` (small answers).
    static std::shared_ptr<CachedAnswer> fromMemory(const std::string& body);
    // Makes the cached form from `fill`, which appends pieces until it returns false; nothing
    // when the file cannot be written (the answer is then streamed as before).
    std::shared_ptr<CachedAnswer> fromPieces(std::uint64_t size,
                                             const std::function<bool(std::string&)>& fill) const;
    void remember(std::int64_t stamp, const std::string& key, std::shared_ptr<CachedAnswer> answer);

    std::uint64_t hits() const;
    std::uint64_t misses() const;

private:
    void clearLocked(std::int64_t stamp);

    const Limits limits_;
    mutable std::mutex mutex_;
    std::int64_t stamp_ = -1;
    std::unordered_map<std::string, bool> units_;
    std::shared_ptr<const std::vector<RegionInfo>> regions_;
    // Least recently used first.
    std::list<std::string> order_;
    struct Slot {
        std::shared_ptr<const CachedAnswer> answer;
        std::list<std::string>::iterator place;
    };
    std::unordered_map<std::string, Slot> answers_;
    std::uint64_t memoryUsed_ = 0;
    std::uint64_t fileUsed_ = 0;
    std::uint64_t hits_ = 0;
    std::uint64_t misses_ = 0;
};

} // namespace updateserver
