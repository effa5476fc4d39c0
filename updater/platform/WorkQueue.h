#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// Jobs run one after another, in the order given, on a thread of the queue's own while the
// giver goes on. At most `most` jobs wait: give() waits for room, so the giver stays a bounded
// way ahead. Once a job throws, the jobs after it are dropped; finish() waits until every job
// given has run or been dropped and throws what the failing one threw.
class WorkQueue {
public:
    explicit WorkQueue(std::size_t most);
    // Waits for the jobs given; a failure nobody asked for is dropped.
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    void give(std::function<void()> job);
    void finish();

private:
    void run();

    const std::size_t most_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> waiting_;
    bool running_ = false; // a job is under way
    bool ending_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

} // namespace platform
