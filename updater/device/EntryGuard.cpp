/*
 * Records the running processes' names at start-up and opens the main window unless a second one
 * matches the updater's name.
 */
#include "device/EntryGuard.h"

#include "core/Updater.h"
#include "platform/Processes.h"

namespace CheckProcessRunning {

namespace {
constexpr int kExeFileChars = 260;
}

QString ProcessName(const QString& exeFile) {
    const int nul = exeFile.indexOf(QChar(0));
    if (nul >= 0)
        return exeFile.left(nul);
    return exeFile.size() >= kExeFileChars ? QString() : exeFile;
}

bool IsUpdaterName(const QString& name) {
    if (name.isEmpty())
        return false;
    // A shortened name still matches: TOVRINUPDA is compared with the target's first ten
    // characters. A longer name has to contain the whole target.
    return name.toUpper().contains(kTargetName.left(name.size()), Qt::CaseSensitive);
}

bool ListProcesses(Updater& updater) {
    int matches = 0;
    const QStringList names = updater.platform.processes().runningNames();
    for (const QString& exeFile : names) {
        const QString name = ProcessName(exeFile);
        updater.state.processList += name + QStringLiteral(", ");
        // The first match is the running program itself, so only the second means another copy.
        if (IsUpdaterName(name) && ++matches > 1)
            return false;
    }
    return true;
}

void Main(Updater& updater, const std::function<void()>& showMain) {
    if (!ListProcesses(updater))
        updater.endProgram(0); // silent: the copy that already runs is all the user sees
    showMain();
}

} // namespace CheckProcessRunning
