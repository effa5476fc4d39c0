#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

struct sockaddr;

namespace updateserver {

// Deadlines the HTTP library does not keep: its idle timeout starts again with every byte, so a
// client dripping one header line at a time, or reading its answer a byte at a time, would hold
// its place for ever. A connection past its deadline has its socket shut down; the library then
// sees the end of the stream and closes it in its own thread, so no descriptor changes hands
// behind its back.
//
// It also makes room when every place is taken and clients wait in the listen queue: heads
// still arriving are closed early, those of the addresses holding the most connections first,
// the oldest of them first. A few addresses can then fill the server only until somebody else
// knocks, whatever the head deadline.
class ConnectionWatch {
public:
    using Clock = std::chrono::steady_clock;
    // How many connections were closed to make room, and the address that held the most.
    // Called on the watch's thread with its lock held: it must not call back into the watch.
    using RoomReport = std::function<void(unsigned closed, const std::string& busiest)>;

    // `headSeconds`: from the connection's start to the end of its request head.
    // An answer of n bytes may take `graceSeconds` + n / `minimumBytesPerSecond`.
    ConnectionWatch(unsigned headSeconds, unsigned graceSeconds, unsigned minimumBytesPerSecond);
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    // Room is made once `maxConnections` are open and `listenFd`'s queue holds a client;
    // -1 stops that (before the socket is closed).
    void watchListenQueue(int listenFd, unsigned maxConnections, RoomReport report);

    // `client` may be null (then the connection counts as an address of its own).
    void opened(const void* connection, int fd, const sockaddr* client);
    // The head has arrived; the answer is `answerBytes` long.
    void answering(const void* connection, std::uint64_t answerBytes);
    // Called before the library closes the descriptor; whether its head had arrived.
    bool closed(const void* connection);

    // Connections shut down for a missed deadline so far, and to make room.
    std::uint64_t cut() const;
    std::uint64_t closedForRoom() const;
    // Connections open and not shut down.
    size_t open() const;

    // The address a connection counts under: IPv4 addresses as they are, IPv6 ones by their
    // /64 (what one subscriber is usually given).
    static std::string addressGroup(const sockaddr* client);

private:
    void loop();
    // Under the lock; returns how many were closed and the busiest address.
    std::pair<unsigned, std::string> makeRoom(Clock::time_point now);
    void shut(const void* connection);

    struct Entry {
        int fd = -1;
        Clock::time_point started;
        Clock::time_point deadline;
        std::string group;
        bool headDone = false;
        bool cut = false;
    };

    const std::chrono::seconds head_;
    const std::chrono::seconds grace_;
    const unsigned minimumRate_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::unordered_map<const void*, Entry> entries_;
    // Connections open and not shut down, per address group.
    std::unordered_map<std::string, unsigned> perGroup_;
    size_t open_ = 0;
    std::uint64_t cutCount_ = 0;
    std::uint64_t roomCount_ = 0;
    // The most connections known since memory was last given back to the system.
    size_t peakSinceTrim_ = 0;
    int listenFd_ = -1;
    unsigned maxConnections_ = 0;
    RoomReport report_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace updateserver
