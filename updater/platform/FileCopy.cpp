#include "platform/FileDescriptors.h"
#include "platform/WorkQueue.h"

#include <atomic>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <thread>

namespace platform {

using namespace fileio;

namespace {

// A copy goes in pieces of this size, so that the caller can let events run between them.
constexpr std::size_t kCopyPiece = 256 * 1024;
// A flushed copy sends each range of this size to the device as soon as it is written and
// waits for the range before it: what is left for the flush at the end, and every wait on the
// way, stays small.
constexpr std::int64_t kSyncRange = 4 * 1024 * 1024;

// The copy as the device gives it back, a range at a time on a thread of its own while the copy
// goes on: each range the device has taken has its cached pages dropped (it is clean by then),
// so that the bytes are read from the device, not from memory.
class ReadBack {
public:
    ReadBack(int fd, const std::function<void(QByteArrayView)>& sink)
        : fd_(fd), sink_(sink), queue_(2) {}

    void range(std::int64_t from, std::int64_t to) {
        queue_.give([this, from, to] { read(from, to); });
    }
    // After the flush at the end: from there to the end of the file, but at most most bytes
    // (a device that gives back more than it was given is not read on for ever).
    void rest(std::int64_t from, std::int64_t most) {
        queue_.give([this, from, most] { read(from, from + most); });
        queue_.finish();
    }

private:
    void read(std::int64_t from, std::int64_t to) {
        ::posix_fadvise(fd_, from, to - from, POSIX_FADV_DONTNEED);
        if (!buf_)
            buf_.reset(new char[kBlock]);
        for (std::int64_t at = from; at < to;) {
            const ssize_t n = ::pread(fd_, buf_.get(),
                                      static_cast<std::size_t>(std::min<std::int64_t>(
                                          to - at, static_cast<std::int64_t>(kBlock))),
                                      at);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw errnoError(errno);
            }
            if (n == 0)
                return;
            sink_(QByteArrayView(buf_.get(), n));
            at += n;
        }
    }

    const int fd_;
    const std::function<void(QByteArrayView)>& sink_;
    std::unique_ptr<char[]> buf_;
    WorkQueue queue_; // last: its jobs end before what they use does
};

// The bytes of one open file into another, in pieces; goOn() after each piece says whether to
// go on. With flush the copy is on the device at the end: each range of kSyncRange is sent as
// soon as it is written and the one before it waited for, so the dirty pages stay few and the
// flush at the end has little left to do; with readBack too, each range waited for is read back
// from the device meanwhile, and the rest after the flush. Touches nothing but the descriptors.
void copyBytes(int in, int out, bool flush, const std::function<bool()>& goOn, ReadBack* readBack) {
    // Within one filesystem the kernel copies without the bytes passing through here.
    bool inKernel = true;
    std::unique_ptr<char[]> buf;
    std::int64_t written = 0;
    std::int64_t sent = 0;   // sent to the device from here on
    std::int64_t waited = 0; // on the device up to here
    for (;;) {
        ssize_t n = -1;
        if (inKernel) {
            n = ::copy_file_range(in, nullptr, out, nullptr, kCopyPiece, 0);
            if (n < 0 && errno != EINTR && written == 0) {
                inKernel = false; // another filesystem, or a kernel without it
                continue;
            }
        } else {
            if (!buf)
                buf.reset(new char[kCopyPiece]);
            n = ::read(in, buf.get(), kCopyPiece);
            if (n > 0)
                writeAll(out, buf.get(), static_cast<std::size_t>(n));
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw errnoError(errno);
        }
        if (n == 0)
            break;
        written += n;
        if (flush && written - sent >= kSyncRange) {
            // Failures here show again in the flush at the end, which is what counts.
            ::sync_file_range(out, sent, written - sent, SYNC_FILE_RANGE_WRITE);
            if (sent > waited) {
                ::sync_file_range(out, waited, sent - waited,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                      SYNC_FILE_RANGE_WAIT_AFTER);
                if (readBack)
                    readBack->range(waited, sent);
            }
            waited = sent;
            sent = written;
        }
        if (!goOn())
            return;
    }
    if (flush && ::fsync(out) != 0 && errno != EINVAL)
        throw errnoError(errno);
    if (readBack)
        readBack->rest(waited, written + 1 - waited);
}

} // namespace

void Files::copy(const QString& from, const QString& to, bool flush,
                 const std::function<void()>& between,
                 const std::function<void(QByteArrayView)>& readBack) {
    flush = flush || readBack; // only what is on the device can be read back from it
    const QString src = host(from);
    const QString dst = host(to);
    Fd in(openRegularForReading(src));
    struct stat dt {};
    if (lstatOf(dst, dt)) {
        if (!S_ISREG(dt.st_mode))
            throw makeError(err::PathFileAccess);
        if (readAttributes(dst) & (attr::ReadOnly | attr::Hidden | attr::System))
            throw makeError(err::PathFileAccess);
    }
    // Opened for reading too where it is read back: some filesystems (FAT through FUSE) refuse a
    // second descriptor on a file open for writing.
    Fd out(::open(enc(dst).constData(),
                  (readBack ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW |
                      O_NONBLOCK,
                  0666));
    if (out.get() < 0)
        throw errno == ENOENT ? missingError(dst) : errnoError(errno);
    if (::fstat(out.get(), &dt) != 0)
        throw errnoError(errno);
    if (!S_ISREG(dt.st_mode))
        throw makeError(err::PathFileAccess);
    // The bytes go over while the device takes them: where the clock waits on a helper thread
    // the loop runs there, and between() runs here every few milliseconds meanwhile; where it
    // does not, between() runs after each piece. Once between() throws, the loop stops at the
    // next piece and the exception goes on.
    std::atomic<bool> stop{false};
    std::exception_ptr stoppedBy;
    auto poll = [&] {
        if (!between || stoppedBy)
            return;
        try {
            between();
        } catch (...) {
            stoppedBy = std::current_exception();
            stop = true;
        }
    };
    const std::thread::id caller = std::this_thread::get_id();
    waitForDevice(
        [&, fdIn = in.get(), fdOut = out.get()] {
            std::optional<ReadBack> reader;
            if (readBack)
                reader.emplace(fdOut, readBack);
            copyBytes(
                fdIn, fdOut, flush,
                [&] {
                    if (std::this_thread::get_id() == caller)
                        poll();
                    return !stop;
                },
                reader ? &*reader : nullptr);
        },
        poll);
    if (stoppedBy)
        std::rethrow_exception(stoppedBy);
    if (::close(out.release()) != 0 && errno != EINTR)
        throw errnoError(errno);
}

} // namespace platform
