#include "platform/linux/CurlInternet.h"

#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/Prefix.h"

#include <QSaveFile>
#include <algorithm>
#include <curl/curl.h>
#include <mutex>

namespace platform {

namespace {

// Longest wait for the network before events run again: short enough that a click or a device
// message is handled without a noticeable delay.
constexpr int kPollMs = 10;
// A reader that falls behind holds the transfer here instead of buffering the whole answer.
constexpr qsizetype kPauseAt = 256 * 1024;
constexpr qsizetype kCompactAt = 64 * 1024;

bool globalInit() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

std::uint32_t lastErrorFor(CURLcode code) {
    switch (code) {
    case CURLE_OK:
        return 0;
    case CURLE_OUT_OF_MEMORY:
        return inet::ErrorNotEnoughMemory;
    case CURLE_URL_MALFORMAT:
        return inet::ErrorInternetInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return inet::ErrorInternetUnrecognizedScheme;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return inet::ErrorInternetNameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return inet::ErrorInternetCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return inet::ErrorInternetTimeout;
    case CURLE_TOO_MANY_REDIRECTS:
        return inet::ErrorHttpRedirectFailed;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return inet::ErrorInternetConnectionReset;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_WRITE_ERROR: // an answer beyond its bound was broken off
        return inet::ErrorInternetConnectionAborted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return inet::ErrorInternetSecureFailure;
    default:
        return inet::ErrorInternetInternalError;
    }
}

} // namespace

struct CurlInternet::Session {
    CURLM* multi = nullptr;
    QByteArray agent;
    ~Session() {
        if (multi)
            curl_multi_cleanup(multi);
    }
};

struct CurlInternet::Request {
    Handle session = 0;
    CURLM* multi = nullptr; // the session's
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    QByteArray url;
    QByteArray body; // arrived and not read yet, from readPos on
    qsizetype readPos = 0;
    qsizetype wanted = 0; // what the reader waits for: the transfer must not hold back below it
    QSaveFile* sink = nullptr; // the one-shot download writes straight to its file
    bool sinkFailed = false;
    std::int64_t maxBytes = -1; // the body's bound, when not negative
    std::int64_t bodyBytes = 0;
    std::int64_t headerBytes = 0;
    std::int64_t maxHeaderBytes = 0;
    std::int64_t windowBytes = 0;   // arrived in the current low-speed window
    std::uint32_t windowWaited = 0; // milliseconds waited for the answer in that window
    bool answerBegun = false;       // the final answer's headers or body have arrived
    bool location = false;          // the header block being read has a Location
    bool paused = false;
    bool done = false;
    CURLcode result = CURLE_OK;

