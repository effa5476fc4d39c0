/*
 * Keeps drive letters in step with the mount table and posts arrival and removal messages for
 * them. A table event leads to tableChanged, which compares the fresh table with volumes_ in
 * rescan, then looks for lost block devices in checkDevices, and finally delivers what was posted.
 * A timer runs checkDevices as well, but only while a volume with a block device has a letter.
 * volumes_ and the links in the prefix are changed together, and the constructor fills both
 * silently before it clears stale letters.
 */
#include "platform/linux/MountWatcher.h"

#include "platform/Prefix.h"

#include "common/MountInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace platform {

namespace {

// A block device can vanish while its mount stays in the table, which raises no event on the
// table, so sysfs has to be polled.
constexpr int kDevicePollMs = 1000;

QByteArray readAll(int fd) {
    QByteArray text;
    // The same descriptor is read again and again, since the notifier is bound to it, so each read
    // must go back to the start. A failed seek gives empty text, which rescan ignores.
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || text.size() + n > static_cast<qsizetype>(common::kMaxMountInfoBytes))
            break;
        text.append(buffer, static_cast<int>(n));
    }
    return text;
}

} // namespace

MountWatcher::Roots MountWatcher::rootsFromEnvironment() {
    Roots roots;
    roots.proc = environmentPath("TOVRIN_PROC_ROOT", roots.proc);
    roots.sysfs = environmentPath("TOVRIN_SYSFS_ROOT", roots.sysfs);
    return roots;
}

// The match is exact and case-sensitive. FUSE mounts carry their subtype in the name, hence
// entries such as "fuse.sshfs" beside "sshfs"; a type not in the set is left to the block device
// tests in classify.
bool MountWatcher::isNetworkFilesystem(const QString& fsType) {
    static const std::set<QString> kNetwork = {
        QStringLiteral("nfs"),
        QStringLiteral("nfs4"),
        QStringLiteral("cifs"),
        QStringLiteral("smb3"),
        QStringLiteral("smbfs"),
        QStringLiteral("ncpfs"),
        QStringLiteral("9p"),
        QStringLiteral("afs"),
        QStringLiteral("ceph"),
        QStringLiteral("glusterfs"),
        QStringLiteral("sshfs"),
        QStringLiteral("fuse.sshfs"),
        QStringLiteral("davfs"),
        QStringLiteral("fuse.davfs2"),
        QStringLiteral("fuse.glusterfs"),
        QStringLiteral("fuse.rclone"),
        QStringLiteral("fuse.s3fs"),
    };
    return kNetwork.count(fsType) > 0;
}

std::vector<MountWatcher::Mount> MountWatcher::parseMountInfo(const QByteArray& text) {
    std::vector<Mount> mounts;
    for (const common::MountInfoLine& line :
         common::parseMountInfo(std::string_view(text.constData(), text.size()))) {
        Mount mount;
        mount.id = static_cast<int>(line.id);
        mount.major = line.major;
        mount.minor = line.minor;
        mount.root = QFile::decodeName(QByteArray::fromStdString(line.root));
        mount.mountPoint = QFile::decodeName(QByteArray::fromStdString(line.mountPoint));
        mount.fsType = QString::fromLatin1(line.fsType);
        mount.source = QFile::decodeName(QByteArray::fromStdString(line.source));
        mounts.push_back(mount);
    }
    return mounts;
}

MountWatcher::MountWatcher(Clock& clock, Prefix& prefix, Roots roots)
    : Volumes(clock), prefix_(prefix), roots_(std::move(roots)), devicePoll_(clock, kDevicePollMs) {
    // Set before the first rescan, which may already switch the timer on.
    devicePoll_.onTick = [this] { checkDevices(); };
    const QByteArray path = QFile::encodeName(roots_.proc + QStringLiteral("/self/mountinfo"));
    fd_ = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // Returning here also skips dropStaleLetters: without a table volumes_ is empty, and the
    // letters of volumes that are still mounted would be taken for stale ones.
    if (fd_ < 0) {
        std::fprintf(stderr, "TovrinUpdater: cannot watch %s; volumes will not be noticed\n",
                     path.constData());
        return;
    }
    // The kernel marks the table with a priority event at every change. Without an event loop
    // (a tool or test that only wants the other pieces) nothing could deliver it.
    if (QCoreApplication::instance()) {
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Exception);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { tableChanged(); });
    }
    rescan(false);
    dropStaleLetters();
}

