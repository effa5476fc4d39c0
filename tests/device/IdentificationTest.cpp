/*
 * Tests how the updater recognises a connected unit, either by walking the physical drives and
 * reading the serial file on the unit, or from a file that a helper leaves in the temporary
 * folder. Both ways end in the same shared state: the serial number, the connected and ready
 * flags, the progress bar and the tmrGo timer. The functions wait in the middle of their work, so
 * timers set up before a call can look at that state, or change it, while the call is still
 * running. The failure cases check that the flags and the timer stay off as well as what the user
 * sees.
 */
#include "device/Identification.h"

#include "DeviceTestSupport.h"
#include "core/TempFolder.h"
#include "platform/Files.h"
#include "support/WiredUpdater.h"

#include <QFile>
#include <functional>
#include <sys/stat.h>

using platform::SimulatedPhysicalDrives;
using Disk = SimulatedPhysicalDrives::Disk;

namespace {

// The other fields keep the defaults of the simulated disk, which pass the geometry test, so the
// number of entries alone decides whether the disk matches.
Disk fixedDisk(std::uint32_t entries) {
    Disk disk;
    disk.partitionCount = entries;
    return disk;
}

const QString kNotDetected = QStringLiteral("Tovrin Not Detected.");

} // namespace

class Identification : public DeviceTest {};

// Only the first line counts, and only spaces are trimmed from it. The serial goes into the state
// and also into the caption, behind the text for the language.
TEST_F(Identification, SerialNumberLosesTheSpacesAroundIt) {
    struct Case {
        QByteArray file;
        QString serial;
    };
    const Case cases[] = {
        {"  TV123456  \r\nsecond line\r\n", QStringLiteral("TV123456")},
        {"TV1\r\n", QStringLiteral("TV1")},
        {"TV2", QStringLiteral("TV2")},                      // no line end at all
        {"\tTV3 \t \r\n", QStringLiteral("\tTV3 \t")},       // tabs stay
        {"TV4\rrest", QStringLiteral("TV4")},                // a lone CR ends the line
        {"A B\nC\r\n", QStringLiteral("A B\nC")},            // a lone LF is part of it
        {"N\xba. 7\r\n", QString::fromUtf8("N\xc2\xba. 7")}, // Windows-1252
        {QByteArray(4000, 'L') + "\r\n", QString(4000, QLatin1Char('L'))}, // within the limit
    };
    for (const Case& c : cases) {
        // A recognition leaves flags, a caption and a running timer behind, so each file gets a
        // new machine.
        testing_support::TestPlatform tp2;
        WiredUpdater u(tp2.platform());
        const QString folder = tp2.makeDrive(QLatin1Char('E'));
        testing_support::writeHostFile(folder + QStringLiteral("/serial.inf"), c.file);
        u.state.unitDrive = QStringLiteral("E");
        EXPECT_TRUE(ReadSerialFile(u)) << c.file.toStdString();
        EXPECT_EQ(u.state.serialNumber, c.serial) << c.file.toStdString();
        EXPECT_EQ(u.main.lblStatus.caption(), QStringLiteral("Tovrin Serial No. ") + c.serial);
    }
}

