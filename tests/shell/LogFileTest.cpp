#include "core/LogFile.h"
#include "core/ShellFolders.h"
#include "core/TempFolder.h"
#include "core/Updater.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "settings/basRegistry.h"
#include "shell/LogFileMenu.h"
#include "support/LogTestSupport.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

using testing_support::LogReader;
using testing_support::TestPlatform;

namespace {

// An updater whose desktop is a folder of the test.
struct LogFixture {
    LogFixture() : updater(tp.platform()) {
        desktop = tp.dir() + QStringLiteral("/home/alice/Desktop");
        QDir().mkpath(desktop);
        tp.system().desktop = desktop;
        updater.state.logFilePath =
            SpecialFolders::GetSpecialFolderPath(updater, SpecialFolders::CSIDL_DESKTOPDIRECTORY) +
            QStringLiteral("\\TovrinUSBLog.txt");
        updater.state.processList = QStringLiteral("systemd, TovrinUpdater, ");
    }
    QString logHost() const { return desktop + QStringLiteral("/TovrinUSBLog.txt"); }
    platform::RegistryHive& hive() { return tp.platform().registry(); }
    basRegistry::RegistryValue storedFlag() {
        return basRegistry::ReadRegistryValue(hive(), kLogFlagKey, kLogFlagValue);
    }

    TestPlatform tp;
    WiredUpdater updater;
    QString desktop;
    LogReader reader;
};

} // namespace

TEST(LogFile, DesktopPathInItsWindowsForm) {
    LogFixture f;
    EXPECT_TRUE(f.updater.state.logFilePath.startsWith(QStringLiteral("Z:\\")));
    EXPECT_TRUE(f.updater.state.logFilePath.endsWith(
        QStringLiteral("\\home\\alice\\Desktop\\TovrinUSBLog.txt")));
    EXPECT_EQ(f.tp.hostPath(f.updater.state.logFilePath), f.logHost());
    EXPECT_EQ(SpecialFolders::GetSpecialFolderPath(f.updater, 0x0005), QString());
    f.tp.system().desktop.clear();
    EXPECT_EQ(SpecialFolders::GetSpecialFolderPath(f.updater, 0x0010), QString());
}

TEST(LogFile, AppendLogLineWritesOnlyWhileTheMarkIsOn) {
    LogFixture f;
    AppendLogLine(f.updater, QStringLiteral(" Start Update "));
    EXPECT_FALSE(QFile::exists(f.logHost())) << "neither created nor touched";

    f.updater.main.mnuMainLogFile.setChecked(true);
    AppendLogLine(f.updater, QStringLiteral(" Start Update "));
    AppendLogLine(f.updater, QStringLiteral(" Gr\u00fc\u00dfe \u20ac"));
    f.updater.main.mnuMainLogFile.setChecked(false);
    AppendLogLine(f.updater, QStringLiteral(" not written"));
    AppendLogLineAlways(f.updater, QStringLiteral(" Closing line"));

    EXPECT_EQ(f.reader.texts(f.logHost()), QStringList({QStringLiteral(" Start Update "),
                                                        QStringLiteral(" Gr\u00fc\u00dfe \u20ac"),
                                                        QStringLiteral(" Closing line")}));
    EXPECT_TRUE(testing_support::readHostFile(f.logHost())
                    .contains(" Gr\xfc\xdf"
                              "e \x80\r\n"))
        << "Windows-1252 bytes";
    EXPECT_EQ(f.tp.files().openCount(), 0) << "the log is closed after every line";
}

TEST(LogFile, LogFileNumberIsTheNumberOfTheLatestOpening) {
    LogFixture f;
    f.updater.main.mnuMainLogFile.setChecked(true);
    platform::Files& files = f.tp.files();
    files.makeFolder(QStringLiteral("C:\\Temp"));
    EXPECT_EQ(NextFileNumber(f.updater), 1);
    const int held = files.open(QStringLiteral("C:\\Temp\\a.qd"), platform::OpenMode::Output);
    EXPECT_EQ(NextFileNumber(f.updater), 2);
    AppendLogLine(f.updater, QStringLiteral(" x"));
    EXPECT_EQ(f.updater.state.logFileNumber, 2);
    files.close(held);
    AppendLogLine(f.updater, QStringLiteral(" y"));
    EXPECT_EQ(f.updater.state.logFileNumber, 1);
}

