/*
 * Gives the server tests two ways to run the update server, plus the requests to send to it.
 * RunningServer hosts it on a thread of the test process, while ServerProcess starts the built
 * program as a child and reads its port, exit status and memory use from outside. The child
 * variant exists only where TOVRIN_SERVER_BINARY is defined. TempDir holds the child's output
 * files, so it must outlive each ServerProcess that uses it.
 */
#pragma once

#include "Database.h"
#include "Digest.h"
#include "UpdateServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace servertest {

// A private directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tovrin-server-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so path_ can only be taken from the
        // pattern afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempDir() {
        // The overload with an error code reports a failed removal without throwing, which matters
        // in a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the directory while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// As the updater sends query values: letters, digits and -._~ unchanged.
inline std::string percentEncode(const std::string& value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 127: 0xE9 becomes "%E9", where
    // a negative char would index outside the table.
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The query the updater builds; `c` empty gives the "&c" form. No c at all for the list.
inline std::string updaterQuery(const std::string& serial, const std::string& tokenText,
                                int language, const std::string* c) {
    // The token is computed from the raw serial and text; only the finished values are
    // percent-encoded.
    std::string query =
        "z=" + percentEncode(updateserver::Digest::requestToken(serial, tokenText)) +
        "&s=" + percentEncode(serial) + "&v=204&b=0.7055475&o=" + std::to_string(language);
    if (c != nullptr) {
        query += c->empty() ? "&c" : "&c=" + percentEncode(*c);
    }
    return query;
}

inline std::string checkPath(const std::string& serial, const std::string& tokenText, int language,
                             const std::string& c) {
    return "/KerrowCheck.cfm?" + updaterQuery(serial, tokenText, language, &c);
}

inline std::string listPath(const std::string& serial, const std::string& tokenText, int language) {
    return "/KerrowList.cfm?" + updaterQuery(serial, tokenText, language, nullptr);
}

inline std::string firstLine(const std::string& body) {
    // Without a CRLF, find gives npos and substr returns the whole body.
    return body.substr(0, body.find("\r\n"));
}

// An UpdateServer in this process on a free loopback port, serving from a thread of its own.
class RunningServer {
public:
    RunningServer(const std::string& location, const std::string& tokenText,
                  updateserver::HttpLimits limits = {})
        : server_(location, tokenText, log_, limits) {
        // Port 0 lets the system pick a free one, so tests do not collide. If binding fails no
        // thread starts, and port() returns a value that is not positive.
        port_ = server_.bind("127.0.0.1", 0);
        if (port_ > 0) {
            thread_ = std::thread([this] { server_.run(); });
        }
    }
    ~RunningServer() { stop(); }
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    // Returns once the server has ended; its request log is written by then.
    void stop() {
        // Once joined, the thread is no longer joinable, so a stop() in the test followed by the
        // one in the destructor does the work once.
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }
    int port() const { return port_; }
    updateserver::UpdateServer& server() { return server_; }
    // The server thread may still be writing to this stream, so call stop() first.
    std::string log() const { return log_.str(); }

private:
    // Declared before server_, which is given this stream: it is thus built first and destroyed
    // last.
    std::ostringstream log_;
    updateserver::UpdateServer server_;
    int port_ = -1;
    std::thread thread_;
};

#ifdef TOVRIN_SERVER_BINARY
inline std::string readFile(const std::string& path) {
    // A file that cannot be opened yields an empty string, which callers see as no output yet.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// TovrinUpdateServer as a child process, its output in files.
class ServerProcess {
public:
    // `launcher` runs the program, e.g. {"/usr/bin/prlimit", "--nofile=300:300", "--"}.
    ServerProcess(const TempDir& dir, std::vector<std::string> args,
                  const std::vector<std::string>& env,
                  const std::vector<std::string>& launcher = {})
        : out_(dir.file("out-" + std::to_string(++counter_))),
          err_(dir.file("err-" + std::to_string(counter_))) {
        std::vector<std::string> environment;
        // An inherited variable is dropped when env sets the same name, because with two entries
        // it is unclear which one the child would read.
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool overridden = false;
            for (const std::string& mine : env) {
                overridden |= mine.substr(0, mine.find('=')) == name;
            }
            if (!overridden) {
                environment.push_back(entry);
            }
        }
        environment.insert(environment.end(), env.begin(), env.end());
        // The program goes in front of its arguments, then the launcher in front of both: prlimit,
        // its options, "--", program, arguments.
        args.insert(args.begin(), TOVRIN_SERVER_BINARY);
        args.insert(args.begin(), launcher.begin(), launcher.end());

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Files instead of pipes: the child cannot block on a full pipe, and its output stays
        // readable after it ends.
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // These arrays point into the strings of args and environment, which must not change until
        // posix_spawn returns. A null pointer ends each array.
        std::vector<char*> argv, envp;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        for (auto& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        // posix_spawn does not search PATH, so argv[0] has to be a path to the program.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }

    ~ServerProcess() {
        // A status of 0 or more means the child was already reaped and its pid may belong to
        // another process, so it must not be signalled.
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    std::string out() const { return readFile(out_); }
    std::string err() const { return readFile(err_); }

    // The port from "listening on HOST:PORT", or 0 when the line does not come in time.
    int waitForPort() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = out();
            const auto end = text.find('\n');
            // Wait for the newline, since a half-written line could end in "80" when the port is
            // 8080.
            if (end != std::string::npos) {
                const std::string line = text.substr(0, end);
                if (line.rfind("listening on 127.0.0.1:", 0) != 0) {
                    ADD_FAILURE() << "first line: " << line;
                    return 0;
                }
                return std::stoi(line.substr(line.rfind(':') + 1));
            }
            // A zero timeout polls once, so a server that dies early fails the test at once
            // instead of after 20 seconds.
            if (exitStatus(std::chrono::milliseconds(0)) >= 0) {
                ADD_FAILURE() << "server ended: " << err();
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no port announced";
        return 0;
    }

    // The exit code, -1 while it runs past the timeout, 128 + signal when killed.
    int exitStatus(std::chrono::milliseconds timeout) {
        if (pid_ <= 0) {
            return 127; // never started
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (status_ < 0) {
            int status = 0;
            // waitpid can report a child's end only once, so the result is kept in status_ and
            // later calls return it directly. The deadline is checked after this poll, which gives
            // even a zero timeout one look. A child killed by SIGKILL (9) gives 137.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status_;
    }

    // Kilobytes from /proc/<pid>/status, e.g. "VmRSS" or "VmHWM".
    long memoryKb(const std::string& field) const {
        std::istringstream status(readFile("/proc/" + std::to_string(pid_) + "/status"));
        std::string line;
        while (std::getline(status, line)) {
            // The colon makes the name match whole. stol skips the blanks before the number and
            // stops at the unit. Without such a line, as after the child has ended, the result is
            // -1.
            if (line.rfind(field + ":", 0) == 0) {
                return std::stol(line.substr(field.size() + 1));
            }
        }
        return -1;
    }

private:
    static inline int counter_ = 0;
    // Members are initialised in this order, so out_ raises the counter and err_ reuses it: out-1
    // with err-1, then out-2 with err-2.
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// The status follows exitStatus(): -1 for a timeout, 127 if the program could not be started.
struct CommandResult {
    int status;
    std::string out;
    std::string err;
};

inline CommandResult runCommand(const TempDir& dir, const std::vector<std::string>& args,
                                const std::vector<std::string>& env = {}) {
    ServerProcess process(dir, args, env);
    // After 60 seconds the status is -1 and the output so far is returned; the destructor of
    // process then kills the child.
    const int status = process.exitStatus(std::chrono::seconds(60));
    return {status, process.out(), process.err()};
}

#endif

} // namespace servertest
