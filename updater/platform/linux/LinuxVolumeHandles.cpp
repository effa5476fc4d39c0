/*
 * Turns a volume path with a drive letter into a numbered handle on a mount, and flushes, checks
 * and unmounts that mount through the handle. open resolves the letter through the prefix to a
 * folder and looks that folder up in the mount table; the result is kept in volumes_. lock and
 * dismount read the table again before they act, so a handle whose mount has gone or been covered
 * is refused. A handle stays in volumes_ until close, whatever happens to the volume.
 */
#include "platform/linux/LinuxVolumeHandles.h"

#include "platform/Prefix.h"

#include "common/MountInfo.h"
#include "common/SmallFile.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

const QString kUdisks = QStringLiteral("org.freedesktop.UDisks2");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");

QByteArray enc(const QString& path) {
    return QFile::encodeName(path);
}

// A failed read gives empty text, in which findMount finds nothing: open then reports
// ErrorFileNotFound, and stillMounted answers false because stored ids are never negative.
QByteArray readMountInfo(const QString& path) {
    const auto text =
        common::readSmallFile(QFile::encodeName(path).toStdString(), common::kMaxMountInfoBytes);
    return text ? QByteArray::fromStdString(*text) : QByteArray();
}

// "\\.\E:" -> 'E'; a null QChar for anything else.
QChar volumeLetter(const QString& path) {
    // The prefix is four characters long, so a valid path has exactly six: the letter at index 4
    // and the colon at index 5. The length is tested first, which keeps both indexes in range.
    const QString head = QStringLiteral("\\\\.\\");
    if (path.size() != head.size() + 2 || !path.startsWith(head) ||
        path[head.size() + 1] != QLatin1Char(':'))
        return {};
    const QChar letter = path[head.size()];
    return letter.unicode() < 0x80 && letter.isLetter() ? letter.toUpper() : QChar();
}

QList<QByteArray> byteStrings(const QVariant& v) {
    QList<QByteArray> out;
    if (v.canConvert<QDBusArgument>()) {
        // The const matters: it selects the reading overloads of beginArray and endArray, while
        // the non-const ones belong to writing a message.
        const QDBusArgument arg = v.value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            QByteArray b;
            arg >> b;
            out << b;
        }
        arg.endArray();
    } else {
        out = v.value<QList<QByteArray>>();
    }
    return out;
}

// The reply, with events running meanwhile: udisks2 may hold a call for as long as a polkit
// dialog stays open, and the window and tray must go on drawing.
QDBusMessage callLettingEventsRun(QDBusConnection& bus, const QDBusMessage& message,
                                  int timeoutMs) {
    // A call that gets no answer within timeoutMs finishes with an error message, which also ends
    // the loop, so callers have to test the type of the reply.
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, timeoutMs));
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return watcher.reply();
}

} // namespace

LinuxVolumeHandles::LinuxVolumeHandles(const Prefix& prefix, Options options)
    : prefix_(prefix), options_(std::move(options)) {}

// Only the private connection made for options_.udisksBus has a name here; the shared system bus
// connection is left alone.
LinuxVolumeHandles::~LinuxVolumeHandles() {
    if (!busName_.isEmpty())
        QDBusConnection::disconnectFromBus(busName_);
}

// The comparison is byte for byte, so mountPoint must be spelled as in the table, without symlinks
// or a trailing slash. The loop runs on after a match: with ids 30 and 45 both at the same folder,
// 45 is returned.
LinuxVolumeHandles::Mount LinuxVolumeHandles::findMount(const QByteArray& mountinfo,
                                                        const QString& mountPoint) {
    Mount found;
    const QByteArray wanted = enc(mountPoint);
    for (const common::MountInfoLine& line :
         common::parseMountInfo(std::string_view(mountinfo.constData(), mountinfo.size()))) {
        if (line.mountPoint != std::string_view(wanted.constData(), wanted.size()))
            continue;
        // Later lines are mounted on top of earlier ones.
        found.id = static_cast<int>(line.id);
        found.device = makedev(line.major, line.minor);
        found.mountPoint = mountPoint;
    }
    return found;
}

