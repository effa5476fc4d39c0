#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace updateserver {

// Whether anything may have been committed to an SQLite database in WAL mode, told without a
// system call or a lock: every commit, by any process, rewrites the header of the database's
// shared index (the "-shm" file, mapped by SQLite), and that header is read here from SQLite's
// own mapping. A writer stores the header's second copy first and its first copy last, so two
// equal copies are a finished commit's; two that differ are one being made.
class CommitWatch {
public:
    using Header = std::array<std::uint32_t, 12>;

    // `sharedIndex`: the start of the index as SQLite maps it, kept mapped by a connection that
    // stays open for the watch's life.
    explicit CommitWatch(const unsigned char* sharedIndex) : index_(sharedIndex) {}

    // The header now; nothing while a commit is writing it or the index is not set up.
    std::optional<Header> header() const;

private:
    const unsigned char* index_;
};

} // namespace updateserver
