#include "device/DeviceListener.h"

#include "DeviceTestSupport.h"
#include "core/TempFolder.h"
#include "platform/Error.h"
#include "platform/Prefix.h"
#include "shell/SysTray.h"
#include "support/WiredUpdater.h"

#include <algorithm>

using namespace platform;
using namespace modSubClassNewDevices;

namespace {

struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

constexpr LRESULT kOwnAnswer = 0x5A5A;

} // namespace

// The main window with a procedure of its own, which every message must still reach.
class DeviceListener : public DeviceTest {
protected:
    DeviceListener() {
        volumes().setWindowProc(&updater.main, [this](HWND, UINT m, WPARAM w, LPARAM l) {
            ownProcedure.push_back({m, w, l});
            return kOwnAnswer;
        });
        InstallDeviceHook(updater, &updater.main);
        drives().onOpen = [this](const QString&) { openedAt.push_back(clock().elapsed()); };
    }
    ~DeviceListener() override { RemoveDeviceHook(updater); }

    // Sends a volume message as the system does and returns when its handling has ended.
    LRESULT send(WPARAM event, std::uint32_t mask, std::uint16_t flags = 0) {
        DEV_BROADCAST_VOLUME record;
        record.dbcv_unitmask = mask;
        record.dbcv_flags = flags;
        return DeviceWindowProc(updater, &updater.main, WM_DEVICECHANGE, event,
                                reinterpret_cast<LPARAM>(&record));
    }
    // A unit whose run is under way on E:.
    void unitRunningOnE() {
        makeUnitOnE("TV1\r\n");
        updater.state.unitConnected = true;
        updater.state.unitReady = true;
        updater.state.tempFolder = QStringLiteral("C:\\Temp\\");
    }

    std::vector<Message> ownProcedure;
    std::vector<std::uint64_t> openedAt;
};

TEST(UnitMaskToLetter, LowestSetBit) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x1, "A"}, {0x4, "C"}, {0x10, "E"}, {0x14, "C"}, {0x30, "E"}, {0x2000000, "Z"}, {0x0, ""},
    };
    for (const auto& [mask, letter] : cases)
        EXPECT_EQ(UnitMaskToLetter(mask), QString::fromLatin1(letter)) << mask;
}

TEST_F(DeviceListener, ArrivalOfEStartsTheIdentificationThreeSecondsLater) {
    makeUnitOnE("TV1\r\n");
    updater.state.unitDrive.clear();
    const auto start = clock().elapsed();

    EXPECT_EQ(send(DBT_DEVICEARRIVAL, 0x10), kOwnAnswer);

    EXPECT_EQ(updater.state.unitDrive, QStringLiteral("E"));
    ASSERT_EQ(openedAt.size(), 1u);
    EXPECT_GT(openedAt[0] - start, 3000u);
    EXPECT_LT(openedAt[0] - start, 3010u);
    EXPECT_TRUE(updater.state.unitReady);
    EXPECT_EQ(updater.state.serialNumber, QStringLiteral("TV1"));
    // 3000 ms, the 1000 ms of the recognition, 3000 ms more; then the message goes on.
    EXPECT_GT(clock().elapsed() - start, 7000u);
    ASSERT_EQ(ownProcedure.size(), 1u);
    EXPECT_EQ(ownProcedure[0].message, WM_DEVICECHANGE);
    EXPECT_EQ(ownProcedure[0].wParam, DBT_DEVICEARRIVAL);
}

TEST_F(DeviceListener, NineXFamiliesIdentifyByTheInfoFile) {
    for (const WindowsFamily family :
         {WindowsFamily::Windows95, WindowsFamily::Windows98, WindowsFamily::WindowsMe}) {
        testing_support::TestPlatform tp2;
        WiredUpdater u(tp2.platform());
        const QString folder = tp2.makeDrive(QLatin1Char('E'));
        testing_support::writeHostFile(folder + QStringLiteral("/serial.inf"), "TV7\r\n");
        u.main.windowsFamily = family;
        u.state.languageId = 2;
        InitTempFolder(u);
        InstallDeviceHook(u, &u.main);
        tp2.platform().volumes()->post(DeviceChange::volume(DBT_DEVICEARRIVAL, 0x10));
        WaitWithEvents(tp2.platform().clock(), 0);
        RemoveDeviceHook(u);

        EXPECT_TRUE(tp2.physicalDrives().opened.empty()) << family;
        EXPECT_TRUE(u.state.unitReady) << family;
        EXPECT_EQ(u.main.lblStatus.caption(), QStringLiteral("Tovrin Serienummer TV7")) << family;
    }
}