VolumeHandles::Opened LinuxVolumeHandles::open(const QString& volumePath) {
    Opened result;
    const QChar letter = volumeLetter(volumePath);
    if (letter.isNull()) {
        result.error = ErrorInvalidName;
        return result;
    }
    const auto target = prefix_.driveTarget(letter);
    // canonicalFilePath resolves symlinks, giving the spelling the mount table uses, and is empty
    // when the target does not exist, so a dangling letter ends as ErrorFileNotFound.
    const QString folder = target ? QFileInfo(*target).canonicalFilePath() : QString();
    if (folder.isEmpty()) {
        result.error = ErrorFileNotFound;
        return result;
    }
    Mount mount =
        findMount(readMountInfo(options_.procRoot + QStringLiteral("/self/mountinfo")), folder);
    // A letter that links to a plain folder has no volume of its own; the host's root is never
    // the unit's.
    if (mount.id < 0) {
        result.error = ErrorFileNotFound;
        return result;
    }
    if (folder == QLatin1String("/")) {
        result.error = ErrorAccessDenied;
        return result;
    }
    // Files on it report the device stat sees, which is not always mountinfo's (btrfs).
    struct stat st {};
    // inUse compares this number with the st_dev of open files. If stat fails, the number from
    // mountinfo stays.
    if (::stat(enc(folder).constData(), &st) == 0)
        mount.device = st.st_dev;
    // Numbers only count up from 1, so a closed handle's number is not handed out to the next
    // volume.
    result.handle = next_++;
    volumes_[result.handle] = mount;
    return result;
}

// The id is compared, not just the path: another filesystem mounted at or over the same folder has
// a different id, and the handle must not act on it.
bool LinuxVolumeHandles::stillMounted(const Mount& mount) const {
    const Mount now = findMount(
        readMountInfo(options_.procRoot + QStringLiteral("/self/mountinfo")), mount.mountPoint);
    return now.id == mount.id;
}

bool LinuxVolumeHandles::inUse(const Mount& mount) const {
    const QDir proc(options_.procRoot);
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toLong(&numeric);
        if (!numeric)
            continue;
        const QString base = options_.procRoot + QLatin1Char('/') + pid;
        QStringList links = {base + QStringLiteral("/cwd"), base + QStringLiteral("/root")};
        const QString fdDir = base + QStringLiteral("/fd");
        for (const QString& fd : QDir(fdDir).entryList(QDir::AllEntries | QDir::System |
                                                       QDir::Hidden | QDir::NoDotAndDotDot))
            links << fdDir + QLatin1Char('/') + fd;
        for (const QString& link : links) {
            // stat follows the link, so st_dev is the device of the file or folder the process
            // holds. A link that cannot be followed, for instance because the process has ended,
            // does not count as use.
            struct stat st {};
            if (::stat(enc(link).constData(), &st) == 0 && st.st_dev == mount.device)
                return true;
        }
    }
    return false;
}

