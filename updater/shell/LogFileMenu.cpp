/*
 * Keeps the log menu item's check mark and its registry flag in step. Loading copies the flag to
 * the mark; a click turns the mark over, starts the log if it is now on, and stores the mark
 * again.
 */
#include "shell/LogFileMenu.h"

#include "core/LogFile.h"
#include "core/Updater.h"
#include "platform/MessageBoxes.h"
#include "platform/Platform.h"
#include "settings/basRegistry.h"

#include <QObject>

const QString kLogFlagKey = QStringLiteral("Software\\Quillmoor Devices Ltd\\Kerrow");
const QString kLogFlagValue = QStringLiteral("LogFile");

// A stored text is never overwritten here: 1 ticks the item, another number clears it, and a text
// that is not a number leaves the mark as it was. Without a text the key is created and the flag
// stored as 0.
void LoadLogFileFlag(Updater& updater) {
    platform::RegistryHive& hive = updater.platform.registry();
    const basRegistry::RegistryValue flag =
        basRegistry::ReadRegistryValue(hive, kLogFlagKey, kLogFlagValue);
    if (flag.hasText()) {
        if (flag.isNumeric())
            updater.main.mnuMainLogFile.setChecked(flag.toNumber() == 1);
        return;
    }
    basRegistry::CreateRegistryKey(hive, kLogFlagKey);
    updater.main.mnuMainLogFile.setChecked(false);
    basRegistry::WriteRegistryValue(hive, kLogFlagKey, kLogFlagValue, 0);
}

void SaveLogFileFlag(Updater& updater) {
    platform::RegistryHive& hive = updater.platform.registry();
    const std::int32_t written = updater.main.mnuMainLogFile.checked() ? 1 : 0;
    basRegistry::WriteRegistryValue(hive, kLogFlagKey, kLogFlagValue, written);
    // Reading the value back shows whether the write took. On a mismatch the user is told, and the
    // check mark stays as it is.
    const basRegistry::RegistryValue back =
        basRegistry::ReadRegistryValue(hive, kLogFlagKey, kLogFlagValue);
    if (!(back.isNumeric() && back.toNumber() == written))
        updater.platform.messageBoxes().show(
            QStringLiteral("The Log File Flag could not be stored in the registry"),
            QStringLiteral("Kerrow Updater Error"), platform::MsgIcon::None);
}

void mnuMainLogFile_Click(Updater& updater) {
    platform::MenuItem& item = updater.main.mnuMainLogFile;
    item.setChecked(!item.checked());
    if (item.checked())
        StartLogFile(updater);
    SaveLogFileFlag(updater);
}

void connectLogFileMenu(Updater& updater) {
    QObject::connect(&updater.main.mnuMainLogFile, &platform::MenuItem::clicked,
                     &updater.main.mnuMainLogFile, [&updater] { mnuMainLogFile_Click(updater); });
}
