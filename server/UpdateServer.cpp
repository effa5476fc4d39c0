#include "UpdateServer.h"

#include "AnswerStream.h"
#include "Database.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <thread>

namespace updateserver {

namespace {

// The answer's pieces are handed to the network this large.
constexpr size_t kBlockBytes = 64 * 1024;
// How long a request waits for a database connection before it is answered 503.
constexpr std::chrono::milliseconds kPoolWait{500};

std::string joinIndices(const std::vector<int>& indices) {
    std::string text;
    for (int index : indices) {
        text += (text.empty() ? "" : ",") + std::to_string(index);
    }
    return text;
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string clientAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char text[INET6_ADDRSTRLEN] = "?";
    if (info != nullptr && info->client_addr != nullptr) {
        const sockaddr* address = info->client_addr;
        if (address->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                      sizeof text);
        } else if (address->sa_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                      sizeof text);
        }
    }
    return text;
}

// One request per connection: the updater's two requests lie seconds apart, and an idle
// kept-alive connection would only hold a place.
bool queue(MHD_Connection* connection, unsigned status, MHD_Response* response) {
    if (response == nullptr) {
        return false;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, UpdateServer::kContentType);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

bool queueText(MHD_Connection* connection, unsigned status, const std::string& body) {
    return queue(connection, status,
                 MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                 MHD_RESPMEM_MUST_COPY));
}

// Header names are tokens; anything else (a space before the colon above all) lets two
// readers of the same head disagree on where a field ends.
bool validFieldName(const char* name) {
    if (*name == '\0') {
        return false;
    }
    for (const char* c = name; *c != '\0'; ++c) {
        const auto b = static_cast<unsigned char>(*c);
        if (!std::isalnum(b) && std::strchr("!#$%&'*+-.^_`|~", b) == nullptr) {
            return false;
        }
    }
    return true;
}

// The fields a proxy and this server must read alike, or a request could be smuggled past
// one of them.
struct HeadFields {
    bool badName = false;
    int hosts = 0;
    int contentLengths = 0;
    bool lengthsDiffer = false;
    std::string contentLength;
    int transferEncodings = 0;
    std::string transferEncoding;
};

MHD_Result countField(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto& fields = *static_cast<HeadFields*>(cls);
    const std::string text = value != nullptr ? value : "";
    if (key == nullptr || !validFieldName(key)) {
        fields.badName = true;
    } else if (strcasecmp(key, MHD_HTTP_HEADER_HOST) == 0) {
        ++fields.hosts;
    } else if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
        fields.lengthsDiffer |= fields.contentLengths++ > 0 && text != fields.contentLength;
        fields.contentLength = text;
    } else if (strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) {
        ++fields.transferEncodings;
        fields.transferEncoding = text;
    }
    return MHD_YES;
}

// 0 when the head may be answered, else the status that refuses it.
unsigned headStatus(MHD_Connection* connection, const char* version, bool nulInTarget) {
    HeadFields fields;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &countField, &fields);
    const bool http11 = version != nullptr && std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0;
    if (fields.badName || nulInTarget || fields.hosts > 1 || (http11 && fields.hosts != 1) ||
        fields.lengthsDiffer) {
        return MHD_HTTP_BAD_REQUEST;
    }
    if (fields.transferEncodings > 0) {
        if (fields.contentLengths > 0) {
            return MHD_HTTP_BAD_REQUEST;
        }
        // The only coding a request to this server could need; anything else it cannot read.
        if (fields.transferEncodings > 1 ||
            strcasecmp(fields.transferEncoding.c_str(), "chunked") != 0) {
            return MHD_HTTP_NOT_IMPLEMENTED;
        }
    }
    return 0;
}

} // namespace

