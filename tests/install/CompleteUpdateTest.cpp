/*
 * Runs CompleteUpdate, the step that ends a run, on simulated volumes and processes and a virtual
 * clock, and checks the volume calls, the eject tool's start, the status text and the end timer.
 * The fixture prepares a unit on E: that got its data; a test then picks the Windows family,
 * queues refusals, calls CompleteUpdate and reads what was recorded. Tests that loop over cases
 * build a new platform and updater for each, since calls, clock and run state would otherwise
 * carry over. The remaining tests cover ResetRunState, the closing texts, the tool's path and one
 * real process start.
 */
#include "install/CompleteUpdate.h"
#include "core/TempFolder.h"
#include "core/Updater.h"
#include "install/FailureRecovery.h"
#include "platform/Platform.h"
#include "platform/Prefix.h"
#include "platform/Processes.h"
#include "platform/linux/LinuxProcesses.h"
#include "platform/simulated/SimulatedPhysicalDrives.h"
#include "platform/simulated/SimulatedVolumeHandles.h"
#include "platform/simulated/SimulatedVolumes.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

using namespace platform;
using testing_support::TestPlatform;
using Op = SimulatedVolumeHandles::Op;

namespace {

// The texts below are built from this constant and from kEnglishTail. Namespace-scope objects of
// one source file are initialised from top to bottom, so both must stay above the strings that use
// them.
const QString kCrLf = "\r\n";
const QString kEnglishTail = "An Error occurred while trying to disconnect Tovrin. To ensure "
                             "updated data is stored correctly, disconnect drive by hand using "
                             "icon in the system tray on the task bar.";
const QString kEnglishA = "Connection to Tovrin drive failed. To ensure updated data is stored "
                          "correctly, disconnect drive by hand using icon in the system tray on "
                          "the task bar.";
// The letters A to D are the tables the test names speak of: A for a volume that cannot be opened,
// B for a failed disconnect, C for ejecting through the hotplug icon, D for plain disconnecting.
const QString kEnglishB = "Download Complete. " + kCrLf + kEnglishTail;
const QString kEnglishC = "Download Complete." + kCrLf + "Eject Tovrin using the Hotplug USB " +
                          kCrLf + "icon on the status bar and" + kCrLf +
                          "disconnect Tovrin from your PC.";
const QString kEnglishD = "Download Complete." + kCrLf + "Disconnect Tovrin from your PC.";

// A caption together with the virtual clock's elapsed milliseconds when it was shown, so a test
// can check the pause before a text as well as the text.
struct LabelChange {
    std::uint64_t at;
    QString caption;
};

// A unit on E: whose run got its database and information file.
void afterAnUpdate(Updater& v, WindowsFamily os) {
    // Gives an updater built inside a loop the run state that the fixture's constructor gives u.
    // It does not set a caption or record the status texts, so such tests look at the final
    // caption only.
    v.state.unitDrive = "E";
    v.state.unitConnected = v.state.unitReady = v.state.unitUpdated = true;
    v.main.windowsFamily = os;
}

// A unit on E:, an updater on the simulated platform, and a record of every status text with
// the time it was shown.
class CompleteUpdateTest : public ::testing::Test {
protected:
    // u is built from tp's platform, so tp has to stay declared before u: members are constructed
    // in that order and destroyed in the reverse one.
    CompleteUpdateTest() : u(tp.platform()) {
        tp.makeDrive('E');
        u.state.unitDrive = "E";
        // A run whose unit got its database and information file.
        u.state.unitConnected = true;
        u.state.unitReady = true;
        u.state.unitUpdated = true;
        // Set before the connection below, so this caption is not recorded and labels starts
        // empty. The tests that count labels rely on that.
        u.main.lblStatus.setCaption("Data Downloaded.");
        QObject::connect(&u.main.lblStatus, &Control::changed, [this] {
            labels.push_back({tp.clock().elapsed(), u.main.lblStatus.caption()});
        });
    }
    SimulatedVolumeHandles& volumes() { return tp.volumeHandles(); }
    // Reduces the recorded calls to their kinds, so that one comparison checks both the order and
    // the number of calls. Tests that need the path, handle or tick read volumes().calls directly.
    std::vector<Op> ops() {
        std::vector<Op> out;
        for (const auto& c : volumes().calls)
            out.push_back(c.op);
        return out;
    }
    // The host's path of the tool in the simulated C: drive. The host program has no .exe ending,
    // although EjectToolPath gives one in the Windows path.
    QString toolProgram() { return tp.dir() + "/prefix/drive_c/TovrinUpdater/KerrowRmv"; }

