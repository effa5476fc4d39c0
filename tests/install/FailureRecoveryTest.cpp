/*
 * Runs ReportUpdateFailed on a simulated platform whose temporary folder still holds the files of
 * an interrupted run, and checks what the user is told, which files go and which state stays as it
 * was. The fixture builds that folder for each test; a test then adjusts the language, the files
 * or the flags, makes the call and reads the status label, the recorded message boxes and the host
 * folder. What the call must leave alone has to be set before it, and the order of steps inside it
 * can only be seen from the box's onShow hook.
 */
#include "install/FailureRecovery.h"
#include "core/TempFolder.h"
#include "core/Updater.h"
#include "platform/Files.h"
#include "platform/MessageBoxes.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace platform;
using testing_support::TestPlatform;
using testing_support::writeHostFile;

namespace {

const QString kDownload = "C:\\Temp\\temptovu.qd";
const QString kProcessed = "C:\\Temp\\temptovuz.qd";
const QString kLeftover = "C:\\Temp\\temps.qd";

// A run interrupted after the download: both of its files and a leftover are in the folder.
class ReportUpdateFailedTest : public ::testing::Test {
protected:
    ReportUpdateFailedTest() : u(tp.platform()) {
        // Comes before the files are written: preparing the folder is what the tests expect to
        // remove kLeftover, so the other order could leave nothing to recover from.
        InitTempFolder(u);
        writeHostFile(tp.hostPath(kDownload), "*\r\nsome data\r\n");
        writeHostFile(tp.hostPath(kProcessed), "*\r\n");
        writeHostFile(tp.hostPath(kLeftover), "old");
        u.state.tempFolder = "C:\\Temp\\";
    }
    // Looks at the host's own file system, so the answer does not depend on the file layer that
    // ReportUpdateFailed works through.
    bool exists(const QString& path) { return QFile::exists(tp.hostPath(path)); }