TEST(LogFile, ALogThatCannotBeWrittenSkipsTheLine) {
    LogFixture f;
    f.updater.main.mnuMainLogFile.setChecked(true);
    f.updater.state.logFilePath = QStringLiteral("Q:\\nowhere\\TovrinUSBLog.txt");
    AppendLogLine(f.updater, QStringLiteral(" lost"));
    StartLogFile(f.updater);
    EXPECT_EQ(f.tp.files().openCount(), 0);
    EXPECT_TRUE(f.tp.boxes().shown.empty());
}

TEST(LogFile, NoDesktopGivesTheRootOfTheCurrentDrive) {
    TestPlatform tp;
    WiredUpdater updater(tp.platform());
    tp.system().desktop.clear();
    InitTempFolder(updater);
    EXPECT_EQ(updater.state.logFilePath, QStringLiteral("\\TovrinUSBLog.txt"));
    updater.main.mnuMainLogFile.setChecked(true);
    AppendLogLine(updater, QStringLiteral(" Updater Ready"));
    EXPECT_TRUE(tp.files().exists(QStringLiteral("C:\\TovrinUSBLog.txt")));
}

TEST(LogFile, StartLogFileReplacesTheOldLog) {
    LogFixture f;
    testing_support::writeHostFile(f.logHost(), "old\r\n");
    StartLogFile(f.updater);
    EXPECT_EQ(f.reader.texts(f.logHost()),
              QStringList({QStringLiteral(" Updater Ready"),
                           QStringLiteral(" List: systemd, TovrinUpdater, ")}));
}