    TestPlatform tp;
    WiredUpdater u;
    std::vector<LabelChange> labels;
};

// The sequence when nothing is refused: lock and unlock each succeed at the first attempt, so each
// appears once.
const std::vector<Op> kFullEject = {Op::Open, Op::Lock, Op::Dismount, Op::Unlock, Op::Close};

TEST_F(CompleteUpdateTest, EachOsFamilyDoesWhatItsRowSays) {
    // Three behaviours are told apart: Windows 2000 and NT 4 eject in full and start the tool;
    // Unknown opens and closes the volume and counts as an eject without starting the tool; the
    // others leave the volume alone. Windows Me is the one family that gets the hotplug text.
    const struct {
        WindowsFamily os;
        std::vector<Op> ops;
        bool toolStarted;
        bool ejectStarted;
        QString text;
    } cases[] = {
        {WindowsFamily::Windows2000, kFullEject, true, true, kEnglishD},
        {WindowsFamily::WindowsNT4, kFullEject, true, true, kEnglishD},
        {WindowsFamily::Unknown, {Op::Open, Op::Close}, false, true, kEnglishD},
        {WindowsFamily::WindowsMe, {}, false, false, kEnglishC},
        {WindowsFamily::WindowsXP, {}, false, false, kEnglishD},
        {WindowsFamily::Windows95, {}, false, false, kEnglishD},
        {WindowsFamily::Windows98, {}, false, false, kEnglishD},
        {WindowsFamily::WindowsVista, {}, false, false, kEnglishD},
    };
    for (const auto& c : cases) {
        TestPlatform tp2;
        tp2.makeDrive('E');
        WiredUpdater v(tp2.platform());
        afterAnUpdate(v, c.os);
        // The time is taken as a difference around the call, so whatever the setup spent on the
        // clock does not count towards the pause.
        const auto start = tp2.clock().elapsed();
        CompleteUpdate(v);
        const auto took = tp2.clock().elapsed() - start;

        std::vector<Op> seen;
        for (const auto& call : tp2.volumeHandles().calls)
            seen.push_back(call.op);
        EXPECT_EQ(seen, c.ops) << c.os;
        EXPECT_EQ(tp2.processes().started.size(), c.toolStarted ? 1u : 0u) << c.os;
        EXPECT_EQ(v.state.ejectStarted, c.ejectStarted) << c.os;
        EXPECT_EQ(v.main.lblStatus.caption(), c.text) << c.os;
        // Together the two bounds allow exactly one four-second pause, with less than 100 ms for
        // everything else. A single one-second lock retry would already break the upper bound.
        EXPECT_GT(took, 4000u) << "the pause before the closing text, " << c.os;
        EXPECT_LT(took, 4100u) << c.os;
        EXPECT_EQ(v.main.tmrEndWait.interval(), 7000) << c.os;
        EXPECT_TRUE(v.main.tmrEndWait.enabled()) << c.os;
        EXPECT_FALSE(v.state.unitConnected) << c.os;
        EXPECT_FALSE(v.state.unitReady) << c.os;
        EXPECT_EQ(v.state.tempFolder, QString("C:\\Temp\\")) << "InitTempFolder ran";
    }
}

TEST_F(CompleteUpdateTest, XpShowsTableDAfterTheFourSecondPause) {
    u.main.windowsFamily = WindowsFamily::WindowsXP;
    CompleteUpdate(u);
    // A single entry means that nothing is shown during the pause: the old status text stays up
    // until the closing text replaces it.
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_GT(labels[0].at, 4000u);
    EXPECT_EQ(labels[0].caption, kEnglishD);
    EXPECT_TRUE(volumes().calls.empty());
    EXPECT_FALSE(u.state.ejectStarted);
    EXPECT_EQ(u.main.tmrEndWait.interval(), 7000);
}

TEST_F(CompleteUpdateTest, Windows2000StartsTheToolFromTheProgramFolderWithoutWaiting) {
    u.main.windowsFamily = WindowsFamily::Windows2000;
    // Both variables start with the opposite of what is expected, so the test also fails if the
    // volume is never closed.
    bool connectedAtClose = true;
    std::size_t startsAtClose = 0;
    // The hook runs inside CompleteUpdate, at the moment of the close. The order of clearing
    // unitConnected, starting the tool and closing the volume could not be told from the state
    // left at the end.
    volumes().onCall = [&](const SimulatedVolumeHandles::Call& call) {
        if (call.op == Op::Close) {
            connectedAtClose = u.state.unitConnected;
            startsAtClose = tp.processes().started.size();
        }
    };
    CompleteUpdate(u);

    ASSERT_EQ(tp.processes().started.size(), 1u);
    const auto& start = tp.processes().started[0];
    EXPECT_EQ(start.program, toolProgram());
    EXPECT_EQ(start.arguments, QStringList{"-Eject:E:"});
    EXPECT_TRUE(start.minimized);
    EXPECT_EQ(volumes().calls[0].path, QString("\\\\.\\E:"));
    EXPECT_FALSE(connectedAtClose) << "the eject's own removal must be ignored";
    EXPECT_EQ(startsAtClose, 1u) << "the volume is closed right after the tool is started";
    EXPECT_EQ(volumes().openCount(), 0u);
    EXPECT_TRUE(u.state.ejectStarted);
    EXPECT_EQ(u.state.physicalDriveHandle, UpdaterState::InvalidHandle);
    EXPECT_EQ(u.main.lblStatus.caption(), kEnglishD);
    EXPECT_EQ(tp.volumes().dismounted, std::vector<QChar>{QChar('E')})
        << "the watcher is told, so our own unmount is not taken for the unit pulled out";
}

TEST_F(CompleteUpdateTest, TheToolsUnitIsTheRunsDrive) {
    // E: from the fixture still exists beside K:, so a drive letter fixed in the code or left from
    // an earlier run would show up in the path or the argument.
    tp.makeDrive('K');
    u.state.unitDrive = "K";
    u.main.windowsFamily = WindowsFamily::WindowsNT4;
    CompleteUpdate(u);
    EXPECT_EQ(volumes().calls[0].path, QString("\\\\.\\K:"));
    ASSERT_EQ(tp.processes().started.size(), 1u);
    EXPECT_EQ(tp.processes().started[0].arguments, QStringList{"-Eject:K:"});
}

TEST_F(CompleteUpdateTest, TheIdentificationsHandleIsClosedBeforeTheVolumeIsOpened) {
    // One family with a full eject, one that only opens and closes, and one that never touches the
    // volume: the handle left by the identification must be closed for all three.
    for (const WindowsFamily os :
         {WindowsFamily::Windows2000, WindowsFamily::Unknown, WindowsFamily::WindowsXP}) {
        TestPlatform tp2;
        tp2.makeDrive('E');
        WiredUpdater v(tp2.platform());
        afterAnUpdate(v, os);
        // A number that was not opened through the simulated disks. Its close is therefore seen by
        // the volume piece, as the first recorded call; the next test covers a handle the disks do
        // own.
        v.state.physicalDriveHandle = 77;
        CompleteUpdate(v);
        const auto& calls = tp2.volumeHandles().calls;
        ASSERT_FALSE(calls.empty()) << os;
        EXPECT_EQ(calls[0].op, Op::Close) << os;
        EXPECT_EQ(calls[0].handle, 77) << os;
        // Windows XP makes no volume calls of its own, so there may be no second entry to index.
        if (os != WindowsFamily::WindowsXP) {
            EXPECT_EQ(calls[1].op, Op::Open) << os;
        }
        EXPECT_EQ(v.state.physicalDriveHandle, UpdaterState::InvalidHandle) << os;
    }
}

TEST_F(CompleteUpdateTest, ThePhysicalDriveIdentificationLeftOpenIsClosedFirst) {
    SimulatedPhysicalDrives& disks = tp.physicalDrives();
    std::uint32_t error = 0;
    u.state.physicalDriveHandle = disks.open("\\\\.\\PHYSICALDRIVE0", error);
    ASSERT_TRUE(disks.isOpen(u.state.physicalDriveHandle));
    // Starts at -1 so that a volume that was never opened is not mistaken for one opened with 0
    // disks still open.
    int disksOpenAtVolumeOpen = -1;
    volumes().onCall = [&](const SimulatedVolumeHandles::Call& call) {
        if (call.op == Op::Open)
            disksOpenAtVolumeOpen = disks.openCount();
    };
    u.main.windowsFamily = WindowsFamily::Windows2000;
    CompleteUpdate(u);
    EXPECT_EQ(disksOpenAtVolumeOpen, 0);
    // The close has to go to the piece that opened the handle. Had it gone to the volume piece, an
    // extra Close would stand in front of the Open.
    EXPECT_EQ(ops(), kFullEject) << "the volume piece never saw the disk's handle";
    EXPECT_EQ(u.state.physicalDriveHandle, UpdaterState::InvalidHandle);
}

TEST_F(CompleteUpdateTest, LockRefusedFiveTimesStillDismountsUnlocksAndEjects) {
    u.main.windowsFamily = WindowsFamily::Windows2000;
    // Each lock attempt takes the next queued result, and an empty queue means success. Five
    // refusals use up every attempt; with four, the fifth attempt would succeed and the run would
    // not count as failed.
    volumes().lockResults = {false, false, false, false, false};
    CompleteUpdate(u);

    const auto& calls = volumes().calls;
    std::vector<std::uint32_t> lockTicks;
    for (const auto& c : calls)
        if (c.op == Op::Lock)
            lockTicks.push_back(c.tick);
    // An assertion that stops the test, since the loop and the fixed indices below depend on five
    // locks having been recorded.
    ASSERT_EQ(lockTicks.size(), 5u);
    for (std::size_t i = 1; i < lockTicks.size(); ++i) {
        EXPECT_GT(lockTicks[i] - lockTicks[i - 1], 1000u);
        EXPECT_LT(lockTicks[i] - lockTicks[i - 1], 1010u);
    }
    // Dismount and unlock still follow although no lock was ever obtained, and each is called
    // once.
    const std::vector<Op> expected = {Op::Open, Op::Lock,     Op::Lock,   Op::Lock, Op::Lock,
                                      Op::Lock, Op::Dismount, Op::Unlock, Op::Close};
    EXPECT_EQ(ops(), expected);
    // calls[0] is the open and calls[1] to calls[5] are the locks, so calls[6] is the dismount.
    // Its distance from the last lock shows the wait after the final refusal.
    EXPECT_GT(calls[6].tick - lockTicks[4], 1000u) << "a wait after the fifth attempt too";
    EXPECT_EQ(tp.processes().started.size(), 1u);
    EXPECT_EQ(u.main.lblStatus.caption(), kEnglishB);
    EXPECT_EQ(u.main.tmrEndWait.interval(), 20000);
    EXPECT_TRUE(u.main.tmrEndWait.enabled());
    // Five waits of just over 1000 ms take a little more than 5000 ms. The four-second pause on
    // top would bring the total above 9000 ms.
    EXPECT_LT(tp.clock().elapsed(), 5100u) << "no closing pause after a failure";
    EXPECT_TRUE(u.state.ejectStarted);
}

TEST_F(CompleteUpdateTest, AnyRefusalGivesTableBAndTheLongerWait) {
    // locks and unlocks are the numbers of attempts expected. Lock and unlock are tried up to five
    // times and fail only if no attempt succeeds: unlock results of four refusals and a success
    // give 5 attempts and no failure. Dismount gets one attempt, so one refusal is enough to fail
    // the run.
    const struct {
        std::deque<bool> lock, dismount, unlock;
        int locks, unlocks;
        bool failed;
    } cases[] = {
        {{false, false, true}, {}, {}, 3, 1, false},
        {{}, {false}, {}, 1, 1, true},
        {{}, {}, {false, false, false, false, false}, 1, 5, true},
        {{}, {}, {false, false, false, false, true}, 1, 5, false},
        {{false, false, false, false, false},
         {false},
         {false, false, false, false, false},
         5,
         5,
         true},
    };
    // The rows have no names, so the row number, counted from 0, tells which one failed.
    int row = 0;
    for (const auto& c : cases) {
        TestPlatform tp2;
        tp2.makeDrive('E');
        WiredUpdater v(tp2.platform());
        afterAnUpdate(v, WindowsFamily::WindowsNT4);
        auto& vol = tp2.volumeHandles();
        vol.lockResults = c.lock;
        vol.dismountResults = c.dismount;
        vol.unlockResults = c.unlock;
        CompleteUpdate(v);
        EXPECT_EQ(vol.count(Op::Lock), c.locks) << row;
        EXPECT_EQ(vol.count(Op::Dismount), 1) << row;
        EXPECT_EQ(vol.count(Op::Unlock), c.unlocks) << row;
        EXPECT_EQ(tp2.processes().started.size(), 1u) << row;
        EXPECT_EQ(v.main.lblStatus.caption(), c.failed ? kEnglishB : kEnglishD) << row;
        EXPECT_EQ(v.main.tmrEndWait.interval(), c.failed ? 20000 : 7000) << row;
        ++row;
    }
}

TEST_F(CompleteUpdateTest, ServerErrorKeepsItsTextWithoutAPause) {
    u.main.windowsFamily = WindowsFamily::Windows2000;
    u.state.serverError = true;
    const QString serverText = "*** An Error has occurred ***\r\n\r\nUnknown unit\r\n";
    u.main.lblStatus.setCaption(serverText);
    // Setting the server's text above was recorded as a change. It is dropped here, so that any
    // entry found later comes from CompleteUpdate.
    labels.clear();
    CompleteUpdate(u);
    EXPECT_EQ(u.main.lblStatus.caption(), serverText);
    EXPECT_TRUE(labels.empty());
    EXPECT_LT(tp.clock().elapsed(), 100u);
    // The server's error text stays up for the longer wait, as a failed disconnect does, while the
    // eject itself goes on as usual.
    EXPECT_EQ(u.main.tmrEndWait.interval(), 20000);
    EXPECT_TRUE(u.main.tmrEndWait.enabled());
    EXPECT_EQ(tp.processes().started.size(), 1u);
    EXPECT_TRUE(u.state.ejectStarted);
}

TEST_F(CompleteUpdateTest, SpanishPortugueseAndGermanRunTheFailureOnInOneLine) {
    // The first sentence is translated and the rest stays English. For these three languages both
    // share one line, where the English text has a CR LF between them.
    const struct {
        std::int16_t language;
        QString first;
    } cases[] = {{5, "Descarga terminada. "},
                 {7, QString::fromUtf8("Descarregamento concluído. ")},
                 {8, "Download abgeschlossen. "}};
    for (const auto& c : cases) {
        TestPlatform tp2;
        tp2.makeDrive('E');
        WiredUpdater v(tp2.platform());
        afterAnUpdate(v, WindowsFamily::Windows2000);
        v.state.languageId = c.language;
        // Dismount is not retried, so one refusal is the shortest way to the failure text.
        tp2.volumeHandles().dismountResults = {false};
        CompleteUpdate(v);
        EXPECT_EQ(v.main.lblStatus.caption(), c.first + kEnglishTail) << c.language;
        EXPECT_FALSE(v.main.lblStatus.caption().contains('\n')) << c.language;
    }
}

TEST_F(CompleteUpdateTest, VolumeThatCannotBeOpenedShowsTableAThenTableD) {
    u.main.windowsFamily = WindowsFamily::WindowsNT4;
    // Refuses the first open. Without an open volume there is nothing to lock or eject, so the
    // tool must not start and ejectStarted stays false.
    volumes().openErrors = {VolumeHandles::ErrorAccessDenied};
    // The identification's handle must be given up even when the volume then fails to open.
    u.state.physicalDriveHandle = 12;
    CompleteUpdate(u);
    // Two texts are expected: the failure at once, then the request to disconnect after the usual
    // pause. The assertion also guards the two indices below.
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].caption, kEnglishA);
    EXPECT_LT(labels[0].at, 10u);
    EXPECT_EQ(labels[1].caption, kEnglishD);
    EXPECT_GT(labels[1].at - labels[0].at, 4000u);
    EXPECT_EQ(u.main.tmrEndWait.interval(), 7000) << "an open failure is no failed run";
    EXPECT_TRUE(tp.processes().started.empty());
    EXPECT_FALSE(u.state.ejectStarted);
    EXPECT_EQ(u.state.physicalDriveHandle, UpdaterState::InvalidHandle);
    EXPECT_EQ(volumes().count(Op::Lock), 0);
}