// The order under test is connected, then the wait, then ready, the progress of 5 and the timer.
TEST_F(Identification, RecognitionSetsStateInOrderAroundItsWait) {
    makeUnitOnE("  TV123456  \r\n");
    // Set to values other than the 12 and Centre expected below, so the checks show that the
    // function changed them.
    updater.main.lblStatus.setFontSize(8);
    updater.main.lblStatus.setAlignment(platform::Label::Alignment::Left);
    // Each of the three starts at a value that fails its check, so a probe that never ran cannot
    // pass unnoticed.
    bool connectedDuringWait = false;
    bool readyDuringWait = true;
    int progressDuringWait = -1;
    // Fires at 500 ms, inside a wait of more than 1000 ms, and so sees the state between the two
    // halves of the recognition.
    platform::Timer probe(tp.platform().clock(), 500);
    probe.onTick = [&] {
        // One reading is enough; a later tick would overwrite it with the state after the wait.
        probe.setEnabled(false);
        connectedDuringWait = updater.state.unitConnected;
        readyDuringWait = updater.state.unitReady;
        progressDuringWait = updater.main.prgb1.value();
    };
    probe.setEnabled(true);
    const auto start = clock().elapsed();

    EXPECT_TRUE(ReadSerialFile(updater));

    EXPECT_GT(clock().elapsed() - start, 1000u);
    // The connected flag is up during the wait while the rest comes after it. This lets a removal
    // clear the flag in the meantime and so stop the rest, which a test further down relies on.
    EXPECT_TRUE(connectedDuringWait);
    EXPECT_FALSE(readyDuringWait);
    EXPECT_EQ(progressDuringWait, 0);
    EXPECT_EQ(trayUpdatingCalls, 1);
    EXPECT_TRUE(updater.state.unitConnected);
    EXPECT_TRUE(updater.state.unitReady);
    EXPECT_EQ(updater.main.prgb1.value(), 5);
    EXPECT_TRUE(updater.main.tmrGo.enabled());
    EXPECT_EQ(updater.main.lblStatus.fontSize(), 12);
    EXPECT_EQ(updater.main.lblStatus.alignment(), platform::Label::Alignment::Centre);
    EXPECT_EQ(updater.main.lblStatus.caption(), QStringLiteral("Tovrin Serial No. TV123456"));
}

TEST_F(Identification, SerialCaptionInEveryLanguage) {
    const std::pair<std::int16_t, const char*> cases[] = {
        {0, "Tovrin Serial No. "},   {1, "Numéro de série Tovrin "},
        {2, "Serienummer Tovrin "},  {3, "Tovrin sarjanumero "},
        {4, "Tovrin serienumret "},  {5, "Número de serie de Tovrin "},
        {6, "Tovrin Serial No. "},   {7, "Nº. de série Tovrin "},
        {8, "Tovrin-Seriennummer "}, {42, "Tovrin Serial No. "},
    };
    // The ids 6 and 42 give the same English text as 0, so an unknown language still gets a
    // caption.
    for (const auto& [id, text] : cases)
        EXPECT_EQ(SerialText(id), QString::fromUtf8(text)) << id;
    EXPECT_EQ(NotDetectedText(1), QString::fromUtf8("Le Tovrin n'a pas été détecté."));
    EXPECT_EQ(NotDetectedText(7), QString::fromUtf8("Tovrin não detectado."));
    EXPECT_EQ(NotDetectedText(6), kNotDetected);
    // In language 4 the two serial texts differ, Serienummern here against serienumret above, so
    // neither function can stand in for the other.
    EXPECT_EQ(InfoFileSerialText(4), QStringLiteral("Tovrin Serienummern "));
    EXPECT_EQ(InfoFileSerialText(0), QStringLiteral("Tovrin Serial No. "));
}