TEST_F(DeviceListener, MediaAndNetworkVolumesAndOtherDevicesDoNothing) {
    makeUnitOnE("TV1\r\n");
    updater.state.unitDrive = QStringLiteral("Q");
    for (const std::uint16_t flags : {DBTF_MEDIA, DBTF_NET, std::uint16_t(DBTF_MEDIA | DBTF_NET)}) {
        const auto start = clock().elapsed();
        EXPECT_EQ(send(DBT_DEVICEARRIVAL, 0x10, flags), kOwnAnswer);
        EXPECT_EQ(clock().elapsed(), start);
    }
    DEV_BROADCAST_HDR deviceInterface;
    deviceInterface.dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    DeviceWindowProc(updater, &updater.main, WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                     reinterpret_cast<LPARAM>(&deviceInterface));
    // A record that claims to be a volume but is only a header long is not read past its end.
    DEV_BROADCAST_HDR shortVolume;
    shortVolume.dbch_devicetype = DBT_DEVTYP_VOLUME;
    DeviceWindowProc(updater, &updater.main, WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                     reinterpret_cast<LPARAM>(&shortVolume));
    // No drive in the mask.
    send(DBT_DEVICEARRIVAL, 0);

    EXPECT_EQ(updater.state.unitDrive, QStringLiteral("Q"));
    EXPECT_TRUE(openedAt.empty());
    EXPECT_FALSE(updater.state.unitConnected);
    EXPECT_EQ(ownProcedure.size(), 6u);
}

TEST_F(DeviceListener, ArrivalWhileAUnitIsReadyPassesOnAtOnce) {
    for (const bool connected : {false, true}) {
        makeUnitOnE("TV1\r\n");
        updater.state.unitReady = !connected;
        updater.state.unitConnected = connected;
        const auto start = clock().elapsed();
        EXPECT_EQ(send(DBT_DEVICEARRIVAL, 0x20), kOwnAnswer);
        EXPECT_EQ(clock().elapsed(), start);
        EXPECT_EQ(updater.state.unitDrive, QStringLiteral("E"));
        EXPECT_TRUE(openedAt.empty());
    }
}

TEST_F(DeviceListener, AnotherDriveDuringARunGetsItsLetterButTheUnitKeepsUnitDrive) {
    unitRunningOnE();
    const QString stick = makeUnitFolder(QStringLiteral("stick"), "OTHER\r\n");
    const std::optional<QChar> letter = volumes().attach(stick);
    ASSERT_TRUE(letter.has_value());
    EXPECT_EQ(*letter, QLatin1Char('D'));

    runEvents(0);

    EXPECT_EQ(tp.prefix().driveTarget(*letter), QDir::cleanPath(stick));
    EXPECT_EQ(updater.state.unitDrive, QStringLiteral("E"));
    EXPECT_EQ(updater.state.serialNumber, QStringLiteral(""));
    EXPECT_TRUE(openedAt.empty());
    ASSERT_EQ(ownProcedure.size(), 1u);

    // Its removal later is not the unit's.
    volumes().detach(*letter);
    runEvents(0);
    EXPECT_TRUE(updater.state.unitConnected);
    EXPECT_FALSE(tp.prefix().driveTarget(*letter));
}

TEST_F(DeviceListener, RemovalOfAnotherDriveOrAfterTheEjectStartedDoesNothing) {
    unitRunningOnE();
    send(DBT_DEVICEREMOVECOMPLETE, 0x20); // F
    EXPECT_TRUE(updater.state.unitConnected);
    EXPECT_TRUE(updater.state.unitReady);
    EXPECT_FALSE(updater.main.tmrEndWait.enabled());

    // The completion step has cleared unitConnected for the eject.
    updater.state.unitConnected = false;
    send(DBT_DEVICEREMOVECOMPLETE, 0x10);
    EXPECT_TRUE(updater.state.unitReady);
    EXPECT_FALSE(updater.main.tmrEndWait.enabled());

    // Media and network removals of E are not plain.
    updater.state.unitConnected = true;
    send(DBT_DEVICEREMOVECOMPLETE, 0x10, DBTF_MEDIA);
    send(DBT_DEVICEREMOVECOMPLETE, 0x10, DBTF_NET);
    EXPECT_TRUE(updater.state.unitConnected);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(ownProcedure.size(), 4u);
}

