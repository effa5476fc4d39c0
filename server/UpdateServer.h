#pragma once

#include "RequestHandler.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace updateserver {

// The HTTP side: the two scripts over the database, everything else an error text.
class UpdateServer {
public:
    static constexpr const char* kContentType = "text/plain; charset=windows-1252";

    // `log` gets one line per request; it never sees the token text.
    UpdateServer(std::string databasePath, std::string tokenText, std::ostream& log);
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // Returns the bound port (the chosen one for port 0), or -1.
    int bind(const std::string& host, int port);
    // Serves until stop(); false when the server could not run.
    bool run();
    // Safe from any thread; answers being streamed end at their next chunk.
    void stop();

private:
    void handle(const httplib::Request& request, httplib::Response& response);
    void logLine(const std::string& client, const RequestRecord& record, int status,
                 const std::string& result);

    std::string databasePath_;
    RequestHandler handler_;
    std::ostream& log_;
    std::mutex logMutex_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> runCalled_{false};
    std::atomic<bool> runFinished_{false};
    std::unique_ptr<httplib::Server> http_;
};

} // namespace updateserver
