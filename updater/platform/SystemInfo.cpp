#include "platform/SystemInfo.h"

#include "platform/Config.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace platform {

WindowsVersion WindowsVersion::fromConfig(const Config& config) {
    WindowsVersion v;
    const QString text = config.value(QStringLiteral("System"), QStringLiteral("WindowsVersion"));
    if (!text.isEmpty()) {
        const QStringList parts = text.split(QLatin1Char('.'));
        bool okMajor = false;
        bool okMinor = parts.size() < 2;
        const int major = parts.value(0).toInt(&okMajor);
        const int minor = parts.size() >= 2 ? parts[1].toInt(&okMinor) : 0;
        if (okMajor && okMinor) {
            v.major = major;
            v.minor = minor;
        }
    }
    const QString family =
        config.value(QStringLiteral("System"), QStringLiteral("WindowsPlatform"));
    if (family.compare(QLatin1String("9x"), Qt::CaseInsensitive) == 0)
        v.platformId = 1;
    return v;
}

QString HostSystemInfo::desktopFolder() const {
    // user-dirs.dirs names the desktop; without it XDG says ~/Desktop. Windows always has a
    // desktop folder, so a missing one (a fresh account, a server) is made, as xdg-user-dirs does
    // at a first login.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty())
        return {};
    if (!QDir().mkpath(desktop)) // true for a folder that is there
        return {};
    return QDir::cleanPath(desktop);
}

} // namespace platform
