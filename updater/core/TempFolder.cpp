#include "core/TempFolder.h"

#include "core/ShellFolders.h"
#include "core/Updater.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/MessageBoxes.h"
#include "platform/Platform.h"
#include "platform/Prefix.h"

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// A step that fails only because the file is not there counts as done.
template <typename Step> void tolerateMissing(Step step) {
    try {
        step();
    } catch (const platform::Error& e) {
        if (e.number != platform::err::FileNotFound)
            throw;
    }
}

} // namespace

QString DefaultTempFolder() {
    return platform::Prefix::programFolder().left(3) + QStringLiteral("Temp\\");
}

void InitTempFolder(Updater& updater) {
    UpdaterState& s = updater.state;
    platform::Files& files = updater.platform.files();

    s.tempFolder = DefaultTempFolder();
    s.logFilePath =
        SpecialFolders::GetSpecialFolderPath(updater, SpecialFolders::CSIDL_DESKTOPDIRECTORY) +
        QStringLiteral("\\TovrinUSBLog.txt");

    try {
        files.makeFolder(s.tempFolder);
    } catch (const platform::Error&) {
    }

    const QString temps = s.tempFolder + QStringLiteral("temps.qd");
    const QString tempsz = s.tempFolder + QStringLiteral("tempsz.qd");
    try {
        tolerateMissing([&] { files.setAttributes(temps, platform::attr::Normal); });
        tolerateMissing([&] { files.remove(temps); });
        tolerateMissing([&] { files.setAttributes(tempsz, platform::attr::Normal); });
        tolerateMissing([&] { files.remove(tempsz); });
    } catch (const platform::Error& e) {
        const QString text =
            QStringLiteral("An error has occured while trying to delete temporary files ") + kCrLf +
            s.tempFolder + QStringLiteral("temps.qd") + QStringLiteral(" and/or ") + s.tempFolder +
            QStringLiteral("tempsz.qd") + QStringLiteral(". ") + kCrLf +
            QStringLiteral("Please delete these files by hand or contact Quillmoor Devices ") +
            kCrLf + QStringLiteral("and quote error number 1000/") + QString::number(e.number) +
            QStringLiteral(" : ") + kCrLf + e.description;
        updater.platform.messageBoxes().show(text, QStringLiteral("Tovrin USB Updater"),
                                             platform::MsgIcon::Critical);
        updater.endProgram(kTempFolderExitCode);
    }
}
