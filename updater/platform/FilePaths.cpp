/*
 * Operations on names rather than on open numbers: looking, removing, renaming, measuring and
 * making folders. Each first turns the program's path into a host path and then looks at the name
 * itself, mostly without following a link. Removing and renaming run their own checks before the
 * system call, because Linux would allow what the program expects to be refused. The table of open
 * files is shared with the numbered operations and is consulted by host path.
 */
#include "platform/FileDescriptors.h"
#include "platform/Prefix.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/statvfs.h>

namespace platform {

using namespace fileio;

namespace {

// Removing a file this large waits for the filesystem to free its blocks.
constexpr std::int64_t kLargeFile = 8 * 1024 * 1024;

} // namespace

bool Files::exists(const QString& path) const {
    // An Error while working out the host path counts as not there. A link whose target is missing
    // still exists, since the link itself is what is looked at.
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

void Files::remove(const QString& path) {
    const QString h = host(path);
    struct stat st {};
    if (::lstat(enc(h).constData(), &st) != 0)
        throw errno == ENOENT ? missingError(h) : errnoError(errno);
    if (S_ISDIR(st.st_mode))
        throw makeError(err::PathFileAccess);
    // Linux would unlink an open file without complaint, so the refusal has to come from here.
    for (const auto& [n, f] : open_)
        if (f->host == h)
            throw makeError(err::FileAlreadyOpen);
    if (S_ISREG(st.st_mode) && (readAttributes(h) & attr::ReadOnly))
        throw makeError(err::PathFileAccess);
    // The callback is optional; when it is set and says yes, the removal is refused like that of a
    // read-only file.
    if (openElsewhere_ && openElsewhere_(h))
        throw makeError(err::PathFileAccess);
    // A large file's blocks are freed when its last descriptor closes, not at the unlink: held
    // open, the name goes at once and the freeing waits for the device like a flush.
    Fd held(S_ISREG(st.st_mode) && st.st_size >= kLargeFile
                ? ::open(enc(h).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)
                : -1);
    if (::unlink(enc(h).constData()) != 0)
        throw errnoError(errno);
    // release() hands the descriptor to the job, or held would close it a second time. If the
    // unlink throws, held still closes it.
    if (held.get() >= 0)
        waitForDevice([fd = held.release()] { ::close(fd); });
}

// A refused removal looks the same as a successful one here; a caller that needs the file gone
// must ask exists() afterwards.
void Files::removeQuietly(const QString& path) {
    try {
        if (exists(path))
            remove(path);
    } catch (const Error&) {
    }
}

void Files::rename(const QString& from, const QString& to) {
    const QString src = host(from);
    const QString dst = host(to);
    struct stat st {};
    if (!lstatOf(src, st))
        throw errno == ENOENT ? missingError(src) : errnoError(errno);
    if (!S_ISREG(st.st_mode))
        throw makeError(err::PathFileAccess);
    // Both ends are checked: an open source would keep its old host path in OpenFile, and later
    // checks by path would miss it.
    for (const auto& [n, f] : open_)
        if (f->host == src || f->host == dst)
            throw makeError(err::FileAlreadyOpen);
    // rename() replaces even a read-only target, since it needs write access to the folder and not
    // to the file, so the attributes are checked here. A missing target passes.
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

Files::Space Files::space(const QString& path) const {
    const QString h = host(path);
    // The query, when set, answers first; if it returns nothing, the filesystem is asked.
    if (spaceQuery_)
        if (const std::optional<Space> s = spaceQuery_(h))
            return *s;
    struct statvfs fs {};
    if (::statvfs(enc(h).constData(), &fs) != 0)
        throw errno == ENOENT ? missingError(h) : errnoError(errno);
    Space s;
    // f_bavail counts units of f_frsize, not of f_bsize, and leaves out what is reserved for root:
    // 1000 units of 4096 give 4096000 bytes.
    s.available = static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
    s.blockSize = fs.f_bsize > 0 ? static_cast<std::int64_t>(fs.f_bsize) : 512;
    return s;
}

std::int64_t Files::allocatedSize(const QString& path) const {
    struct stat st {};
    if (!lstatOf(host(path), st) || !S_ISREG(st.st_mode))
        return 0;
    // st_blocks counts 512-byte units whatever the filesystem's block size, so 8 means 4096 bytes.
    // A sparse file can give less than its length.
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

void Files::makeFolder(const QString& path) {
    const QString h = host(path);
    // Two cases depart from the errno table, which would give FileAlreadyExists for a taken name
    // and FileNotFound for a missing parent.
    if (::mkdir(enc(h).constData(), 0777) != 0)
        throw errno == EEXIST ? makeError(err::PathFileAccess)
        : errno == ENOENT     ? makeError(err::PathNotFound)
                              : errnoError(errno);
}

} // namespace platform