// What the server keeps of one request, from its first line to the end of its answer.
struct UpdateServer::Request {
    UpdateServer* server = nullptr;
    std::string target; // as it arrived, up to a NUL
    // Where the library holds the request line: the version follows the target directly
    // unless a NUL cut the target short.
    std::uintptr_t targetAt = 0;
    std::string client;
    bool answered = false;
    // A data answer, logged once it has gone out.
    RequestRecord record;
    std::unique_ptr<AnswerStream> stream;
    std::shared_ptr<const CachedAnswer> cached;
    // Counted among the streams from the database until it is done with.
    bool holdsStream = false;
    std::uint64_t bytes = 0;
    bool failed = false;
};

namespace {

// The status of a head the library refused on its own (it cannot be parsed, or does not fit),
// from the library's message on the thread that refused it; 0 when none is waiting for its
// log line. The library reports such a head in no callback of the connection.
thread_local unsigned tRefusedByLibrary = 0;

} // namespace

struct UpdateServer::Callbacks {
    // Every other message of the library is left out: the server logs what it sees itself.
    static void libraryMessage(void*, const char* format, va_list arguments) {
        if (std::strstr(format, "Error processing request (HTTP response code is %u") != nullptr) {
            va_list copy;
            va_copy(copy, arguments);
            tRefusedByLibrary = va_arg(copy, unsigned);
            va_end(copy);
        }
    }

    // The raw target, before the library decodes it in place: the query is read as sent.
    static void* uri(void* self, const char* uri, MHD_Connection*) {
        auto* request = new Request;
        request->server = static_cast<UpdateServer*>(self);
        request->target = uri != nullptr ? uri : "";
        request->targetAt = reinterpret_cast<std::uintptr_t>(uri);
        // The library would also split the query into its own records, in the connection's
        // small memory: a few hundred short keys exhaust it and the request is left without
        // an answer. The query is read from `target` alone, so the library is shown none.
        if (uri != nullptr) {
            if (char* question = const_cast<char*>(std::strchr(uri, '?'))) {
                question[1] = '\0';
            }
        }
        return request;
    }

    static bool nulInTarget(const Request& request, const char* version) {
        if (request.targetAt == 0 || version == nullptr) {
            return false;
        }
        const std::uintptr_t end = request.targetAt + request.target.size();
        const auto at = reinterpret_cast<std::uintptr_t>(version);
        return at > end + 1 && at - end < 64 * 1024;
    }