// Nothing is recorded about a successful lock: the answer describes this moment only, and dismount
// does not ask for it.
bool LinuxVolumeHandles::lock(Handle handle) {
    const auto it = volumes_.find(handle);
    if (it == volumes_.end() || !stillMounted(it->second))
        return false;
    const int fd =
        ::open(enc(it->second.mountPoint).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // syncfs flushes the whole filesystem that fd lies on. fd has to be closed before inUse runs,
    // because that scan includes this process and would find fd itself.
    const bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced && !inUse(it->second);
}

bool LinuxVolumeHandles::dismount(Handle handle) {
    const auto it = volumes_.find(handle);
    if (it == volumes_.end() || !stillMounted(it->second))
        return false;
    Unmounter how = options_.unmounter;
    if (how == Unmounter::Auto)
        how = ::geteuid() == 0 ? Unmounter::Umount2 : Unmounter::UDisks2;
    // A copy: events run during the udisks2 call, and a handler may close the handle.
    const Mount mount = it->second;
    if (how == Unmounter::UDisks2)
        return unmountByUdisks(mount);
    // Never lazily: a busy volume must stay mounted and the refusal must be seen.
    return ::umount2(enc(mount.mountPoint).constData(), UMOUNT_NOFOLLOW) == 0;
}

// Takes two calls: one lists the udisks2 objects to find the filesystem mounted at this path, the
// other unmounts it. The timeout applies to each call, so with the default of 20000 ms the whole
// can take about 40 seconds.
bool LinuxVolumeHandles::unmountByUdisks(const Mount& mount) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!options_.udisksBus.isEmpty()) {
        // The name is built from this object's address, so two live objects do not share a
        // connection. It is kept because the destructor needs it to disconnect.
        if (busName_.isEmpty())
            busName_ = QStringLiteral("tovrin-volumes-%1").arg(reinterpret_cast<quintptr>(this));
        bus = QDBusConnection::connectToBus(options_.udisksBus, busName_);
    }
    if (!bus.isConnected())
        return false;

    QDBusMessage list = QDBusMessage::createMethodCall(
        kUdisks, QStringLiteral("/org/freedesktop/UDisks2"),
        QStringLiteral("org.freedesktop.DBus.ObjectManager"), QStringLiteral("GetManagedObjects"));
    const QDBusMessage objects = callLettingEventsRun(bus, list, options_.udisksTimeoutMs);
    if (objects.type() != QDBusMessage::ReplyMessage || objects.arguments().isEmpty())
        return false;

    const QByteArray wanted = enc(mount.mountPoint);
    QString filesystem;
    // The reply is a map of object paths, each holding a map of interface names, each holding a
    // map of properties. Every begin needs its matching end, in this nesting, or the reader loses
    // its place.
    const QDBusArgument arg = objects.arguments().at(0).value<QDBusArgument>();
    arg.beginMap();
    while (!arg.atEnd()) {
        arg.beginMapEntry();
        QDBusObjectPath path;
        arg >> path;
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            QString iface;
            QVariantMap props;
            arg >> iface >> props;
            arg.endMapEntry();
            // The skip comes after endMapEntry so that the entry is fully consumed first. Once a
            // filesystem is found, the remaining entries are still read but no longer examined.
            if (iface != kFilesystem || !filesystem.isEmpty())
                continue;
            // udisks2 sends mount points as byte strings with a closing zero byte, which must go
            // before they can equal wanted.
            for (QByteArray point : byteStrings(props.value(QStringLiteral("MountPoints")))) {
                while (point.endsWith('\0'))
                    point.chop(1);
                if (point == wanted)
                    filesystem = path.path();
            }
        }
        arg.endMap();
        arg.endMapEntry();
    }
    arg.endMap();
    if (filesystem.isEmpty())
        return false;

    QDBusMessage unmount =
        QDBusMessage::createMethodCall(kUdisks, filesystem, kFilesystem, QStringLiteral("Unmount"));
    // The options are empty, so no forced unmount is asked for and a busy volume is refused.
    unmount << QVariantMap();
    // The desktop's polkit agent may ask the user; the wait lets events run meanwhile.
    unmount.setInteractiveAuthorizationAllowed(true);
    const QDBusMessage reply = callLettingEventsRun(bus, unmount, options_.udisksTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Also true after a successful dismount, until close removes the handle.
bool LinuxVolumeHandles::unlock(Handle handle) {
    return isOpen(handle);
}

// No descriptor is held between calls, so forgetting the entry is all there is to release. Closing
// the same handle twice gives false the second time.
bool LinuxVolumeHandles::close(Handle handle) {
    return volumes_.erase(handle) > 0;
}

} // namespace platform
