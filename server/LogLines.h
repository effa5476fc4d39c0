#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace updateserver {

// The server's log lines, written by a thread of their own: lines that come within a few
// milliseconds of each other go out in one write instead of one each, and a request never waits
// for the log's reader. Every line added is written, in order, by flush() or the destructor.
class LogLines {
public:
    explicit LogLines(std::ostream& out);
    // Writes what is still waiting.
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // `line` ends with its newline.
    void add(const std::string& line);
    // Returns once every line added before it is written.
    void flush();

    // How long the first of a batch may wait for others.
    static constexpr std::chrono::milliseconds kGather{10};
    // A reader that does not keep up slows the server down rather than filling its memory.
    static constexpr size_t kMaxWaitingBytes = 1 << 20;

private:
    void writer();

    std::ostream& out_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::string waiting_;
    std::uint64_t added_ = 0;
    std::uint64_t done_ = 0;
    // Lines up to this one are waited for: no gathering until they are written.
    std::uint64_t flushTo_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace updateserver
