#include "install/RunningDigest.h"

#include "install/MD5Driver.h"
#include "platform/WorkQueue.h"

#include <QByteArray>

namespace MD5Driver {

namespace {

// Bytes go to the digest's thread in blocks of about this size, at most kMostWaiting blocks
// ahead of it: the producer runs ahead by a bounded amount of memory.
constexpr qsizetype kBlock = 64 * 1024;
constexpr std::size_t kMostWaiting = 16;

void addBytes(MD5Context& context, QByteArrayView bytes) {
    MD5Update(context, reinterpret_cast<const unsigned char*>(bytes.data()),
              static_cast<std::uint32_t>(bytes.size()));
}

} // namespace

struct RunningDigest::State {
    MD5Context context; // the queue's thread's, but between a finish and the next block
    QByteArray gathering;
    platform::WorkQueue queue{kMostWaiting}; // last: its jobs end before the context does

    void handOver() {
        if (gathering.isEmpty())
            return;
        queue.give([this, block = std::move(gathering)] { addBytes(context, block); });
        gathering = QByteArray();
    }
};

RunningDigest::RunningDigest() : state_(std::make_unique<State>()) {
    MD5Init(state_->context);
}

RunningDigest::~RunningDigest() = default;

void RunningDigest::add(QByteArrayView bytes) {
    state_->gathering.append(bytes);
    if (state_->gathering.size() >= kBlock)
        state_->handOver();
}

QString RunningDigest::hexWithText(const QString& text) const {
    state_->handOver();
    state_->queue.finish();
    MD5Context copy;
    MD5Copy(copy, state_->context);
    addBytes(copy, TextToAnsiBytes(text));
    Digest digest{};
    MD5Final(digest, copy);
    return DigestToHex(digest);
}

} // namespace MD5Driver