TEST_F(CompleteUpdateTest, VolumeOpenFailureWithServerErrorLeavesTableA) {
    u.main.windowsFamily = WindowsFamily::Windows2000;
    // With a server error the closing text is not shown, so the open failure, which the test above
    // sees replaced after four seconds, remains. The longer wait comes from the server error.
    u.state.serverError = true;
    volumes().openErrors = {VolumeHandles::ErrorFileNotFound};
    CompleteUpdate(u);
    EXPECT_EQ(u.main.lblStatus.caption(), kEnglishA);
    EXPECT_EQ(u.main.tmrEndWait.interval(), 20000);
}

TEST_F(CompleteUpdateTest, AToolThatCannotStartChangesNothing) {
    u.main.windowsFamily = WindowsFamily::Windows2000;
    tp.processes().startSucceeds = false;
    CompleteUpdate(u);
    // The simulated processes record the attempt even when it is refused, so 1 here means that a
    // start was tried and not that the tool runs.
    EXPECT_EQ(tp.processes().started.size(), 1u);
    EXPECT_EQ(u.main.lblStatus.caption(), kEnglishD);
    EXPECT_EQ(u.main.tmrEndWait.interval(), 7000);
    // ejectStarted says that the eject was gone through, whatever the start answered.
    EXPECT_TRUE(u.state.ejectStarted);
}

