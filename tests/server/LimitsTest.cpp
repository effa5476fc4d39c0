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
    // True when the server has closed the connection (or reset it) by now.
    bool closedNow() const {
        char byte;
        const ssize_t n = recv(fd_, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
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
    server_->stop();
    const std::string log = server_->log();
    for (const char* line : {"/KerrowList.cfm -> 431 http error 431, head refused",
                             " - -> 414 http error 414, head refused"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

TEST_F(ServerLimits, MalformedHeadsGetTheirStatusAndALogLine) {
    start({});
    const std::string query = updaterQuery(kSerial, kToken, 0, nullptr);
    std::string manyKeys = "/KerrowList.cfm?" + query;
    for (int i = 0; i < 600; ++i) {
        manyKeys += "&k" + std::to_string(i) + "=1";
    }
    std::string manyEmptyKeys = "/KerrowList.cfm?" + query;
    for (int i = 0; i < 6000; ++i) {
        manyEmptyKeys += "&";
    }
    auto head = [](const std::string& target, const std::string& fields,
                   const std::string& version = "HTTP/1.1") {
        return "GET " + target + " " + version + "\r\n" + fields + "\r\n";
    };
    const std::string list = listPath(kSerial, kToken, 0);
    struct Case {
        std::string why;
        std::string request;
        std::string status;
    };
    const Case cases[] = {
        {"well formed", head(list, "Host: x\r\n"), "200"},
        {"1.0 needs no Host", head(list, "", "HTTP/1.0"), "200"},
        {"1.1 without Host", head(list, ""), "400"},
        {"two Hosts", head(list, "Host: x\r\nHost: y\r\n"), "400"},
        {"two Hosts in 1.0", head(list, "Host: x\r\nHost: y\r\n", "HTTP/1.0"), "400"},
        {"space before the colon", head(list, "Host : x\r\n"), "400"},
        {"tab before the colon", head(list, "Host: x\r\nX-Note\t: y\r\n"), "400"},
        {"conflicting lengths",
         head(list, "Host: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n") + "ab", "400"},
        {"repeated equal lengths",
         head(list, "Host: x\r\nContent-Length: 1\r\nContent-Length: 1\r\n") + "a", "200"},
        {"length and chunked",
         head(list, "Host: x\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n",
         "400"},
        {"unknown coding", head(list, "Host: x\r\nTransfer-Encoding: xchunked\r\n"), "501"},
        {"two codings", head(list, "Host: x\r\nTransfer-Encoding: chunked, identity\r\n"), "501"},
        {"chunked body", head(list, "Host: x\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n",
         "200"},
        {"NUL in the target", head(list + std::string(1, '\0') + "x", "Host: x\r\n"), "400"},
        {"absolute form", head("http://127.0.0.1" + list, "Host: x\r\n"), "200"},
        {"absolute form without a path", head("HTTP://127.0.0.1?" + query, "Host: x\r\n"), "404"},
        {"600 query keys", head(manyKeys, "Host: x\r\n"), "200"},
        {"6000 empty query keys", head(manyEmptyKeys, "Host: x\r\n"), "200"},
        // Refused by the HTTP library itself.
        {"no version", "GET " + list + "\r\n\r\n", "400"},
        {"a line without a colon", head(list, "Host: x\r\nNoColon\r\n"), "400"},
        {"unknown version", head(list, "Host: x\r\n", "HTTP/7.1"), "505"},
    };
    for (const Case& c : cases) {
        RawClient client(port_);
        client.send(c.request);
        const std::string answer = client.receiveAll();
        EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 " + c.status + " ") << c.why;
        if (c.status == "200") {
            EXPECT_TRUE(endsWithBody(answer, "Small Region**1**\r\nLarge Region**2048**\r\n"))
                << c.why << ": " << answer;
        }
    }
    server_->stop();
    // Every head the server read and answered has its line.
    const std::string log = server_->log();
    for (const char* status : {"-> 200 list", "-> 400 http error 400", "-> 501 http error 501",
                               "-> 404 unknown script"}) {
        EXPECT_NE(log.find(status), std::string::npos) << status << "\n" << log;
    }
    // Those the library refused too, each once, with the path where it had read that far.
    for (const char* line :
         {" 127.0.0.1 - -> 400 http error 400, head refused by the HTTP library\n",
          " 127.0.0.1 /KerrowList.cfm -> 400 http error 400, head refused by the HTTP library\n",
          " 127.0.0.1 - -> 505 http error 505, head refused by the HTTP library\n"}) {
        const auto at = log.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << log;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << line << "\n" << log;
    }
}

TEST_F(ServerLimits, AHeadThatTricklesIsClosedAtItsDeadlineFromEveryAddress) {
    HttpLimits limits;
    limits.headTimeoutSeconds = 1;
    limits.idleTimeoutSeconds = 30; // far off: only the head's deadline can close them
    limits.maxConnectionsPerClient = 40;
    start(limits);
    // 40 clients from each of 5 addresses, each sending a header line every 100 ms.
    std::vector<std::unique_ptr<RawClient>> dripping;
    for (int address = 0; address < 5; ++address) {
        const std::string source = "127.0.1." + std::to_string(address + 1);
        for (int i = 0; i < 40; ++i) {
            dripping.push_back(std::make_unique<RawClient>(port_, source.c_str()));
            dripping.back()->send("GET /KerrowList.cfm HTTP/1.1\r\n");
        }
    }
    const auto begin = Clock::now();
    std::vector<bool> closed(dripping.size(), false);
    while (Clock::now() - begin < std::chrono::seconds(6) &&
           std::count(closed.begin(), closed.end(), false) > 0) {
        for (size_t i = 0; i < dripping.size(); ++i) {
            if (!closed[i]) {
                dripping[i]->send("X-Drip: 1\r\n");
                closed[i] = dripping[i]->closedNow();
            }
        }
        const auto [answer, took] = timedRequest("127.0.0.9");
        EXPECT_TRUE(endsWithBody(answer, kSmallAnswerBody));
        EXPECT_LT(took.count(), 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(std::count(closed.begin(), closed.end(), false), 0) << "heads still open after 6 s";
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(800));
    EXPECT_EQ(server_->server().connectionsCut(), dripping.size());
}

// Every place taken by heads that never end, 100 from each of 10 addresses (the per-address
// limit): a client from elsewhere is still answered, long before any head's deadline.
TEST_F(ServerLimits, WhenUnfinishedHeadsTakeEveryPlaceAClientFromElsewhereIsAnswered) {
    HttpLimits limits;
    ASSERT_EQ(limits.maxConnections, 1000u);
    ASSERT_EQ(limits.maxConnectionsPerClient, 100u);
    limits.headTimeoutSeconds = 600; // far off: only making room can free a place
    limits.idleTimeoutSeconds = 600;
    start(limits);
    std::vector<std::unique_ptr<RawClient>> dripping;
    for (int address = 0; address < 10; ++address) {
        const std::string source = "127.0.2." + std::to_string(address + 1);
        for (int i = 0; i < 100; ++i) {
            dripping.push_back(std::make_unique<RawClient>(port_, source.c_str()));
            dripping.back()->send("GET /KerrowList.cfm HTTP/1.1\r\nX-Drip: 1\r\n");
        }
    }
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (server_->server().connectionsOpen() < 1000 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(server_->server().connectionsOpen(), 1000u) << "the heads did not take every place";
    for (const char* outsider : {"127.0.3.1", "127.0.3.2", "127.0.3.3"}) {
        for (auto& client : dripping) {
            client->send("X-Drip: 1\r\n");
        }
        const auto [answer, took] = timedRequest(outsider);
        EXPECT_TRUE(endsWithBody(answer, kSmallAnswerBody)) << outsider << ": " << answer;
        EXPECT_LT(took.count(), 4000) << outsider;
    }
    // Room was made for the newcomers only (one newcomer's place, once it is answered, may
    // serve the next): the other heads keep their places.
    const auto closed = server_->server().connectionsClosedForRoom();
    EXPECT_GE(closed, 1u);
    EXPECT_LE(closed, 30u);
    EXPECT_EQ(server_->server().connectionsCut(), 0u);
    size_t stillOpen = 0;
    for (const auto& client : dripping) {
        stillOpen += client->closedNow() ? 0 : 1;
    }
    EXPECT_GE(stillOpen, dripping.size() - closed);
    // A full server stops at once too, not at its connections' next timeout.
    const auto stopping = Clock::now();
    server_->stop();
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(60));
    EXPECT_NE(server_->log().find("all 1000 connections taken and clients waiting: closed "),
              std::string::npos)
        << server_->log();
}

// Room is made from the address holding the most places, even when another's heads are older,
// and never from a connection whose answer is being sent.
TEST_F(ServerLimits, RoomIsMadeFromTheAddressHoldingTheMostPlaces) {
    HttpLimits limits;
    limits.maxConnections = 30;
    limits.threads = 1;
    limits.headTimeoutSeconds = 600;
    limits.idleTimeoutSeconds = 600;
    start(limits);
    // The oldest: 10 answers being sent to clients that do not read them, from one address.
    std::vector<std::unique_ptr<RawClient>> readers;
    for (int i = 0; i < 10; ++i) {
        readers.push_back(std::make_unique<RawClient>(port_, "127.0.4.1"));
        int small = 1024;
        setsockopt(readers.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        readers.back()->send(get(checkPath(kSerial, kToken, 0, "1")));
    }
    // Then 8 heads from a second address, and 12 from a third.
    std::vector<std::unique_ptr<RawClient>> fewer, most;
    for (int i = 0; i < 8; ++i) {
        fewer.push_back(std::make_unique<RawClient>(port_, "127.0.4.2"));
        fewer.back()->send("GET /KerrowList.cfm HTTP/1.1\r\n");
    }
    for (int i = 0; i < 12; ++i) {
        most.push_back(std::make_unique<RawClient>(port_, "127.0.4.3"));
        most.back()->send("GET /KerrowList.cfm HTTP/1.1\r\n");
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (server_->server().connectionsOpen() < 30 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(server_->server().connectionsOpen(), 30u);
    EXPECT_TRUE(endsWithBody(timedRequest("127.0.4.9").first, kSmallAnswerBody));
    auto closedOf = [](const std::vector<std::unique_ptr<RawClient>>& clients) {
        return std::count_if(clients.begin(), clients.end(), [](const auto& client) {
            return client->closedWithin(std::chrono::milliseconds(20));
        });
    };
    const auto closedMost = closedOf(most);
    EXPECT_GE(closedMost, 1);
    EXPECT_EQ(closedOf(fewer), 0);
    EXPECT_EQ(closedOf(readers), 0);
    EXPECT_EQ(server_->server().connectionsClosedForRoom(), static_cast<std::uint64_t>(closedMost));
}

TEST_F(ServerLimits, AnAnswerReadTooSlowlyIsCutAtItsDeadline) {
    HttpLimits limits;
    limits.idleTimeoutSeconds = 2;
    limits.minimumBytesPerSecond = 1024 * 1024; // the 2 MiB answer may take 2 s + 2 s
    limits.sendBufferBytes = 16 * 1024;
    start(limits);
    RawClient reader(port_);
    // Little held on this side either, so the end shows soon after the server cuts it.
    int small = 32 * 1024;
    setsockopt(reader.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    reader.send(get(checkPath(kSerial, kToken, 0, "1")));
    // About 100 kB a second keeps the connection busy, so the idle timeout never comes; the
    // whole answer would take 20 s.
    const auto begin = Clock::now();
    size_t received = 0;
    bool ended = false;
    while (!ended && Clock::now() - begin < std::chrono::seconds(10)) {
        char buffer[1024];
        const ssize_t n = recv(reader.fd(), buffer, sizeof buffer, 0);
        ended = n <= 0;
        received += n > 0 ? static_cast<size_t>(n) : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
    EXPECT_LT(received, 2048u * 1024u);
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(3500));
    EXPECT_EQ(server_->server().connectionsCut(), 1u);
    server_->stop();
    EXPECT_NE(server_->log().find("not completed"), std::string::npos) << server_->log();
}

TEST_F(ServerLimits, TheRequestTableKeepsItsNewestRows) {
    HttpLimits limits;
    limits.requestLogRows = 5;
    start(limits);
    for (int language = 1; language <= 12; ++language) {
        RawClient client(port_);
        client.send(get(checkPath(kSerial, kToken, language, "0")));
        EXPECT_TRUE(endsWithBody(client.receiveAll(), kSmallAnswerBody));
        if (language % 4 == 0) {
            server_->server().flushRequestLog(); // several rounds of writing
        }
    }
    server_->stop();
    Database db(databasePath_, Database::Open::Existing);
    const auto rows = db.recentRequests(100);
    ASSERT_EQ(rows.size(), 5u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].language.value_or(-1), static_cast<int>(8 + i));
    }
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
    // Places held by answers being sent (a head still arriving would be closed to make room).
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawClient>(port_));
        int small = 1024;
        setsockopt(held.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        held.back()->send(get(checkPath(kSerial, kToken, 0, "1")));
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (server_->server().connectionsOpen() < 4 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RawClient waiting(port_, "127.0.0.2");
    waiting.send(get(checkPath(kSerial, kToken, 0, "0")));
    pollfd p{waiting.fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 1000), 0) << "answered although every place was taken";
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
