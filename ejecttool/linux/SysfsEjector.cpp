/*
 * Takes a device off through sysfs. Eject finds the node whose attribute removes the device,
 * unmounts the filesystems on the block devices below that node, and only then writes to the
 * attribute. A failed unmount ends the attempt before that write, unless the mount was already
 * gone; mounts taken off earlier stay off. A busy mount is reported as a veto that names its
 * folder.
 */
#include "SysfsEjector.h"

#include "MountInfo.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kerrow {

namespace {
// An unmount's EBUSY does not come here, as Eject turns it into a veto. An error not listed
// becomes CR_FAILURE.
CONFIGRET FromErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return CR_ACCESS_DENIED;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return CR_DEVICE_NOT_THERE;
    default:
        return CR_FAILURE;
    }
}

// Only a real mount point is unmounted: mountinfo may name a folder that is no longer one.
bool IsMountPoint(const std::string& path) {
    struct statx info {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) != 0)
        return false;
    // The mask tells whether the attribute is reported at all; without it a zero bit proves
    // nothing, and the comparison below decides.
    if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat self {};
    struct stat parent {};
    // A mounted filesystem has another device number than the folder above it; "/" is its own
    // parent, so there the inodes match.
    return stat(path.c_str(), &self) == 0 && stat((path + "/..").c_str(), &parent) == 0 &&
           (self.st_dev != parent.st_dev || self.st_ino == parent.st_ino);
}

// The node at or above rel of that DEVTYPE that has the attribute.
std::string FindRemover(const SysfsTree& tree, const std::string& rel, const std::string& type,
                        const std::string& attribute) {
    // Starts at rel itself and climbs, so the nearest match wins.
    for (std::string at = rel; !at.empty(); at = SysfsTree::ParentOf(at)) {
        if (!tree.IsNode(at))
            continue;
        const auto uevent = tree.Uevent(at);
        const auto devType = uevent.find("DEVTYPE");
        if (devType != uevent.end() && devType->second == type &&
            access((tree.PathOf(at) + "/" + attribute).c_str(), F_OK) == 0)
            return at;
    }
    return {};
}
} // namespace

EjectOutcome SysfsEjector::Eject(const std::string& rel) {
    EjectOutcome outcome;
    // The USB device is tried first; the SCSI device serves when none is found above. The
    // attribute name has to change along with the node.
    std::string remover = FindRemover(tree_, rel, "usb_device", "remove");
    std::string attribute = "remove";
    if (remover.empty()) {
        remover = FindRemover(tree_, rel, "scsi_device", "delete");
        attribute = "delete";
    }
    if (remover.empty()) {
        outcome.result = CR_NOT_DISABLEABLE;
        return outcome;
    }

    // Everything below the remover counts, not just the node asked for, because it all goes away
    // together.
    std::set<std::pair<unsigned, unsigned>> devices;
    for (const SysfsTree::BlockDevice& device : tree_.BlockDevicesBelow(remover))
        devices.insert({device.major, device.minor});
    const std::vector<MountInfoLine> mounts = ReadMountInfo(roots_.proc + "/self/mountinfo");
    // Latest first: a mount on top of another comes off before it.
    for (auto mount = mounts.rbegin(); mount != mounts.rend(); ++mount) {
        if (devices.count({mount->major, mount->minor}) == 0)
            continue;
        if (!IsMountPoint(mount->mountPoint))
            continue;
        const int folder = open(mount->mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            syncfs(folder);
            close(folder);
        }
        // Flags of 0 mean neither forced nor lazy, so files still in use show up as EBUSY.
        if (umount2(mount->mountPoint.c_str(), 0) == 0)
            continue;
        const int error = errno;
        // Gone meanwhile: nothing to take off.
        if (error == EINVAL || error == ENOENT)
            continue;
        outcome.vetoName = mount->mountPoint;
        if (error == EBUSY) {
            outcome.result = CR_REMOVE_VETOED;
            outcome.vetoType = PNP_VetoOutstandingOpen;
        } else {
            outcome.result = FromErrno(error);
        }
        return outcome;
    }

    const std::string path = tree_.PathOf(remover) + "/" + attribute;
    const int file = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (file < 0) {
        outcome.result = FromErrno(errno);
        return outcome;
    }
    const bool written = write(file, "1", 1) == 1;
    // close may overwrite errno, so the write's error is kept aside; if only close fails, errno is
    // its own.
    const int writeError = errno;
    const bool closed = close(file) == 0;
    if (!written || !closed)
        outcome.result = FromErrno(written ? errno : writeError);
    return outcome;
}

} // namespace kerrow
