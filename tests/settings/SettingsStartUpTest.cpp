/*
 * Drives the desktop program's start-up, tray menu and exit inside the test process, with hooks in
 * place of the user. StartUp.Show opens modal forms through updater.showModal; the fixture's hook
 * clicks a language or accepts the download settings, and notes each dialog and message in events
 * together with whether the tray icon was there. The tests then compare that order, the ticks and
 * captions of the forms, and what was stored in the registry or its file.
 */
#include "core/Updater.h"
#include "core/frmDownloadSettings.h"
#include "platform/Registry.h"
#include "settings/DownloadSettings.h"
#include "settings/FrmLanguage.h"
#include "shell/StartUp.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <QStringList>
#include <gtest/gtest.h>

using platform::RegValue;
using testing_support::TestPlatform;

namespace {

// The start-up with its real steps; the user picks a flag and answers the settings dialog.
struct StartUpFixture : ::testing::Test {
    StartUpFixture() : updater(tp.platform()) {
        tp.system().desktop = tp.dir();
        // Runs inside the call that opened the form, so the form has been answered by the time
        // this returns and the start-up can go on. The form's real type decides which answer it
        // gets.
        updater.showModal = [this](platform::Form& form) {
            if (auto* language = dynamic_cast<FrmLanguage*>(&form)) {
                events << QStringLiteral("language dialog") + trayState();
                // The flag is read when the dialog opens, so a test can change it between two
                // dialogs.
                language->cmdLanguage[flag].click();
            } else if (dynamic_cast<frmDownloadSettings*>(&form)) {
                events << QStringLiteral("settings dialog") + trayState();
                form.show();
                updater.downloadSettings().chkOptions[0].click();
                cmdOK_Click(updater);
            }
        };
        tp.boxes().onShow = [this](const platform::MessageBoxRecord& box) {
            events << QStringLiteral("message ") + box.title + trayState();
        };
    }
    // The suffix makes the order visible: an event without it happened before the icon was added.
    QString trayState() const {
        return updater.main.tray.added() ? QStringLiteral(" (tray)") : QString();
    }
    platform::RegistryHive& hive() { return tp.platform().registry(); }

