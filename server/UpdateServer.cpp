#include "UpdateServer.h"

#include "AnswerStream.h"
#include "Database.h"

#include <httplib.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace updateserver {

namespace {

constexpr size_t kChunkBytes = 64 * 1024;

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

} // namespace

UpdateServer::UpdateServer(std::string databasePath, std::string tokenText, std::ostream& log)
    : databasePath_(std::move(databasePath)), handler_(std::move(tokenText)), log_(log),
      http_(std::make_unique<httplib::Server>()) {
    // Without it a small answer waits 40 ms for the delayed ACK.
    http_->set_tcp_nodelay(true);
    // One request per connection: the updater's two requests lie seconds apart, and an idle
    // kept-alive connection would hold a worker thread and delay a stop by its timeout.
    http_->set_keep_alive_max_count(1);
    http_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
        // Answers go out as they are: the updater counts raw bytes against the region sizes,
        // and httplib compresses at its highest, slowest level. The request object is the
        // server's own mutable one, handed out as const.
        const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    });
    // Other methods, and whatever httplib itself refuses, still get a text the updater reads
    // as an error.
    http_->set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request& request, httplib::Response& response) {
            if (!response.body.empty() || response.content_provider_) {
                return httplib::Server::HandlerResponse::Handled;
            }
            RequestRecord record;
            record.time = utcNow();
            record.script = RequestHandler::printable(request.method + " " + request.path);
            record.outcome = "http error " + std::to_string(response.status);
            response.set_content(ErrorTexts::listBody(response.status == 404
                                                          ? ServerError::UnknownScript
                                                          : ServerError::BadRequest,
                                                      0),
                                 kContentType);
            logLine(request.remote_addr, record, response.status, record.outcome);
            return httplib::Server::HandlerResponse::Handled;
        }));
    http_->set_exception_handler(
        [this](const httplib::Request& request, httplib::Response& response, std::exception_ptr) {
            response.status = 500;
            response.set_content(ErrorTexts::listBody(ServerError::ServerFault, 0), kContentType);
            RequestRecord record;
            record.time = utcNow();
            record.script = RequestHandler::printable(request.path);
            record.outcome = "server fault";
            logLine(request.remote_addr, record, 500, record.outcome);
        });
}

UpdateServer::~UpdateServer() {
    stop();
}

int UpdateServer::bind(const std::string& host, int port) {
    if (port == 0) {
        return http_->bind_to_any_port(host);
    }
    return http_->bind_to_port(host, port) ? port : -1;
}

bool UpdateServer::run() {
    runCalled_ = true;
    bool ok = true;
    if (!stopping_) {
        ok = http_->listen_after_bind();
    }
    runFinished_ = true;
    return ok;
}

void UpdateServer::stop() {
    stopping_ = true;
    // httplib ignores a stop that comes before its loop has started, and the loop would then
    // never end: wait for it to start (or for run() to give up on its own).
    if (runCalled_) {
        while (!http_->is_running() && !runFinished_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    http_->stop();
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
    std::lock_guard<std::mutex> lock(logMutex_);
    log_ << line << std::flush;
}

void UpdateServer::handle(const httplib::Request& request, httplib::Response& response) {
    const Script script = RequestHandler::scriptFor(request.path);
    Evaluation evaluation;
    try {
        Database db(databasePath_, Database::Open::Existing);
        const Catalogue catalogue{
            [&db](std::string_view serial) { return db.hasUnit(serial); },
            [&db](int index) { return db.hasRegion(index); },
        };
        evaluation = handler_.evaluate(script, request.path, request.params, catalogue);
        evaluation.record.time = utcNow();
        // The updater never looks at the status. A script page answers 200 whatever it says;
        // only an address that is no script is a 404.
        switch (evaluation.kind) {
        case Evaluation::Kind::Error: {
            response.status = script == Script::Unknown ? 404 : 200;
            response.set_content(script == Script::Check
                                     ? ErrorTexts::checkBody(evaluation.error, evaluation.language)
                                     : ErrorTexts::listBody(evaluation.error, evaluation.language),
                                 kContentType);
            db.logRequest(evaluation.record);
            logLine(request.remote_addr, evaluation.record, response.status,
                    evaluation.record.outcome);
            return;
        }
        case Evaluation::Kind::List: {
            const auto regions = db.regions();
            response.set_content(RequestHandler::listBody(regions), kContentType);
            evaluation.record.outcome += " (" + std::to_string(regions.size()) + " regions)";
            db.logRequest(evaluation.record);
            logLine(request.remote_addr, evaluation.record, 200, evaluation.record.outcome);
            return;
        }
        case Evaluation::Kind::Data:
            break;
        }
        db.logRequest(evaluation.record);
    } catch (const std::exception& error) {
        response.status = 500;
        response.set_content(
            script == Script::Check
                ? ErrorTexts::checkBody(ServerError::ServerFault, evaluation.language)
                : ErrorTexts::listBody(ServerError::ServerFault, evaluation.language),
            kContentType);
        evaluation.record.time = utcNow();
        evaluation.record.outcome = std::string("server fault: ") + error.what();
        logLine(request.remote_addr, evaluation.record, 500, evaluation.record.outcome);
        return;
    }

    // The data answer is read from the database while it is sent, one chunk at a time.
    struct Transfer {
        std::unique_ptr<AnswerStream> stream;
        std::string chunk;
        bool finished = false;
        bool failed = false;
        bool logged = false;
    };
    auto transfer = std::make_shared<Transfer>();
    try {
        transfer->stream = std::make_unique<AnswerStream>(databasePath_, evaluation.regions);
    } catch (const std::exception& error) {
        response.status = 500;
        response.set_content(ErrorTexts::checkBody(ServerError::ServerFault, evaluation.language),
                             kContentType);
        logLine(request.remote_addr, evaluation.record, 500,
                std::string("server fault: ") + error.what());
        return;
    }
    const std::string client = request.remote_addr;
    const RequestRecord record = evaluation.record;
    response.set_chunked_content_provider(
        kContentType,
        [this, transfer](size_t, httplib::DataSink& sink) {
            if (stopping_) {
                return false;
            }
            transfer->chunk.clear();
            try {
                if (!transfer->stream->fill(transfer->chunk, kChunkBytes)) {
                    transfer->finished = true;
                    sink.done();
                    return true;
                }
            } catch (const std::exception&) {
                // Headers are gone already: cutting the answer short is all that is left.
                transfer->failed = true;
                return false;
            }
            return sink.write(transfer->chunk.data(), transfer->chunk.size());
        },
        [this, transfer, client, record](bool) {
            // Every copy of the response calls this; one line is enough.
            if (transfer->logged) {
                return;
            }
            transfer->logged = true;
            const std::string bytes =
                std::to_string(transfer->stream ? transfer->stream->bytesProduced() : 0);
            std::string result = record.outcome + ", " + bytes + " bytes";
            // httplib's own success flag does not tell a provider's refusal apart.
            if (transfer->failed) {
                result += ", cut short by a database error";
            } else if (!transfer->finished && stopping_) {
                result += ", cut short by the server stopping";
            } else if (!transfer->finished) {
                result += ", not completed";
            }
            transfer->stream.reset();
            logLine(client, record, 200, result);
        });
}

} // namespace updateserver
