// The HTTP layer on a hostile network: oversized heads, slow, idle and non-reading clients,
// connection limits and the listen queue, all on loopback and bounded to a few seconds.
#include "Database.h"
#include "ServerTestSupport.h"
#include "UpdateServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

using namespace updateserver;
using namespace servertest;

namespace {

const std::string kToken = "TestTokenText0123456789abcdefghij";
const std::string kSerial = "TVR0000001";
using Clock = std::chrono::steady_clock;

// A client socket on loopback; `source` picks the client's own address (127.0.0.0/8 is all
// loopback), so that one test can be several clients.
class RawClient {
public:
    RawClient(int port, const char* source = "127.0.0.1", bool blocking = true) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source, &local.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
        timeval timeout{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~RawClient() { close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    int fd() const { return fd_; }
    bool connected() const { return connected_; }
    void send(const std::string& bytes) const {
        ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Everything until the server closes (or the 5 s receive timeout).
    std::string receiveAll() const {
        std::string text;
        char buffer[65536];
        ssize_t n;
        while ((n = recv(fd_, buffer, sizeof buffer, 0)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
    // True when the server has closed the connection within `limit`.
    bool closedWithin(std::chrono::milliseconds limit) const {
        pollfd p{fd_, POLLIN, 0};
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (poll(&p, 1, 50) > 0) {
                char byte;
                const ssize_t n = recv(fd_, &byte, 1, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Tovrin Updater\r\n\r\n";
}

class ServerLimits : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Hundreds of clients and their server ends live in this one process.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    void start(HttpLimits limits) {
        databasePath_ = dir_.file("server.db");
        {
            Database db(databasePath_);
            std::istringstream small("a0 first\na0 second\n");
            db.importRegion(0, "Small Region", small);
            // 2 MiB: an answer that is streamed, not sent from memory.
            std::int64_t lines = 0;
            db.importRegion(1, "Large Region", [&lines](std::string& line) {
                line = std::string(1022, 'x');
                return lines++ < 2048;
            });
            db.addUnit(kSerial);
        }
        server_ = std::make_unique<RunningServer>(databasePath_, kToken, limits);
        port_ = server_->port();
        ASSERT_GT(port_, 0);
    }

    // A well-behaved client's request from its own address: the answer and how long it took.
    std::pair<std::string, std::chrono::milliseconds> timedRequest(const char* source) {
        const auto begin = Clock::now();
        RawClient client(port_, source);
        client.send(get(checkPath(kSerial, kToken, 0, "0")));
        std::string answer = client.receiveAll();
        return {answer,
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin)};
    }

    TempDir dir_;
    std::string databasePath_;
    std::unique_ptr<RunningServer> server_;
    int port_ = 0;
};

const std::string kSmallAnswerBody = "*\r\na0 first\r\na0 second\r\n";

bool endsWithBody(const std::string& answer, const std::string& body) {
    return answer.size() >= body.size() &&
           answer.compare(answer.size() - body.size(), body.size(), body) == 0;
}

} // namespace

TEST_F(ServerLimits, OversizedRequestHeadsAreRefusedWithAClearStatus) {
    start({});
    struct Case {
        std::string why;
        std::string request;
        std::string status;
    };
    std::string manyLines = "GET /KerrowList.cfm HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 20000; ++i) {
        manyLines += "X-Header: value\r\n";
    }
    const Case cases[] = {
        {"endless header lines", manyLines + "\r\n", "HTTP/1.1 431 "},
        {"one huge header",
         "GET /KerrowList.cfm HTTP/1.1\r\nX-Big: " + std::string(200000, 'b') + "\r\n\r\n",
         "HTTP/1.1 431 "},
        {"huge address", "GET /KerrowCheck.cfm?z=" + std::string(200000, 'a') + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 414 "},
    };
    for (const Case& c : cases) {
        RawClient client(port_);
        client.send(c.request);
        const std::string answer = client.receiveAll();
        EXPECT_EQ(answer.substr(0, c.status.size()), c.status) << c.why;
    }
    const auto [answer, took] = timedRequest("127.0.0.1");
    EXPECT_TRUE(endsWithBody(answer, kSmallAnswerBody)) << answer;
}

TEST_F(ServerLimits, SlowIdleAndNonReadingClientsDoNotDelayOthers) {
    HttpLimits limits;
    limits.maxConnectionsPerClient = 0; // the attackers share one address here
    start(limits);
    // 300 clients that send their request a byte at a time, 64 that send nothing, and 40 that
    // ask for a large answer and never read it.
    std::vector<std::unique_ptr<RawClient>> slow, idle, stalled;
    const std::string partial = get(checkPath(kSerial, kToken, 0, "0")).substr(0, 30);
    for (int i = 0; i < 300; ++i) {
        slow.push_back(std::make_unique<RawClient>(port_));
        slow.back()->send(partial.substr(0, 5));
    }
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<RawClient>(port_));
    }
    for (int i = 0; i < 40; ++i) {
        stalled.push_back(std::make_unique<RawClient>(port_));
        int small = 1024;
        setsockopt(stalled.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        stalled.back()->send(get(checkPath(kSerial, kToken, 0, "1")));
    }
    for (int round = 0; round < 10; ++round) {
        for (size_t i = 0; i < slow.size(); ++i) {
            slow[i]->send(partial.substr(5 + static_cast<size_t>(round), 1));
        }
        const auto [answer, took] = timedRequest("127.0.0.2");
        EXPECT_TRUE(endsWithBody(answer, kSmallAnswerBody)) << "round " << round;
        EXPECT_LT(took.count(), 1000) << "round " << round;
    }
    // The large answer, too, goes out to a client that reads it.
    RawClient reader(port_, "127.0.0.3");
    reader.send(get(checkPath(kSerial, kToken, 0, "1")));
    const std::string large = reader.receiveAll();
    EXPECT_TRUE(endsWithBody(large, std::string(1022, 'x') + "\r\n"));
    EXPECT_NE(large.find("Content-Length: " + std::to_string(3 + 2048 * 1024)), std::string::npos);
}

TEST_F(ServerLimits, OneClientBeyondItsLimitIsClosedAtOnceOthersAreServed) {
    HttpLimits limits;
    limits.maxConnectionsPerClient = 4;
    start(limits);
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(std::make_unique<RawClient>(port_));
    }
    // The kernel completes the handshakes; the server then closes the one too many. Which one
    // that is depends on the order its threads take them from the queue, not on ours.
    std::vector<bool> closed(held.size(), false);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    auto closedCount = [&] { return std::count(closed.begin(), closed.end(), true); };
    while (closedCount() == 0 && Clock::now() < deadline) {
        for (size_t i = 0; i < held.size(); ++i) {
            closed[i] = closed[i] || held[i]->closedWithin(std::chrono::milliseconds(10));
        }
    }
    // A moment more shows that no other was closed with it.
    for (size_t i = 0; i < held.size(); ++i) {
        closed[i] = closed[i] || held[i]->closedWithin(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(closedCount(), 1);
    EXPECT_TRUE(endsWithBody(timedRequest("127.0.0.2").first, kSmallAnswerBody));
    held.clear();
    // Places given back are taken again.
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        served = endsWithBody(timedRequest("127.0.0.1").first, kSmallAnswerBody);
    }
    EXPECT_TRUE(served);
}

TEST_F(ServerLimits, BeyondTheTotalLimitClientsWaitInTheQueueUntilAPlaceIsFree) {
    HttpLimits limits;
    limits.maxConnections = 4;
    limits.threads = 1;
    start(limits);
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawClient>(port_));
    }
    RawClient waiting(port_, "127.0.0.2");
    waiting.send(get(checkPath(kSerial, kToken, 0, "0")));
    pollfd p{waiting.fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 300), 0) << "answered although every place was taken";
    held.clear();
    EXPECT_TRUE(endsWithBody(waiting.receiveAll(), kSmallAnswerBody));
}

TEST_F(ServerLimits, AnIdleConnectionIsClosedAfterTheTimeout) {
    HttpLimits limits;
    limits.idleTimeoutSeconds = 1;
    start(limits);
    RawClient idle(port_);
    RawClient halfway(port_);
    halfway.send("GET /KerrowList.cfm HTTP/1.1\r\n");
    const auto begin = Clock::now();
    EXPECT_TRUE(idle.closedWithin(std::chrono::seconds(4)));
    EXPECT_TRUE(halfway.closedWithin(std::chrono::seconds(4)));
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(500));
}

TEST_F(ServerLimits, TheListenQueueHoldsABurstOfClients) {
    // Bound but not yet serving: every connection waits in the kernel's queue, up to its size.
    TempDir dir;
    { Database db(dir.file("server.db")); }
    std::ostringstream log;
    UpdateServer server(dir.file("server.db"), kToken, log);
    const int port = server.bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    std::vector<std::unique_ptr<RawClient>> burst;
    for (int i = 0; i < 600; ++i) {
        burst.push_back(std::make_unique<RawClient>(port, "127.0.0.1", false));
    }
    int established = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    std::vector<bool> done(burst.size(), false);
    while (Clock::now() < deadline && established < 511) {
        for (size_t i = 0; i < burst.size(); ++i) {
            if (done[i]) {
                continue;
            }
            pollfd p{burst[i]->fd(), POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            if (poll(&p, 1, 0) > 0 &&
                getsockopt(burst[i]->fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                error == 0) {
                done[i] = true;
                ++established;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(established, 511);
}