// A failure returns false, leaves both flags and the timer off and does not touch the caption. The
// serial number differs by case: it is kept when there is no file or a folder in its place, and
// emptied when something else was there but gave no serial.
TEST_F(Identification, NothingRecognisedWithoutASerialNumber) {
    struct Case {
        const char* name;
        QByteArray file; // null: no file
        bool folder;
        // The test stores KEEP beforehand, so KEEP here means that the state was left alone and an
        // empty string that it was cleared.
        QString serialAfter;
        // Something other than a plain file in its place (the unit is anyone's to write).
        std::function<void(const QString& path, const QString& outside)> make;
    };
    // The limit for the first line lies between the 4000 characters accepted in the test above and
    // the 5000 refused here.
    const Case cases[] = {
        {"empty first line", "\r\nTV123\r\n", false, QString(), nullptr},
        {"only spaces", "    \r\n", false, QString(), nullptr},
        {"empty file", "", false, QString(), nullptr},
        {"no file", QByteArray(), false, QStringLiteral("KEEP"), nullptr},
        {"a folder named serial.inf", QByteArray(), true, QStringLiteral("KEEP"), nullptr},
        {"a link to a file elsewhere", QByteArray(), false, QString(),
         [](const QString& path, const QString& outside) { QFile::link(outside, path); }},
        {"a pipe, which would never end", QByteArray(), false, QString(),
         [](const QString& path, const QString&) {
             // Opening a pipe for reading normally blocks until someone opens it for writing.
             // Nobody does here, so a plain open would hang the test.
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
         }},
        {"a first line longer than the read allows", QByteArray(5000, 'S') + "\r\n", false,
         QString(), nullptr},
        {"200 MB without a line end", QByteArray(), false, QString(),
         [](const QString& path, const QString&) {
             // The file holds only zero bytes, so a search for the line end without a limit would
             // read all 200 MB.
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             ASSERT_TRUE(f.resize(200LL * 1024 * 1024)); // sparse: quick to make
         }},
    };
    for (const Case& c : cases) {
        testing_support::TestPlatform tp2;
        WiredUpdater u(tp2.platform());
        const QString folder = tp2.makeDrive(QLatin1Char('E'));
        // An empty array is not null, so the "empty file" case does write a file, while
        // QByteArray() leaves the path free for the folder or for make.
        if (!c.file.isNull())
            testing_support::writeHostFile(folder + QStringLiteral("/serial.inf"), c.file);
        if (c.folder)
            QDir().mkpath(folder + QStringLiteral("/serial.inf"));
        if (c.make) {
            // The outside file holds a valid serial number, so following the link would recognise
            // TV999 and fail the checks.
            const QString outside = tp2.dir() + QStringLiteral("/outside.inf");
            testing_support::writeHostFile(outside, "TV999\r\n");
            c.make(folder + QStringLiteral("/serial.inf"), outside);
        }
        u.state.unitDrive = QStringLiteral("E");
        u.state.serialNumber = QStringLiteral("KEEP");
        const QString before = u.main.lblStatus.caption();

        EXPECT_FALSE(ReadSerialFile(u)) << c.name;
        EXPECT_EQ(u.state.serialNumber, c.serialAfter) << c.name;
        EXPECT_FALSE(u.state.unitConnected) << c.name;
        EXPECT_FALSE(u.state.unitReady) << c.name;
        EXPECT_FALSE(u.main.tmrGo.enabled()) << c.name;
        EXPECT_EQ(u.main.lblStatus.caption(), before) << c.name;
    }
}

// Each disk that passes the geometry test sets off a recognition, whatever its layout. Drive 0
// with 8 entries then brings up the not detected text and the walk goes on; drive 1 with 4 entries
// ends it, so drive 2 is never opened.
TEST_F(Identification, WalkStopsAtTheFirstDiskWithFourEntriesAndKeepsItOpen) {
    makeUnitOnE("TV1\r\n");
    drives().disks = {fixedDisk(8), fixedDisk(4), fixedDisk(4)};

    ProbePhysicalDrives(updater);

    // The first two captions belong to drive 0 and the third to drive 1.
    const std::vector<QString> expected = {QStringLiteral("Tovrin Serial No. TV1"), kNotDetected,
                                           QStringLiteral("Tovrin Serial No. TV1")};
    EXPECT_EQ(captions, expected);
    EXPECT_EQ(trayUpdatingCalls, 2);
    ASSERT_EQ(drives().opened.size(), 2u);
    EXPECT_EQ(drives().opened[1], QStringLiteral("\\\\.\\PHYSICALDRIVE1"));
    // Only the handle of the matching disk is kept, in physicalDriveHandle; the one for drive 0
    // has been closed again.
    EXPECT_EQ(drives().driveOf(updater.state.physicalDriveHandle), 1);
    EXPECT_EQ(drives().openCount(), 1);
    EXPECT_TRUE(updater.state.unitReady);
    EXPECT_TRUE(boxes().empty());
}

// The simulated machine starts with a disk that matches at once, so a single open is enough.
TEST_F(Identification, DefaultMachineStopsAtDriveZero) {
    makeUnitOnE("TV1\r\n");
    ProbePhysicalDrives(updater);
    EXPECT_EQ(drives().opened.size(), 1u);
    EXPECT_EQ(drives().driveOf(updater.state.physicalDriveHandle), 0);
    EXPECT_TRUE(updater.state.unitReady);
    EXPECT_EQ(updater.main.lblStatus.caption(), QStringLiteral("Tovrin Serial No. TV1"));
}

