/*
 * Drives the Internet interface against an HTTP server inside the test process and checks what a
 * caller sees: handles, block lengths, error codes and files on disk. The usual path is to
 * register routes, start the server, open a session, open an address in it, read until a
 * successful empty block, and close. The platform under test also supplies the clock, so a hook on
 * that clock's passes lets a test act while openUrl or readFile is still waiting. Route handlers
 * run on the server's threads and share locals with the test, guarded by a mutex where both sides
 * use them at once.
 */
#include "platform/Internet.h"
#include "platform/linux/CurlInternet.h"
#include "support/LocalHttpServer.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>

using platform::Internet;
using testing_support::LocalHttpServer;
using testing_support::patternBytes;
using testing_support::RefusedPort;
using testing_support::TestPlatform;
namespace inet = platform::inet;

namespace {

// Member order matters: internet is a reference taken from tp, so tp has to be declared, and so
// constructed, before it. http comes last and is therefore destroyed first, while the platform
// still exists.
class InternetTest : public ::testing::Test {
protected:
    InternetTest() : internet(tp.platform().internet()) {}

    // Reads the whole body in blocks of `size`, noting each block's length.
    QByteArray readAll(Internet::Handle request, int size, std::vector<int>* blocks = nullptr) {
        QByteArray all;
        QByteArray block;
        for (;;) {
            // A failed read ends the loop as well as the test's good standing, so the caller gets
            // back what arrived before it. The successful empty read that marks the end is not
            // added to blocks, which is why an empty body gives an empty list.
            const bool ok = internet.readFile(request, block, size);
            EXPECT_TRUE(ok) << "error " << internet.lastError();
            if (!ok || block.isEmpty())
                return all;
            if (blocks)
                blocks->push_back(static_cast<int>(block.size()));
            all += block;
        }
    }

    // Counts sessions and requests together: one session with one request open gives 2. The cast
    // goes to a reference, so a different implementation behind the interface would throw
    // std::bad_cast here instead of returning a wrong number.
    int openHandles() { return dynamic_cast<platform::CurlInternet&>(internet).openHandleCount(); }

    TestPlatform tp;
    Internet& internet;
    LocalHttpServer http;
};

TEST_F(InternetTest, BothBackendsGetTheCurlInternet) {
    // The pointer form of the cast yields null on a mismatch, so this test reports a wrong backend
    // plainly, where openHandles() in the other tests would throw.
    EXPECT_NE(dynamic_cast<platform::CurlInternet*>(&internet), nullptr);
}

TEST_F(InternetTest, AGetWithTheAgentNameFreshFromTheServer) {
    httplib::Headers seen;
    std::string method;
    http.server().Get("/KerrowCheck.cfm", [&](const httplib::Request& req, httplib::Response& res) {
        // The handler copies the request's details out because req is gone once it returns. The
        // test looks at them after the body has been read, by which time the handler has filled
        // them in.
        seen = req.headers;
        method = req.method;
        res.set_header("Set-Cookie", "session=1");
        res.set_content("*\r\n", "text/plain");
    });
    http.start();

    const Internet::Handle session = internet.openSession(QStringLiteral("Tovrin Updater"));
    ASSERT_NE(session, 0u);
    // Two rounds in one session are needed: the first answer sets the cookie, so the second
    // request is the earliest that could send it back. The no-cache headers are checked on both,
    // so a repeated address must ask the server again.
    for (int round = 0; round < 2; ++round) {
        const Internet::Handle request =
            internet.openUrl(session, http.url(QStringLiteral("/KerrowCheck.cfm?z=1&s=2")));
        ASSERT_NE(request, 0u);
        EXPECT_EQ(readAll(request, 4096), QByteArray("*\r\n"));
        EXPECT_TRUE(internet.closeHandle(request));
        EXPECT_EQ(method, "GET");
        EXPECT_EQ(seen.find("User-Agent")->second, "Tovrin Updater");
        EXPECT_EQ(seen.find("Pragma")->second, "no-cache");
        EXPECT_EQ(seen.find("Cache-Control")->second, "no-cache");
        // The cookie of the first answer never comes back.
        EXPECT_EQ(seen.count("Cookie"), 0u) << "round " << round;
    }
    EXPECT_TRUE(internet.closeHandle(session));
    EXPECT_EQ(openHandles(), 0);
}

TEST_F(InternetTest, HandlesAreDistinctNumbersNeverReused) {
    http.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("x", "text/plain");
    });
    http.start();
    std::set<Internet::Handle> seen;
    for (int i = 0; i < 3; ++i) {
        const Internet::Handle session = internet.openSession(QStringLiteral("Tovrin Updater"));
        const Internet::Handle request = internet.openUrl(session, http.url(QStringLiteral("/")));
        EXPECT_NE(session, 0u);
        EXPECT_NE(request, 0u);
        // Sessions and requests go into the same set, and insert() reports false for a number
        // already there. A request sharing a session's number therefore fails, and so does a
        // number handed out again in a later round.
        EXPECT_TRUE(seen.insert(session).second);
        EXPECT_TRUE(seen.insert(request).second);
        // Both handles are closed before the next round, which gives a reused number the chance to
        // show up; with them left open, distinct numbers would prove much less.
        internet.closeHandle(request);
        internet.closeHandle(session);
    }
}

