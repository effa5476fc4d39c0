#pragma once

#include "platform/Internet.h"

#include <map>
#include <memory>

class QSaveFile;

namespace platform {

class Clock;
class Prefix;

// The Internet on libcurl's multi interface, driven from the event pump: between the transfers'
// steps events run and the wait for the network is short, so the window stays responsive.
// Both backends use it; the simulated one against a server on this machine.
class CurlInternet : public Internet {
public:
    // WinINet's own defaults: a connection that takes longer than a minute fails, and so does
    // an answer that stops arriving for a minute.
    struct Limits {
        long connectTimeoutMs = 60000;
        long stallSeconds = 60;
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
    std::int32_t downloadToFile(const QString& agent, const QString& address,
                                const QString& path) override;
    std::uint32_t lastError() const override { return lastError_; }

    // How many sessions and requests are open (tests check that nothing is left behind).
    int openHandleCount() const { return static_cast<int>(sessions_.size() + requests_.size()); }

    struct Session;
    struct Request;

private:
    Handle startRequest(Handle session, const QString& address, QSaveFile* sink);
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
    std::map<Handle, std::unique_ptr<Session>> sessions_;
    std::map<Handle, std::unique_ptr<Request>> requests_;
};

} // namespace platform
