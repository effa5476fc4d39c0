#pragma once

#include "AnswerCache.h"
#include "CommitWatch.h"
#include "ConnectionWatch.h"
#include "DatabasePool.h"
#include "LogLines.h"
#include "RequestHandler.h"
#include "RequestLog.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

struct MHD_Daemon;
struct MHD_Connection;

namespace updateserver {

// What one client, or all of them together, may take of the server. Every connection lives
// in an event loop (epoll), so a slow or idle client costs memory, never a thread.
struct HttpLimits {
    // Request line and headers must fit; more is answered 431 and the connection closed.
    size_t connectionMemoryBytes = 32 * 1024;
    unsigned maxConnections = 1000;
    // 0: no limit (behind a reverse proxy every client has the proxy's address).
    unsigned maxConnectionsPerClient = 100;
    // A connection that sends and takes nothing for this long is closed.
    unsigned idleTimeoutSeconds = 15;
    // The whole request head must arrive within this, however it trickles in.
    unsigned headTimeoutSeconds = 10;
    // An answer of n bytes must be taken within idleTimeoutSeconds + n / this.
    unsigned minimumBytesPerSecond = 8 * 1024;
    // What the kernel may hold of an answer for one client (it doubles the figure for its own
    // bookkeeping); 0 leaves the kernel's own, which grows to megabytes per connection.
    int sendBufferBytes = 256 * 1024;
    // 0: one per processor.
    unsigned threads = 0;
    int listenBacklog = 1024;
    // Database connections at most, streams included; keep it below what the database allows
    // this server (PostgreSQL: max_connections, shared with every other user). A request that
    // finds them all taken for half a second gets 503. Answers streamed from the database may
    // hold all but one per event thread; one more is answered 503 at once.
    unsigned databaseConnections = 16;
    // Finished data answers kept in unnamed files for the next client that asks for the same
    // regions, all together at most this many bytes; 0 streams every large answer afresh.
    std::uint64_t answerCacheBytes = 1ull << 30;
    // The request table keeps the newest this many rows (about 80 bytes each); 0 keeps all.
    std::int64_t requestLogRows = 1000000;
};

// The HTTP side: the two scripts over the database, everything else an error text.
class UpdateServer {
public:
    static constexpr const char* kContentType = "text/plain; charset=windows-1252";

    // `log` gets one line per request; it never sees the token text. `databaseLocation` is a
    // file path or a postgresql:// address of a database with its schema in place.
    UpdateServer(std::string databaseLocation, std::string tokenText, std::ostream& log,
                 HttpLimits limits = {});
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // Listens; returns the bound port (the chosen one for port 0), or -1.
    int bind(const std::string& host, int port);
    // Serves until stop(); false when the server could not run.
    bool run();
    // Safe from any thread and before run(); answers being streamed end at their next piece.
    void stop();
    // Returns once the requests answered so far are in the request table and their lines in
    // the log.
    void flushRequestLog();
    // Connections shut down for missing the head's or the answer's deadline.
    std::uint64_t connectionsCut() const { return watch_.cut(); }
    // Connections still sending their head that were closed because every place was taken
    // while other clients waited; connections open now.
    std::uint64_t connectionsClosedForRoom() const { return watch_.closedForRoom(); }
    size_t connectionsOpen() const { return watch_.open(); }
    // Database connections open now, and data answers sent from the cache so far.
    size_t databaseConnectionsOpen() const { return pool_.open(); }
    std::uint64_t cachedAnswersSent() const { return cache_.hits(); }

    struct Request;
    struct Callbacks;

private:
    friend struct Callbacks;

    bool answer(MHD_Connection* connection, Request& request, const std::string& method);
    bool answerHttpError(MHD_Connection* connection, Request& request, const std::string& method,
                         unsigned status);
    bool answerScript(MHD_Connection* connection, Request& request);
    bool answerData(MHD_Connection* connection, Request& request, DatabasePool::Lease database,
                    std::int64_t stamp, const Evaluation& evaluation);
    void completed(Request& request, bool sent);
    // The database's stamp as of now; read from the database only when something may have been
    // committed since it was last read.
    std::int64_t currentStamp(Database& database);
    void logRefusedHead(const std::string& client, const std::string& path, unsigned status);
    unsigned workerThreads() const;
    void logLine(const std::string& client, const RequestRecord& record, int status,
                 const std::string& result);

    std::string databaseLocation_;
    RequestHandler handler_;
    LogLines log_;
    HttpLimits limits_;
    DatabasePool pool_;
    RequestLog requestLog_;
    AnswerCache cache_;
    ConnectionWatch watch_;
    // SQLite: a connection kept open so that the database's shared index stays mapped, the
    // commits seen through it, and the stamp read after the last of them.
    std::unique_ptr<Database> indexHolder_;
    std::optional<CommitWatch> commits_;
    std::mutex stampMutex_;
    std::optional<CommitWatch::Header> stampHeader_;
    std::int64_t stamp_ = 0;
    // Answers being streamed from the database, each holding a connection, and their limit.
    std::atomic<unsigned> streams_{0};
    const unsigned streamLimit_;
    std::mutex runMutex_;
    std::condition_variable stopRequested_;
    std::atomic<bool> stopping_{false};
    int listenSocket_ = -1;
    MHD_Daemon* daemon_ = nullptr;
};

} // namespace updateserver