    static void notify(void* self, MHD_Connection* connection, void**,
                       MHD_ConnectionNotificationCode code) {
        auto* server = static_cast<UpdateServer*>(self);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info == nullptr) {
                return;
            }
            const MHD_ConnectionInfo* client =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            server->watch_.opened(connection, info->connect_fd,
                                  client != nullptr ? client->client_addr : nullptr);
        } else {
            const bool headArrived = server->watch_.closed(connection);
            if (tRefusedByLibrary != 0 && !headArrived) {
                // Refused before its target was read: the close that follows on this thread
                // is that connection's.
                server->logRefusedHead(clientAddress(connection), "-", tRefusedByLibrary);
            }
            tRefusedByLibrary = 0;
        }
    }

    static MHD_Result access(void* self, MHD_Connection* connection, const char*,
                             const char* method, const char* version, const char*,
                             size_t* uploadDataSize, void** context) {
        auto* server = static_cast<UpdateServer*>(self);
        auto* request = static_cast<Request*>(*context);
        if (request == nullptr) {
            request = static_cast<Request*>(uri(self, nullptr, connection));
            *context = request;
        }
        if (request->answered) {
            // A body nobody asked for is read and dropped.
            *uploadDataSize = 0;
            return MHD_YES;
        }
        request->answered = true;
        request->client = clientAddress(connection);
        server->watch_.answering(connection, 0);
        const std::string methodText = method != nullptr ? method : "";
        const unsigned refused = headStatus(connection, version, nulInTarget(*request, version));
        const bool queued = refused != 0
                                ? server->answerHttpError(connection, *request, methodText, refused)
                                : server->answer(connection, *request, methodText);
        return queued ? MHD_YES : MHD_NO;
    }

    static void completed(void* self, MHD_Connection* connection, void** context,
                          MHD_RequestTerminationCode code) {
        auto* request = static_cast<Request*>(*context);
        *context = nullptr;
        if (request == nullptr) {
            return;
        }
        if (!request->answered) {
            // The library read the target, then refused the rest of the head itself.
            if (tRefusedByLibrary != 0) {
                static_cast<UpdateServer*>(self)->logRefusedHead(
                    clientAddress(connection), RequestHandler::parseTarget(request->target).path,
                    tRefusedByLibrary);
                tRefusedByLibrary = 0;
            }
            delete request;
            return;
        }
        static_cast<UpdateServer*>(self)->completed(*request,
                                                    code == MHD_REQUEST_TERMINATED_COMPLETED_OK);
        delete request;
    }

    static ssize_t read(void* cls, std::uint64_t, char* buffer, size_t max) {
        auto* request = static_cast<Request*>(cls);
        if (request->server->stopping_) {
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        try {
            const size_t n = request->stream->read(buffer, max);
            if (n == 0) {
                return MHD_CONTENT_READER_END_WITH_ERROR; // shorter than announced
            }
            return static_cast<ssize_t>(n);
        } catch (const std::exception&) {
            // Headers are gone already: cutting the answer short is all that is left.
            request->failed = true;
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
    }
};

UpdateServer::UpdateServer(std::string databaseLocation, std::string tokenText, std::ostream& log,
                           HttpLimits limits)
    : databaseLocation_(std::move(databaseLocation)), handler_(std::move(tokenText)), log_(log),
      limits_(limits),
      pool_(databaseLocation_, std::max(4u, std::thread::hardware_concurrency()) * 2 + 4,
            limits_.databaseConnections),
      requestLog_(
          databaseLocation_, [this](const std::string& problem) { log_.add(problem + "\n"); },
          limits_.requestLogRows),
      cache_([this] {
          AnswerCache::Limits cache;
          cache.fileBytes = limits_.answerCacheBytes;
          return cache;
      }()),
      watch_(limits_.headTimeoutSeconds, limits_.idleTimeoutSeconds, limits_.minimumBytesPerSecond),
      // Each event thread borrows one connection at a time for a request; the rest may stream.
      streamLimit_(
          static_cast<unsigned>(std::max<long>(1, static_cast<long>(limits_.databaseConnections) -
                                                      static_cast<long>(workerThreads())))) {
    if (!isPostgresLocation(databaseLocation_)) {
        try {
            indexHolder_ = std::make_unique<Database>(databaseLocation_, Database::Open::Existing);
            // A first read sets the index up.
            indexHolder_->stamp();
            commits_.emplace(indexHolder_->connection().sharedIndex());
        } catch (const std::exception&) {
            // Without it every request reads the stamp; a database that cannot be opened is
            // reported by the requests themselves.
            indexHolder_.reset();
        }
    }
}

std::int64_t UpdateServer::currentStamp(Database& database) {
    if (!commits_) {
        return database.stamp();
    }
    // Taken before the stamp is read: a commit in between is seen as a change next time.
    const auto header = commits_->header();
    if (header) {
        std::lock_guard<std::mutex> lock(stampMutex_);
        if (stampHeader_ && *header == *stampHeader_) {
            return stamp_;
        }
    }
    // Read outside the lock, so that the other event threads go on meanwhile. Whichever pair
    // is kept last, its stamp was read after its header was taken.
    const std::int64_t stamp = database.stamp();
    std::lock_guard<std::mutex> lock(stampMutex_);
    stamp_ = stamp;
    stampHeader_ = header;
    return stamp;
}

unsigned UpdateServer::workerThreads() const {
    return limits_.threads != 0 ? limits_.threads
                                : std::max(1u, std::thread::hardware_concurrency());
}

UpdateServer::~UpdateServer() {
    stop();
    if (daemon_ != nullptr) {
        MHD_stop_daemon(daemon_);
    } else if (listenSocket_ >= 0) {
        close(listenSocket_);
    }
}

int UpdateServer::bind(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Every accepted connection inherits it: no call of its own per connection.
        if (limits_.sendBufferBytes > 0) {
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &limits_.sendBufferBytes,
                       sizeof limits_.sendBufferBytes);
        }
        // A burst of clients waits in the kernel's queue instead of being refused.
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, limits_.listenBacklog) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    listenSocket_ = fd;
    return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

