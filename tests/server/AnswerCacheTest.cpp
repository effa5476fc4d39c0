// What the server keeps between requests: answers per region set and registrations, valid for
// one database stamp, and the connections it may take of the database.
#include "Database.h"
#include "ServerTestSupport.h"
#include "UpdateServer.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>

using namespace updateserver;
using namespace servertest;

namespace {

const std::string kToken = "TestTokenText0123456789abcdefghij";
const std::string kSerial = "TVR0000001";

// 2 MiB of lines: larger than what is kept in memory.
void importLarge(Database& db, int index, char fill) {
    std::int64_t lines = 0;
    // importRegion() pulls lines from the callback until it returns false. The counter is compared
    // before it is raised, so calls 1 to 2048 return true and the 2049th ends the region. 1022
    // characters and the CR LF added on sending make 1024 bytes a line, 2,097,152 in all.
    db.importRegion(index, "Large Region", [&lines, fill](std::string& line) {
        line = std::string(1022, fill);
        return lines++ < 2048;
    });
}

class ServerCache : public ::testing::Test {
protected:
    // Fills a fresh database first and starts the server on it afterwards; the inner scope closes
    // the filling connection before that. ASSERT_GT needs a function returning void, and on
    // failure it leaves only start(), not the test that called it.
    void start(HttpLimits limits = {}) {
        databasePath_ = dir_.file("server.db");
        {
            Database db(databasePath_);
            std::istringstream small("a0 first\na0 second\n");
            db.importRegion(0, "Small Region", small);
            importLarge(db, 1, 'x');
            db.addUnit(kSerial);
        }
        server_ = std::make_unique<RunningServer>(databasePath_, kToken, limits);
        ASSERT_GT(server_->port(), 0);
    }

    httplib::Result get(const std::string& path) {
        httplib::Client client("127.0.0.1", server_->port());
        // The path goes out exactly as checkPath() or listPath() built it, without a second round
        // of encoding by the client.
        client.set_url_encode(false);
        return client.Get(path);
    }
    // Returns a value, so ASSERT cannot be used here: a failed transfer is reported by EXPECT_TRUE
    // and yields an empty string, which then fails the caller's comparison too.
    std::string body(const std::string& c) {
        auto result = get(checkPath(kSerial, kToken, 0, c));
        EXPECT_TRUE(result) << c;
        return result ? result->body : std::string();
    }

    // Members are destroyed in reverse order, so the server goes before the directory that holds
    // its database.
    TempDir dir_;
    std::string databasePath_;
    std::unique_ptr<RunningServer> server_;
};

} // namespace

TEST_F(ServerCache, EveryChangeAnAdministratorMakesIsSeenByTheNextRequest) {
    start();
    auto rows = [](char c) {
        std::string text = "*\r\n";
        for (int i = 0; i < 2048; ++i) {
            text += std::string(1022, c) + "\r\n";
        }
        return text;
    };
    EXPECT_EQ(body("0"), "*\r\na0 first\r\na0 second\r\n");
    EXPECT_EQ(body("0"), "*\r\na0 first\r\na0 second\r\n");
    EXPECT_EQ(body("1,0"), rows('x') + "a0 first\r\na0 second\r\n");
    EXPECT_EQ(body("1,0"), rows('x') + "a0 first\r\na0 second\r\n");
    // Four requests for two different region sets: the first of each is built, the repeat comes
    // from the cache. The large answer counts as well as the small one.
    EXPECT_EQ(server_->server().cachedAnswersSent(), 2u);

    struct Change {
        std::string what;
        std::function<void(Database&)> make;
        std::string c;
        std::string expected;
    };
    // The order matters, as all changes go to one database and later answers build on earlier
    // ones: "a0 new" from the first change is expected in the next two, and the unit must be
    // withdrawn before it can be registered again.
    const Change changes[] = {
        {"a region replaced",
         [](Database& db) {
             std::istringstream text("a0 new\n");
             db.importRegion(0, "Small Region", text);
         },
         "0", "*\r\na0 new\r\n"},
        {"a large region replaced", [](Database& db) { importLarge(db, 1, 'y'); }, "1,0",
         rows('y') + "a0 new\r\n"},
        {"a region added",
         [](Database& db) {
             std::istringstream text("b2 added\n");
             db.importRegion(2, "Added Region", text);
         },
         "2,0", "*\r\nb2 added\r\na0 new\r\n"},
        {"the unit withdrawn", [](Database& db) { db.removeUnit(kSerial); }, "0",
         "This unit is not registered with the update server."},
        {"the unit registered again", [](Database& db) { db.addUnit(kSerial); }, "0",
         "*\r\na0 new\r\n"},
    };
    for (const Change& change : changes) {
        // Another connection, as the administration commands or a second server would use.
        {
            Database admin(databasePath_, Database::Open::Existing);
            change.make(admin);
        }
        const std::string answer = body(change.c);
        // Only as many bytes as are expected get compared, so a refusal may go on after its first
        // sentence. The second request must then match the first in full.
        EXPECT_EQ(answer.substr(0, change.expected.size()), change.expected) << change.what;
        EXPECT_EQ(body(change.c), answer) << change.what << ", asked again";
    }
    // Every request has its row, cached answers included.
    server_->stop();
    Database check(databasePath_, Database::Open::Existing);
    // Four requests before the changes and two for each of the five changes: 4 + 5 * 2 = 14, well
    // below the limit of 100 rows.
    EXPECT_EQ(check.recentRequests(100).size(), 14u);
}

