#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace updateserver {

// Deadlines the HTTP library does not keep: its idle timeout starts again with every byte, so a
// client dripping one header line at a time, or reading its answer a byte at a time, would hold
// its place for ever. A connection past its deadline has its socket shut down; the library then
// sees the end of the stream and closes it in its own thread, so no descriptor changes hands
// behind its back.
class ConnectionWatch {
public:
    using Clock = std::chrono::steady_clock;

    // `headSeconds`: from the connection's start to the end of its request head.
    // An answer of n bytes may take `graceSeconds` + n / `minimumBytesPerSecond`.
    ConnectionWatch(unsigned headSeconds, unsigned graceSeconds, unsigned minimumBytesPerSecond);
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    void opened(const void* connection, int fd);
    // The head has arrived; the answer is `answerBytes` long.
    void answering(const void* connection, std::uint64_t answerBytes);
    // Called before the library closes the descriptor.
    void closed(const void* connection);

    // Connections shut down for a missed deadline so far.
    std::uint64_t cut() const;

private:
    void loop();

    struct Entry {
        int fd = -1;
        Clock::time_point deadline;
        bool cut = false;
    };

    const std::chrono::seconds head_;
    const std::chrono::seconds grace_;
    const unsigned minimumRate_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::unordered_map<const void*, Entry> entries_;
    std::uint64_t cutCount_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace updateserver