bool UpdateServer::run() {
    if (listenSocket_ < 0) {
        return false;
    }
    if (stopping_) {
        return true;
    }
    const unsigned threads = workerThreads();
    auto accessHandler = &Callbacks::access;
    // MHD_USE_ITC: a thread whose every place is taken leaves the listen socket out of its
    // epoll, so shutting that socket down (the library's default stop signal) would not wake
    // it before its next timeout; a pipe of its own does.
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_TURBO | MHD_USE_ITC | MHD_USE_ERROR_LOG, 0, nullptr,
        nullptr, accessHandler, this, MHD_OPTION_EXTERNAL_LOGGER, &Callbacks::libraryMessage, this,
        MHD_OPTION_LISTEN_SOCKET, listenSocket_, MHD_OPTION_THREAD_POOL_SIZE,
        threads > 1 ? threads : 0u, MHD_OPTION_CONNECTION_LIMIT, limits_.maxConnections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.maxConnectionsPerClient,
        MHD_OPTION_CONNECTION_TIMEOUT, limits_.idleTimeoutSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits_.connectionMemoryBytes,
        MHD_OPTION_URI_LOG_CALLBACK, &Callbacks::uri, this, MHD_OPTION_NOTIFY_COMPLETED,
        &Callbacks::completed, this, MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::notify, this,
        MHD_OPTION_END);
    if (daemon_ == nullptr) {
        return false;
    }
    watch_.watchListenQueue(
        listenSocket_, limits_.maxConnections, [this](unsigned closed, const std::string& busiest) {
            log_.add(utcNow() + " all " + std::to_string(limits_.maxConnections) +
                     " connections taken and clients waiting: closed " + std::to_string(closed) +
                     " still sending their request head (the most from " + busiest + ")\n");
        });
    {
        std::unique_lock<std::mutex> lock(runMutex_);
        stopRequested_.wait(lock, [this] { return stopping_.load(); });
    }
    // The library closes the listen socket.
    watch_.watchListenQueue(-1, 0, nullptr);
    // Closes every connection; answers still going out are logged as cut short.
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    listenSocket_ = -1;
    requestLog_.flush();
    log_.flush();
    return true;
}

void UpdateServer::stop() {
    {
        std::lock_guard<std::mutex> lock(runMutex_);
        stopping_ = true;
    }
    stopRequested_.notify_all();
}

void UpdateServer::flushRequestLog() {
    requestLog_.flush();
    log_.flush();
}

void UpdateServer::logLine(const std::string& client, const RequestRecord& record, int status,
                           const std::string& result) {
    std::string line = record.time + " " + client + " " + record.script;
    if (!record.serial.empty()) {
        line += " s=" + record.serial;
    }
    if (!record.version.empty()) {
        line += " v=" + record.version;
    }
    if (record.language) {
        line += " o=" + std::to_string(*record.language);
    }
    if (record.script == RequestHandler::scriptName(Script::Check)) {
        line += " c=" + record.regions;
    }
    line += " -> " + std::to_string(status) + " " + result + "\n";
    log_.add(line);
}

bool UpdateServer::answer(MHD_Connection* connection, Request& request, const std::string& method) {
    if (method == MHD_HTTP_METHOD_GET || method == MHD_HTTP_METHOD_HEAD) {
        try {
            return answerScript(connection, request);
        } catch (const std::exception& error) {
            // Whatever went wrong, the updater still gets a text it reads as an error.
            RequestRecord record;
            record.time = utcNow();
            record.script = RequestHandler::printable(request.target);
            record.outcome = std::string("server fault: ") + error.what();
            logLine(request.client, record, 500, record.outcome);
            return queueText(connection, MHD_HTTP_INTERNAL_SERVER_ERROR,
                             ErrorTexts::listBody(ServerError::ServerFault, 0));
        }
    }
    return answerHttpError(connection, request, method, MHD_HTTP_METHOD_NOT_ALLOWED);
}