// Like InternetReadFile: every read fills the buffer until the body ends, whatever sizes the
// network delivered in, and the end is a successful read of nothing.
TEST_F(InternetTest, ReadsFillTheBufferUntilTheEnd) {
    struct Case {
        qsizetype body;
        int size;
        std::vector<int> blocks;
    };
    // The expected lengths are full blocks followed by the remainder: 10000 bytes read by 4096
    // give 4096, 4096 and 10000 - 8192 = 1808. A body of exactly 4096 gives one block and no short
    // one, so its end shows only at the next read. An empty body is at its end on the first read.
    const Case cases[] = {
        {0, 4096, {}},
        {1500, 4096, {1500}},
        {4096, 4096, {4096}},
        {10000, 4096, {4096, 4096, 1808}},
        {10000, 3000, {3000, 3000, 3000, 1000}},
        // Larger than what the layer holds back for a slow reader.
        {1100000, 600000, {600000, 500000}},
    };
    // The handler sees this variable by reference. It is replaced between requests, after the
    // previous answer has been read to its end, so one route serves the bodies of all the cases.
    QByteArray body;
    http.server().Get("/body", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body.toStdString(), "application/octet-stream");
    });
    http.start();
    const Internet::Handle session = internet.openSession(QStringLiteral("Tovrin Updater"));
    for (const Case& c : cases) {
        body = patternBytes(c.body);
        const Internet::Handle request =
            internet.openUrl(session, http.url(QStringLiteral("/body")));
        ASSERT_NE(request, 0u);
        std::vector<int> blocks;
        EXPECT_EQ(readAll(request, c.size, &blocks), body);
        EXPECT_EQ(blocks, c.blocks) << "body of " << c.body;
        // Past the end it stays at the end.
        QByteArray block("left over");
        // The block starts out with text in it, so finding it empty shows that readFile clears it
        // at the end of the body and does not just leave it alone. An error of 0 is what tells
        // this end from a failed read.
        EXPECT_TRUE(internet.readFile(request, block, c.size));
        EXPECT_TRUE(block.isEmpty());
        EXPECT_EQ(internet.lastError(), 0u);
        internet.closeHandle(request);
    }
    internet.closeHandle(session);
}

// A reader far behind the network: the transfer waits for it instead of piling the answer up,
// and nothing is lost or repeated on the way.
TEST_F(InternetTest, ALargeAnswerArrivesWholeInSmallReads) {
    // The odd 123 bytes make the last block a short one: 6 MiB is 1536 blocks of 4096, and the
    // remainder adds one more. The expected count below, size / 4096 + 1, is 1537 and holds only
    // while the size is no multiple of 4096.
    const QByteArray body = patternBytes(6 * 1024 * 1024 + 123);
    http.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(static_cast<size_t>(body.size()), "application/octet-stream",
                                 [&](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // The provider may hand over less than was asked for; the
                                     // server calls it again with the offset moved on. The answer
                                     // thus goes out in pieces of at most 64 KiB, none of which
                                     // matches the reader's block size.
                                     const size_t n = std::min<size_t>(length, 65536);
                                     sink.write(body.constData() + offset, n);
                                     return true;
                                 });
    });
    http.start();
    const Internet::Handle session = internet.openSession(QStringLiteral("Tovrin Updater"));
    const Internet::Handle request = internet.openUrl(session, http.url(QStringLiteral("/big")));
    ASSERT_NE(request, 0u);
    std::vector<int> blocks;
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both six-megabyte arrays on a
    // mismatch.
    EXPECT_TRUE(readAll(request, 4096, &blocks) == body);
    EXPECT_EQ(blocks.size(), static_cast<size_t>(body.size() / 4096 + 1));
    // The request is not closed by itself; closing its session takes it along.
    internet.closeHandle(session);
}

