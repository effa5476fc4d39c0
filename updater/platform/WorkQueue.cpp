/*
 * Runs jobs on one worker thread: give() appends to waiting_, run() takes from its front. Giver,
 * worker and finish() share one lock and one condition variable, so a change wakes them all and
 * each tests its own condition again.
 */
#include "platform/WorkQueue.h"

namespace platform {

// Room for 0 jobs becomes 1, or give() would wait for ever.
WorkQueue::WorkQueue(std::size_t most) : most_(most > 0 ? most : 1) {
    thread_ = std::thread([this] { run(); });
}

WorkQueue::~WorkQueue() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void WorkQueue::give(std::function<void()> job) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return waiting_.size() < most_; });
    if (failure_)
        return; // dropped: finish() tells
    waiting_.push_back(std::move(job));
    changed_.notify_all();
}

void WorkQueue::finish() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return waiting_.empty() && !running_; });
    if (failure_)
        std::rethrow_exception(failure_);
}

void WorkQueue::run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return ending_ || !waiting_.empty(); });
        if (waiting_.empty())
            return;
        std::function<void()> job = std::move(waiting_.front());
        waiting_.pop_front();
        // Set under the same lock as the pop, so finish() cannot mistake a job just taken for an
        // idle queue.
        running_ = true;
        hold.unlock();
        std::exception_ptr failed;
        try {
            job();
        } catch (...) {
            failed = std::current_exception();
        }
        job = nullptr; // what it holds goes here, not under the lock
        hold.lock();
        running_ = false;
        // Only the first failure is kept; clearing the queue also frees a giver waiting for room.
        if (failed && !failure_) {
            failure_ = failed;
            waiting_.clear();
        }
        changed_.notify_all();
    }
}

} // namespace platform