void UpdateServer::logRefusedHead(const std::string& client, const std::string& path,
                                  unsigned status) {
    RequestRecord record;
    record.time = utcNow();
    record.script = RequestHandler::printable(path);
    logLine(client, record, static_cast<int>(status),
            "http error " + std::to_string(status) + ", head refused by the HTTP library");
}

// Other methods and heads refused by the HTTP rules still get a text the updater reads as an
// error, and a line in the log.
bool UpdateServer::answerHttpError(MHD_Connection* connection, Request& request,
                                   const std::string& method, unsigned status) {
    RequestRecord record;
    record.time = utcNow();
    record.script =
        RequestHandler::printable(method + " " + RequestHandler::parseTarget(request.target).path);
    record.outcome = "http error " + std::to_string(status);
    logLine(request.client, record, static_cast<int>(status), record.outcome);
    const std::string body = ErrorTexts::listBody(ServerError::BadRequest, 0);
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response != nullptr && status == MHD_HTTP_METHOD_NOT_ALLOWED) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    }
    return queue(connection, status, response);
}

bool UpdateServer::answerScript(MHD_Connection* connection, Request& request) {
    const RequestHandler::Target target = RequestHandler::parseTarget(request.target);
    const Script script = RequestHandler::scriptFor(target.path);
    Evaluation evaluation;
    auto faultBody = [&script, &evaluation] {
        return script == Script::Check
                   ? ErrorTexts::checkBody(ServerError::ServerFault, evaluation.language)
                   : ErrorTexts::listBody(ServerError::ServerFault, evaluation.language);
    };
    try {
        DatabasePool::Lease database = pool_.acquire(kPoolWait);
        // One cheap read per request tells whether anything cached is still true.
        const std::int64_t stamp = currentStamp(*database);
        cache_.use(stamp);
        auto regions = [this, &database, stamp] {
            auto known = cache_.regions(stamp);
            if (!known) {
                cache_.rememberRegions(stamp, database->regions());
                known = cache_.regions(stamp);
            }
            return known ? *known : database->regions();
        };
        const Catalogue catalogue{
            [this, &database, stamp](std::string_view serial) {
                const std::string key(serial);
                if (const auto known = cache_.unitRegistered(stamp, key)) {
                    return *known;
                }
                const bool registered = database->hasUnit(serial);
                cache_.rememberUnit(stamp, key, registered);
                return registered;
            },
            [&regions](int index) {
                const auto all = regions();
                return std::any_of(all.begin(), all.end(),
                                   [index](const RegionInfo& r) { return r.index == index; });
            },
        };
        evaluation = handler_.evaluate(script, target.path, target.params, catalogue);
        evaluation.record.time = utcNow();
        // The updater never looks at the status. A script page answers 200 whatever it says;
        // only an address that is no script is a 404.
        switch (evaluation.kind) {
        case Evaluation::Kind::Error: {
            const unsigned status = script == Script::Unknown ? 404 : 200;
            requestLog_.add(evaluation.record);
            logLine(request.client, evaluation.record, static_cast<int>(status),
                    evaluation.record.outcome);
            return queueText(connection, status,
                             script == Script::Check
                                 ? ErrorTexts::checkBody(evaluation.error, evaluation.language)
                                 : ErrorTexts::listBody(evaluation.error, evaluation.language));
        }
        case Evaluation::Kind::List: {
            const auto all = regions();
            evaluation.record.outcome += " (" + std::to_string(all.size()) + " regions)";
            requestLog_.add(evaluation.record);
            logLine(request.client, evaluation.record, 200, evaluation.record.outcome);
            return queueText(connection, 200, RequestHandler::listBody(all));
        }
        case Evaluation::Kind::Data:
            return answerData(connection, request, std::move(database), stamp, evaluation);
        }
    } catch (const PoolExhausted& busy) {
        // Never more connections than the database allows: this client tries again later.
        evaluation.record.time = utcNow();
        evaluation.record.outcome = std::string("busy: ") + busy.what();
        requestLog_.add(evaluation.record);
        logLine(request.client, evaluation.record, 503, evaluation.record.outcome);
        return queueText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, faultBody());
    } catch (const std::exception& error) {
        evaluation.record.time = utcNow();
        evaluation.record.outcome = std::string("server fault: ") + error.what();
        logLine(request.client, evaluation.record, 500, evaluation.record.outcome);
        return queueText(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, faultBody());
    }
    return false;
}