TEST_F(CompleteUpdateTest, UnitPulledOutDuringTheRetriesKeepsTheRequestToReconnect) {
    for (const WindowsFamily os : {WindowsFamily::Windows2000, WindowsFamily::WindowsXP}) {
        TestPlatform tp2;
        tp2.makeDrive('E');
        WiredUpdater v(tp2.platform());
        afterAnUpdate(v, os);
        SimulatedVolumeHandles& handles = tp2.volumeHandles();
        // Keeps the lock loop waiting long enough for the unit to disappear in the middle of it.
        handles.lockResults = {false, false, false, false, false};
        // The removal handling runs inside a wait, as the listener would: during the lock's
        // retries, or during the pause before the closing text where there is no eject.
        auto pull = [&v] {
            ResetRunState(v);
            ReportUpdateFailed(v);
        };
        handles.onCall = [&](const SimulatedVolumeHandles::Call& call) {
            // Fires at the second lock only, since the count is higher at later ones; the removal
            // must be handled once.
            if (call.op == Op::Lock && handles.count(Op::Lock) == 2)
                pull();
        };
        // On Windows XP there is no lock to hook into. Two seconds of virtual time fall halfway
        // into the four-second pause, so the tick comes while CompleteUpdate is waiting.
        platform::Timer pullTimer(tp2.clock(), 2000);
        pullTimer.onTick = [&] {
            // Switched off first, so that the removal is not handled again two seconds later,
            // within the same pause.
            pullTimer.setEnabled(false);
            pull();
        };
        if (os == WindowsFamily::WindowsXP)
            pullTimer.setEnabled(true);
        CompleteUpdate(v);
        // CompleteUpdate goes on after the wait in which the unit went. Neither the closing text
        // nor the failed-disconnect text may then replace the request to reconnect.
        EXPECT_EQ(v.main.lblStatus.caption(), QString("Update failed, Reconnect Tovrin")) << os;
        EXPECT_FALSE(v.state.unitUpdated) << os;
        EXPECT_FALSE(v.state.unitReady) << os;
    }
}