TEST_F(ServerCache, WithoutRoomForFilesLargeAnswersAreStreamedAsBefore) {
    HttpLimits limits;
    limits.answerCacheBytes = 0;
    start(limits);
    const std::string first = body("1");
    // The "*" line takes 3 bytes, then come 2048 lines of 1024 bytes.
    EXPECT_EQ(first.size(), 3u + 2048u * 1024u);
    EXPECT_EQ(body("1"), first);
    EXPECT_EQ(server_->server().cachedAnswersSent(), 0u);
    body("0");
    EXPECT_EQ(body("0"), "*\r\na0 first\r\na0 second\r\n");
    // Only the repeat for region 0 counts: a small answer is still cached when the byte limit is
    // 0, while both requests for region 1 were streamed.
    EXPECT_EQ(server_->server().cachedAnswersSent(), 1u);
}

TEST_F(ServerCache, StreamsBeyondTheDatabaseConnectionsGet503NeverAnotherConnection) {
    HttpLimits limits;
    limits.answerCacheBytes = 0; // every large answer holds a connection while it streams
    limits.databaseConnections = 4;
    limits.threads = 1; // which keeps one connection for every other request: 3 may stream
    // Small buffers on both ends keep the 2 MiB answer from disappearing into the kernel, so a
    // stream stays unfinished as long as its client does not read.
    limits.sendBufferBytes = 4096;
    start(limits);
    // Clients that ask for the large answer and never read it.
    std::vector<int> stalled;
    // Sends one request and hands back the open socket; the caller has to close it.
    auto ask = [this](const std::string& request) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 4096;
        // Set before connect(), because the TCP window is negotiated while connecting.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(server_->port()));
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        return fd;
    };
    const std::string largeRequest =
        "GET " + checkPath(kSerial, kToken, 0, "1") + " HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int i = 0; i < 6; ++i) {
        stalled.push_back(ask(largeRequest));
    }
    // Each has its status line by now: three streams, the others refused.
    int streaming = 0;
    int refused = 0;
    for (int fd : stalled) {
        // "HTTP/1.1 200" is 12 characters; the 13th byte stays zero and ends the string.
        char head[13] = {};
        pollfd p{fd, POLLIN, 0};
        // Takes just the 12 bytes and leaves the rest unread, so the stream remains stalled. A
        // socket silent for five seconds counts in neither sum and fails the checks below.
        if (poll(&p, 1, 5000) > 0 && recv(fd, head, 12, MSG_WAITALL) == 12) {
            streaming += std::string(head) == "HTTP/1.1 200";
            refused += std::string(head) == "HTTP/1.1 503";
        }
    }
    EXPECT_EQ(streaming, 3);
    EXPECT_EQ(refused, 3);
    EXPECT_LE(server_->server().databaseConnectionsOpen(), 4u);
    // Every other request still finds its connection while the streams hold theirs.
    for (const char* regions : {"0", ""}) {
        EXPECT_EQ(firstLine(body(regions)), "*") << regions;
    }
    const auto list = get(listPath(kSerial, kToken, 0));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    EXPECT_EQ(firstLine(list->body), "Small Region**1**");
    for (int fd : stalled) {
        close(fd);
    }
    // Places given back are taken again.
    bool served = false;
    // The server notices the closed sockets in its own time, so the request is repeated until an
    // answer of full size arrives; a 503 has another size and leads to the next attempt.
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        served = body("1").size() == 3u + 2048u * 1024u;
    }
    EXPECT_TRUE(served);
    server_->stop();
    EXPECT_NE(server_->log().find(
                  "-> 503 busy: all 3 answers streamed from the database at once are being sent"),
              std::string::npos)
        << server_->log();
}