bool UpdateServer::answerData(MHD_Connection* connection, Request& request,
                              DatabasePool::Lease database, std::int64_t stamp,
                              const Evaluation& evaluation) {
    const std::string key = joinIndices(evaluation.regions);
    std::shared_ptr<const CachedAnswer> cached = cache_.answer(stamp, key);
    std::unique_ptr<AnswerStream> stream;
    if (!cached) {
        stream = std::make_unique<AnswerStream>(std::move(database), evaluation.regions);
        if (cache_.keeps(stream->size())) {
            auto made = cache_.fromPieces(stream->size(), [&stream](std::string& out) {
                return stream->fill(out, kBlockBytes);
            });
            const std::int64_t madeAt = stream->stamp();
            stream.reset();
            if (made) {
                cache_.remember(madeAt, key, made);
                cached = std::move(made);
            } else {
                // No room for the file: read it again, a piece at a time as it is sent.
                stream =
                    std::make_unique<AnswerStream>(pool_.acquire(kPoolWait), evaluation.regions);
            }
        }
    } else {
        database.release();
    }
    if (!cached) {
        // Streams may not take the connections the event threads need for every other request:
        // were those all held, each request would wait for one with its whole thread stalled.
        const unsigned streams = streams_.fetch_add(1) + 1;
        if (streams > streamLimit_) {
            streams_.fetch_sub(1);
            throw PoolExhausted("all " + std::to_string(streamLimit_) +
                                " answers streamed from the database at once are being sent");
        }
        request.holdsStream = true;
    }
    requestLog_.add(evaluation.record);
    request.record = evaluation.record;
    if (cached) {
        // Made once, sent to everyone who asks the same: small ones from memory, large ones
        // by the kernel from the file.
        request.bytes = cached->size();
        request.cached = cached;
        watch_.answering(connection, cached->size());
        return MHD_queue_response(connection, 200, cached->response()) == MHD_YES;
    }
    // Beyond the cache's room: read from the database while it is sent, a piece at a time.
    watch_.answering(connection, stream->size());
    request.stream = std::move(stream);
    return queue(connection, 200,
                 MHD_create_response_from_callback(request.stream->size(), kBlockBytes,
                                                   &Callbacks::read, &request, nullptr));
}

void UpdateServer::completed(Request& request, bool sent) {
    if (request.holdsStream) {
        request.holdsStream = false;
        streams_.fetch_sub(1);
    }
    if (request.record.time.empty()) {
        return; // no data answer: logged when it was made
    }
    std::string result = request.record.outcome + ", ";
    request.cached.reset();
    if (request.stream) {
        request.bytes = request.stream->bytesProduced();
        sent = sent && request.stream->complete();
        request.stream.reset();
    }
    result += std::to_string(request.bytes) + " bytes";
    if (request.failed) {
        result += ", cut short by a database error";
    } else if (!sent && stopping_) {
        result += ", cut short by the server stopping";
    } else if (!sent) {
        result += ", not completed";
    }
    logLine(request.client, request.record, 200, result);
}

} // namespace updateserver
