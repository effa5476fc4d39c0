#pragma once

#include "platform/Internet.h"

#include <map>
#include <memory>
#include <optional>

class QSaveFile;

namespace platform {

class Clock;
class Prefix;

// The Internet on libcurl's multi interface, driven from the event pump: between the transfers'
// steps events run and the wait for the network is short, so the window stays responsive.
// Both backends use it; the simulated one against a server on this machine.
class CurlInternet : public Internet {
public:
    // A connection that takes longer than a minute fails (WinINet's default). Time spent
    // waiting for an answer is counted in windows of lowSpeedWindowMs on the clock: a window in
    // which fewer than lowSpeedBytes arrived ends the request as a timeout, so a silent server
    // and one that trickles a byte at a time end alike. A header block beyond maxHeaderBytes
    // breaks the request off.
    struct Limits {
        long connectTimeoutMs = 60000;
        std::uint32_t lowSpeedWindowMs = 60000;
        std::int64_t lowSpeedBytes = 60 * 1024;
        std::int64_t maxHeaderBytes = 256 * 1024;
        long maxRedirects = 10;
    };

    CurlInternet(Clock& clock, const Prefix& prefix);
    CurlInternet(Clock& clock, const Prefix& prefix, Limits limits);
    ~CurlInternet() override;
    CurlInternet(const CurlInternet&) = delete;
    CurlInternet& operator=(const CurlInternet&) = delete;

    Handle openSession(const QString& agent) override;
    Handle openUrl(Handle session, const QString& address) override;
    bool readFile(Handle request, QByteArray& block, int size) override;
    bool closeHandle(Handle handle) override;
    std::int32_t downloadToFile(const QString& agent, const QString& address, const QString& path,
                                std::int64_t maxBytes = -1) override;
    void setDeadline(std::optional<std::uint32_t> msFromNow) override;
    std::uint32_t lastError() const override { return lastError_; }

    // How many sessions and requests are open (tests check that nothing is left behind).
    int openHandleCount() const { return static_cast<int>(sessions_.size() + requests_.size()); }

    struct Session;
    struct Request;

private:
    Handle startRequest(Handle session, const QString& address, QSaveFile* sink,
                        std::int64_t maxBytes = -1);
    bool pastDeadline() const;
    template <typename Done> void drive(Handle request, Done done);
    Request* findRequest(Handle handle);
    void closeRequest(Handle handle);
    Handle nextHandle() { return next_++; }

    Clock& clock_;
    const Prefix& prefix_;
    Limits limits_;
    bool globalReady_ = false;
    Handle next_ = 1;
    std::uint32_t lastError_ = 0;
    std::optional<std::uint32_t> deadlineMs_; // counted from deadlineStart_
    std::uint32_t deadlineStart_ = 0;
    std::map<Handle, std::unique_ptr<Session>> sessions_;
    std::map<Handle, std::unique_ptr<Request>> requests_;
};

} // namespace platform