TEST_F(InternetTest, TheStatusIsNotExaminedAndRedirectsAreFollowed) {
    http.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<html>Not Found</html>", "text/html");
    });
    http.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/new?x=1");
    });
    http.server().Get("/new", [](const httplib::Request& req, httplib::Response& res) {
        // The handler puts the value of x into its answer, so "moved here 1" shows both that the
        // redirect from /old was followed and that the query in its target came through.
        res.set_content("moved here " + req.get_param_value("x"), "text/plain");
    });
    http.start();
    const Internet::Handle session = internet.openSession(QStringLiteral("Tovrin Updater"));
    // The 404 page must open and read like a normal answer. A caller that cares whether it got the
    // real file has to judge by the content, since neither openUrl nor readFile fails on the
    // status.
    const struct {
        const char* path;
        QByteArray body;
    } cases[] = {{"/missing", "<html>Not Found</html>"}, {"/old", "moved here 1"}};
    for (const auto& c : cases) {
        const Internet::Handle request =
            internet.openUrl(session, http.url(QString::fromLatin1(c.path)));
        ASSERT_NE(request, 0u) << c.path;
        EXPECT_EQ(readAll(request, 4096), c.body) << c.path;
        internet.closeHandle(request);
    }
    internet.closeHandle(session);
}

TEST_F(InternetTest, AddressesThatCannotBeOpened) {
    RefusedPort refused;
    http.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) {
        // The route points back at itself, so no number of steps reaches an answer. openUrl must
        // give up by itself and report the redirect as the failure.
        res.set_redirect("/loop");
    });
    // A header block beyond any an update server sends.
    http.server().Get("/headers", [](const httplib::Request&, httplib::Response& res) {
        // Forty headers of 8 KiB make 320 KiB before the body starts. The tiny body would be fine,
        // so the failure comes from the size of the header block alone.
        for (int i = 0; i < 40; ++i)
            res.set_header("X-Filler-" + std::to_string(i), std::string(8 * 1024, 'h'));
        res.set_content("*\r\n", "text/plain");
    });
    http.start();
    // Pairs each address with the error it must leave behind. The schemes ftp and file are refused
    // as unknown, and "[::1/x" is no valid address because its bracket is not closed. Names under
    // .invalid are reserved and do not resolve, so that case needs no particular network.
    const struct {
        QString address;
        std::uint32_t error;
    } cases[] = {
        {refused.url(QStringLiteral("/KerrowCheck.cfm?")), inet::ErrorInternetCannotConnect},
        {QStringLiteral("ftp://127.0.0.1/KerrowCheck.cfm?"), inet::ErrorInternetUnrecognizedScheme},
        {QStringLiteral("file:///etc/passwd"), inet::ErrorInternetUnrecognizedScheme},
        {QStringLiteral("http://[::1/x"), inet::ErrorInternetInvalidUrl},
        {http.url(QStringLiteral("/loop")), inet::ErrorHttpRedirectFailed},
        {http.url(QStringLiteral("/headers")), inet::ErrorInternetConnectionAborted},
        {QStringLiteral("http://tovrin-update-server.invalid/KerrowCheck.cfm?"),
         inet::ErrorInternetNameNotResolved},
        // https is spoken (this server answers in plain HTTP, so the handshake fails).
        {QStringLiteral("https://127.0.0.1:%1/KerrowCheck.cfm?").arg(http.port()),
         inet::ErrorInternetSecureFailure},
    };
    const Internet::Handle session = internet.openSession(QStringLiteral("Tovrin Updater"));
    for (const auto& c : cases) {
        EXPECT_EQ(internet.openUrl(session, c.address), 0u) << c.address.toStdString();
        // openUrl itself only says 0; the reason is in lastError(), which is read here before
        // another call on the interface can replace it.
        EXPECT_EQ(internet.lastError(), c.error) << c.address.toStdString();
    }
    // The session number was not handed out by openSession. The address is the redirect loop, so
    // an invalid-handle error, and not a redirect one, shows that the session was checked before
    // the address was followed.
    EXPECT_EQ(internet.openUrl(12345, http.url(QStringLiteral("/loop"))), 0u);
    EXPECT_EQ(internet.lastError(), inet::ErrorInvalidHandle);
    internet.closeHandle(session);
    EXPECT_EQ(openHandles(), 0);
}

