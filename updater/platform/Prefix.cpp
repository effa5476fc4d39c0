/*
 * Translates between Windows paths and host paths through symbolic links that stand for drive
 * letters. The links on disk are the only record of the mapping: each letter has a link "x:" to
 * its folder and may have a second one, "x::", to its block device. ensureCreated() lays out the
 * folders and the fixed letters C and Z, and other letters come and go by mapping. Host paths
 * already worked out are remembered, so code that changes an "x:" link has to forget them too.
 */
#include "platform/Prefix.h"

#include "platform/Error.h"

#include "common/Environment.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace platform {

// A variable set to an empty value counts as unset and gives the fallback.
QString environmentPath(const char* name, const QString& fallback) {
    const std::string value = common::environmentValue(name);
    return value.empty() ? fallback : QFile::decodeName(QByteArray::fromStdString(value));
}

// A relative root is fixed against the current folder now, so a later change of folder does not
// move the prefix. Cleaning also drops a trailing slash: "/tmp/p/../q/" becomes "/tmp/q".
Prefix::Prefix(QString root) : root_(QDir::cleanPath(QDir(root).absolutePath())) {}

QString Prefix::defaultRoot() {
    // The eject tool the updater starts reads the same variables through the same function.
    return QFile::decodeName(QByteArray::fromStdString(common::prefixRoot()));
}

QString Prefix::dosdevicesDir() const {
    return root_ + QStringLiteral("/dosdevices");
}
QString Prefix::registryFile() const {
    return root_ + QStringLiteral("/system.reg");
}
QString Prefix::configFile() const {
    return root_ + QStringLiteral("/TovrinUpdater.conf");
}

// Letters are stored in lower case, so 'D' and 'd' share the link "dosdevices/d:". Callers append
// one more colon for the device link.
QString Prefix::linkPath(QChar letter) const {
    return dosdevicesDir() + QLatin1Char('/') + letter.toLower() + QLatin1Char(':');
}

namespace {

// A link that already has this exact target text is left alone. Otherwise the old entry is
// unlinked first, since symlink() does not replace an existing name; a real folder there survives
// unlink() and makes the call fail.
bool makeLink(const QString& target, const QString& link) {
    const QByteArray l = QFile::encodeName(link);
    char buf[4096];
    // readlink() writes no terminating null, so the returned length marks the end of the target.
    const ssize_t n = ::readlink(l.constData(), buf, sizeof buf - 1);
    if (n >= 0 && QFile::decodeName(QByteArray(buf, static_cast<int>(n))) == target)
        return true;
    ::unlink(l.constData());
    return ::symlink(QFile::encodeName(target).constData(), l.constData()) == 0;
}

} // namespace

bool Prefix::ensureCreated(const QString& binaryFolder) {
    forgetResolved();
    QDir dir;
    const QString driveC = root_ + QStringLiteral("/drive_c");
    if (!dir.mkpath(dosdevicesDir()) || !dir.mkpath(driveC)) {
        std::fprintf(stderr, "TovrinUpdater: cannot create the prefix %s\n", qPrintable(root_));
        return false;
    }
    // The target is relative to dosdevices, so C: still resolves after the whole prefix is moved.
    bool ok = makeLink(QStringLiteral("../drive_c"), linkPath(QLatin1Char('c')));
    // makeLink() stands before "&& ok" so that it runs even when an earlier link failed.
    ok = makeLink(QStringLiteral("/"), linkPath(QLatin1Char('z'))) && ok;
    ok = makeLink(QDir(binaryFolder).absolutePath(), driveC + QStringLiteral("/TovrinUpdater")) &&
         ok;
    if (!ok)
        std::fprintf(stderr, "TovrinUpdater: cannot create the links in %s: %s\n",
                     qPrintable(root_), std::strerror(errno));
    return ok;
}

// Only ASCII letters are drives. The link's target is returned even when that folder no longer
// exists.
std::optional<QString> Prefix::driveTarget(QChar letter) const {
    if (!letter.isLetter() || letter.unicode() > 0x7f)
        return std::nullopt;
    const QFileInfo info(linkPath(letter));
    if (!info.isSymLink())
        return std::nullopt;
    const QString target = info.symLinkTarget(); // absolute
    return QDir::cleanPath(target);
}

bool Prefix::mapDrive(QChar letter, const QString& hostFolder) {
    forgetResolved();
    QDir().mkpath(dosdevicesDir());
    ::unlink(QFile::encodeName(linkPath(letter) + QLatin1Char(':')).constData());
    return makeLink(QDir(hostFolder).absolutePath(), linkPath(letter));
}

// Call this after mapDrive(), which removes the "x::" link. Device 8, 17 gives the target
// "/dev/block/8:17". Remembered paths stay valid, because they depend only on the "x:" link.
bool Prefix::mapDevice(QChar letter, unsigned major, unsigned minor) {
    return makeLink(QStringLiteral("/dev/block/%1:%2").arg(major).arg(minor),
                    linkPath(letter) + QLatin1Char(':'));
}

