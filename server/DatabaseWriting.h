#pragma once

// What the database's writing code shares: a transaction that rolls back unless committed, and
// the writer of a region's stored pieces.
#include "Database.h"

#include <string>
#include <string_view>

namespace updateserver::storage {

// Rolled back unless committed.
class Transaction {
public:
    explicit Transaction(SqlConnection& sql) : sql_(sql) { sql_.beginWrite(); }
    ~Transaction() {
        if (!done_) {
            try {
                sql_.execute("ROLLBACK");
            } catch (...) {
                // The connection is gone; so is the transaction.
            }
        }
    }
    void commit() {
        sql_.execute("COMMIT");
        done_ = true;
    }

private:
    SqlConnection& sql_;
    bool done_ = false;
};

// Packs a region's answer bytes into pieces of kChunkBytes as they come.
class ChunkWriter {
public:
    ChunkWriter(SqlConnection& sql, int region) : sql_(sql), region_(region) {}

    void append(std::string_view bytes) {
        pending_ += bytes;
        total_ += static_cast<std::int64_t>(bytes.size());
        while (pending_.size() >= Database::kChunkBytes) {
            write(Database::kChunkBytes);
        }
    }
    void finish() {
        if (!pending_.empty()) {
            write(pending_.size());
        }
    }
    std::int64_t bytes() const { return total_; }

private:
    void write(size_t size) {
        Query insert =
            sql_.query("INSERT INTO region_chunks (region, seq, data) VALUES ($1, $2, $3)");
        insert->bind(1, region_)
            .bind(2, seq_++)
            .bindBlob(3, std::string_view(pending_).substr(0, size));
        insert->step();
        pending_.erase(0, size);
    }

    SqlConnection& sql_;
    int region_;
    std::int64_t seq_ = 0;
    std::int64_t total_ = 0;
    std::string pending_;
};

} // namespace updateserver::storage