TEST(LogFile, GeneralDateIsShortDateSpaceLongTimeWithoutZone) {
    const QDateTime t(QDate(2026, 3, 4), QTime(13, 5, 9));
    const QString iso = QStringLiteral("2026-03-04 13:05:09");
    const struct {
        const char* locale;
        QString text;
    } cases[] = {
        {"en_US", "3/4/26 1:05:09 PM"},
        {"en_GB", "04/03/2026 13:05:09"},
        {"C", "4 Mar 2026 13:05:09"},
        {"de_DE", "04.03.26 13:05:09"},
        {"fr_FR", "04/03/2026 13:05:09"},
        {"nl_NL", "04-03-2026 13:05:09"},
        {"fi_FI", "4.3.2026 13.05.09"},
        {"sv_SE", "2026-03-04 13:05:09"},
        {"es_ES", "4/3/26 13:05:09"}, // its zone stands in brackets: they go with it
        {"pt_PT", "04/03/26 13:05:09"},
        {"ru_RU", "04.03.2026 13:05:09"}, // Cyrillic month names are not used: it fits
        // Digits, words or letters Windows-1252 lacks: written the ISO way.
        {"ar_EG", iso},
        {"ja_JP", iso},
        {"el_GR", iso},
        {"ko_KR", iso},
    };
    for (const auto& c : cases) {
        const QString text = GeneralDateText(t, QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(text, c.text) << c.locale;
        EXPECT_EQ(platform::fromAnsi(platform::toAnsi(text)), text) << c.locale;
    }
    // The program's own stamps follow the system's locale, whichever it is.
    EXPECT_EQ(GeneralDateText(t), GeneralDateText(t, QLocale::system()));
}

TEST(LogFile, LoadLogFileFlag) {
    const struct {
        const char* name;
        std::optional<platform::RegValue> stored;
        bool before;
        bool after;
        bool writesZero;
    } cases[] = {
        {"missing", std::nullopt, true, false, true},
        {"empty text", platform::RegValue::sz(QString()), true, false, true},
        {"1", platform::RegValue::dword(1), false, true, false},
        {"0", platform::RegValue::dword(0), true, false, false},
        {"2", platform::RegValue::dword(2), true, false, false},
        {"text 1", platform::RegValue::sz(QStringLiteral("1")), false, true, false},
        {"text not a number", platform::RegValue::sz(QStringLiteral("yes")), true, true, false},
        {"binary", platform::RegValue{platform::RegType::Binary, QByteArray("\1", 1)}, true, false,
         true},
    };
    for (const auto& c : cases) {
        LogFixture f;
        if (c.stored)
            f.hive().setValue(kLogFlagKey, kLogFlagValue, *c.stored);
        f.updater.main.mnuMainLogFile.setChecked(c.before);
        LoadLogFileFlag(f.updater);
        EXPECT_EQ(f.updater.main.mnuMainLogFile.checked(), c.after) << c.name;
        if (c.writesZero)
            EXPECT_EQ(f.hive().value(kLogFlagKey, kLogFlagValue),
                      std::optional<platform::RegValue>(platform::RegValue::dword(0)))
                << c.name;
        else
            EXPECT_EQ(f.hive().value(kLogFlagKey, kLogFlagValue), c.stored) << c.name;
        EXPECT_FALSE(QFile::exists(f.logHost())) << c.name;
    }
}

TEST(LogFile, MenuClickStartsALogAndStoresTheFlag) {
    LogFixture f;
    testing_support::writeHostFile(f.logHost(), "old\r\n");
    f.updater.main.mnuMainLogFile.click();
    EXPECT_TRUE(f.updater.main.mnuMainLogFile.checked());
    EXPECT_EQ(f.storedFlag(), basRegistry::RegistryValue(1));
    EXPECT_EQ(f.reader.texts(f.logHost()).size(), 2);

    AppendLogLine(f.updater, QStringLiteral(" more"));
    f.updater.main.mnuMainLogFile.click();
    EXPECT_FALSE(f.updater.main.mnuMainLogFile.checked());
    EXPECT_EQ(f.storedFlag(), basRegistry::RegistryValue(0));
    EXPECT_EQ(f.reader.texts(f.logHost()).size(), 3) << "unticking keeps the file";
    EXPECT_TRUE(f.tp.boxes().shown.empty());
}

TEST(LogFile, AFlagThatDoesNotStickIsReported) {
    LogFixture f;
    f.hive().setWritable(false);
    f.updater.main.mnuMainLogFile.click();
    ASSERT_EQ(f.tp.boxes().shown.size(), 1u);
    const auto& box = f.tp.boxes().shown[0];
    EXPECT_EQ(box.text, QStringLiteral("The Log File Flag could not be stored in the registry"));
    EXPECT_EQ(box.title, QStringLiteral("Kerrow Updater Error"));
    EXPECT_EQ(box.icon, platform::MsgIcon::None);
    EXPECT_TRUE(f.updater.main.mnuMainLogFile.checked()) << "the mark keeps its state";
}

TEST(LogFile, ShownAddressMasksOnlyThePassword) {
    const struct {
        const char* address;
        const char* shown;
    } cases[] = {
        {"http://user:pass@host/", "http://user:****@host/"},
        {"https://user:pass@host:8443/x/KerrowCheck.cfm?",
         "https://user:****@host:8443/x/KerrowCheck.cfm?"},
        {"http://user:p@ss:w@host/a@b",
         "http://user:****@host/a@b"}, // the last "@" of the host part
        {"http://user:@host/", "http://user:****@host/"},
        {"http://user@host/", "http://user@host/"}, // no password
        {"http://host:8642/", "http://host:8642/"},
        {"http://host/?u=a:b@c", "http://host/?u=a:b@c"}, // after the host part: not credentials
        {"http://host#a:b@c", "http://host#a:b@c"},
        {"user:pass@host", "user:****@host"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShownAddress(QString::fromLatin1(c.address)), QString::fromLatin1(c.shown))
            << c.address;
}