TEST_F(InternetTest, AnAnswerThatBreaksOffFailsTheReadAfterWhatArrived) {
    const QByteArray body = patternBytes(300000);
    http.server().Get("/partial", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(static_cast<size_t>(body.size()), "application/octet-stream",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     // The first call sends bytes 0 to 99999 and the second
                                     // arrives with offset 100000 and gives up. The client has
                                     // been promised 300000 bytes by then, so the early end is a
                                     // broken answer and not a short one.
                                     if (offset >= 100000)
                                         return false; // the connection is dropped
                                     sink.write(body.constData() + offset, 100000);
                                     return true;
                                 });
    });
    http.start();
    const Internet::Handle session = internet.openSession(QStringLiteral("Tovrin Updater"));
    const Internet::Handle request =
        internet.openUrl(session, http.url(QStringLiteral("/partial")));
    ASSERT_NE(request, 0u);
    QByteArray all;
    QByteArray block;
    // The loop stops on failure as well as on the end, and appends only after success. The 100000
    // bytes are 24 full blocks, 98304 bytes, plus 1696, so that short tail has to come from a
    // successful read before the failing one, or the comparison below falls short.
    while (internet.readFile(request, block, 4096) && !block.isEmpty())
        all += block;
    // A failing read hands back an empty block, so a caller that appends without looking at the
    // result adds nothing twice.
    EXPECT_TRUE(block.isEmpty());
    EXPECT_EQ(all, body.left(100000));
    // Both codes are accepted because a lost connection can show itself as an early close or as a
    // reset, depending on how the socket goes down.
    EXPECT_TRUE(internet.lastError() == inet::ErrorInternetConnectionAborted ||
                internet.lastError() == inet::ErrorInternetConnectionReset)
        << internet.lastError();
    internet.closeHandle(session);
}

TEST_F(InternetTest, ClosingASessionClosesItsRequests) {
    http.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(patternBytes(100000).toStdString(), "text/plain");
    });
    http.start();
    const Internet::Handle session = internet.openSession(QStringLiteral("Tovrin Updater"));
    const Internet::Handle request = internet.openUrl(session, http.url(QStringLiteral("/")));
    ASSERT_NE(request, 0u);
    // One session and one request. The request is left unread on purpose of the count, so that it
    // is still open when its session goes.
    EXPECT_EQ(openHandles(), 2);
    EXPECT_TRUE(internet.closeHandle(session));
    EXPECT_EQ(openHandles(), 0);

    QByteArray block;
    // The request's number has gone with its session. Reading it or closing it again is reported
    // as an invalid handle, just as for a number that was never given out.
    EXPECT_FALSE(internet.readFile(request, block, 4096));
    EXPECT_EQ(internet.lastError(), inet::ErrorInvalidHandle);
    EXPECT_FALSE(internet.readFile(0, block, 4096)); // a handle of 0 yields failing reads
    EXPECT_FALSE(internet.closeHandle(request));
    EXPECT_FALSE(internet.closeHandle(0));
    EXPECT_EQ(internet.lastError(), inet::ErrorInvalidHandle);
}

// The window must not freeze while the server takes its time: the answer comes only once the
// event pump has run a number of times during the wait.
TEST_F(InternetTest, EventsRunWhileWaitingForTheAnswer) {
    std::mutex mutex;
    std::condition_variable wake;
    bool release = false;
    http.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        // The handler sleeps on a server thread until the test's pass hook sets release. The flag
        // is read and written under the mutex, so a release that comes before the handler starts
        // waiting is not lost.
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return release; });
        res.set_content("late", "text/plain");
    });
    http.start();
    int passes = 0;
    tp.clock().addPassHook([&] {
        // The fifth pass lets the answer go. If openUrl waited without running events, no pass
        // would happen, release would stay false and the answer would not come.
        if (++passes == 5) {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
            wake.notify_all();
        }
    });
    const Internet::Handle session = internet.openSession(QStringLiteral("Tovrin Updater"));
    const Internet::Handle request = internet.openUrl(session, http.url(QStringLiteral("/slow")));
    ASSERT_NE(request, 0u);
    EXPECT_GE(passes, 5);
    EXPECT_EQ(readAll(request, 4096), QByteArray("late"));
    internet.closeHandle(session);
    // The server is stopped here, and not left to the fixture, because its handler refers to
    // mutex, wake and release, which end with this function while http lives on.
    http.stop();
}

