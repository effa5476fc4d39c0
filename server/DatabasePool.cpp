#include "DatabasePool.h"

namespace updateserver {

DatabasePool::Lease& DatabasePool::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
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

DatabasePool::DatabasePool(std::string location, size_t keepIdle)
    : location_(std::move(location)), keepIdle_(keepIdle) {}

DatabasePool::Lease DatabasePool::acquire() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<Database> database = std::move(idle_.back());
            idle_.pop_back();
            return Lease(this, std::move(database));
        }
    }
    auto database = std::make_unique<Database>(location_, Database::Open::Existing);
    ++opened_;
    return Lease(this, std::move(database));
}

void DatabasePool::giveBack(std::unique_ptr<Database> database) {
    // A connection left inside a transaction, or broken, is not fit for the next request.
    if (!database->idle()) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.size() < keepIdle_) {
        idle_.push_back(std::move(database));
    }
}

} // namespace updateserver
