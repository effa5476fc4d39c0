/*
 * Lends out database connections under one mutex and takes them back when a lease lets go. acquire
 * hands out an idle connection or opens a new one, and release passes it to giveBack, which keeps
 * or closes it and wakes one waiter. The open count covers lent, idle and still opening
 * connections, and acquire weighs it against the limit.
 */
#include "DatabasePool.h"

#include <algorithm>

namespace updateserver {

DatabasePool::Lease& DatabasePool::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // The connection held until now goes back to its own pool before pool_ is overwritten.
        release();
        pool_ = other.pool_;
        database_ = std::move(other.database_);
    }
    return *this;
}

void DatabasePool::Lease::release() {
    if (pool_ != nullptr && database_) {
        pool_->giveBack(std::move(database_));
    }
    database_.reset();
}

// A maxOpen of 0 becomes 1 while keepIdle is capped to 0, so the single connection is closed on
// every return.
DatabasePool::DatabasePool(std::string location, size_t keepIdle, size_t maxOpen)
    : location_(std::move(location)), keepIdle_(std::min(keepIdle, maxOpen)),
      maxOpen_(std::max<size_t>(1, maxOpen)) {}

size_t DatabasePool::open() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

DatabasePool::Lease DatabasePool::acquire(std::chrono::milliseconds wait) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!returned_.wait_for(lock, wait,
                                [this] { return !idle_.empty() || open_ < maxOpen_; })) {
            throw PoolExhausted("all " + std::to_string(maxOpen_) +
                                " database connections are in use");
        }
        if (!idle_.empty()) {
            std::unique_ptr<Database> database = std::move(idle_.back());
            idle_.pop_back();
            return Lease(this, std::move(database));
        }
        ++open_; // its place is held while it opens
    }
    try {
        auto database = std::make_unique<Database>(location_, Database::Open::Existing);
        ++opened_;
        return Lease(this, std::move(database));
    } catch (...) {
        // Opening ran without the lock, so the place reserved above is given up here; otherwise
        // each failed open would shrink the pool for good.
        std::lock_guard<std::mutex> lock(mutex_);
        --open_;
        returned_.notify_one();
        throw;
    }
}

void DatabasePool::giveBack(std::unique_ptr<Database> database) {
    // A connection left inside a transaction, or broken, is not fit for the next request.
    const bool keep = database->idle();
    std::unique_lock<std::mutex> lock(mutex_);
    if (keep && idle_.size() < keepIdle_) {
        idle_.push_back(std::move(database));
    } else {
        --open_;
        lock.unlock();
        database.reset(); // closed outside the lock
    }
    returned_.notify_one();
}

} // namespace updateserver