// A run that did not leave its data on the unit: the failure the user was told about stays,
// and nothing is dismounted or ejected.
TEST_F(CompleteUpdateTest, AFailedRunIsNeitherCompletedNorEjected) {
    // A run completes when the unit is ready and either got its data or the server sent an error
    // text. Each flag alone is not enough: written files without a ready unit, or a ready unit
    // without its information file, end without an eject.
    const struct {
        const char* name;
        bool unitReady, unitUpdated, serverError;
        bool completes;
    } cases[] = {
        {"updated", true, true, false, true},
        {"server error text", true, false, true, true},
        {"download, copy or information file failed", false, false, false, false},
        {"unit pulled out after its files were written", false, true, false, false},
        {"no information file", true, false, false, false},
    };
    for (const auto& c : cases) {
        TestPlatform tp2;
        tp2.makeDrive('E');
        WiredUpdater v(tp2.platform());
        v.state.unitDrive = "E";
        v.state.unitConnected = true;
        v.state.unitReady = c.unitReady;
        v.state.unitUpdated = c.unitUpdated;
        v.state.serverError = c.serverError;
        v.main.windowsFamily = WindowsFamily::Windows2000;
        // A run left armed for a unit that failed; a real run is never armed at its end.
        if (!c.completes)
            v.main.tmrGo.setEnabled(true);
        v.main.lblStatus.setCaption("*** Download failed ***");
        const auto start = tp2.clock().elapsed();
        CompleteUpdate(v);
        const bool ejected = !tp2.volumeHandles().calls.empty();
        EXPECT_EQ(ejected, c.completes) << c.name;
        EXPECT_EQ(tp2.processes().started.size(), c.completes ? 1u : 0u) << c.name;
        // A run that does not complete also loses unitUpdated: the row of the unit pulled out goes
        // in with true and must come out with false. A completed run keeps the flag as it was.
        EXPECT_EQ(v.state.unitUpdated, c.completes && c.unitUpdated) << c.name;
        if (!c.completes) {
            EXPECT_EQ(v.main.lblStatus.caption(), QString("*** Download failed ***")) << c.name;
            EXPECT_EQ(tp2.clock().elapsed() - start, 0u) << c.name << ": no closing pause";
            EXPECT_EQ(v.main.tmrEndWait.interval(), 20000) << c.name;
        }
        EXPECT_TRUE(v.main.tmrEndWait.enabled()) << c.name;
        EXPECT_FALSE(v.main.tmrGo.enabled()) << c.name;
        EXPECT_FALSE(v.state.unitConnected || v.state.unitReady) << c.name;
    }
}

