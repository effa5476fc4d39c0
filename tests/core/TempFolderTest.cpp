/*
 * Checks what InitTempFolder does with C:\Temp and the two files that may be left over there. On
 * success the folder exists, its path is in updater.state.tempFolder, the leftovers are gone and
 * no message box came up. On failure one box is shown and ProgramEnded is thrown. Each test works
 * on a TestPlatform, whose hostPath gives the real file behind a C: path.
 */
#include "core/TempFolder.h"
#include "core/Updater.h"
#include "platform/Files.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using testing_support::TestPlatform;

namespace {
const QString kTemps = QStringLiteral("C:\\Temp\\temps.qd");
const QString kTempsz = QStringLiteral("C:\\Temp\\tempsz.qd");
} // namespace

TEST(TempFolder, MakesTheFolderOnTheProgramsDrive) {
    TestPlatform tp;
    Updater updater(tp.platform());
    InitTempFolder(updater);
    EXPECT_EQ(updater.state.tempFolder, QStringLiteral("C:\\Temp\\"));
    EXPECT_TRUE(tp.files().isFolder(QStringLiteral("C:\\Temp")));
    InitTempFolder(updater); // the folder existing already is no failure
    EXPECT_TRUE(tp.boxes().shown.empty());
}

TEST(TempFolder, RemovesLeftoversReadOnlyOnesIncluded) {
    const struct {
        bool temps, tempsz;
        int attributes;
    } cases[] = {
        {true, true, platform::attr::Normal},
        {true, false, platform::attr::ReadOnly},
        {false, true, platform::attr::ReadOnly | platform::attr::Hidden},
    };
    for (const auto& c : cases) {
        TestPlatform tp;
        Updater updater(tp.platform());
        tp.files().makeFolder(QStringLiteral("C:\\Temp"));
        // The first pair names its type, from which the second one's bare braces take theirs.
        for (const auto& [present, path] : {std::pair{c.temps, kTemps}, {c.tempsz, kTempsz}}) {
            if (!present)
                continue;
            testing_support::writeHostFile(tp.hostPath(path), "left over");
            // Comes after the write, as the file must exist to take attributes.
            tp.files().setAttributes(path, c.attributes);
        }
        InitTempFolder(updater);
        EXPECT_FALSE(tp.files().exists(kTemps));
        EXPECT_FALSE(tp.files().exists(kTempsz));
        EXPECT_TRUE(tp.boxes().shown.empty());
    }
}

TEST(TempFolder, ALeftoverThatCannotBeDeletedEndsTheProgram) {
    TestPlatform tp;
    Updater updater(tp.platform());
    tp.files().makeFolder(QStringLiteral("C:\\Temp"));
    testing_support::writeHostFile(tp.hostPath(kTempsz), "held");
    const QString held = tp.hostPath(kTempsz);
    // Makes just this one file count as open elsewhere; temps.qd is absent, yet the text expected
    // below names both.
    tp.files().setOpenElsewhereCheck([held](const QString& h) { return h == held; });
    try {
        InitTempFolder(updater);
        // Reached only if InitTempFolder returns, which the catch below would not notice.
        ADD_FAILURE() << "the program goes on";
    } catch (const ProgramEnded& e) {
        EXPECT_EQ(e.code, kTempFolderExitCode);
    }
    // Must hold before shown[0] is read; hence ASSERT rather than EXPECT.
    ASSERT_EQ(tp.boxes().shown.size(), 1u);
    const auto& box = tp.boxes().shown[0];
    EXPECT_EQ(box.title, QStringLiteral("Tovrin USB Updater"));
    EXPECT_EQ(box.icon, platform::MsgIcon::Critical);
    EXPECT_EQ(box.text,
              QStringLiteral("An error has occured while trying to delete temporary files \r\n"
                             "C:\\Temp\\temps.qd and/or C:\\Temp\\tempsz.qd. \r\n"
                             "Please delete these files by hand or contact Quillmoor Devices \r\n"
                             "and quote error number 1000/75 : \r\nPath/File access error"));
}

TEST(TempFolder, AFolderThatCannotBeMadeEndsTheProgram) {
    TestPlatform tp;
    Updater updater(tp.platform());
    // A file where the folder should be.
    testing_support::writeHostFile(tp.hostPath(QStringLiteral("C:\\Temp")), "not a folder");
    // The folder step fails with error 76, the deleting step above with 75, so the box tells the
    // two apart.
    EXPECT_THROW(InitTempFolder(updater), ProgramEnded);
    ASSERT_EQ(tp.boxes().shown.size(), 1u);
    EXPECT_TRUE(tp.boxes().shown[0].text.contains(QStringLiteral("1000/76 : \r\nPath not found")))
        << tp.boxes().shown[0].text.toStdString();
}
