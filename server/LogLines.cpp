/*
 * Gathers lines under a mutex and writes them in batches from one thread. add() appends to
 * waiting_; writer() swaps that text out and writes it with the mutex released. added_ and done_
 * count lines, which lets flush() wait for a definite line.
 */
#include "LogLines.h"

#include <algorithm>

namespace updateserver {

// thread_ is declared last, so the members writer() uses exist before it starts.
LogLines::LogLines(std::ostream& out) : out_(out), thread_([this] { writer(); }) {}

LogLines::~LogLines() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void LogLines::add(const std::string& line) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The size is tested before appending, so one line may carry the text past the limit.
    written_.wait(lock, [this] { return waiting_.size() < kMaxWaitingBytes || stopping_; });
    const bool first = waiting_.empty();
    waiting_ += line;
    ++added_;
    lock.unlock();
    // Later lines join the batch the writer is gathering: no wake-up for them.
    if (first) {
        wake_.notify_one();
    }
}

void LogLines::flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t target = added_;
    if (done_ >= target) {
        return;
    }
    flushTo_ = std::max(flushTo_, target);
    wake_.notify_one();
    written_.wait(lock, [this, target] { return done_ >= target; });
}

void LogLines::writer() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string batch;
    for (;;) {
        wake_.wait(lock, [this] { return !waiting_.empty() || stopping_; });
        // Stopping ends the thread only once nothing waits.
        if (waiting_.empty() && stopping_) {
            return;
        }
        if (!stopping_ && flushTo_ <= done_) {
            wake_.wait_for(lock, kGather, [this] { return stopping_ || flushTo_ > done_; });
        }
        batch.clear();
        batch.swap(waiting_);
        // Read under the same lock as the swap, so it counts exactly the lines taken so far.
        const std::uint64_t upTo = added_;
        lock.unlock();
        if (!batch.empty()) {
            out_ << batch << std::flush;
        }
        lock.lock();
        done_ = upTo;
        written_.notify_all();
    }
}

} // namespace updateserver
