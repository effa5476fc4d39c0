#include "ConnectionWatch.h"

#include <sys/socket.h>

namespace updateserver {

namespace {

// How late past its deadline a connection may be shut down.
constexpr auto kResolution = std::chrono::milliseconds(200);

} // namespace

ConnectionWatch::ConnectionWatch(unsigned headSeconds, unsigned graceSeconds,
                                 unsigned minimumBytesPerSecond)
    : head_(headSeconds), grace_(graceSeconds),
      minimumRate_(minimumBytesPerSecond == 0 ? 1 : minimumBytesPerSecond),
      thread_([this] { loop(); }) {}

ConnectionWatch::~ConnectionWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ConnectionWatch::opened(const void* connection, int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[connection] = Entry{fd, Clock::now() + head_, false};
}

void ConnectionWatch::answering(const void* connection, std::uint64_t answerBytes) {
    const auto allowed = grace_ + std::chrono::seconds(answerBytes / minimumRate_);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(connection);
    if (found != entries_.end() && !found->second.cut) {
        found->second.deadline = Clock::now() + allowed;
    }
}

void ConnectionWatch::closed(const void* connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(connection);
}

std::uint64_t ConnectionWatch::cut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cutCount_;
}

void ConnectionWatch::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, kResolution);
        const auto now = Clock::now();
        for (auto& [connection, entry] : entries_) {
            if (!entry.cut && now >= entry.deadline) {
                // Under the lock: the descriptor cannot be closed and reused meanwhile.
                shutdown(entry.fd, SHUT_RDWR);
                entry.cut = true;
                ++cutCount_;
            }
        }
    }
}

} // namespace updateserver