    // Declared before updater, which is built from its platform: members are constructed in this
    // order and destroyed in reverse.
    TestPlatform tp;
    WiredUpdater updater;
    int flag = 8;
    QStringList events;
};

TEST_F(StartUpFixture, TheFirstStartAsksLanguageThenRegionsBeforeTheTray) {
    StartUp startUp(updater);
    startUp.Show();
    // None of the three entries ends in "(tray)", so all of them came before the icon.
    EXPECT_EQ(events, (QStringList{QStringLiteral("language dialog"),
                                   QStringLiteral("message Tovrin USB Updater"),
                                   QStringLiteral("settings dialog")}));
    EXPECT_TRUE(updater.main.tray.added());
    EXPECT_EQ(updater.state.languageId, 8);
    EXPECT_EQ(hive().value(kTovrinKey, kLanguageValue), RegValue::dword(8));
    // The value's absence marks a later start; the other tests delete it by hand to get one.
    EXPECT_FALSE(hive().value(kTovrinKey, kFirstRunValue).has_value());
    frmDownloadSettings& f = updater.downloadSettings();
    // Value 2 is the greyed tick of the option the language forces, value 1 the tick set by the
    // hook. The size counts both: 400 Kb for option 0 and 250 Kb for option 4 make 650 Kb.
    EXPECT_EQ(f.chkOptions[4].value(), 2);
    EXPECT_EQ(f.chkOptions[0].value(), 1);
    EXPECT_EQ(f.lblFileSize.caption(), QStringLiteral("650 Kb"));
    EXPECT_EQ(hive().value(kDownloadsKey, QStringLiteral("Option0")),
              RegValue::sz(QStringLiteral("England")));
    EXPECT_EQ(updater.main.mnuMainLanguage.caption(), QStringLiteral("&Sprache"));
}

TEST_F(StartUpFixture, ALaterStartAsksNothingAndTheMenuShowsTheDialogs) {
    hive().deleteValue(kTovrinKey, kFirstRunValue);
    hive().setValue(kTovrinKey, kLanguageValue, RegValue::dword(0));
    StartUp startUp(updater);
    startUp.Show();
    EXPECT_TRUE(events.isEmpty());
    frmDownloadSettings& f = updater.downloadSettings();
    EXPECT_EQ(f.chkOptions[0].value(), 2);

    // English: the menu greys option 0 again and counts.
    f.chkOptions[0].setValue(0);
    updater.main.mnuMainDownloadSettings.click();
    EXPECT_TRUE(f.visible());
    EXPECT_EQ(f.chkOptions[0].value(), 2);
    EXPECT_EQ(f.lblFileSize.caption(), QStringLiteral("400 Kb"));
    cmdCancel_Click(updater);

    flag = 1;
    updater.main.mnuMainLanguage.click();
    // The start-up left no events, so this is the first one, and the icon is there by now.
    EXPECT_EQ(events, QStringList{QStringLiteral("language dialog (tray)")});
    EXPECT_EQ(updater.state.languageId, 1);
    // Texts set at start-up keep their language; the old forced option stays greyed.
    EXPECT_EQ(updater.main.mnuMainLanguage.caption(), QStringLiteral("&Language"));
    EXPECT_EQ(f.chkOptions[0].caption(), QStringLiteral("UK Cameras, Eire"));
    EXPECT_EQ(f.chkOptions[0].value(), 2);
    // Choosing a language does not touch the ticks by itself; the new forced option is set when
    // the settings dialog is next opened.
    EXPECT_EQ(f.chkOptions[2].value(), 0);
    // French: the menu greys the new forced option.
    updater.main.mnuMainDownloadSettings.click();
    EXPECT_EQ(f.chkOptions[2].value(), 2);
    // The old forced option still counts: 400 Kb for option 0 and 100 Kb for option 2.
    EXPECT_EQ(f.lblFileSize.caption(), QStringLiteral("500 Kb"));
}

TEST_F(StartUpFixture, ExitStoresTheChoicesAndUnloadsTheDialog) {
    hive().deleteValue(kTovrinKey, kFirstRunValue);
    StartUp startUp(updater);
    startUp.Show();
    updater.downloadSettings().chkOptions[3].click();
    updater.main.MnuMainExit.click();
    EXPECT_TRUE(startUp.unloaded());
    // The dialog is gone after the exit, so the choices are checked in the registry from here on.
    EXPECT_FALSE(updater.downloadSettingsLoaded());
    EXPECT_EQ(hive().value(kDownloadsKey, QStringLiteral("Check3")), RegValue::dword(1));
    EXPECT_EQ(hive().value(kDownloadsKey, QStringLiteral("Check0")), RegValue::dword(1));
}

// Ticked from the menu, closed with the close box, opened again, then the program ends: the
// ticks reach system.reg.
TEST_F(StartUpFixture, TicksSurviveTheCloseBoxAndReachSystemRegAtExit) {
    hive().deleteValue(kTovrinKey, kFirstRunValue);
    // Names that differ from the program's own, such as "England" for option 0, so that
    // overwriting them at exit would show.
    hive().setValue(kDownloadsKey, QStringLiteral("Option0"), RegValue::sz(QStringLiteral("Mine")));
    hive().setValue(kDownloadsKey, QStringLiteral("Check0"), RegValue::dword(1));
    hive().setValue(kDownloadsKey, QStringLiteral("Option1"),
                    RegValue::sz(QStringLiteral("Schools")));
    hive().setValue(kDownloadsKey, QStringLiteral("Check1"), RegValue::dword(1));
    StartUp startUp(updater);
    startUp.Show();
    updater.main.mnuMainDownloadSettings.click();
    updater.downloadSettings().chkOptions[3].click();
    DownloadSettingsCloseBox(updater);
    // Opening the dialog again must not reset the tick to what the registry held, as the close box
    // was used and not OK.
    updater.main.mnuMainDownloadSettings.click();
    EXPECT_EQ(updater.downloadSettings().chkOptions[3].value(), 1);
    DownloadSettingsCloseBox(updater);
    updater.main.MnuMainExit.click();

    // Read from the file on disk and not through the hive, so the exit must have written the
    // registry out.
    const QByteArray reg =
        testing_support::readHostFile(tp.dir() + QStringLiteral("/prefix/system.reg"));
    for (const char* line :
         {"\"Option0\"=\"Mine\"", "\"Check0\"=dword:00000001", "\"Option1\"=\"Schools\"",
          "\"Check1\"=dword:00000001", "\"Check3\"=dword:00000001"})
        EXPECT_TRUE(reg.contains(line)) << line << "\n" << reg.toStdString();
}

} // namespace
