#include "CommitWatch.h"

#include <atomic>

namespace updateserver {

namespace {

// The index's version word and the byte that says it has been built from the log.
constexpr std::uint32_t kIndexVersion = 3007000;
constexpr size_t kInitialisedByte = 12;

CommitWatch::Header copyAt(const unsigned char* index, size_t copy) {
    // Another process writes these words while they are read: each is read whole.
    const auto* words = reinterpret_cast<const std::uint32_t*>(index) + copy * 12;
    CommitWatch::Header header{};
    for (size_t i = 0; i < header.size(); ++i) {
        header[i] = __atomic_load_n(&words[i], __ATOMIC_RELAXED);
    }
    return header;
}

} // namespace

std::optional<CommitWatch::Header> CommitWatch::header() const {
    if (index_ == nullptr) {
        return std::nullopt;
    }
    // The first copy, which a writer stores last, before the second.
    const Header first = copyAt(index_, 0);
    std::atomic_thread_fence(std::memory_order_acquire);
    const Header second = copyAt(index_, 1);
    const auto initialised = reinterpret_cast<const unsigned char*>(first.data())[kInitialisedByte];
    if (first != second || first[0] != kIndexVersion || initialised != 1) {
        return std::nullopt;
    }
    return first;
}

} // namespace updateserver
