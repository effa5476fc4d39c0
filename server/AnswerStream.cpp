/*
 * Streams an answer out of one read transaction. The constructor opens the snapshot and adds up
 * the length, read() hands out the marker and then the regions' chunks in the order given, and
 * finish() ends the transaction and gives up the lease once the last byte is copied, or at
 * destruction.
 */
#include "AnswerStream.h"

#include <cstring>

namespace updateserver {

AnswerStream::AnswerStream(DatabasePool::Lease lease, std::vector<int> regions)
    : lease_(std::move(lease)), regions_(std::move(regions)) {
    lease_->connection().beginSnapshot();
    open_ = true;
    stamp_ = lease_->stamp();
    // Counts the three marker bytes already in piece_: regions of 10 and 20 bytes give 33. A
    // region without a size adds 0.
    size_ = piece_.size();
    for (int index : regions_) {
        size_ += static_cast<std::uint64_t>(lease_->regionBytes(index).value_or(0));
    }
}

AnswerStream::AnswerStream(const std::string& location, std::vector<int> regions)
    : AnswerStream(DatabasePool::Lease(
                       nullptr, std::make_unique<Database>(location, Database::Open::Existing)),
                   std::move(regions)) {}

AnswerStream::~AnswerStream() {
    finish();
}

void AnswerStream::finish() {
    if (open_) {
        // Cleared first, so that the destructor's call after read() has finished does not commit
        // again.
        open_ = false;
        try {
            lease_->connection().execute("COMMIT");
        } catch (...) {
            // A read transaction has nothing to lose; the pool drops a connection left in one.
        }
    }
    lease_.release();
}

size_t AnswerStream::read(char* out, size_t max) {
    size_t copied = 0;
    while (copied < max && open_) {
        if (offset_ == piece_.size()) {
            offset_ = 0;
            piece_.clear();
            // No chunk at seq_ means the region is used up: go on to the next one from chunk 0.
            while (region_ < regions_.size() &&
                   !lease_->regionChunk(regions_[region_], seq_++, piece_)) {
                ++region_;
                seq_ = 0;
            }
            if (piece_.empty()) {
                finish();
                break;
            }
        }
        const size_t n = std::min(max - copied, piece_.size() - offset_);
        std::memcpy(out + copied, piece_.data() + offset_, n);
        offset_ += n;
        copied += n;
    }
    produced_ += copied;
    // Ends with the last byte, without waiting for a call that returns 0.
    if (produced_ >= size_) {
        finish();
    }
    return copied;
}

bool AnswerStream::fill(std::string& out, size_t want) {
    const size_t before = out.size();
    out.resize(before + want);
    const size_t n = read(out.data() + before, want);
    out.resize(before + n);
    return n > 0;
}

} // namespace updateserver
