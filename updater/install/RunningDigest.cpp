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

} // namespace

struct RunningDigest::State {
    MD5Context context; // the queue's thread's, but between a finish and the next block
    QByteArray gathering;
    platform::WorkQueue queue{kMostWaiting}; // last: its jobs end before the context does

    void handOver() {
        if (gathering.isEmpty())
            return;
        queue.give([this, block = std::move(gathering)] { MD5Update(context, block); });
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
    MD5Update(copy, TextToAnsiBytes(text));
    return MD5FinalHex(copy);
}

} // namespace MD5Driver
