#include "platform/FileDescriptors.h"

#include <atomic>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <memory>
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

// The bytes of one open file into another, in pieces; goOn() after each piece says whether to
// go on. With flush the copy is on the device at the end: each range of kSyncRange is sent as
// soon as it is written and the one before it waited for, so the dirty pages stay few and the
// flush at the end has little left to do. Touches nothing but the two descriptors.
void copyBytes(int in, int out, bool flush, const std::function<bool()>& goOn) {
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
            if (sent > waited)
                ::sync_file_range(out, waited, sent - waited,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                      SYNC_FILE_RANGE_WAIT_AFTER);
            waited = sent;
            sent = written;
        }
        if (!goOn())
            return;
    }
    if (flush && ::fsync(out) != 0 && errno != EINVAL)
        throw errnoError(errno);
}

} // namespace

void Files::copy(const QString& from, const QString& to, bool flush,
                 const std::function<void()>& between) {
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
    Fd out(::open(enc(dst).constData(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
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
            copyBytes(fdIn, fdOut, flush, [&] {
                if (std::this_thread::get_id() == caller)
                    poll();
                return !stop;
            });
        },
        poll);
    if (stoppedBy)
        std::rethrow_exception(stoppedBy);
    if (::close(out.release()) != 0 && errno != EINTR)
        throw errnoError(errno);
}

} // namespace platform
