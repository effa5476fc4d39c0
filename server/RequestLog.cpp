/*
 * Moves request records from the threads that add them to one writer thread, which stores them
 * over a database connection it opens for itself. One mutex guards the queue, the counters and the
 * stop flag, and the writer lets go of it while it works on the database. The counts of added and
 * finished records let a flush wait for a point in the sequence. Destruction sets the stop flag
 * and joins the thread, which first drains the queue batch by batch.
 */
#include "RequestLog.h"

#include <memory>
#include <vector>

namespace updateserver {

// The thread is the last member declared, so the mutex, the queue and the counters exist before
// the writer touches them.
RequestLog::RequestLog(std::string location, std::function<void(const std::string&)> problem,
                       std::int64_t keepRows)
    : location_(std::move(location)), problem_(std::move(problem)), keepRows_(keepRows),
      thread_([this] { writer(); }) {}

RequestLog::~RequestLog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void RequestLog::add(RequestRecord record) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++added_;
        if (queue_.size() >= kMaxQueued) {
            ++dropped_;
            // A dropped record counts as finished, or a flush whose target includes it would wait
            // forever.
            ++done_;
            return;
        }
        queue_.push_back(std::move(record));
        // The writer needs waking for the first record of a batch and for a full one only.
        wake = queue_.size() == 1 || queue_.size() == kMaxBatch;
    }
    if (wake) {
        wake_.notify_one();
    }
}

void RequestLog::flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t target = added_;
    // While this is above zero the writer cuts its gathering pause short.
    ++flushing_;
    wake_.notify_one();
    written_.wait(lock, [&] { return done_ >= target; });
    --flushing_;
}

void RequestLog::writer() {
    std::unique_ptr<Database> database;
    std::vector<RequestRecord> batch;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            break; // stopping, and everything is written
        }
        // A moment for more records to gather: one transaction for many requests.
        wake_.wait_for(lock, kGather,
                       [&] { return stopping_ || flushing_ > 0 || queue_.size() >= kMaxBatch; });
        batch.clear();
        // With 2500 records waiting and none added, three rounds take 1024, 1024 and 452.
        while (!queue_.empty() && batch.size() < kMaxBatch) {
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        const std::uint64_t dropped = dropped_;
        dropped_ = 0;
        lock.unlock();
        try {
            if (!database) {
                database = std::make_unique<Database>(location_, Database::Open::Existing);
            }
            database->logRequests(batch);
            if (keepRows_ > 0) {
                database->pruneRequests(keepRows_);
            }
        } catch (const std::exception& error) {
            database.reset(); // opened afresh for the next batch
            problem_("request log: " + std::to_string(batch.size()) +
                     " records not written: " + error.what());
        }
        if (dropped > 0) {
            problem_("request log: " + std::to_string(dropped) +
                     " records dropped, too many waiting");
        }
        lock.lock();
        // A failed batch is counted too, so a flush also ends when the database cannot be written.
        done_ += batch.size();
        written_.notify_all();
    }
}

} // namespace updateserver
