#include "platform/FileDescriptors.h"
#include "platform/Prefix.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>

namespace platform {

using namespace fileio;

Files::Files(const Prefix& prefix) : prefix_(prefix) {}

Files::~Files() {
    for (auto& [n, f] : open_) {
        try {
            f->flushWrites();
        } catch (const Error&) {
        }
        ::close(f->fd);
    }
}

QString Files::host(const QString& path) const {
    return prefix_.hostPath(path);
}

int Files::nextFileNumber() const {
    int n = 1;
    for (const auto& [number, f] : open_) {
        if (number != n)
            break;
        ++n;
    }
    return n;
}

int Files::open(const QString& path, OpenMode mode) {
    const int n = nextFileNumber();
    open(path, mode, n);
    return n;
}

void Files::open(const QString& path, OpenMode mode, int number) {
    if (number < 1 || number > 511)
        throw makeError(err::BadFileName);
    if (open_.count(number))
        throw makeError(err::FileAlreadyOpen);
    const QString h = host(path);
    const QByteArray name = enc(h);
    struct stat st {};
    const bool existed = ::lstat(name.constData(), &st) == 0;
    // Only regular files are read or written: a link is never followed (what it points at may
    // lie outside the drive), and a pipe or a device could block the program or never end.
    if (existed && !S_ISREG(st.st_mode))
        throw makeError(err::PathFileAccess);
    // Output empties the file only once its attributes allow writing to it.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    switch (mode) {
    case OpenMode::Input:
    case OpenMode::BinaryRead:
        if (!existed)
            throw missingError(h);
        flags |= O_RDONLY;
        break;
    case OpenMode::Output:
        flags |= O_WRONLY | O_CREAT;
        break;
    case OpenMode::Append:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
    case OpenMode::Binary:
        flags |= O_RDWR | O_CREAT;
        break;
    }
    const bool writing = mode != OpenMode::Input && mode != OpenMode::BinaryRead;
    // Windows refuses to write a read-only file, and to replace a hidden or system one.
    auto refused = [mode](int a) {
        return (a & attr::ReadOnly) ||
               (mode == OpenMode::Output && (a & (attr::Hidden | attr::System)));
    };
    Fd fd(::open(name.constData(), flags, 0666));
    if (fd.get() < 0) {
        const int e = errno;
        if (existed && writing && refused(readAttributes(h)))
            throw makeError(err::PathFileAccess);
        throw e == ENOENT ? missingError(h) : errnoError(e);
    }
    // The name may have changed between the look and the open.
    if (::fstat(fd.get(), &st) != 0)
        throw errnoError(errno);
    if (!S_ISREG(st.st_mode))
        throw makeError(err::PathFileAccess);
    // Appending and binary writing care only for read-only; a mode that lets someone write
    // settles that without asking the filesystem (vfat takes the write bits away from a file
    // with its read-only attribute).
    int attributes = 0;
    if (existed && writing && (mode == OpenMode::Output || readOnlyByMode(st)))
        attributes = attributesOf(fd.get(), st);
    if (refused(attributes))
        throw makeError(err::PathFileAccess);
    if (mode == OpenMode::Output && st.st_size > 0 && ::ftruncate(fd.get(), 0) != 0)
        throw errnoError(errno);
    // O_NONBLOCK stays: it changes nothing for a regular file, and clearing it costs a call.
    auto f = std::make_unique<OpenFile>();
    f->fd = fd.release();
    f->mode = mode;
    f->host = h;
    open_[number] = std::move(f);
}

Files::OpenFile& Files::get(int number) {
    auto it = open_.find(number);
    if (it == open_.end())
        throw makeError(err::BadFileName);
    return *it->second;
}

bool Files::isOpen(int number) const {
    return open_.count(number) > 0;
}

void Files::close(int number) {
    auto it = open_.find(number);
    if (it == open_.end())
        return;
    std::unique_ptr<OpenFile> f = std::move(it->second);
    open_.erase(it);
    Fd fd(f->fd);
    f->flushWrites();
    if (::close(fd.release()) != 0 && errno != EINTR)
        throw errnoError(errno);
}

void Files::closeAll() {
    std::optional<Error> first;
    while (!open_.empty()) {
        try {
            close(open_.begin()->first);
        } catch (const Error& e) {
            if (!first)
                first = e;
        }
    }
    if (first)
        throw *first;
}

} // namespace platform