TEST_F(CompleteUpdateTest, TheRunCallsTheRealOperations) {
    InitTempFolder(u);
    testing_support::writeHostFile(tp.hostPath("C:\\Temp\\temptovuz.qd"), "*\r\n");
    u.state.serialNumber = "TV1";
    // Both operations are reached through u.steps and not called by name, so the test fails if the
    // wiring leaves either of them without its real function.
    u.steps.CreateInf(u);
    EXPECT_TRUE(
        testing_support::readHostFile(tp.hostPath("E:\\warn.inf")).startsWith("version     1."));
    u.main.windowsFamily = WindowsFamily::Windows2000;
    u.steps.CompleteUpdate(u);
    EXPECT_EQ(tp.processes().started.size(), 1u);
    EXPECT_EQ(u.main.lblStatus.caption(), kEnglishD);
}

TEST(ResetRunState, ClearsTheFlagsEnablesTheEndWaitAndPreparesTheTempFolder) {
    TestPlatform tp;
    WiredUpdater u(tp.platform());
    // All four flags start set, so that the checks below can tell the two that are cleared from
    // the two that must be left alone.
    u.state.unitConnected = u.state.unitReady = true;
    u.state.ejectStarted = u.state.serverError = true;
    u.main.tmrGo.setEnabled(true);
    // Without this, finding the timer enabled afterwards would not prove that ResetRunState
    // enabled it.
    ASSERT_FALSE(u.main.tmrEndWait.enabled());
    ResetRunState(u);
    EXPECT_FALSE(u.state.unitConnected);
    EXPECT_FALSE(u.state.unitReady);
    EXPECT_TRUE(u.state.ejectStarted) << "SysTrayWait clears that one";
    EXPECT_TRUE(u.state.serverError);
    EXPECT_TRUE(u.main.tmrEndWait.enabled());
    EXPECT_FALSE(u.main.tmrGo.enabled()) << "no run is left armed for a unit that has gone";
    // ResetRunState only enables the timer. The interval belongs to whoever sets it beforehand, so
    // the 20 seconds chosen after a failure are not lost here.
    EXPECT_EQ(u.main.tmrEndWait.interval(), 7000) << "the designed interval when none was set";
    EXPECT_EQ(u.state.tempFolder, QString("C:\\Temp\\"));
    EXPECT_TRUE(tp.files().isFolder("C:\\Temp"));
}