// Must run after the first rescan, which fills volumes_. Only D to Y are examined, the same range
// in which rescan looks for a letter to take back, so C and Z are not touched.
void MountWatcher::dropStaleLetters() {
    // Left by a copy that crashed or was killed: a letter with a device link is ours, and its
    // volume would have got it back just now if it were still mounted; a letter whose folder is
    // gone is no drive. A letter naming a folder that is still there is someone else's.
    for (char c = 'D'; c <= 'Y'; ++c) {
        const QChar letter = QLatin1Char(c);
        if (volumes_.count(letter))
            continue;
        if (prefix_.hasDeviceLink(letter)) {
            prefix_.unmapDrive(letter);
            continue;
        }
        // Only a letter that is a link has a target.
        const auto target = prefix_.driveTarget(letter);
        if (target && !QFileInfo(*target).isDir())
            prefix_.unmapDrive(letter);
    }
}

MountWatcher::~MountWatcher() {
    // The notifier must go before its descriptor is closed, or it would go on watching a number
    // that may by then belong to another file.
    notifier_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

// rescan posts without delivering, and checkDevices delivers only when it found a lost device, so
// the last call is needed for changes that rescan alone noticed.
void MountWatcher::tableChanged() {
    rescan(true);
    checkDevices();
    deliverPending();
}

// For major 8 and minor 17 the path ends in /dev/block/8:17. The entry is a link in sysfs, and one
// whose target is gone counts as absent.
bool MountWatcher::deviceExists(unsigned major, unsigned minor) const {
    return QFileInfo::exists(roots_.sysfs + QStringLiteral("/dev/block/") + QString::number(major) +
                             QLatin1Char(':') + QString::number(minor));
}

std::optional<std::uint16_t> MountWatcher::classify(const Mount& mount) const {
    // Network filesystems are tested first because they have no block device: their major is 0,
    // and the next test would turn them away.
    if (isNetworkFilesystem(mount.fsType))
        return DBTF_NET;
    // Major 0 means no block device of its own, as with tmpfs. A root other than "/" means that
    // only a part of the filesystem is mounted, such as a bind mount of a subfolder.
    if (mount.major == 0 || mount.root != QStringLiteral("/"))
        return std::nullopt;
    const QString link = roots_.sysfs + QStringLiteral("/dev/block/") +
                         QString::number(mount.major) + QLatin1Char(':') +
                         QString::number(mount.minor);
    const QString device = QFileInfo(link).canonicalFilePath();
    // device is canonical, so the sysfs root must be too, or the prefix test in the loop would
    // fail when the root is reached through a symlink.
    const QString top = QFileInfo(roots_.sysfs).canonicalFilePath();
    if (device.isEmpty() || top.isEmpty())
        return std::nullopt;
    // Up from the device: a parent whose subsystem is usb makes it a USB volume.
    bool usb = false;
    // Each pass drops one path component: from .../block/sdb/sdb1 to .../block/sdb and on up,
    // until a folder's subsystem link ends in "usb" or the sysfs root is reached.
    for (QString dir = device; dir.size() > top.size() && dir.startsWith(top);
         dir = QFileInfo(dir).path()) {
        const QFileInfo subsystem(dir + QStringLiteral("/subsystem"));
        if (subsystem.isSymLink() &&
            QFileInfo(subsystem.symLinkTarget()).fileName() == QStringLiteral("usb")) {
            usb = true;
            break;
        }
    }
    if (!usb)
        return std::nullopt;
    const QString name = QFileInfo(device).fileName();
    // The parent covers a partition on a disc, whose own folder lies inside that of sr0. For sdb1
    // the parent is sdb, so neither name matches and the volume is plain.
    const QString parent = QFileInfo(QFileInfo(device).path()).fileName();
    if (name.startsWith(QStringLiteral("sr")) || parent.startsWith(QStringLiteral("sr")))
        return DBTF_MEDIA;
    // Zero flags still mean a letter; only nullopt means none.
    return std::uint16_t{0};
}

// With announce false, as at start, no messages are posted and existing links are honoured when
// letters are chosen. With true, a new mount gets the first free letter.
void MountWatcher::rescan(bool announce) {
    if (fd_ < 0)
        return;
    std::vector<Mount> table = parseMountInfo(readAll(fd_));
    ++reads_;
    // A table always holds the root; an empty one is a failed read, not every volume gone.
    if (table.empty())
        return;
    // Replaced only after the check, so mounts() keeps the last good table when a read fails.
    table_ = std::move(table);

    std::set<int> present;
    for (const Mount& mount : table_)
        present.insert(mount.id);

    // Gone mounts first, so their letters are free for what comes.
    std::vector<QChar> gone;
    // Letters are collected first because remove erases from volumes_, which must not happen while
    // this loop walks it. A volume with a negative mountId is already waiting for its device and
    // is left to checkDevices.
    for (auto& [letter, volume] : volumes_) {
        if (volume.mountId < 0 || present.count(volume.mountId))
            continue;
        // A network volume has no device to wait for, so even after noteDismounted it is removed
        // at once.
        if (volume.dismounted && volume.major != 0) {
            volume.mountId = -1; // the removal waits for the device
            continue;
        }
        gone.push_back(letter);
    }
    for (const QChar letter : gone) {
        // Read before remove, which erases the entry that holds them.
        const std::uint16_t flags = volumes_[letter].flags;
        remove(letter);
        if (announce)
            post(DeviceChange::volume(DBT_DEVICEREMOVECOMPLETE, unitMaskOf(letter), flags));
    }

    for (const Mount& mount : table_) {
        bool known = false;
        for (auto& [letter, volume] : volumes_) {
            if (volume.mountId == mount.id) {
                known = true;
                break;
            }
            // The same device again: a bind mount, or a dismounted volume mounted once more.
            if (mount.major != 0 && volume.major == mount.major && volume.minor == mount.minor) {
                known = true;
                // Only a mount of the whole filesystem takes the letter back. If the volume is
                // still mounted elsewhere, or this mount shows just a subfolder, the mount is
                // known but changes nothing.
                if (volume.mountId < 0 && mount.root == QStringLiteral("/")) {
                    volume.mountId = mount.id;
                    volume.mountPoint = mount.mountPoint;
                    volume.dismounted = false;
                    prefix_.mapDrive(letter, mount.mountPoint);
                    prefix_.mapDevice(letter, volume.major, volume.minor);
                }
                break;
            }
        }
        if (known)
            continue;
        const std::optional<std::uint16_t> flags = classify(mount);
        if (!flags)
            continue;

        // At start, a letter that already links to this mount point is kept, so a volume has the
        // same letter after a restart. The loop stops at the first match.
        std::optional<QChar> letter;
        if (!announce)
            for (char c = 'D'; c <= 'Y' && !letter; ++c) {
                const auto target = prefix_.driveTarget(QLatin1Char(c));
                if (target && *target == QDir::cleanPath(mount.mountPoint) &&
                    !volumes_.count(QLatin1Char(c)))
                    letter = QChar(QLatin1Char(c));
            }
        if (!letter)
            letter = prefix_.firstFreeLetter();
        // A mount that gets no letter is not entered in volumes_, so the next rescan tries it
        // again.
        if (!letter || !prefix_.mapDrive(*letter, mount.mountPoint)) {
            std::fprintf(stderr, "TovrinUpdater: no drive letter left for %s\n",
                         qPrintable(mount.mountPoint));
            continue;
        }
        // The device link is also what lets a later start recognise the letter as ours in
        // dropStaleLetters.
        if (mount.major != 0)
            prefix_.mapDevice(*letter, static_cast<unsigned>(mount.major),
                              static_cast<unsigned>(mount.minor));
        Volume volume;
        volume.letter = *letter;
        volume.mountId = mount.id;
        volume.major = mount.major;
        volume.minor = mount.minor;
        volume.mountPoint = mount.mountPoint;
        volume.flags = *flags;
        volumes_[*letter] = volume;
        if (announce)
            post(DeviceChange::volume(DBT_DEVICEARRIVAL, unitMaskOf(*letter), *flags));
    }
    updatePolling();
}

// Covers both a dismounted volume waiting for its device and a device pulled out while still
// mounted. In the second case the mount stays in the table, but classify finds no device in sysfs
// and gives it no new letter.
void MountWatcher::checkDevices() {
    std::vector<QChar> gone;
    for (const auto& [letter, volume] : volumes_)
        if (volume.major != 0 && !deviceExists(volume.major, volume.minor))
            gone.push_back(letter);
    for (const QChar letter : gone) {
        const std::uint16_t flags = volumes_[letter].flags;
        remove(letter);
        post(DeviceChange::volume(DBT_DEVICEREMOVECOMPLETE, unitMaskOf(letter), flags));
    }
    updatePolling();
    if (!gone.empty())
        deliverPending();
}

// Posts nothing itself; the callers do, with flags they saved beforehand.
void MountWatcher::remove(QChar letter) {
    volumes_.erase(letter);
    prefix_.unmapDrive(letter);
}

void MountWatcher::updatePolling() {
    bool anyDevice = false;
    for (const auto& [letter, volume] : volumes_)
        anyDevice = anyDevice || volume.major != 0;
    // Only a change is passed on, so a running timer is not set again at each tick.
    if (anyDevice != devicePoll_.enabled())
        devicePoll_.setEnabled(anyDevice);
}

// Has to come before the rescan that finds the mount gone, since that pass decides between
// reporting the removal and waiting for the device. Keys in volumes_ are upper case, and a letter
// without a volume is ignored.
void MountWatcher::noteDismounted(QChar letter) {
    const auto it = volumes_.find(letter.toUpper());
    if (it != volumes_.end())
        it->second.dismounted = true;
}

} // namespace platform
