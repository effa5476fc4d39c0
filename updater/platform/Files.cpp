#include "platform/Files.h"

#include "platform/Error.h"
#include "platform/Prefix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t kBlock = 64 * 1024;
// A copy goes in pieces of this size, so that the caller can let events run between them.
constexpr std::size_t kCopyPiece = 256 * 1024;
// A flushed copy sends each range of this size to the device as soon as it is written and
// waits for the range before it: what is left for the flush at the end, and every wait on the
// way, stays small.
constexpr std::int64_t kSyncRange = 4 * 1024 * 1024;
// Removing a file this large waits for the filesystem to free its blocks.
constexpr std::int64_t kLargeFile = 8 * 1024 * 1024;
// Where a filesystem has no attribute bits of its own, hidden, system and archive live here.
constexpr const char* kAttrName = "user.tovrin.attributes";

QByteArray enc(const QString& host) {
    return QFile::encodeName(host);
}

bool parentExists(const QString& host) {
    struct stat st {};
    const QString parent = QFileInfo(host).absolutePath();
    return ::stat(enc(parent).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A missing file is "file not found" when its folder exists, "path not found" otherwise.
Error missingError(const QString& host) {
    return makeError(parentExists(host) ? err::FileNotFound : err::PathNotFound);
}

bool isVfat(int fd) {
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == MSDOS_SUPER_MAGIC;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

// A regular file opened for reading, never through a link: what the unit or Temp holds in place
// of a file (a link, a folder, a device) is refused.
int openRegularForReading(const QString& host) {
    Fd fd(::open(enc(host).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0)
        throw errno == ENOENT ? missingError(host) : errnoError(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw errnoError(errno);
    if (!S_ISREG(st.st_mode))
        throw makeError(err::PathFileAccess);
    return fd.release();
}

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

int readOnlyByMode(const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? attr::ReadOnly : 0;
}

// Attributes of the name itself: a link is never followed, so what it points at is never read
// or changed through it.
int readAttributes(const QString& host) {
    struct stat st {};
    if (::lstat(enc(host).constData(), &st) != 0)
        throw errno == ENOENT ? missingError(host) : errnoError(errno);
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        Fd fd(::open(enc(host).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (fd.get() >= 0 && isVfat(fd.get())) {
            __u32 a = 0;
            if (::ioctl(fd.get(), FAT_IOCTL_GET_ATTRIBUTES, &a) == 0)
                return static_cast<int>(a) & (attr::ReadOnly | attr::Hidden | attr::System |
                                              attr::Directory | attr::Archive);
        }
    }
    int a = 0;
    if (S_ISDIR(st.st_mode))
        a |= attr::Directory;
    if (!S_ISLNK(st.st_mode))
        a |= readOnlyByMode(st);
    char buf[16] = {};
    const ssize_t n = ::lgetxattr(enc(host).constData(), kAttrName, buf, sizeof buf - 1);
    if (n > 0)
        a |= QByteArray(buf, static_cast<int>(n)).toInt() &
             (attr::Hidden | attr::System | attr::Archive);
    return a;
}

// The attributes of a file this program has open (st is its fstat).
int attributesOf(int fd, const struct stat& st) {
    if (isVfat(fd)) {
        __u32 a = 0;
        if (::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &a) == 0)
            return static_cast<int>(a) &
                   (attr::ReadOnly | attr::Hidden | attr::System | attr::Archive);
    }
    int a = readOnlyByMode(st);
    char buf[16] = {};
    const ssize_t n = ::fgetxattr(fd, kAttrName, buf, sizeof buf - 1);
    if (n > 0)
        a |= QByteArray(buf, static_cast<int>(n)).toInt() &
             (attr::Hidden | attr::System | attr::Archive);
    return a;
}

bool lstatOf(const QString& host, struct stat& st) {
    return ::lstat(enc(host).constData(), &st) == 0;
}

} // namespace

struct Files::OpenFile {
    int fd = -1;
    OpenMode mode = OpenMode::Input;
    QString host;
    QByteArray rbuf;
    int rpos = 0;
    bool eof = false;
    QByteArray wbuf;

    // Makes sure at least one unread byte is buffered; false at the end of the file.
    bool fill() {
        if (rpos < rbuf.size())
            return true;
        if (eof)
            return false;
        rbuf.resize(static_cast<int>(kBlock));
        ssize_t n;
        do {
            n = ::read(fd, rbuf.data(), kBlock);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            const int e = errno;
            rbuf.clear();
            rpos = 0;
            throw errnoError(e);
        }
        rbuf.resize(static_cast<int>(n));
        rpos = 0;
        if (n == 0)
            eof = true;
        return n > 0;
    }
    // Writes out what is buffered. The buffer keeps its room for the next writes; after a
    // failure what it held is dropped, so that closing does not try it again.
    void flushWrites() {
        if (wbuf.isEmpty())
            return;
        try {
            writeAll(fd, wbuf.constData(), static_cast<std::size_t>(wbuf.size()));
        } catch (...) {
            wbuf.resize(0);
            throw;
        }
        wbuf.resize(0);
    }
};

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

bool Files::readLine(int number, QByteArray& line) {
    OpenFile& f = get(number);
    line.resize(0); // keeps its room for the next line
    if (!f.fill())
        return false;
    for (;;) {
        const int cr = f.rbuf.indexOf('\r', f.rpos);
        if (cr >= 0) {
            line.append(f.rbuf.constData() + f.rpos, cr - f.rpos);
            f.rpos = cr + 1;
            if (f.fill() && f.rbuf[f.rpos] == '\n')
                ++f.rpos;
            return true;
        }
        line.append(f.rbuf.constData() + f.rpos, f.rbuf.size() - f.rpos);
        f.rpos = f.rbuf.size();
        if (!f.fill())
            return true; // the last line may lack its end
    }
}

bool Files::atEnd(int number) {
    return !get(number).fill();
}

QByteArray Files::read(int number, std::int64_t max) {
    OpenFile& f = get(number);
    QByteArray out;
    while (out.size() < max && f.fill()) {
        const int take =
            static_cast<int>(std::min<std::int64_t>(max - out.size(), f.rbuf.size() - f.rpos));
        out.append(f.rbuf.constData() + f.rpos, take);
        f.rpos += take;
    }
    return out;
}

QByteArrayView Files::readBlock(int number) {
    OpenFile& f = get(number);
    if (!f.fill())
        return {};
    const QByteArrayView block(f.rbuf.constData() + f.rpos, f.rbuf.size() - f.rpos);
    f.rpos = f.rbuf.size();
    return block;
}

void Files::write(int number, QByteArrayView bytes) {
    OpenFile& f = get(number);
    if (f.mode == OpenMode::Input || f.mode == OpenMode::BinaryRead)
        throw makeError(err::BadFileName);
    if (f.wbuf.isEmpty() && static_cast<std::size_t>(bytes.size()) >= kBlock) {
        writeAll(f.fd, bytes.data(), static_cast<std::size_t>(bytes.size()));
        return;
    }
    f.wbuf.append(bytes);
    if (static_cast<std::size_t>(f.wbuf.size()) >= kBlock)
        f.flushWrites();
}

void Files::writeLine(int number, QByteArrayView bytes) {
    OpenFile& f = get(number);
    if (f.mode == OpenMode::Input || f.mode == OpenMode::BinaryRead)
        throw makeError(err::BadFileName);
    f.wbuf.append(bytes);
    f.wbuf.append("\r\n", 2);
    if (static_cast<std::size_t>(f.wbuf.size()) >= kBlock)
        f.flushWrites();
}

void Files::flush(int number) {
    OpenFile& f = get(number);
    f.flushWrites();
    // A descriptor of its own: what runs meanwhile may close the number.
    Fd fd(::dup(f.fd));
    if (fd.get() < 0)
        throw errnoError(errno);
    waitForDevice([&fd] {
        if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS)
            throw errnoError(errno);
    });
}

void Files::truncate(int number, std::int64_t length) {
    OpenFile& f = get(number);
    if (f.mode == OpenMode::Input || f.mode == OpenMode::BinaryRead)
        throw makeError(err::BadFileName);
    f.flushWrites();
    if (::ftruncate(f.fd, length) != 0 || ::lseek(f.fd, length, SEEK_SET) < 0)
        throw errnoError(errno);
}

std::int64_t Files::lengthOf(int number) {
    OpenFile& f = get(number);
    f.flushWrites();
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        throw errnoError(errno);
    return st.st_size;
}

bool Files::exists(const QString& path) const {
    try {
        struct stat st {};
        return lstatOf(host(path), st);
    } catch (const Error&) {
        return false;
    }
}

bool Files::isFolder(const QString& path) const {
    try {
        struct stat st {};
        return lstatOf(host(path), st) && S_ISDIR(st.st_mode);
    } catch (const Error&) {
        return false;
    }
}

bool Files::isRegularFile(const QString& path) const {
    try {
        struct stat st {};
        return lstatOf(host(path), st) && S_ISREG(st.st_mode);
    } catch (const Error&) {
        return false;
    }
}

std::int64_t Files::fileLength(const QString& path) const {
    const QString h = host(path);
    struct stat st {};
    if (!lstatOf(h, st))
        throw errno == ENOENT ? missingError(h) : errnoError(errno);
    return st.st_size;
}

int Files::attributes(const QString& path) const {
    return readAttributes(host(path));
}

void Files::setAttributes(const QString& path, int a) {
    const QString h = host(path);
    struct stat st {};
    if (!lstatOf(h, st))
        throw errno == ENOENT ? missingError(h) : errnoError(errno);
    // A link has no attributes of its own here, and changing what it points at is not ours.
    if (S_ISLNK(st.st_mode))
        return;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        throw makeError(err::PathFileAccess);
    {
        Fd fd(::open(enc(h).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (fd.get() >= 0 && isVfat(fd.get())) {
            __u32 v = static_cast<__u32>(
                a & (attr::ReadOnly | attr::Hidden | attr::System | attr::Archive));
            if (S_ISDIR(st.st_mode))
                v |= ATTR_DIR;
            if (::ioctl(fd.get(), FAT_IOCTL_SET_ATTRIBUTES, &v) != 0)
                throw errnoError(errno);
            return;
        }
    }
    mode_t mode = st.st_mode & 07777;
    if (a & attr::ReadOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        mode |= S_IWUSR;
    if (mode != (st.st_mode & 07777) && ::chmod(enc(h).constData(), mode) != 0)
        throw errnoError(errno);
    const int extra = a & (attr::Hidden | attr::System | attr::Archive);
    if (extra) {
        const QByteArray v = QByteArray::number(extra);
        // A filesystem without user attributes keeps only the read-only bit.
        ::lsetxattr(enc(h).constData(), kAttrName, v.constData(), static_cast<size_t>(v.size()), 0);
    } else {
        ::lremovexattr(enc(h).constData(), kAttrName);
    }
}

void Files::remove(const QString& path) {
    const QString h = host(path);
    struct stat st {};
    if (::lstat(enc(h).constData(), &st) != 0)
        throw errno == ENOENT ? missingError(h) : errnoError(errno);
    if (S_ISDIR(st.st_mode))
        throw makeError(err::PathFileAccess);
    for (const auto& [n, f] : open_)
        if (f->host == h)
            throw makeError(err::FileAlreadyOpen);
    if (S_ISREG(st.st_mode) && (readAttributes(h) & attr::ReadOnly))
        throw makeError(err::PathFileAccess);
    if (openElsewhere_ && openElsewhere_(h))
        throw makeError(err::PathFileAccess);
    // A large file's blocks are freed when its last descriptor closes, not at the unlink: held
    // open, the name goes at once and the freeing waits for the device like a flush.
    Fd held(S_ISREG(st.st_mode) && st.st_size >= kLargeFile
                ? ::open(enc(h).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)
                : -1);
    if (::unlink(enc(h).constData()) != 0)
        throw errnoError(errno);
    if (held.get() >= 0)
        waitForDevice([fd = held.release()] { ::close(fd); });
}

void Files::removeQuietly(const QString& path) {
    try {
        if (exists(path))
            remove(path);
    } catch (const Error&) {
    }
}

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

void Files::rename(const QString& from, const QString& to) {
    const QString src = host(from);
    const QString dst = host(to);
    struct stat st {};
    if (!lstatOf(src, st))
        throw errno == ENOENT ? missingError(src) : errnoError(errno);
    if (!S_ISREG(st.st_mode))
        throw makeError(err::PathFileAccess);
    for (const auto& [n, f] : open_)
        if (f->host == src || f->host == dst)
            throw makeError(err::FileAlreadyOpen);
    struct stat dt {};
    if (lstatOf(dst, dt)) {
        if (S_ISDIR(dt.st_mode))
            throw makeError(err::PathFileAccess);
        // A link in the target's place is replaced, never followed.
        if (S_ISREG(dt.st_mode) &&
            (readAttributes(dst) & (attr::ReadOnly | attr::Hidden | attr::System)))
            throw makeError(err::PathFileAccess);
    }
    if (::rename(enc(src).constData(), enc(dst).constData()) != 0)
        throw errnoError(errno);
}

void Files::syncFolder(const QString& path) {
    const QString h = host(path);
    Fd fd(::open(enc(h).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        throw errno == ENOENT ? missingError(h) : errnoError(errno);
    syncDescriptor(fd.get());
}

Files::Space Files::space(const QString& path) const {
    const QString h = host(path);
    if (spaceQuery_)
        if (const std::optional<Space> s = spaceQuery_(h))
            return *s;
    struct statvfs fs {};
    if (::statvfs(enc(h).constData(), &fs) != 0)
        throw errno == ENOENT ? missingError(h) : errnoError(errno);
    Space s;
    s.available = static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
    s.blockSize = fs.f_bsize > 0 ? static_cast<std::int64_t>(fs.f_bsize) : 512;
    return s;
}

std::int64_t Files::allocatedSize(const QString& path) const {
    struct stat st {};
    if (!lstatOf(host(path), st) || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

void Files::makeFolder(const QString& path) {
    const QString h = host(path);
    if (::mkdir(enc(h).constData(), 0777) != 0)
        throw errno == EEXIST ? makeError(err::PathFileAccess)
        : errno == ENOENT     ? makeError(err::PathNotFound)
                              : errnoError(errno);
}

void Files::syncFile(const QString& path) {
    const QString h = host(path);
    Fd fd(::open(enc(h).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0)
        throw errno == ENOENT ? missingError(h) : errnoError(errno);
    syncDescriptor(fd.get());
}

void Files::readFromDevice(const QString& path, std::int64_t max,
                           const std::function<void(QByteArrayView)>& sink) {
    Fd fd(openRegularForReading(host(path)));
    waitForDevice([&fd, max, &sink] {
        // Only clean pages can be dropped: whatever is still dirty goes out first.
        if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS)
            throw errnoError(errno);
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
        std::unique_ptr<char[]> buf(new char[kBlock]);
        for (std::int64_t left = max; left > 0;) {
            const ssize_t n =
                ::read(fd.get(), buf.get(),
                       static_cast<std::size_t>(std::min<std::int64_t>(left, kBlock)));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw errnoError(errno);
            }
            if (n == 0)
                break;
            sink(QByteArrayView(buf.get(), n));
            left -= n;
        }
    });
}

void Files::syncDescriptor(int fd) {
    waitForDevice([fd] {
        if (::fsync(fd) != 0 && errno != EINVAL)
            throw errnoError(errno);
    });
}

} // namespace platform
