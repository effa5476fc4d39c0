/*
 * Maps DOS-style attributes onto what the filesystem offers. On vfat the bits are read and set
 * through ioctls on a descriptor; elsewhere read-only follows from the write permission bits,
 * while hidden, system and archive are kept as a decimal number in an extended attribute. Reading
 * and setting must agree on this split, or a bit set by one would not be seen by the other.
 */
#include "platform/FileDescriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>

namespace platform {

using namespace fileio;

namespace {

// Where a filesystem has no attribute bits of its own, hidden, system and archive live here.
constexpr const char* kAttrName = "user.tovrin.attributes";

} // namespace

namespace fileio {

// Read-only means that nobody may write: 0444 counts, 0464 does not, because the group's write bit
// is enough.
int readOnlyByMode(const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? attr::ReadOnly : 0;
}

int readAttributes(const QString& host) {
    struct stat st {};
    if (::lstat(enc(host).constData(), &st) != 0)
        throw errno == ENOENT ? missingError(host) : errnoError(errno);
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        // If this open or the ioctl fails, as for a file the user may not read, the mode and the
        // extended attribute below answer instead.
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
    // Linux does not use a link's own mode bits for access, so they say nothing about read-only.
    if (!S_ISLNK(st.st_mode))
        a |= readOnlyByMode(st);
    char buf[16] = {};
    // At most 15 characters are accepted. A missing, longer or unsupported value gives a negative
    // count and adds no bits, and text that is not a number becomes 0. The mask keeps a stored
    // value from adding read-only or directory.
    const ssize_t n = ::lgetxattr(enc(host).constData(), kAttrName, buf, sizeof buf - 1);
    if (n > 0)
        a |= QByteArray(buf, static_cast<int>(n)).toInt() &
             (attr::Hidden | attr::System | attr::Archive);
    return a;
}

// Works on the descriptor, so the answer is about the opened file even if its name now belongs to
// another. Unlike readAttributes, it does not report Directory.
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

} // namespace fileio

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
            // The mask above drops the directory bit from the caller's value; for a folder it is
            // put back from what lstat found.
            if (S_ISDIR(st.st_mode))
                v |= ATTR_DIR;
            if (::ioctl(fd.get(), FAT_IOCTL_SET_ATTRIBUTES, &v) != 0)
                throw errnoError(errno);
            return;
        }
    }
    // With ReadOnly, 0644 becomes 0444. Without it, 0444 becomes 0644, while a mode that already
    // has a write bit stays as it is and needs no chmod.
    mode_t mode = st.st_mode & 07777;
    if (a & attr::ReadOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        mode |= S_IWUSR;
    if (mode != (st.st_mode & 07777) && ::chmod(enc(h).constData(), mode) != 0)
        throw errnoError(errno);
    const int extra = a & (attr::Hidden | attr::System | attr::Archive);
    // With none of the three bits left the stored value is removed, which reads back the same as a
    // stored 0.
    if (extra) {
        const QByteArray v = QByteArray::number(extra);
        // A filesystem without user attributes keeps only the read-only bit.
        ::lsetxattr(enc(h).constData(), kAttrName, v.constData(), static_cast<size_t>(v.size()), 0);
    } else {
        ::lremovexattr(enc(h).constData(), kAttrName);
    }
}

} // namespace platform
