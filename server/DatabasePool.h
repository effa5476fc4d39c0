#pragma once

#include "Database.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace updateserver {

// Every connection of the pool is taken and none came back in time.
class PoolExhausted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Connections kept open between requests, each with its statements prepared once: a request
// borrows one, an answer being streamed keeps its own until it is sent. At most `maxOpen` exist
// at once, so that the server never takes more of a shared PostgreSQL than its share.
class DatabasePool {
public:
    // A borrowed connection, handed back when the lease ends (or closed, when it is not idle
    // or the pool holds enough).
    class Lease {
    public:
        Lease() = default;
        Lease(DatabasePool* pool, std::unique_ptr<Database> database)
            : pool_(pool), database_(std::move(database)) {}
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease() { release(); }

        Database* operator->() const { return database_.get(); }
        Database& operator*() const { return *database_; }
        void release();

    private:
        DatabasePool* pool_ = nullptr;
        std::unique_ptr<Database> database_;
    };

    DatabasePool(std::string location, size_t keepIdle, size_t maxOpen);

    // Waits up to `wait` for a connection when all `maxOpen` are taken; throws PoolExhausted.
    Lease acquire(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // Connections opened so far.
    size_t opened() const { return opened_; }
    // Connections open now, lent or idle.
    size_t open() const;
    size_t maxOpen() const { return maxOpen_; }

private:
    void giveBack(std::unique_ptr<Database> database);

    std::string location_;
    size_t keepIdle_;
    size_t maxOpen_;
    mutable std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<Database>> idle_;
    size_t open_ = 0;
    std::atomic<size_t> opened_{0};
};

} // namespace updateserver
