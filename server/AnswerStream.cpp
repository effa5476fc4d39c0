#include "AnswerStream.h"

#include "Codepage.h"

namespace updateserver {

AnswerStream::AnswerStream(const std::string& databasePath, std::vector<int> regions)
    : db_(databasePath, Database::Open::Existing), regions_(std::move(regions)) {
    // One read transaction: a region replaced meanwhile never mixes into this answer.
    SqliteStatement::execute(db_.handle(), "BEGIN");
    // BEGIN alone defers the snapshot to the first read; take it now.
    SqliteStatement(db_.handle(), "SELECT COUNT(*) FROM regions").step();
    lines_ = std::make_unique<SqliteStatement>(
        db_.handle(), "SELECT line FROM region_lines WHERE region = ? ORDER BY seq");
}

AnswerStream::~AnswerStream() {
    lines_.reset();
    try {
        SqliteStatement::execute(db_.handle(), "COMMIT");
    } catch (...) {
        // A read transaction has nothing to lose.
    }
}

bool AnswerStream::fill(std::string& out, size_t want) {
    if (finished_) {
        return false;
    }
    const size_t before = out.size();
    if (!started_) {
        out += "*\r\n";
        started_ = true;
    }
    while (out.size() - before < want) {
        if (!inRegion_) {
            if (next_ >= regions_.size()) {
                finished_ = true;
                break;
            }
            lines_->reset();
            lines_->bind(1, regions_[next_++]);
            inRegion_ = true;
        }
        if (!lines_->step()) {
            inRegion_ = false;
            continue;
        }
        const std::string_view line = lines_->columnBytes(0);
        if (Codepage::isAscii(line)) {
            out += line;
        } else {
            // Imports refuse such lines; one put in by hand goes out as "?".
            out += Codepage::utf8ToWindows1252(line).value_or("?");
        }
        out += "\r\n";
    }
    bytes_ += out.size() - before;
    return out.size() > before;
}

} // namespace updateserver
