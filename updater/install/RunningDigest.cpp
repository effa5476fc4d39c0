#include "install/RunningDigest.h"

#include "install/MD5Driver.h"

#include <QByteArray>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace MD5Driver {

namespace {

// Bytes are handed over in blocks of about this size, and at most kMostWaiting of them wait:
// the producer runs ahead of the digest by a bounded amount of memory.
constexpr qsizetype kBlock = 64 * 1024;
constexpr qsizetype kMostWaiting = 16 * kBlock;

void addBytes(MD5Context& context, QByteArrayView bytes) {
    MD5Update(context, reinterpret_cast<const unsigned char*>(bytes.data()),
              static_cast<std::uint32_t>(bytes.size()));
}

} // namespace

struct RunningDigest::Worker {
    MD5Context context; // the thread's alone, but while nothing waits and none is taken
    std::mutex lock;
    std::condition_variable changed;
    std::deque<QByteArray> waiting;
    qsizetype waitingBytes = 0;
    bool taken = false; // a block is being digested
    bool ending = false;
    std::exception_ptr failure;
    std::thread thread;

    Worker() {
        MD5Init(context);
        thread = std::thread([this] { run(); });
    }

    ~Worker() {
        {
            std::lock_guard<std::mutex> hold(lock);
            ending = true;
        }
        changed.notify_all();
        thread.join();
    }

    void run() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [this] { return ending || !waiting.empty(); });
            if (waiting.empty())
                return;
            const QByteArray block = std::move(waiting.front());
            waiting.pop_front();
            taken = true;
            hold.unlock();
            std::exception_ptr failed;
            try {
                addBytes(context, block);
            } catch (...) {
                failed = std::current_exception();
            }
            hold.lock();
            taken = false;
            waitingBytes -= block.size();
            if (failed && !failure)
                failure = failed;
            changed.notify_all();
        }
    }

    void add(QByteArrayView bytes) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return waitingBytes < kMostWaiting; });
        // Small pieces join the last block still waiting: the thread wakes once a block.
        if (!waiting.empty() && waiting.back().size() + bytes.size() <= kBlock)
            waiting.back().append(bytes);
        else
            waiting.emplace_back(bytes.data(), bytes.size());
        waitingBytes += bytes.size();
        changed.notify_all();
    }

    // Every byte handed over is in the context, and the thread keeps off it until more come.
    void catchUp() {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return waiting.empty() && !taken; });
        if (failure)
            std::rethrow_exception(failure);
    }
};

RunningDigest::RunningDigest() : worker_(std::make_unique<Worker>()) {}

RunningDigest::~RunningDigest() = default;

void RunningDigest::add(QByteArrayView bytes) {
    if (!bytes.isEmpty())
        worker_->add(bytes);
}

QString RunningDigest::hexWithText(const QString& text) const {
    worker_->catchUp();
    MD5Context copy;
    MD5Copy(copy, worker_->context);
    addBytes(copy, TextToAnsiBytes(text));
    Digest digest{};
    MD5Final(digest, copy);
    return DigestToHex(digest);
}

} // namespace MD5Driver