    ~Request() {
        if (easy) {
            if (multi)
                curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(headers);
    }
    qsizetype available() const { return body.size() - readPos; }

    void resume() {
        if (!paused)
            return;
        paused = false;
        curl_easy_pause(easy, CURLPAUSE_CONT); // may hand over the held data at once
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto* r = static_cast<Request*>(user);
        const size_t length = size * count;
        r->answerBegun = true;
        if (!r->sink && r->available() >= kPauseAt + r->wanted) {
            r->paused = true;
            return CURL_WRITEFUNC_PAUSE; // handed over again later: not counted yet
        }
        r->windowBytes += static_cast<std::int64_t>(length);
        r->bodyBytes += static_cast<std::int64_t>(length);
        if (r->maxBytes >= 0 && r->bodyBytes > r->maxBytes)
            return 0; // breaks the transfer off
        if (r->sink) {
            if (r->sink->write(data, static_cast<qint64>(length)) != static_cast<qint64>(length)) {
                r->sinkFailed = true;
                return 0;
            }
            return length;
        }
        r->body.append(data, static_cast<qsizetype>(length));
        return length;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* r = static_cast<Request*>(user);
        const size_t length = size * count;
        r->windowBytes += static_cast<std::int64_t>(length);
        r->headerBytes += static_cast<std::int64_t>(length);
        if (r->headerBytes > r->maxHeaderBytes)
            return 0; // an endless header block breaks the transfer off
        const QByteArray line = QByteArray(data, static_cast<qsizetype>(length)).trimmed();
        if (line.startsWith("HTTP/")) {
            r->location = false;
            return length;
        }
        if (!line.isEmpty()) {
            if (line.toLower().startsWith("location:"))
                r->location = true;
            return length;
        }
        // The end of one header block: the answer begins unless this was an interim answer or a
        // redirect that is about to be followed.
        long code = 0;
        curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &code);
        const bool followed = r->location && (code == 301 || code == 302 || code == 303 ||
                                              code == 307 || code == 308);
        if (code >= 200 && !followed)
            r->answerBegun = true;
        return length;
    }
};

CurlInternet::CurlInternet(Clock& clock, const Prefix& prefix)
    : CurlInternet(clock, prefix, Limits{}) {}

CurlInternet::CurlInternet(Clock& clock, const Prefix& prefix, Limits limits)
    : clock_(clock), prefix_(prefix), limits_(limits), globalReady_(globalInit()) {}

CurlInternet::~CurlInternet() {
    requests_.clear(); // before the sessions whose multi handles they are in
    sessions_.clear();
}

Internet::Handle CurlInternet::openSession(const QString& agent) {
    if (!globalReady_) {
        lastError_ = inet::ErrorInternetInternalError;
        return 0;
    }
    auto session = std::make_unique<Session>();
    session->multi = curl_multi_init();
    if (!session->multi) {
        lastError_ = inet::ErrorNotEnoughMemory;
        return 0;
    }
    session->agent = agent.toUtf8();
    const Handle handle = nextHandle();
    sessions_[handle] = std::move(session);
    lastError_ = 0;
    return handle;
}

Internet::Handle CurlInternet::startRequest(Handle session, const QString& address, QSaveFile* sink,
                                            std::int64_t maxBytes) {
    const auto found = sessions_.find(session);
    if (found == sessions_.end()) {
        lastError_ = inet::ErrorInvalidHandle;
        return 0;
    }
    auto r = std::make_unique<Request>();
    r->session = session;
    r->sink = sink;
    r->maxBytes = maxBytes;
    r->maxHeaderBytes = limits_.maxHeaderBytes;
    r->url = address.toUtf8();
    r->easy = curl_easy_init();
    if (!r->easy) {
        lastError_ = inet::ErrorNotEnoughMemory;
        return 0;
    }
    // What a proxy on the way needs to fetch the answer from the server, not from its cache.
    r->headers = curl_slist_append(r->headers, "Pragma: no-cache");
    r->headers = curl_slist_append(r->headers, "Cache-Control: no-cache");

    CURL* e = r->easy;
    curl_easy_setopt(e, CURLOPT_URL, r->url.constData());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, found->second->agent.constData());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->headers);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, limits_.maxRedirects);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, limits_.connectTimeoutMs);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L); // one UI thread: no SIGALRM for name lookups
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Request::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, r.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Request::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, r.get());
    curl_easy_setopt(e, CURLOPT_PRIVATE, r.get());
    if (curl_multi_add_handle(found->second->multi, e) != CURLM_OK) {
        lastError_ = inet::ErrorInternetInternalError;
        return 0;
    }
    r->multi = found->second->multi;

    const Handle handle = nextHandle();
    requests_[handle] = std::move(r);
    return handle;
}

CurlInternet::Request* CurlInternet::findRequest(Handle handle) {
    const auto it = requests_.find(handle);
    return it == requests_.end() ? nullptr : it->second.get();
}

bool CurlInternet::pastDeadline() const {
    return deadlineMs_ && clock_.tickCount() - deadlineStart_ >= *deadlineMs_;
}

void CurlInternet::setDeadline(std::optional<std::uint32_t> msFromNow) {
    deadlineMs_ = msFromNow;
    deadlineStart_ = clock_.tickCount();
}

// Moves the transfers of the request's session on until done(request) holds, the transfer has
// ended, or the request has been closed (by an event that ran in between). Only the time spent
// here counts against the low-speed limit: a reader that takes its time is not the server's
// fault.
template <typename Done> void CurlInternet::drive(Handle handle, Done done) {
    std::uint32_t last = clock_.tickCount();
    // Taken out of the session's transfers at once, so the server sees the connection go.
    const auto timedOut = [](Request& r) {
        curl_multi_remove_handle(r.multi, r.easy);
        r.multi = nullptr;
        r.done = true;
        r.result = CURLE_OPERATION_TIMEDOUT;
    };
    for (;;) {
        Request* r = findRequest(handle);
        if (!r || r->done)
            return;
        // Checked before what has arrived is handed over too: a reader that never has to wait
        // would otherwise never meet the deadline.
        if (pastDeadline())
            return timedOut(*r);
        if (done(*r))
            return;
        r->resume();
        int running = 0;
        if (curl_multi_perform(r->multi, &running) != CURLM_OK) {
            // A multi handle that cannot go on would otherwise be waited for for ever.
            r->done = true;
            r->result = CURLE_FAILED_INIT;
            return;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(r->multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Request* finished = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &finished);
            if (finished) {
                finished->done = true;
                finished->result = message->data.result;
            }
        }
        if (r->done || done(*r))
            return;
        clock_.letEventsRun();
        r = findRequest(handle);
        if (!r || r->done || done(*r))
            return;
        const std::uint32_t now = clock_.tickCount();
        r->windowWaited += now - last;
        last = now;
        if (r->windowWaited >= limits_.lowSpeedWindowMs) {
            if (r->windowBytes < limits_.lowSpeedBytes)
                return timedOut(*r);
            r->windowWaited = 0;
            r->windowBytes = 0;
        }
        if (pastDeadline())
            return timedOut(*r);
        curl_multi_poll(r->multi, nullptr, 0, kPollMs, nullptr);
    }
}