// An event handler that closes the request while it is being waited for ends the wait.
TEST_F(InternetTest, ARequestClosedByAnEventEndsTheWait) {
    std::mutex mutex;
    std::condition_variable wake;
    bool release = false;
    http.server().Get("/never", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return release; });
        res.set_content("too late", "text/plain");
    });
    http.start();
    const Internet::Handle session = internet.openSession(QStringLiteral("Tovrin Updater"));
    int passes = 0;
    tp.clock().addPassHook([&] {
        // The third pass closes the session from inside openUrl, which is still on the stack.
        // openUrl must notice that its request has gone, return 0 and leave no handle registered.
        if (++passes == 3)
            internet.closeHandle(session);
    });
    EXPECT_EQ(internet.openUrl(session, http.url(QStringLiteral("/never"))), 0u);
    EXPECT_EQ(openHandles(), 0);
    {
        // The handler may still be asleep, since nothing has answered it. It is let go before
        // http.stop(), and the stop comes before the mutex and condition variable leave scope.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    wake.notify_all();
    http.stop();
}

TEST_F(InternetTest, TheSystemProxyVariablesAreHonoured) {
    std::string target;
    std::string host;
    // The pattern matches any path because the server plays the proxy here. A request sent through
    // a proxy in plain HTTP names the whole address in its first line, so target is expected to
    // hold the full URL and not just the path.
    http.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        target = req.target;
        host = req.get_header_value("Host");
        res.set_content("through the proxy", "text/plain");
    });
    http.start();
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing. The isNull() test below relies on that to put back exactly what was there.
    const QByteArray before = qgetenv("http_proxy");
    qputenv("http_proxy", http.url(QString()).toLatin1());
    const Internet::Handle session = internet.openSession(QStringLiteral("Tovrin Updater"));
    const Internet::Handle request = internet.openUrl(
        session, QStringLiteral("http://updates.tovrin.example/KerrowList.cfm?z=1"));
    // Restored before the assertion, because a failing ASSERT_NE returns from the test at once and
    // would leave later tests going through this server. The request has already been opened
    // through the proxy at this point.
    if (before.isNull())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", before);
    ASSERT_NE(request, 0u);
    EXPECT_EQ(readAll(request, 4096), QByteArray("through the proxy"));
    EXPECT_EQ(target, "http://updates.tovrin.example/KerrowList.cfm?z=1");
    EXPECT_EQ(host, "updates.tovrin.example");
    internet.closeHandle(session);
}

