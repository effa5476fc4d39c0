/*
 * Keeps ready-made HTTP answers, together with unit and region lookups, for one data stamp at a
 * time. use() moves the cache to a new stamp and empties it; the other lookups and stores name the
 * stamp they worked from, and find or store nothing if it is not the current one, so a slow
 * request cannot bring old data back. fromMemory() and fromPieces() build an answer without taking
 * the lock, and remember() then files it, evicting older answers of the same kind if space is
 * short. One mutex guards the cached state and the counters.
 */
#include "AnswerCache.h"

#include <microhttpd.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace updateserver {

namespace {

// The headers every answer carries (see UpdateServer's queue()).
MHD_Response* withHeaders(MHD_Response* response) {
    if (response != nullptr) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                "text/plain; charset=windows-1252");
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    }
    return response;
}

// A file with no name: no other process can open it, and it is gone with its last descriptor,
// whatever way the server ends.
int unnamedFile(const std::string& folder) {
    std::string dir = folder;
    if (dir.empty()) {
        std::error_code ignored;
        dir = std::filesystem::temp_directory_path(ignored).string();
        if (dir.empty()) {
            dir = "/tmp";
        }
    }
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These three errors can mean that the kernel or the filesystem lacks O_TMPFILE, and only then
    // is a named file made and unlinked at once. Other failures, such as a missing folder, go back
    // to the caller as -1.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
    std::string pattern = dir + "/tovrin-answer-XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
        unlink(pattern.c_str());
    }
    return fd;
}

bool writeAll(int fd, const std::string& bytes) {
    // write() may take only part of the bytes, so each round goes on from the count already done.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

CachedAnswer::~CachedAnswer() {
    // Connections still sending it keep it until they are done.
    MHD_destroy_response(response_);
}

AnswerCache::AnswerCache(Limits limits) : limits_(std::move(limits)) {}

// The caller must hold mutex_. Answers already handed out live on through their shared_ptr, and
// the hit and miss counts are kept.
void AnswerCache::clearLocked(std::int64_t stamp) {
    stamp_ = stamp;
    units_.clear();
    regions_.reset();
    answers_.clear();
    order_.clear();
    memoryUsed_ = 0;
    fileUsed_ = 0;
}

void AnswerCache::use(std::int64_t stamp) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stamps are compared for equality only, so a lower stamp empties the cache just as a higher
    // one does.
    if (stamp != stamp_) {
        clearLocked(stamp);
    }
}

std::optional<bool> AnswerCache::unitRegistered(std::int64_t stamp, const std::string& serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stamp != stamp_) {
        return std::nullopt;
    }
    const auto found = units_.find(serial);
    if (found == units_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void AnswerCache::rememberUnit(std::int64_t stamp, const std::string& serial, bool registered) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stamp != stamp_) {
        return;
    }
    // Serials that no unit has could be sent without end: the memory for them is bounded.
    if (units_.size() >= limits_.maxUnits) {
        units_.clear();
    }
    units_[serial] = registered;
}

std::shared_ptr<const std::vector<RegionInfo>> AnswerCache::regions(std::int64_t stamp) {
    std::lock_guard<std::mutex> lock(mutex_);
    return stamp == stamp_ ? regions_ : nullptr;
}

void AnswerCache::rememberRegions(std::int64_t stamp, std::vector<RegionInfo> regions) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stamp == stamp_) {
        regions_ = std::make_shared<const std::vector<RegionInfo>>(std::move(regions));
    }
}

std::shared_ptr<const CachedAnswer> AnswerCache::answer(std::int64_t stamp,
                                                        const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = stamp == stamp_ ? answers_.find(key) : answers_.end();
    if (found == answers_.end()) {
        ++misses_;
        return nullptr;
    }
    ++hits_;
    // The list runs from least to most recently used. splice moves the node to the end without
    // invalidating the iterator stored in the slot.
    order_.splice(order_.end(), order_, found->second.place);
    return found->second.answer;
}

bool AnswerCache::keeps(std::uint64_t size) const {
    return size <= limits_.largestInMemory ? size <= limits_.memoryBytes
                                           : size <= limits_.fileBytes;
}

std::shared_ptr<CachedAnswer> AnswerCache::fromMemory(const std::string& body) {
    // MUST_COPY makes the library take its own copy, so body may go away after the call; the
    // const_cast only satisfies the parameter type.
    MHD_Response* response = withHeaders(MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY));
    return response != nullptr ? std::make_shared<CachedAnswer>(response, body.size(), false)
                               : nullptr;
}

// fill must append its next piece and return true, or return false at the end with nothing
// appended, because the file branch discards what that last call left. A total that differs from
// size gives no answer, so a source that stopped early is not cached as complete.
std::shared_ptr<CachedAnswer>
AnswerCache::fromPieces(std::uint64_t size, const std::function<bool(std::string&)>& fill) const {
    if (size <= limits_.largestInMemory) {
        std::string body;
        while (fill(body)) {
        }
        return body.size() == size ? fromMemory(body) : nullptr;
    }
    const int fd = unnamedFile(limits_.folder);
    if (fd < 0) {
        return nullptr;
    }
    std::string piece;
    std::uint64_t written = 0;
    while (true) {
        piece.clear();
        if (!fill(piece)) {
            break;
        }
        if (!writeAll(fd, piece)) {
            close(fd);
            return nullptr; // a full disk: the answer is streamed instead
        }
        written += piece.size();
    }
    if (written != size) {
        close(fd);
        return nullptr;
    }
    // The library owns the descriptor from here and closes it with the response.
    MHD_Response* response = withHeaders(MHD_create_response_from_fd64(size, fd));
    // No response took over the descriptor, so it has to be closed here.
    if (response == nullptr) {
        close(fd);
        return nullptr;
    }
    return std::make_shared<CachedAnswer>(response, size, true);
}

void AnswerCache::remember(std::int64_t stamp, const std::string& key,
                           std::shared_ptr<CachedAnswer> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Two requests may build the same answer at once. The first one stored stays, and the later
    // one remains usable by whoever holds it.
    if (stamp != stamp_ || !answer || answers_.count(key) != 0 || !keeps(answer->size())) {
        return;
    }
    // A reference, so the loop and the addition after it change the member counter itself.
    std::uint64_t& used = answer->inFile() ? fileUsed_ : memoryUsed_;
    const std::uint64_t limit = answer->inFile() ? limits_.fileBytes : limits_.memoryBytes;
    // The least recently used of the same kind make room.
    for (auto it = order_.begin(); used + answer->size() > limit && it != order_.end();) {
        // With a limit of 100, 90 used and 30 to add, dropping an entry of 20 leaves 70, and 70 +
        // 30 is not above 100, so the loop ends. Entries of the other kind are stepped over, as
        // they count towards a different limit.
        const auto slot = answers_.find(*it);
        if (slot->second.answer->inFile() == answer->inFile()) {
            used -= slot->second.answer->size();
            answers_.erase(slot);
            it = order_.erase(it);
        } else {
            ++it;
        }
    }
    used += answer->size();
    // The key goes into the list first, so that std::prev(order_.end()) is its own node.
    order_.push_back(key);
    answers_[key] = Slot{std::move(answer), std::prev(order_.end())};
}

std::uint64_t AnswerCache::hits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_;
}

std::uint64_t AnswerCache::misses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return misses_;
}

} // namespace updateserver