TEST_F(DeviceListener, RemovalDuringARunResetsThenReportsTheFailure) {
    unitRunningOnE();
    bool resetBeforeBox = false;
    tp.boxes().onShow = [&](const MessageBoxRecord&) {
        resetBeforeBox = !updater.state.unitConnected && !updater.state.unitReady &&
                         updater.main.tmrEndWait.enabled();
    };

    EXPECT_EQ(send(DBT_DEVICEREMOVECOMPLETE, 0x10), kOwnAnswer);

    EXPECT_FALSE(updater.state.unitConnected);
    EXPECT_FALSE(updater.state.unitReady);
    EXPECT_TRUE(updater.main.tmrEndWait.enabled());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_TRUE(resetBeforeBox);
    EXPECT_EQ(boxes()[0].text,
              QStringLiteral("Tovrin Disconnected, reconnect Tovrin to restart update"));
    EXPECT_EQ(boxes()[0].title, QStringLiteral("Tovrin Updater"));
    EXPECT_EQ(updater.main.lblStatus.caption(), QStringLiteral("Update failed, Reconnect Tovrin"));
}

TEST_F(DeviceListener, RemovalAfterTheVolumeWasClosedOnlyResets) {
    unitRunningOnE();
    updater.state.ejectStarted = true;
    updater.main.lblStatus.setCaption(QStringLiteral("Download Complete."));
    send(DBT_DEVICEREMOVECOMPLETE, 0x10);
    EXPECT_FALSE(updater.state.unitConnected);
    EXPECT_FALSE(updater.state.unitReady);
    EXPECT_TRUE(updater.main.tmrEndWait.enabled());
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(updater.main.lblStatus.caption(), QStringLiteral("Download Complete."));
}