TEST_F(InternetTest, TheOneShotDownloadWritesTheWholeAnswerOrNothing) {
    const QByteArray body = patternBytes(70000);
    // Atomic because the handler counts on a server thread while the test reads the value on its
    // own.
    std::atomic<int> hits{0};
    http.server().Get("/data", [&](const httplib::Request& req, httplib::Response& res) {
        ++hits;
        EXPECT_EQ(req.get_header_value("User-Agent"), "Tovrin Updater");
        res.set_content(body.toStdString(), "application/octet-stream");
    });
    http.server().Get("/partial", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(static_cast<size_t>(body.size()), "application/octet-stream",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     // Announces 70000 bytes, sends 1000 and then drops the
                                     // connection, so the download has already received data when
                                     // it fails.
                                     if (offset > 0)
                                         return false;
                                     sink.write(body.constData(), 1000);
                                     return true;
                                 });
    });
    http.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        testing_support::endlessAnswer(res);
    });
    http.start();
    RefusedPort refused;
    tp.files().makeFolder(QStringLiteral("C:\\Temp"));
    const QString target = QStringLiteral("C:\\Temp\\temptovu.qd");
    const QString host = tp.hostPath(target);

    // The target exists beforehand, so the success case shows that old content is replaced and the
    // failure cases below can show that it is kept.
    testing_support::writeHostFile(host, "old");
    EXPECT_EQ(internet.downloadToFile(QStringLiteral("Tovrin Updater"),
                                      http.url(QStringLiteral("/data")), target),
              inet::S_Ok);
    EXPECT_EQ(testing_support::readHostFile(host), body);
    // One download is one request: there is no extra one beforehand to learn the size.
    EXPECT_EQ(hits.load(), 1);

    // The body has 70000 bytes, so a bound of 69999 must fail by a single byte. The endless answer
    // has no size to check up front, so its bound of 1 << 20, one megabyte, has to be applied
    // while data is arriving. Cases that give no bound pass -1.
    const struct {
        QString address;
        QString path;
        std::int32_t result;
        std::int64_t maxBytes = -1;
    } failures[] = {
        {refused.url(QStringLiteral("/data")), target, inet::InetE_ResourceNotFound},
        {http.url(QStringLiteral("/partial")), target, inet::InetE_DownloadFailure},
        {QStringLiteral("gopher://127.0.0.1/"), target, inet::InetE_InvalidUrl},
        {http.url(QStringLiteral("/data")), QStringLiteral("Q:\\nowhere.qd"), inet::E_PathNotFound},
        {http.url(QStringLiteral("/data")), target, inet::InetE_DownloadFailure, 69999},
        {http.url(QStringLiteral("/endless")), target, inet::InetE_DownloadFailure, 1 << 20},
    };
    for (const auto& f : failures) {
        // Written anew for each case, so that none can pass or fail because of what the one before
        // it left in the file.
        testing_support::writeHostFile(host, "old");
        EXPECT_EQ(internet.downloadToFile(QStringLiteral("Tovrin Updater"), f.address, f.path,
                                          f.maxBytes),
                  f.result)
            << f.address.toStdString();
        EXPECT_EQ(testing_support::readHostFile(host), QByteArray("old"));
        // Lists hidden files too, so a partial file under a temporary name would be found next to
        // the target.
        EXPECT_EQ(QDir(QFileInfo(host).path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("temptovu.qd")})
            << "nothing left beside it";
    }
    // The counterpart of the 69999 case: the bound is the largest size allowed, not the first one
    // refused.
    EXPECT_EQ(internet.downloadToFile(QStringLiteral("Tovrin Updater"),
                                      http.url(QStringLiteral("/data")), target, 70000),
              inet::S_Ok)
        << "an answer of just the bound";
    EXPECT_EQ(openHandles(), 0);
}

// Time on the virtual clock moves by msPerPass on every pass of the events, and a slow server
// sends one piece on every pass: a transfer exactly as slow as each case says, on any machine.
TEST_F(InternetTest, ATrickleOrSilenceEndsAsAStallAndSoDoesTheDeadline) {
    struct Case {
        const char* name;
        std::size_t piece; // 0: nothing after the headers
        std::uint32_t msPerPass;
        std::optional<std::uint32_t> deadlineMs;
        std::uint64_t endsWithinMs; // 0: still going after three low-speed windows
    };
    const platform::CurlInternet::Limits limits;
    // The limit for a stall is two windows, since slowness may begin part of the way through one
    // and then takes another full window to show. The 1000 or 100 added in the cases is one pass
    // of the clock, the step by which time can overshoot.
    const std::uint64_t twoWindows = 2ull * limits.lowSpeedWindowMs;
    // Ten times the least speed, in pieces small enough that a server held up for a while
    // still brings more than the least in every window.
    const Case cases[] = {
        {"silence", 0, 1000, std::nullopt, twoWindows + 1000},
        {"a byte a second", 1, 1000, std::nullopt, twoWindows + 1000},
        {"half the least speed", 512, 1000, std::nullopt, twoWindows + 1000},
        {"ten times the least speed", 1024, 100, std::nullopt, 0},
        {"ten times the least speed under a deadline", 1024, 100, 150000, 150000 + 100},
    };
    std::unique_ptr<testing_support::Trickle> trickle;
    std::uint32_t msPerPass = 0;
    bool sending = false;
    // Each pass sends at most one piece and then moves the clock, so speed depends on the number
    // of passes and not on how fast the machine is. The hook reads the variables above by
    // reference, which lets every case change the pace without adding another hook.
    tp.clock().addPassHook([&] {
        if (sending)
            trickle->release();
        tp.clock().advance(msPerPass);
    });
    std::mutex serving;
    http.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        // Held for as long as the answer is being served. The loop below takes the same mutex
        // before it replaces trickle, so the object cannot be swapped while a handler is still
        // using it.
        const std::lock_guard<std::mutex> lock(serving);
        trickle->serve(res);
    });
    http.start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const std::lock_guard<std::mutex> lock(serving);
            // The silence case has a piece of 0 but still gets a Trickle built with 1. Nothing is
            // released from it, because sending stays false for that case.
            trickle = std::make_unique<testing_support::Trickle>(std::max<std::size_t>(c.piece, 1));
        }
        sending = c.piece > 0;
        msPerPass = c.msPerPass;
        internet.setDeadline(c.deadlineMs);
        const std::uint64_t start = tp.clock().elapsed();
        const Internet::Handle session = internet.openSession(QStringLiteral("Tovrin Updater"));
        const Internet::Handle request =
            internet.openUrl(session, http.url(QStringLiteral("/slow")));
        // A stall may end openUrl already or show up in a later read. Starting ok from the handle
        // covers both, and lastError() is checked the same way afterwards.
        bool ok = request != 0;
        std::int64_t total = 0;
        QByteArray block;
        const std::uint64_t enough = 3ull * limits.lowSpeedWindowMs;
        while (ok && tp.clock().elapsed() - start < enough) {
            ok = internet.readFile(request, block, 4096);
            total += block.size();
            // A successful empty read would mean the answer had ended. Caught here, it cannot be
            // mistaken for a slow answer that is still going.
            ASSERT_FALSE(ok && block.isEmpty()) << "a slow answer has no end";
        }
        if (c.endsWithinMs == 0) {
            EXPECT_TRUE(ok) << internet.lastError();
            EXPECT_GT(total, 0);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(internet.lastError(), inet::ErrorInternetTimeout);
            EXPECT_LE(tp.clock().elapsed() - start, c.endsWithinMs);
        }
        // Stopped before the next round, which waits for the mutex that the handler holds while it
        // serves.
        trickle->stop();
        internet.closeHandle(session);
        internet.setDeadline(std::nullopt);
        EXPECT_EQ(openHandles(), 0);
    }
    msPerPass = 0;
    sending = false;
}

