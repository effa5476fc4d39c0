#pragma once

#include "Database.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace updateserver {

// Connections kept open between requests, each with its statements prepared once: a request
// borrows one, an answer being streamed keeps its own until it is sent.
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

    DatabasePool(std::string location, size_t keepIdle);

    Lease acquire();
    // Connections opened so far.
    size_t opened() const { return opened_; }

private:
    void giveBack(std::unique_ptr<Database> database);

    std::string location_;
    size_t keepIdle_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Database>> idle_;
    std::atomic<size_t> opened_{0};
};

} // namespace updateserver
