#include "ConnectionWatch.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace updateserver {

namespace {

// How late past its deadline a connection may be shut down.
constexpr auto kResolution = std::chrono::milliseconds(200);
// A head still arriving after this long is slow by any measure (an honest client sends it in
// one packet right after connecting); a younger one is never closed to make room.
constexpr auto kHeadAgeBeforeClosedForRoom = std::chrono::milliseconds(500);

// Connections gone since memory was last given back before it is given back again.
constexpr size_t kClosedBeforeTrim = 64;

// Clients the kernel has accepted that the server has not taken yet; 1 when it cannot tell.
unsigned clientsWaiting(int listenFd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(listenFd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        info.tcpi_state != TCP_LISTEN) {
        return 1;
    }
    // For a listening socket the kernel reports its accept queue here.
    return info.tcpi_unacked;
}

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

std::string ConnectionWatch::addressGroup(const sockaddr* client) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (client == nullptr) {
        return text;
    }
    if (client->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(client)->sin_addr, text,
                  sizeof text);
        return text;
    }
    if (client->sa_family != AF_INET6) {
        return text;
    }
    in6_addr address = reinterpret_cast<const sockaddr_in6*>(client)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        inet_ntop(AF_INET, &address.s6_addr[12], text, sizeof text);
        return text;
    }
    std::memset(&address.s6_addr[8], 0, 8);
    inet_ntop(AF_INET6, &address, text, sizeof text);
    return std::string(text) + "/64";
}

void ConnectionWatch::watchListenQueue(int listenFd, unsigned maxConnections, RoomReport report) {
    std::lock_guard<std::mutex> lock(mutex_);
    listenFd_ = listenFd;
    maxConnections_ = maxConnections;
    report_ = std::move(report);
}

void ConnectionWatch::opened(const void* connection, int fd, const sockaddr* client) {
    const auto now = Clock::now();
    // A connection without an address is a group of its own.
    std::string group = client != nullptr
                            ? addressGroup(client)
                            : "#" + std::to_string(reinterpret_cast<std::uintptr_t>(connection));
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entries_[connection];
    if (entry.fd >= 0 && !entry.cut) {
        // Never closed as far as we heard: its place is counted once.
        --open_;
        if (--perGroup_[entry.group] == 0) {
            perGroup_.erase(entry.group);
        }
    }
    entry = Entry{fd, now, now + head_, std::move(group), false, false};
    ++open_;
    ++perGroup_[entry.group];
}

void ConnectionWatch::answering(const void* connection, std::uint64_t answerBytes) {
    const auto allowed = grace_ + std::chrono::seconds(answerBytes / minimumRate_);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(connection);
    if (found != entries_.end() && !found->second.cut) {
        found->second.deadline = Clock::now() + allowed;
        found->second.headDone = true;
    }
}

bool ConnectionWatch::closed(const void* connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(connection);
    if (found == entries_.end()) {
        return false;
    }
    const bool headDone = found->second.headDone;
    if (!found->second.cut) {
        --open_;
        if (--perGroup_[found->second.group] == 0) {
            perGroup_.erase(found->second.group);
        }
    }
    entries_.erase(found);
    return headDone;
}

std::uint64_t ConnectionWatch::cut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cutCount_;
}

std::uint64_t ConnectionWatch::closedForRoom() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return roomCount_;
}

size_t ConnectionWatch::open() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

void ConnectionWatch::shut(const void* connection) {
    Entry& entry = entries_.at(connection);
    // Under the lock: the descriptor cannot be closed and reused meanwhile.
    shutdown(entry.fd, SHUT_RDWR);
    entry.cut = true;
    --open_;
    if (--perGroup_[entry.group] == 0) {
        perGroup_.erase(entry.group);
    }
}

std::pair<unsigned, std::string> ConnectionWatch::makeRoom(Clock::time_point now) {
    if (listenFd_ < 0 || open_ < maxConnections_) {
        return {0, {}};
    }
    const unsigned waiting = clientsWaiting(listenFd_);
    if (waiting == 0) {
        return {0, {}};
    }
    // Heads old enough to be closed, per address, the oldest last (taken from the back).
    std::unordered_map<std::string, std::vector<std::pair<Clock::time_point, const void*>>> heads;
    for (const auto& [connection, entry] : entries_) {
        if (!entry.cut && !entry.headDone && now - entry.started >= kHeadAgeBeforeClosedForRoom) {
            heads[entry.group].emplace_back(entry.started, connection);
        }
    }
    for (auto& [group, list] : heads) {
        std::sort(list.begin(), list.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
    }
    unsigned closed = 0;
    std::string busiest;
    while (closed < waiting) {
        // The address holding the most connections now; of equals, the one with the oldest head.
        std::string chosen;
        unsigned most = 0;
        Clock::time_point oldest{};
        for (const auto& [group, list] : heads) {
            if (list.empty()) {
                continue;
            }
            const auto held = perGroup_.count(group) != 0 ? perGroup_.at(group) : 0u;
            if (chosen.empty() || held > most || (held == most && list.back().first < oldest)) {
                chosen = group;
                most = held;
                oldest = list.back().first;
            }
        }
        if (chosen.empty()) {
            break;
        }
        if (busiest.empty()) {
            busiest = chosen;
        }
        shut(heads[chosen].back().second);
        heads[chosen].pop_back();
        ++closed;
    }
    roomCount_ += closed;
    return {closed, busiest};
}

void ConnectionWatch::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, kResolution);
        const auto now = Clock::now();
        for (auto& [connection, entry] : entries_) {
            if (!entry.cut && now >= entry.deadline) {
                shut(connection);
                ++cutCount_;
            }
        }
        const auto [closed, busiest] = makeRoom(now);
        if (closed > 0 && report_) {
            // Under the lock, so that no report comes after watchListenQueue(-1) has returned.
            report_(closed, busiest);
        }
        // Each connection's memory comes from the heap of the thread that served it; once many
        // have gone, the allocator keeps their pages unless asked to give them back.
        peakSinceTrim_ = std::max(peakSinceTrim_, entries_.size());
        if (peakSinceTrim_ >= entries_.size() + kClosedBeforeTrim ||
            (entries_.empty() && peakSinceTrim_ > 0)) {
            peakSinceTrim_ = entries_.size();
            lock.unlock();
            malloc_trim(0);
            lock.lock();
        }
    }
}

} // namespace updateserver