// A reader that never has to wait still meets the deadline: once it has passed, what has
// arrived is read out and then the request fails.
TEST_F(InternetTest, TheDeadlineEndsAnAnswerThatIsAlwaysThere) {
    const QByteArray body = patternBytes(8 << 20);
    http.server().Get("/large", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body.toStdString(), "application/octet-stream");
    });
    http.start();
    internet.setDeadline(60000);
    const Internet::Handle session = internet.openSession(QStringLiteral("Tovrin Updater"));
    const Internet::Handle request = internet.openUrl(session, http.url(QStringLiteral("/large")));
    ASSERT_NE(request, 0u);
    QByteArray block;
    ASSERT_TRUE(internet.readFile(request, block, 4096));
    // Moves the clock by the whole deadline in one step, after a first read has shown that the
    // transfer works. No waiting is involved, so the deadline has to be noticed by the reads
    // themselves.
    tp.clock().advance(60000);
    std::int64_t total = block.size();
    while (internet.readFile(request, block, 4096) && !block.isEmpty())
        total += block.size();
    EXPECT_EQ(internet.lastError(), inet::ErrorInternetTimeout);
    // Fewer than 8 MiB come through because the transfer holds back for a slow reader and had not
    // taken in the whole answer when the deadline passed.
    EXPECT_LT(total, body.size());
    internet.closeHandle(session);
    internet.setDeadline(std::nullopt);
    EXPECT_EQ(openHandles(), 0);
}

} // namespace

namespace {

// What users run: the real clock, whose pump does not move time on its own.
TEST(InternetOnTheRealClock, AnAnswerArrivesWhole) {
    // Builds its own platform, because the fixture's is made without asking for the real clock.
    TestPlatform tp(platform::ClockKind::Real);
    LocalHttpServer http;
    const QByteArray body = patternBytes(300000);
    http.server().Get("/KerrowCheck.cfm", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body.toStdString(), "text/plain");
    });
    http.start();
    Internet& internet = tp.platform().internet();
    const Internet::Handle session = internet.openSession(QStringLiteral("Tovrin Updater"));
    const Internet::Handle request =
        internet.openUrl(session, http.url(QStringLiteral("/KerrowCheck.cfm?z=1")));
    ASSERT_NE(request, 0u);
    QByteArray all;
    QByteArray block;
    while (internet.readFile(request, block, 4096) && !block.isEmpty())
        all += block;
    // The loop above also ends on a failed read, so this comparison is what shows that the answer
    // came to its proper end.
    EXPECT_TRUE(all == body);
    EXPECT_TRUE(internet.closeHandle(session));
}

} // namespace
