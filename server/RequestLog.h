#pragma once

#include "Database.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace updateserver {

// The requests table, written off the request path: records queue up and a thread of its own
// writes whatever has gathered in one transaction, so a request never waits for the database's
// writer and a busy server writes many records per round trip.
class RequestLog {
public:
    // `problem` hears of records that could not be written (never of their contents). The
    // table keeps the newest `keepRows` records (0: all of them).
    RequestLog(std::string location, std::function<void(const std::string&)> problem,
               std::int64_t keepRows = 0);
    // Writes what is still queued.
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    void add(RequestRecord record);
    // Returns once everything added before it is written (or given up).
    void flush();

private:
    // A flood must not grow memory without end; past this, records are counted and dropped.
    static constexpr size_t kMaxQueued = 100000;
    static constexpr size_t kMaxBatch = 1024;
    static constexpr std::chrono::milliseconds kGather{20};

    void writer();

    std::string location_;
    std::function<void(const std::string&)> problem_;
    std::int64_t keepRows_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::deque<RequestRecord> queue_;
    std::uint64_t added_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t dropped_ = 0;
    int flushing_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace updateserver
