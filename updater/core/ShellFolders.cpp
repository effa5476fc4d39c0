#include "core/ShellFolders.h"

#include "core/Updater.h"
#include "platform/Platform.h"
#include "platform/Prefix.h"
#include "platform/SystemInfo.h"

namespace SpecialFolders {

namespace {
// The path buffer holds 260 characters with its NUL.
constexpr int kMaxPath = 260;
} // namespace

QString GetSpecialFolderPath(Updater& updater, int folderId) {
    if (folderId != CSIDL_DESKTOPDIRECTORY)
        return {};
    const QString host = updater.platform.system().desktopFolder();
    if (host.isEmpty())
        return {};
    QString path = updater.platform.prefix().windowsPath(host);
    // A drive's root comes back as "X:\"; the callers add their own backslash.
    if (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    if (path.size() >= kMaxPath)
        return {};
    return path;
}

} // namespace SpecialFolders