TEST_F(Identification, NoDiskWithFourEntriesStillRecognisesButEndsOnNotDetected) {
    makeUnitOnE("TV1\r\n");
    // Its geometry passes and only the layout request fails, so it still sets off a recognition.
    Disk gpt = fixedDisk(0);
    gpt.layoutFails = true;
    // In the Windows structure a layout takes 8 bytes and 32 more for each entry: 8 entries need
    // 264 bytes and fit, 12 need 392 and do not.
    drives().disks = {gpt, fixedDisk(8), fixedDisk(12)}; // 12 entries do not fit 349 bytes

    ProbePhysicalDrives(updater);

    EXPECT_EQ(updater.main.lblStatus.caption(), kNotDetected);
    // Three disks give three recognitions, the one without a layout included.
    EXPECT_EQ(trayUpdatingCalls, 3);
    // The caption speaks of the disk layouts only. The flags and the timer set by the recognition
    // are not taken back when no layout matches.
    EXPECT_TRUE(updater.state.unitConnected);
    EXPECT_TRUE(updater.state.unitReady);
    EXPECT_TRUE(updater.main.tmrGo.enabled());
    ASSERT_EQ(drives().opened.size(), 4u); // ends silently at the first missing number
    EXPECT_EQ(drives().opened.back(), QStringLiteral("\\\\.\\PHYSICALDRIVE3"));
    EXPECT_EQ(updater.state.physicalDriveHandle, platform::PhysicalDrives::INVALID_HANDLE_VALUE);
    EXPECT_EQ(drives().openCount(), 0);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Identification, DisksFailingTheGeometryTestAreSkippedSilently) {
    makeUnitOnE("TV1\r\n");
    updater.state.serialNumber = QStringLiteral("KEEP");
    // Each disk breaks one condition and keeps the defaults for the others, so the media type, the
    // sector size and a failed request are each tested alone.
    Disk removable;
    removable.mediaType = platform::RemovableMedia;
    Disk bigSectors;
    bigSectors.bytesPerSector = 4096;
    Disk noGeometry;
    noGeometry.geometryFails = true;
    drives().disks = {removable, bigSectors, noGeometry};
    const QString before = updater.main.lblStatus.caption();

    ProbePhysicalDrives(updater);

    // Three disks and one more open, of a number that does not exist, which ends the walk.
    EXPECT_EQ(drives().opened.size(), 4u);
    EXPECT_EQ(updater.state.serialNumber, QStringLiteral("KEEP"));
    EXPECT_EQ(updater.main.lblStatus.caption(), before);
    EXPECT_EQ(trayUpdatingCalls, 0);
    EXPECT_FALSE(updater.state.unitConnected);
    EXPECT_FALSE(updater.main.tmrGo.enabled());
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(drives().openCount(), 0);
}

