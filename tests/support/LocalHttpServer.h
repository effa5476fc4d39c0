#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

// A cpp-httplib server on 127.0.0.1, on a port the system chooses, serving from its own thread
// until the test ends. Register handlers on server() before start().
class LocalHttpServer {
public:
    LocalHttpServer() {
        server_.set_tcp_nodelay(true);
        // A proxy set in the developer's environment must not stand between a test and its
        // server.
        qputenv("no_proxy", "127.0.0.1,localhost");
    }
    ~LocalHttpServer() { stop(); }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    httplib::Server& server() { return server_; }

    // Listening from here on (connections wait in the backlog until the thread accepts them).
    int start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop() before the thread runs would be lost and leave it in accept() for ever.
        while (!server_.is_running())
            std::this_thread::yield();
        return port_;
    }
    // Returns once every handler has finished (a test whose handlers wait on its own locals
    // stops the server before they go).
    void stop() {
        server_.stop();
        if (thread_.joinable())
            thread_.join();
    }
    int port() const { return port_; }
    QString url(const QString& pathAndQuery) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(pathAndQuery);
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// A port on 127.0.0.1 that is bound but never listens, for as long as this lives: every
// connection to it is refused.
class RefusedPort {
public:
    RefusedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RefusedPort() { ::close(fd_); }
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;

    int port() const { return port_; }
    QString url(const QString& pathAndQuery) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(pathAndQuery);
    }

private:
    int fd_;
    int port_ = 0;
};

// An answer that announces 200000 bytes and breaks off: the connection drops after the first
// piece of 30000.
inline void brokenOffAnswer(httplib::Response& res) {
    res.set_content_provider(200000, "text/plain",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0)
                                     return false;
                                 const std::string piece(30000, 'x');
                                 sink.write(piece.data(), piece.size());
                                 return true;
                             });
}

// An answer without end, in pieces of 64 KiB, for as long as the client reads.
inline void endlessAnswer(httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        static const std::string piece(64 * 1024, 'x');
        return sink.write(piece.data(), piece.size());
    });
}

// An answer that sends one piece each time the test releases one (from a pass hook of the
// virtual clock, say): as slow as the test wants, whatever the speed of the machine.
class Trickle {
public:
    explicit Trickle(std::size_t pieceBytes) : state_(std::make_shared<State>()) {
        state_->piece.assign(pieceBytes, 'x');
    }
    // Ends every answer under way: call before the server stops.
    ~Trickle() { stop(); }
    Trickle(const Trickle&) = delete;
    Trickle& operator=(const Trickle&) = delete;

    void release() {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        ++state_->released;
        state_->changed.notify_all();
    }
    void stop() {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopped = true;
        state_->changed.notify_all();
    }
    void serve(httplib::Response& res) {
        res.set_chunked_content_provider(
            "text/plain", [state = state_](size_t, httplib::DataSink& sink) {
                std::unique_lock<std::mutex> lock(state->mutex);
                // The wait is bounded only so that a client that went away is noticed.
                state->changed.wait_for(lock, std::chrono::milliseconds(20),
                                        [&] { return state->released > 0 || state->stopped; });
                if (state->stopped)
                    return false;
                if (state->released == 0)
                    return sink.is_writable();
                --state->released;
                lock.unlock();
                return sink.write(state->piece.data(), state->piece.size());
            });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::string piece;
        long released = 0;
        bool stopped = false;
    };
    std::shared_ptr<State> state_;
};

// Bytes of a recognisable pattern, so that a lost or repeated block shows.
inline QByteArray patternBytes(qsizetype count) {
    QByteArray bytes(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        bytes[i] = static_cast<char>('A' + (i * 7 + i / 4096) % 26);
    return bytes;
}

} // namespace testing_support