TEST_F(DeviceListener, OtherMessagesGoStraightToTheWindowsOwnProcedure) {
    unitRunningOnE();
    // DBT_DEVNODES_CHANGED carries no record.
    EXPECT_EQ(DeviceWindowProc(updater, &updater.main, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0),
              kOwnAnswer);
    EXPECT_EQ(send(DBT_DEVICEQUERYREMOVE, 0x10), kOwnAnswer);
    constexpr UINT WM_CLOSE = 0x10;
    EXPECT_EQ(DeviceWindowProc(updater, &updater.main, WM_CLOSE, 7, 9), kOwnAnswer);

    ASSERT_EQ(ownProcedure.size(), 3u);
    EXPECT_EQ(ownProcedure[2].message, WM_CLOSE);
    EXPECT_EQ(ownProcedure[2].wParam, 7u);
    EXPECT_EQ(ownProcedure[2].lParam, 9);
    EXPECT_TRUE(updater.state.unitConnected);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(DeviceListener, AnErrorEndsTheHandlingAndTheMessageStillGoesOn) {
    makeUnitOnE("TV1\r\n");
    drives().onOpen = [](const QString&) {
        throw Error(err::DeviceIo, QStringLiteral("Device I/O error"));
    };
    EXPECT_EQ(send(DBT_DEVICEARRIVAL, 0x10), kOwnAnswer);
    EXPECT_EQ(updater.state.unitDrive, QStringLiteral("E"));
    EXPECT_FALSE(updater.state.unitConnected);
    EXPECT_EQ(ownProcedure.size(), 1u);
}

TEST_F(DeviceListener, EventsFromTheLayerReachTheHookAndRemovingItRestoresTheWindowsOwn) {
    const QString unit = makeUnitFolder(QStringLiteral("unit"), "TV5\r\n");
    ASSERT_EQ(volumes().attach(unit), QChar(QLatin1Char('D')));
    runEvents(0);
    EXPECT_EQ(updater.state.unitDrive, QStringLiteral("D"));
    EXPECT_TRUE(updater.state.unitReady);
    ASSERT_EQ(ownProcedure.size(), 1u);

    // Installed once: a second call changes nothing.
    InstallDeviceHook(updater, &updater.main);
    volumes().detach(QLatin1Char('D'));
    volumes().attach(unit);
    runEvents(0);
    EXPECT_EQ(ownProcedure.size(), 3u);

    RemoveDeviceHook(updater);
    EXPECT_FALSE(DeviceHookInstalled(updater));
    volumes().detach(QLatin1Char('D'));
    runEvents(0);
    // The window's own procedure got it; nobody reset the run.
    EXPECT_EQ(ownProcedure.size(), 4u);
    EXPECT_EQ(ownProcedure[3].wParam, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_TRUE(updater.state.unitConnected);
}

TEST_F(DeviceListener, SecondArrivalDuringTheWaitTakesUnitDrive) {
    // A stick on D: first, the unit on E: 1 s later, inside the stick's first wait.
    const QString stick = makeUnitFolder(QStringLiteral("stick"), QByteArray());
    const QString unit = makeUnitFolder(QStringLiteral("unit"), "TV2\r\n");
    volumes().attach(stick);
    Timer second(tp.platform().clock(), 1000);
    second.onTick = [&] {
        second.setEnabled(false);
        volumes().attach(unit);
    };
    second.setEnabled(true);

    runEvents(0);

    EXPECT_EQ(updater.state.unitDrive, QStringLiteral("E"));
    EXPECT_EQ(updater.state.serialNumber, QStringLiteral("TV2"));
    EXPECT_TRUE(updater.state.unitReady);
    // The first arrival does not recognise the unit a second time: one run, not two.
    EXPECT_EQ(trayUpdatingCalls, 1);
    EXPECT_EQ(openedAt.size(), 1u);
    EXPECT_EQ(ownProcedure.size(), 2u);
}

TEST_F(DeviceListener, UnitFirstThenAStickWithinTheWaitLosesTheUnit) {
    // As the listener has always done: the later letter is the one identified, twice.
    const QString unit = makeUnitFolder(QStringLiteral("unit"), "TV2\r\n");
    const QString stick = makeUnitFolder(QStringLiteral("stick"), QByteArray());
    volumes().attach(unit);
    Timer second(tp.platform().clock(), 1000);
    second.onTick = [&] {
        second.setEnabled(false);
        volumes().attach(stick);
    };
    second.setEnabled(true);

    runEvents(0);

    EXPECT_EQ(updater.state.unitDrive, QStringLiteral("E"));
    EXPECT_FALSE(updater.state.unitConnected);
    EXPECT_EQ(openedAt.size(), 4u); // two walks over drive 0 and the missing drive 1
    EXPECT_EQ(updater.main.lblStatus.caption(), QStringLiteral("Tovrin Not Detected."));
}

// A unit plugged in again while its failed run still finishes is held back until the run is
// over, then recognised with a run of its own; a drive that goes while held is forgotten.
TEST_F(DeviceListener, ArrivalDuringARunWaitsForItsEnd) {
    makeUnitOnE("TV1\r\n");
    updater.state.unitDrive = QStringLiteral("E");
    updater.state.runActive = true; // the old run, after the unit was pulled out and reset

    EXPECT_EQ(send(DBT_DEVICEARRIVAL, 0x10), kOwnAnswer);
    EXPECT_EQ(updater.state.heldArrival, QStringLiteral("E"));
    EXPECT_TRUE(openedAt.empty()) << "no identification while the run is under way";
    EXPECT_FALSE(updater.state.unitReady);

    updater.state.runActive = false;
    AnnounceHeldArrival(updater);
    EXPECT_TRUE(updater.state.heldArrival.isEmpty());
    runEvents(8000);
    EXPECT_EQ(openedAt.size(), 1u);
    EXPECT_TRUE(updater.state.unitReady);
    EXPECT_TRUE(updater.main.tmrGo.enabled());

    // Held, then pulled out before the run ended: nothing is announced.
    updater.state.unitConnected = updater.state.unitReady = false;
    updater.main.tmrGo.setEnabled(false);
    updater.state.runActive = true;
    send(DBT_DEVICEARRIVAL, 0x10);
    EXPECT_EQ(updater.state.heldArrival, QStringLiteral("E"));
    send(DBT_DEVICEREMOVECOMPLETE, 0x10);
    EXPECT_TRUE(updater.state.heldArrival.isEmpty());
    updater.state.runActive = false;
    AnnounceHeldArrival(updater);
    runEvents(8000);
    EXPECT_EQ(openedAt.size(), 1u);
}

// After a run, the closing text stands until tmrEndWait; a unit plugged in meanwhile ends that
// wait at once (the waiting state, its flags cleared) and is recognised; the old end timer can
// no longer reset the new recognition.
TEST_F(DeviceListener, ArrivalDuringTheClosingTextEndsItAndIsRecognised) {
    makeUnitOnE("TV1\r\n");
    updater.state.ejectStarted = true; // left by the last run's completion
    updater.state.serverError = true;
    updater.main.lblStatus.setCaption(QStringLiteral("Update failed, Reconnect Tovrin"));
    updater.main.tmrEndWait.setEnabled(true);

    send(DBT_DEVICEARRIVAL, 0x10);

    EXPECT_FALSE(updater.main.tmrEndWait.enabled());
    EXPECT_FALSE(updater.state.ejectStarted);
    EXPECT_FALSE(updater.state.serverError);
    EXPECT_TRUE(updater.state.unitReady);
    EXPECT_TRUE(updater.main.tmrGo.enabled());
    EXPECT_EQ(updater.main.lblStatus.caption(), QStringLiteral("Tovrin Serial No. TV1"));
    EXPECT_NE(std::find(captions.begin(), captions.end(), WaitingStatusText(0)), captions.end())
        << "the waiting state came in between";
}
