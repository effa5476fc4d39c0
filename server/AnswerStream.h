#pragma once

#include "Database.h"
#include "SqliteStatement.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace updateserver {

// The check script's data answer, read from the database a few lines at a time so that
// memory stays flat whatever the size of the regions: "*", then each region's lines.
class AnswerStream {
public:
    AnswerStream(const std::string& databasePath, std::vector<int> regions);
    ~AnswerStream();
    AnswerStream(const AnswerStream&) = delete;
    AnswerStream& operator=(const AnswerStream&) = delete;

    // Appends lines (Windows-1252, CR LF) to `out` until it holds at least `want` bytes or
    // the answer ends. Returns false once nothing is left.
    bool fill(std::string& out, size_t want);

    std::uint64_t bytesProduced() const { return bytes_; }

private:
    Database db_;
    std::unique_ptr<SqliteStatement> lines_;
    std::vector<int> regions_;
    size_t next_ = 0;
    bool started_ = false;
    bool inRegion_ = false;
    bool finished_ = false;
    std::uint64_t bytes_ = 0;
};

} // namespace updateserver