TEST(ClosingTexts, LanguagesPickTheirOwnRowsAndEveryOtherValueGetsEnglish) {
    // 6 lies between two values that have texts of their own, 5 and 7, and 9 is one past the
    // German 8. A lookup that only checked a range would fail on 6, and one without bounds on 9,
    // -1 or 100.
    for (std::int16_t other : {0, 6, 9, -1, 100}) {
        EXPECT_EQ(VolumeOpenFailedText(other), kEnglishA) << other;
        EXPECT_EQ(DisconnectFailedText(other), kEnglishB) << other;
        EXPECT_EQ(EjectByHotplugText(other), kEnglishC) << other;
        EXPECT_EQ(DisconnectUnitText(other), kEnglishD) << other;
    }
    EXPECT_EQ(VolumeOpenFailedText(8), QString("** Es ist ein Fehler aufgetreten **"));
    EXPECT_EQ(DisconnectUnitText(1), QString::fromUtf8("Téléchargement effectué.\r\nVeuillez "
                                                       "déconnecter votre Tovrin de "
                                                       "l'ordinateur."));
    // Finnish and Swedish borrow the English eject lines in table C; the trailing spaces of
    // their first lines differ between tables C and D.
    EXPECT_EQ(EjectByHotplugText(3),
              "Lataus valmis." + kCrLf + kEnglishC.mid(QString("Download Complete.\r\n").size()));
    EXPECT_EQ(DisconnectUnitText(3), "Lataus valmis. " + kCrLf + "Irroita Tovrin tietokoneestasi.");
    EXPECT_EQ(DisconnectFailedText(4),
              QString::fromUtf8("Nedladdningen slutförd. ") + kCrLf + kEnglishTail);
    EXPECT_EQ(DisconnectUnitText(8), "Download abgeschlossen. " + kCrLf +
                                         "Entfernen Sie Tovrin von Ihrem PC." + kCrLf +
                                         "Um eine neue Aktualisierung zu starten" + kCrLf +
                                         "klicken Sie erneut auf Verbindung");
    EXPECT_EQ(EjectByHotplugText(8), DisconnectUnitText(8));
}

