/*
 * Helpers on host paths and descriptors that the file operations share; system call failures that
 * matter to the caller leave here as Error, while the plain questions answer false.
 */
#include "platform/FileDescriptors.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/statfs.h>

namespace platform::fileio {

namespace {

// stat follows links, so a parent that is a link to a folder counts as existing.
bool parentExists(const QString& host) {
    struct stat st {};
    const QString parent = QFileInfo(host).absolutePath();
    return ::stat(enc(parent).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

QByteArray enc(const QString& host) {
    return QFile::encodeName(host);
}

Error missingError(const QString& host) {
    return makeError(parentExists(host) ? err::FileNotFound : err::PathNotFound);
}

bool isVfat(int fd) {
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == MSDOS_SUPER_MAGIC;
}

bool lstatOf(const QString& host, struct stat& st) {
    return ::lstat(enc(host).constData(), &st) == 0;
}

// write() may take only a part: if 60 of 100 bytes are taken, the next pass sends the last 40.
// After an error, what was already written stays in the file.
void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw errnoError(errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

int openRegularForReading(const QString& host) {
    // O_NONBLOCK keeps the open from hanging on a pipe before its type is known.
    Fd fd(::open(enc(host).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0)
        throw errno == ENOENT ? missingError(host) : errnoError(errno);
    // Checked on the descriptor, so the result holds for the file actually opened, whatever
    // happens to the name.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw errnoError(errno);
    if (!S_ISREG(st.st_mode))
        throw makeError(err::PathFileAccess);
    return fd.release();
}

} // namespace platform::fileio