    // Declared before u because members are built in this order and u is constructed from
    // tp.platform().
    TestPlatform tp;
    WiredUpdater u;
};

TEST_F(ReportUpdateFailedTest, EnglishTellsTheUserWithAStopBoxThenRemovesTheFiles) {
    bool filesThereWhileBoxOpen = false;
    QString statusWhileBoxOpen;
    // Runs while ReportUpdateFailed is still waiting in the box. After the return the label is set
    // and the files are gone whatever the order was, so only these two captured values prove that
    // the status comes first and the removal last.
    tp.boxes().onShow = [&](const MessageBoxRecord&) {
        filesThereWhileBoxOpen = exists(kDownload) && exists(kProcessed);
        statusWhileBoxOpen = u.main.lblStatus.caption();
    };
    ReportUpdateFailed(u);

    EXPECT_EQ(u.main.lblStatus.caption(), QString("Update failed, Reconnect Tovrin"));
    // An assertion that stops the test, since shown[0] is read next and must exist.
    ASSERT_EQ(tp.boxes().shown.size(), 1u);
    EXPECT_EQ(tp.boxes().shown[0].text,
              QString("Tovrin Disconnected, reconnect Tovrin to restart update"));
    EXPECT_EQ(tp.boxes().shown[0].title, QString("Tovrin Updater"));
    EXPECT_EQ(tp.boxes().shown[0].icon, MsgIcon::Critical);
    EXPECT_TRUE(filesThereWhileBoxOpen) << "the files go only after the box is closed";
    EXPECT_EQ(statusWhileBoxOpen, QString("Update failed, Reconnect Tovrin"));
    EXPECT_FALSE(exists(kDownload));
    EXPECT_FALSE(exists(kProcessed));
    EXPECT_FALSE(exists(kLeftover)) << "the temporary folder was prepared again";
}

TEST_F(ReportUpdateFailedTest, SpanishPortugueseAndGermanGetTheStatusOnly) {
    const std::pair<std::int16_t, const char*> cases[] = {
        {8, "Aktualisierung fehlgeschlagen, verbinden Sie Tovrin erneut."},
        {5, "Error de actualización. Vuelva a conectar el dispositivo Tovrin."},
        {7, "Actualização sem sucesso; efectue novamente ligação do Tovrin."},
    };
    // The list of boxes is not cleared between rounds, so it has to stay empty through all three
    // languages.
    for (const auto& [language, status] : cases) {
        // The call in the round before removed both files; without new ones the checks for their
        // absence would prove nothing from the second language on.
        writeHostFile(tp.hostPath(kDownload), "x");
        writeHostFile(tp.hostPath(kProcessed), "x");
        u.state.languageId = language;
        ReportUpdateFailed(u);
        EXPECT_EQ(u.main.lblStatus.caption(), QString::fromUtf8(status)) << language;
        EXPECT_TRUE(tp.boxes().shown.empty()) << language;
        EXPECT_FALSE(exists(kDownload)) << language;
        EXPECT_FALSE(exists(kProcessed)) << language;
    }
}

TEST_F(ReportUpdateFailedTest, EveryLanguagesTextsAndTitles) {
    // Languages 6 and 42 both expect the English texts, 42 standing for a number with no texts of
    // its own. Only language 2 has a different box title. Texts are compared exactly, spaces
    // included.
    const struct {
        std::int16_t language;
        const char* status;
        const char* box;
        const char* title;
    } cases[] = {
        {1, "La mise à jour a échoué, veuillez connecter à nouveau votre Tovrin.",
         "L'Tovrin est déconnecté, veuillez le reconnecter pour recommencer la mise à jour.",
         "Tovrin Updater"},
        {2, "Het updaten is mislukt. Sluit de Tovrin opnieuw aan. ",
         "De Tovrin is losgekoppeld, sluit de Tovrin opnieuw aan om het updaten te hervatten.",
         "Tovrin Update Fout"},
        {3, "Päivitys epäonnistui. Yhdistä Tovrin uudelleen.",
         "Tovrinn yhteys katkaistu, yhdistä Tovrin uudelleen ja aloita päivitys.",
         "Tovrin Updater"},
        {4, "Uppdateringen mislyckades.Anslut Tovrinn på nytt.",
         "Tovrins anslutning bröts,anslut Tovrin på nytt och påbörja uppdateringen.",
         "Tovrin Updater"},
        {6, "Update failed, Reconnect Tovrin",
         "Tovrin Disconnected, reconnect Tovrin to restart update", "Tovrin Updater"},
        {42, "Update failed, Reconnect Tovrin",
         "Tovrin Disconnected, reconnect Tovrin to restart update", "Tovrin Updater"},
    };
    for (const auto& c : cases) {
        // Boxes add up over calls, so clearing makes shown[0] this language's box and the expected
        // count 1.
        tp.boxes().shown.clear();
        u.state.languageId = c.language;
        ReportUpdateFailed(u);
        EXPECT_EQ(u.main.lblStatus.caption(), QString::fromUtf8(c.status)) << c.language;
        ASSERT_EQ(tp.boxes().shown.size(), 1u) << c.language;
        EXPECT_EQ(tp.boxes().shown[0].text, QString::fromUtf8(c.box)) << c.language;
        EXPECT_EQ(tp.boxes().shown[0].title, QString::fromUtf8(c.title)) << c.language;
    }
}

TEST_F(ReportUpdateFailedTest, NeitherFilePresentIsOnlyTheTextsAndTheFolder) {
    // Removed straight from the host folder, so the call meets two missing files and must still
    // show its texts and go on to clear kLeftover.
    QFile::remove(tp.hostPath(kDownload));
    QFile::remove(tp.hostPath(kProcessed));
    ReportUpdateFailed(u);
    EXPECT_EQ(u.main.lblStatus.caption(), QString("Update failed, Reconnect Tovrin"));
    EXPECT_EQ(tp.boxes().shown.size(), 1u);
    EXPECT_EQ(u.state.tempFolder, QString("C:\\Temp\\"));
    EXPECT_FALSE(exists(kLeftover));
}

TEST_F(ReportUpdateFailedTest, AFileTheRunStillHoldsStaysAndTheRestGoesOn) {
    // Opened through the same file layer that the call uses; open for input is enough to keep the
    // file. The failed removal must not stop the steps after it, which the other two files show.
    const int held = tp.files().open(kDownload, OpenMode::Input);
    ReportUpdateFailed(u);
    EXPECT_TRUE(exists(kDownload)) << "the interrupted run still has it open";
    EXPECT_FALSE(exists(kProcessed));
    EXPECT_FALSE(exists(kLeftover));
    // The number must stay open until the call has returned, or nothing would hold the file.
    tp.files().close(held);
}

TEST_F(ReportUpdateFailedTest, ChangesNoFlag) {
    // All three start as false, so a call that raised one of them would be caught.
    u.state.unitConnected = false;
    u.state.unitReady = false;
    u.state.ejectStarted = false;
    ReportUpdateFailed(u);
    EXPECT_FALSE(u.state.unitConnected);
    EXPECT_FALSE(u.state.unitReady);
    EXPECT_FALSE(u.state.ejectStarted);
    EXPECT_FALSE(u.main.tmrEndWait.enabled()) << "ResetRunState, not this, enables it";
}

} // namespace