TEST(EjectTool, PathFromTheProgramFolderWithoutADoubledBackslash) {
    // A drive's root already ends in a backslash and gets none added; the other folders need one
    // before the file name.
    const std::pair<QString, QString> cases[] = {
        {"C:\\TovrinUpdater", "C:\\TovrinUpdater\\KerrowRmv.exe"},
        {"C:\\", "C:\\KerrowRmv.exe"},
        {"C:\\Program Files\\Tovrin", "C:\\Program Files\\Tovrin\\KerrowRmv.exe"},
    };
    for (const auto& [folder, path] : cases)
        EXPECT_EQ(EjectToolPath(folder), path) << folder.toStdString();
}

TEST(EjectTool, ProgramFolderUnderAPathWithSpacesIsStartedWhole) {
    QTemporaryDir dir;
    PlatformOptions o;
    o.backend = Backend::Simulated;
    o.clock = ClockKind::Virtual;
    // Both the prefix and the binary folder have a space in their path, so a program path cut at a
    // space would not match the one expected below.
    o.prefixRoot = dir.path() + "/Program Files/Tovrin prefix";
    o.binaryFolder = dir.path() + "/my bin";
    QDir().mkpath(o.binaryFolder);
    ScriptablePieces pieces;
    Platform p(o, &pieces);
    p.prefix().mapDrive('E', dir.path());
    WiredUpdater u(p);
    u.state.unitDrive = "E";
    u.state.unitConnected = u.state.unitReady = u.state.unitUpdated = true;
    u.main.windowsFamily = WindowsFamily::Windows2000;
    CompleteUpdate(u);
    ASSERT_EQ(pieces.processes->started.size(), 1u);
    const auto& start = pieces.processes->started[0];
    // The program is compared as one string with the space in it, and the argument on its own:
    // nothing is joined into a command line that would need quoting.
    EXPECT_EQ(start.program, o.prefixRoot + "/drive_c/TovrinUpdater/KerrowRmv");
    EXPECT_EQ(start.arguments, QStringList{"-Eject:E:"});
}

// The real start: a decoy named after the path's first word would run if the path were split
// at its space. Both write what ran to an inherited pipe; reading it to the end needs no wait.
TEST(EjectTool, RealStartRunsTheToolNotTheDecoy) {
    QTemporaryDir dir;
    const QString programs = dir.path() + "/Program Files";
    QDir().mkpath(programs + "/bin");
    auto script = [](const QString& path, const QByteArray& body) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body);
        // Closing writes out the buffered text and gives up the write access; Linux can refuse to
        // run a file that is still open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // The shell's printf repeats its format for every argument, so the output also shows how many
    // arrived: one gives "tool -Eject:E:|", while two would give two such pieces.
    script(programs + "/bin/KerrowRmv", "printf 'tool %s|' \"$@\" >&9\n");
    script(dir.path() + "/Program", "printf 'decoy|' >&9\n");

    Prefix prefix(programs + "/prefix");
    prefix.ensureCreated(programs + "/bin");
    const QString program = EjectToolHostProgram(prefix, EjectToolPath(Prefix::programFolder()));

    int fds[2];
    // F_GETFD fails on a descriptor that is not open. The check matters because dup2 would
    // silently close whatever was using 9.
    ASSERT_EQ(::fcntl(9, F_GETFD), -1) << "descriptor 9 is free for the pipe";
    ASSERT_EQ(::pipe(fds), 0);
    // The scripts write to a fixed number, so the pipe's end has to be at 9. A descriptor made by
    // dup2 stays open across exec, which lets the started program inherit it.
    ASSERT_EQ(::dup2(fds[1], 9), 9);
    ::close(fds[1]);
    LinuxProcesses processes;
    const bool started = processes.start(program, {"-Eject:E:"}, true);
    ::close(9);
    QByteArray ran;
    char buf[256];
    ssize_t n;
    // read returns 0 once no write end is left. This process has closed its own two by now and the
    // child's goes when it exits; one still open here would make the loop wait forever. If nothing
    // was started, it ends at once.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        ran.append(buf, static_cast<int>(n));
    ::close(fds[0]);
    EXPECT_TRUE(started);
    // An exact match shows that the tool ran once with its single argument and that the decoy
    // wrote nothing.
    EXPECT_EQ(ran, QByteArray("tool -Eject:E:|"));
}

} // namespace
