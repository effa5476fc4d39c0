/*
 * Forces written data out to the device with fsync, for an open file number or for a folder or
 * file given by path. The blocking call goes through waitForDevice.
 */
#include "platform/FileDescriptors.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>

namespace platform {

using namespace fileio;

void Files::flush(int number) {
    OpenFile& f = get(number);
    // Buffered writes go first, since fsync covers only what the kernel has received.
    f.flushWrites();
    // A descriptor of its own: what runs meanwhile may close the number.
    Fd fd(::dup(f.fd));
    if (fd.get() < 0)
        throw errnoError(errno);
    waitForDevice([&fd] {
        // EINVAL and EROFS mean that the descriptor does not support syncing, so they do not count
        // as failures.
        if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS)
            throw errnoError(errno);
    });
}

void Files::syncFolder(const QString& path) {
    const QString h = host(path);
    Fd fd(::open(enc(h).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        throw errno == ENOENT ? missingError(h) : errnoError(errno);
    syncDescriptor(fd.get());
}

void Files::syncFile(const QString& path) {
    const QString h = host(path);
    // O_NOFOLLOW refuses a symbolic link as the last component; O_NONBLOCK keeps the open from
    // hanging on a FIFO without a writer.
    Fd fd(::open(enc(h).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0)
        throw errno == ENOENT ? missingError(h) : errnoError(errno);
    syncDescriptor(fd.get());
}

void Files::syncDescriptor(int fd) {
    waitForDevice([fd] {
        if (::fsync(fd) != 0 && errno != EINVAL)
            throw errnoError(errno);
    });
}

} // namespace platform