bool Prefix::hasDeviceLink(QChar letter) const {
    return QFileInfo(linkPath(letter) + QLatin1Char(':')).isSymLink();
}

bool Prefix::hasDriveLink(QChar letter) const {
    return QFileInfo(linkPath(letter)).isSymLink();
}

bool Prefix::unmapDrive(QChar letter) {
    forgetResolved();
    ::unlink(QFile::encodeName(linkPath(letter) + QLatin1Char(':')).constData());
    // The result speaks of the drive link alone; a letter without a device link is no failure.
    return ::unlink(QFile::encodeName(linkPath(letter)).constData()) == 0;
}

// Only the "x:" link counts, so a letter left with just a device link is still free.
std::optional<QChar> Prefix::firstFreeLetter() const {
    for (char c = 'd'; c <= 'z'; ++c)
        if (!QFileInfo(linkPath(QLatin1Char(c))).isSymLink())
            return QChar(QLatin1Char(c)).toUpper();
    return std::nullopt;
}

QString Prefix::hostPath(const QString& windowsPath) const {
    const auto known = resolved_.constFind(windowsPath);
    if (known != resolved_.cend())
        return *known;
    QString host = resolve(windowsPath);
    // At 256 entries the whole table is dropped, which bounds its size. A path that resolve()
    // rejects throws before this point and is never stored.
    if (resolved_.size() >= 256)
        forgetResolved();
    resolved_.insert(windowsPath, host);
    return host;
}

// Works on the text and the drive link alone, so the file need not exist. "C:/TovrinUpdater/a.txt"
// becomes drive_c's host path followed by "/TovrinUpdater/a.txt", with the case of the names kept.
QString Prefix::resolve(const QString& windowsPath) const {
    QString p = windowsPath;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QChar letter(QLatin1Char('C'));
    QString rest;
    if (p.size() >= 2 && p[1] == QLatin1Char(':') && p[0].unicode() < 0x80 && p[0].isLetter()) {
        letter = p[0];
        rest = p.mid(2);
        if (!rest.isEmpty() && rest[0] != QLatin1Char('\\'))
            throw makeError(err::PathNotFound); // "C:x": relative to a drive's current folder
    } else if (p.startsWith(QLatin1Char('\\')) && !p.startsWith(QStringLiteral("\\\\"))) {
        rest = p; // the root of the current drive
    } else {
        throw makeError(err::PathNotFound);
    }
    const auto target = driveTarget(letter);
    if (!target)
        throw makeError(err::PathNotFound);

    QString host = *target;
    static const QString kBad = QStringLiteral("<>:\"|?*");
    // Skipping empty parts makes doubled and trailing backslashes disappear.
    const auto parts = rest.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            throw makeError(err::PathNotFound);
        for (QChar c : part)
            if (kBad.contains(c) || c.unicode() < 32)
                throw makeError(err::BadFileName);
        // Z: already ends in a slash as "/", so "Z:\etc" gives "/etc" and not "//etc".
        if (!host.endsWith(QLatin1Char('/')))
            host += QLatin1Char('/');
        host += part;
    }
    return host;
}

// Picks the longest drive target that contains the path. With D: on "/media/stick",
// "/media/stick/a/b" gives "D:\a\b" rather than a Z: path. Only drive links are compared, so the
// TovrinUpdater link inside drive_c plays no part.
QString Prefix::windowsPath(const QString& hostPath) const {
    const QString clean = QDir::cleanPath(QDir(hostPath).absolutePath());
    QChar bestLetter(QLatin1Char('Z'));
    QString bestTarget = QStringLiteral("/");
    const QDir devices(dosdevicesDir());
    for (const QString& name :
         devices.entryList(QDir::System | QDir::AllEntries | QDir::NoDotAndDotDot)) {
        // Device links such as "d::" have three characters and are passed over here.
        if (name.size() != 2 || name[1] != QLatin1Char(':'))
            continue;
        const auto target = driveTarget(name[0]);
        if (!target)
            continue;
        const QString t = *target;
        // The added slash keeps "/media/stick2" from counting as inside "/media/stick".
        const bool inside =
            clean == t || t == QLatin1String("/") || clean.startsWith(t + QLatin1Char('/'));
        if (!inside)
            continue;
        // Between equally long targets the earlier letter wins, whatever order the folder is
        // listed in.
        const bool better = t.size() > bestTarget.size() ||
                            (t.size() == bestTarget.size() && name[0].toUpper() < bestLetter);
        if (better) {
            bestLetter = name[0].toUpper();
            bestTarget = t;
        }
    }
    // The root's target is itself the slash to skip, hence 1; other targets need their length plus
    // the slash after them.
    QString rest = clean.mid(bestTarget == QLatin1String("/") ? 1 : bestTarget.size() + 1);
    if (clean == bestTarget)
        rest.clear();
    rest.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return QString(bestLetter) + QStringLiteral(":\\") + rest;
}

} // namespace platform