TEST_F(Identification, RefusedDiskShowsTheSystemTextInTheBox) {
    struct Case {
        std::int16_t language;
        std::uint32_t code;
        const char* text;
    };
    // The text is a heading, the system's message and a closing request. Language 1 has its own
    // heading and no request, and language 3 gets the English text. The code 4242 has no message,
    // so its text ends without a line end.
    const Case cases[] = {
        {0, 5,
         "Error while looking for Tovrin\r\nAccess is denied.\r\n\r\nPlease unplug Tovrin, restart "
         "program \r\nand reconnect Tovrin."},
        {1, 5, "Erreur de mise à jour:\r\nAccess is denied.\r\n"},
        {3, 32,
         "Error while looking for Tovrin\r\nThe process cannot access the file because it is being "
         "used by another process.\r\n\r\nPlease unplug Tovrin, restart program \r\nand reconnect "
         "Tovrin."},
        {1, 4242, "Erreur de mise à jour:\r\nunknown error"},
    };
    for (const Case& c : cases) {
        testing_support::TestPlatform tp2;
        WiredUpdater u(tp2.platform());
        const QString folder = tp2.makeDrive(QLatin1Char('E'));
        // The serial file is good, so the flags that stay off below are due to the refused open
        // alone.
        testing_support::writeHostFile(folder + QStringLiteral("/serial.inf"), "TV1\r\n");
        u.state.unitDrive = QStringLiteral("E");
        u.state.languageId = c.language;
        tp2.physicalDrives().disks[0].openError = c.code;

        ProbePhysicalDrives(u);

        ASSERT_EQ(tp2.boxes().shown.size(), 1u) << c.code;
        EXPECT_EQ(tp2.boxes().shown[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(tp2.boxes().shown[0].title, QString());
        EXPECT_EQ(tp2.boxes().shown[0].icon, platform::MsgIcon::Critical);
        EXPECT_FALSE(u.state.unitConnected);
        EXPECT_FALSE(u.state.unitReady);
        EXPECT_EQ(u.state.physicalDriveHandle, platform::PhysicalDrives::INVALID_HANDLE_VALUE);
    }
}

// A known message brings its own CR LF, as the Windows messages do, while the fallback text has
// none. The line breaks in the boxes tested above depend on this.
TEST_F(Identification, ErrorTexts) {
    EXPECT_EQ(GetErrorText(5), QStringLiteral("Access is denied.\r\n"));
    EXPECT_EQ(GetErrorText(2), QStringLiteral("The system cannot find the file specified.\r\n"));
    EXPECT_EQ(GetErrorText(21), QStringLiteral("The device is not ready.\r\n"));
    EXPECT_EQ(GetErrorText(0xDEAD), QStringLiteral("unknown error"));
}

// A failed request can be handled like a disk that does not match: the zero record has a partition
// count of 0, which is not the 4 that the walk looks for.
TEST_F(Identification, RequestsOnNoHandleGiveZeroRecords) {
    const platform::DISK_GEOMETRY g = GetDriveGeometry(updater, -1);
    EXPECT_EQ(g.MediaType, 0u);
    EXPECT_EQ(g.BytesPerSector, 0u);
    EXPECT_EQ(g.Cylinders, 0);
    EXPECT_EQ(GetDriveLayout(updater, -1).PartitionCount, 0u);
    // A handle that is not open: the request fails and the record stays zero.
    EXPECT_EQ(GetDriveGeometry(updater, 0x777).MediaType, 0u);
    EXPECT_EQ(GetDriveLayout(updater, 0x777).PartitionCount, 0u);
}

// A walk that finds its disk leaves the handle open in the state. The next walk has to close it
// before storing another, or each new connection would leave one more handle open.
TEST_F(Identification, HandleLeftOpenIsClosedByTheNextWalk) {
    makeUnitOnE("TV1\r\n");
    ProbePhysicalDrives(updater);
    const auto first = updater.state.physicalDriveHandle;
    EXPECT_TRUE(drives().isOpen(first));
    // Puts the flags back as they are without a unit, while the handle from the first walk is
    // still stored.
    updater.state.unitConnected = updater.state.unitReady = false;

    ProbePhysicalDrives(updater);

    // This check needs the second open to get a new number; if the first one were used again, it
    // would count as open.
    EXPECT_FALSE(drives().isOpen(first));
    EXPECT_EQ(drives().openCount(), 1);
    // Closing the stored handle succeeds and leaves none open, so it was the one handle counted
    // above.
    EXPECT_TRUE(tp.platform().closeHandle(updater.state.physicalDriveHandle));
    EXPECT_EQ(drives().openCount(), 0);
}

// The recognition has to look at the connected flag again after its wait. Without that it would
// set ready and start tmrGo for a drive that is gone.
TEST_F(Identification, UnitPulledOutDuringTheRecognitionWaitArmsNoRun) {
    makeUnitOnE("TV1\r\n");
    // Drive 1 would match, so the single open below shows that the whole walk is given up, not
    // just the recognition at drive 0.
    drives().disks = {fixedDisk(8), fixedDisk(4)};
    platform::Timer pull(tp.platform().clock(), 400);
    pull.onTick = [&] {
        pull.setEnabled(false);
        tp.prefix().unmapDrive(QLatin1Char('E'));
        // What the removal does meanwhile (ResetRunState).
        updater.state.unitConnected = false;
        updater.main.lblStatus.setCaption(QStringLiteral("Update failed, Reconnect Tovrin"));
    };
    pull.setEnabled(true);

    ProbePhysicalDrives(updater);

    EXPECT_FALSE(updater.state.unitReady);
    EXPECT_FALSE(updater.main.tmrGo.enabled());
    EXPECT_EQ(updater.main.prgb1.value(), 0);
    // Drive 0 has 8 entries, which would otherwise bring up the not detected text; the message of
    // the removal has to stay.
    EXPECT_EQ(updater.main.lblStatus.caption(), QStringLiteral("Update failed, Reconnect Tovrin"));
    EXPECT_EQ(drives().opened.size(), 1u);
    EXPECT_EQ(drives().openCount(), 0);
    EXPECT_EQ(updater.state.physicalDriveHandle, platform::PhysicalDrives::INVALID_HANDLE_VALUE);
}

// The 9x family: the helper writes the info file into the temporary folder.
class InfoFile : public DeviceTest {
protected:
    // The info file is looked for in the temporary folder, so that folder has to be set up before
    // any identification.
    InfoFile() { InitTempFolder(updater); }
    QString infoHost() { return tp.hostPath(QStringLiteral("C:\\Temp\\qvxinfo.inf")); }
    QString logHost() { return tp.hostPath(QStringLiteral("C:\\Temp\\qvxinfo.log")); }
};

// Installed, the program folder is /usr/bin: the helper's file goes to the user's temporary
// folder of this start, under its own name, and the program folder is never written.
TEST_F(InfoFile, TheHelpersFileIsInTheTemporaryFolderNotTheProgramFolder) {
    makeUnitOnE("TV9\r\n");
    bool inTemp = false;
    // Looks during the wait, because the file is already deleted when the call returns.
    platform::Timer probe(tp.platform().clock(), 500);
    probe.onTick = [&] {
        probe.setEnabled(false);
        inTemp = QFile::exists(infoHost());
    };
    probe.setEnabled(true);
    IdentifyByInfoFile(updater);
    EXPECT_TRUE(inTemp);
    EXPECT_TRUE(updater.state.unitReady);
    const QString programFolder = tp.hostPath(QStringLiteral("C:\\TovrinUpdater"));
    EXPECT_FALSE(QFile::exists(programFolder + QStringLiteral("/qvxinfo.inf")));
    EXPECT_FALSE(QFile::exists(programFolder + QStringLiteral("/qvxinfo.log")));
}

TEST_F(InfoFile, HelperFileRecognisesTheUnit) {
    makeUnitOnE(" TV9 \r\n");
    // A log from an earlier run has to be gone at the end, just like the info file.
    testing_support::writeHostFile(logHost(), "old log");
    // In language 4 this caption differs from the one ReadSerialFile sets, so the check below
    // shows which text is used.
    updater.state.languageId = 4;
    updater.main.lblStatus.setFontSize(8);
    const auto start = clock().elapsed();

    IdentifyByInfoFile(updater);

    EXPECT_GT(clock().elapsed() - start, 1000u);
    EXPECT_EQ(updater.state.serialNumber, QStringLiteral("TV9"));
    EXPECT_EQ(updater.main.lblStatus.caption(), QStringLiteral("Tovrin Serienummern TV9"));
    EXPECT_EQ(updater.main.lblStatus.fontSize(), 8); // no font, alignment or wait of its own
    EXPECT_EQ(trayUpdatingCalls, 1);
    EXPECT_TRUE(updater.state.unitConnected);
    EXPECT_TRUE(updater.state.unitReady);
    EXPECT_EQ(updater.main.prgb1.value(), 5);
    EXPECT_TRUE(updater.main.tmrGo.enabled());
    EXPECT_FALSE(QFile::exists(infoHost()));
    EXPECT_FALSE(QFile::exists(logHost()));
}

// A value is cut from the 8th character of its line on. From serial=TV1 this gives TV1, but from
// systype=1 it gives =1, which is not a number, and one bad line is enough to turn the whole file
// down.
TEST_F(InfoFile, FileThatBreaksTheContractRecognisesNothing) {
    const QByteArray cases[] = {
        "serial=TV1\r\nsystype=1\r\ntime=1\r\n",  // the value starts at the 8th character
        "serial=TV1\r\nsystype x\r\ntime=1\r\n",  // system type not numeric
        "serial=TV1\r\nsystype \r\ntime=1\r\n",   // nor is nothing
        "serial=TV1\r\nsystem 1\r\ntime=1\r\n",   // key missing
        "serial=TV1\r\nsystype 1\r\n",            // third line missing
        "Serial=TV1\r\nsystype 1\r\ntime=1\r\n",  // keys are case-sensitive
        " serial=TV1\r\nsystype 1\r\ntime=1\r\n", // at the first character
    };
    for (const QByteArray& content : cases) {
        testing_support::TestPlatform tp2;
        WiredUpdater u(tp2.platform());
        tp2.makeDrive(QLatin1Char('E'));
        InitTempFolder(u);
        u.state.unitDrive = QStringLiteral("E");
        u.main.windowsFamily = WindowsFamily::Windows98;
        // Switched off so that only the timer below writes the info file.
        tp2.physicalDrives().infoHelperEnabled = false;
        const QString info = tp2.hostPath(QStringLiteral("C:\\Temp\\qvxinfo.inf"));
        // Written during the wait, as the helper would.
        platform::Timer helper(tp2.platform().clock(), 300);
        helper.onTick = [&] {
            helper.setEnabled(false);
            testing_support::writeHostFile(info, content);
        };
        // The tick at 300 ms falls after the deletion of old files and before the end of the wait.
        // A file written before the call would be deleted unread.
        helper.setEnabled(true);
        const QString before = u.main.lblStatus.caption();

        IdentifyByInfoFile(u);

        EXPECT_FALSE(u.state.unitConnected) << content.toStdString();
        EXPECT_FALSE(u.state.unitReady) << content.toStdString();
        EXPECT_EQ(u.main.lblStatus.caption(), before);
        EXPECT_TRUE(tp2.boxes().shown.empty());
        // A file that was turned down is deleted as well, so it cannot be taken for a new one
        // later.
        EXPECT_FALSE(QFile::exists(info));
    }
}

TEST_F(InfoFile, StaleFileFromBeforeIsDeletedFirst) {
    makeUnitOnE(QByteArray()); // no serial file: the helper writes nothing
    // The content is valid, so without the deletion at the start it would be recognised as OLD.
    testing_support::writeHostFile(infoHost(), "serial=OLD\r\nsystype 1\r\ntime=1\r\n");
    IdentifyByInfoFile(updater);
    EXPECT_FALSE(updater.state.unitConnected);
    EXPECT_NE(updater.state.serialNumber, QStringLiteral("OLD"));
    EXPECT_FALSE(QFile::exists(infoHost()));
}

TEST_F(InfoFile, SystemTypeMayHaveSpacesAndDecimals) {
    // From the 8th character on, the first line gives AB 1 with a space on each side, which are
    // trimmed while the inner one stays. The second gives 2.5 between spaces, which still counts
    // as a number, and the time line needs no value.
    const QByteArray content = "serial  AB 1 \r\nsystype  2.5 \r\ntime\r\n";
    makeUnitOnE(QByteArray());
    drives().infoHelperEnabled = false;
    platform::Timer helper(tp.platform().clock(), 300);
    helper.onTick = [&] {
        helper.setEnabled(false);
        testing_support::writeHostFile(infoHost(), content);
    };
    helper.setEnabled(true);
    IdentifyByInfoFile(updater);
    EXPECT_TRUE(updater.state.unitReady);
    EXPECT_EQ(updater.state.serialNumber, QStringLiteral("AB 1"));
}