Internet::Handle CurlInternet::openUrl(Handle session, const QString& address) {
    const Handle handle = startRequest(session, address, nullptr);
    if (!handle)
        return 0;
    drive(handle, [](const Request& r) { return r.answerBegun; });
    Request* r = findRequest(handle);
    if (!r) {
        lastError_ = inet::ErrorInvalidHandle;
        return 0;
    }
    if (!r->answerBegun && r->done && r->result != CURLE_OK) {
        lastError_ = lastErrorFor(r->result);
        closeRequest(handle);
        return 0;
    }
    lastError_ = 0;
    return handle;
}

bool CurlInternet::readFile(Handle handle, QByteArray& block, int size) {
    block.resize(0); // the caller's block keeps its room for the next read
    if (!findRequest(handle)) {
        lastError_ = inet::ErrorInvalidHandle;
        return false;
    }
    const qsizetype wanted = std::max(size, 0);
    findRequest(handle)->wanted = wanted;
    drive(handle, [wanted](const Request& r) { return r.available() >= wanted; });
    Request* r = findRequest(handle);
    if (!r) {
        lastError_ = inet::ErrorInvalidHandle;
        return false;
    }
    const qsizetype n = std::min(wanted, r->available());
    if (n > 0 || wanted == 0) {
        block.append(r->body.constData() + r->readPos, n);
        r->readPos += n;
        if (r->readPos >= kCompactAt && r->readPos * 2 >= r->body.size()) {
            r->body.remove(0, r->readPos);
            r->readPos = 0;
        }
        if (r->available() < kPauseAt / 2)
            r->resume();
        lastError_ = 0;
        return true;
    }
    // Nothing left: the end of the body, or the transfer broke off.
    lastError_ = lastErrorFor(r->result);
    return r->result == CURLE_OK;
}

void CurlInternet::closeRequest(Handle handle) {
    requests_.erase(handle);
}

bool CurlInternet::closeHandle(Handle handle) {
    if (findRequest(handle)) {
        closeRequest(handle);
        lastError_ = 0;
        return true;
    }
    const auto session = sessions_.find(handle);
    if (session == sessions_.end()) {
        lastError_ = inet::ErrorInvalidHandle;
        return false;
    }
    for (auto it = requests_.begin(); it != requests_.end();) {
        if (it->second->session == handle)
            it = requests_.erase(it);
        else
            ++it;
    }
    sessions_.erase(session);
    lastError_ = 0;
    return true;
}

std::int32_t CurlInternet::downloadToFile(const QString& agent, const QString& address,
                                          const QString& path, std::int64_t maxBytes) {
    QString host;
    try {
        host = prefix_.hostPath(path);
    } catch (const Error&) {
        return inet::E_PathNotFound;
    }
    QSaveFile out(host);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return inet::E_AccessDenied;

    const std::uint32_t keptError = lastError_; // the one-shot reports through its result only
    const Handle session = openSession(agent);
    const Handle request = session ? startRequest(session, address, &out, maxBytes) : 0;
    if (!request) {
        if (session)
            closeHandle(session);
        lastError_ = keptError;
        return inet::E_OutOfMemory;
    }
    drive(request, [](const Request&) { return false; });
    const Request* r = findRequest(request);
    const CURLcode result = r ? r->result : CURLE_ABORTED_BY_CALLBACK;
    const bool sinkFailed = r && r->sinkFailed;
    const bool finished = r && r->done;
    closeHandle(session);
    lastError_ = keptError;

    if (finished && result == CURLE_OK)
        return out.commit() ? inet::S_Ok : inet::E_AccessDenied;
    out.cancelWriting();
    if (sinkFailed)
        return inet::E_AccessDenied;
    switch (result) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return inet::InetE_InvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return inet::InetE_ResourceNotFound;
    case CURLE_OUT_OF_MEMORY:
        return inet::E_OutOfMemory;
    default:
        return inet::InetE_DownloadFailure;
    }
}

} // namespace platform
