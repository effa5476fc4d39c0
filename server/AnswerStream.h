#pragma once

#include "DatabasePool.h"

#include <cstdint>
#include <string>
#include <vector>

namespace updateserver {

// The check script's data answer: "*", then each region's stored bytes, read a piece at a time
// inside one snapshot, so that memory stays flat whatever the size and a region replaced
// meanwhile never mixes into it.
class AnswerStream {
public:
    // Keeps the connection until the answer is done with.
    AnswerStream(DatabasePool::Lease lease, std::vector<int> regions);
    // A connection of its own to the database at `location`.
    AnswerStream(const std::string& location, std::vector<int> regions);
    ~AnswerStream();
    AnswerStream(const AnswerStream&) = delete;
    AnswerStream& operator=(const AnswerStream&) = delete;

    // The whole answer's length, known before the first byte.
    std::uint64_t size() const { return size_; }
    // Copies up to `max` bytes to `out`; 0 once the answer is complete.
    size_t read(char* out, size_t max);
    // Appends up to `want` bytes to `out`; false once nothing is left.
    bool fill(std::string& out, size_t want);

    // The database's stamp in the snapshot the answer is read from.
    std::int64_t stamp() const { return stamp_; }
    std::uint64_t bytesProduced() const { return produced_; }
    bool complete() const { return produced_ == size_; }

private:
    void finish();

    DatabasePool::Lease lease_;
    std::vector<int> regions_;
    std::uint64_t size_ = 0;
    std::uint64_t produced_ = 0;
    std::string piece_ = "*\r\n";
    size_t offset_ = 0;
    size_t region_ = 0;
    std::int64_t seq_ = 0;
    std::int64_t stamp_ = 0;
    bool open_ = false;
};

} // namespace updateserver
