/*
 * Puts one whole update through the device code, with a local HTTP server in place of the real
 * one. The server has to run and its address has to be in the configuration before the unit is
 * attached, because the arrival sets off everything else without another call from the test. The
 * test then lets the clock run, stops the server, and checks the unit's folder, the recorded
 * volume calls and the window.
 */
#include "device/DeviceListener.h"

#include "DeviceTestSupport.h"
#include "core/TempFolder.h"
#include "platform/Config.h"
#include "platform/Processes.h"
#include "platform/simulated/SimulatedVolumeHandles.h"
#include "support/LocalHttpServer.h"

#include <QFile>
#include <mutex>

using namespace platform;

// From plugging the unit in to the closing text: the listener, the identification, the run
// against a local server, the information file and the completion with its eject.
TEST_F(DeviceTest, AttachedUnitIsUpdatedAndEjected) {
    testing_support::LocalHttpServer http;
    // The handlers run on threads of the server, so they add to the list under a lock. The test
    // reads the list only after the server has been stopped.
    std::mutex mutex;
    std::vector<std::string> checks;
    http.server().Get(
        "/KerrowCheck.cfm", [&](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                checks.push_back(request.target);
            }
            // The answer is untidy on purpose: the spaces and the tab around CAM1 and the space
            // after CAM2 have to go, and the line with only a tab has to vanish, as the expected
            // warn.db shows.
            response.set_content("*\r\n  CAM1\t,51.5,-0.1\r\n\t\r\nCAM2 \r\n", "text/plain");
        });
    http.server().Get("/KerrowList.cfm", [](const httplib::Request&, httplib::Response& response) {
        // An error in place of the list must not stop the run; the closing text and the eject are
        // still expected below.
        response.set_content("Error: no list here", "text/plain");
    });
    http.start();
    tp.platform().config().set(QStringLiteral("Server"), QStringLiteral("BaseAddress"),
                               http.url(QStringLiteral("/")));
    InitTempFolder(updater);
    updater.main.windowsFamily = WindowsFamily::Windows2000;
    // Installed before the attach, or the arrival would go unnoticed.
    modSubClassNewDevices::InstallDeviceHook(updater, &updater.main);

    const QString unit = makeUnitFolder(QStringLiteral("unit"), "TV0001\r\n");
    ASSERT_EQ(volumes().attach(unit), QChar(QLatin1Char('D')));
    runEvents(30000);
    http.stop();

    EXPECT_EQ(updater.state.unitDrive, QStringLiteral("D"));
    EXPECT_EQ(updater.state.serialNumber, QStringLiteral("TV0001"));
    ASSERT_EQ(checks.size(), 1u);
    // The ampersands on both sides pin down the whole value, so a serial number with anything
    // added would fail.
    EXPECT_NE(checks[0].find("&s=TV0001&"), std::string::npos) << checks[0];
    EXPECT_EQ(testing_support::readHostFile(unit + QStringLiteral("/warn.db")),
              QByteArray("*\r\nCAM1,51.5,-0.1\r\nCAM2\r\n"));
    EXPECT_TRUE(QFile::exists(unit + QStringLiteral("/warn.inf")));

    using Op = SimulatedVolumeHandles::Op;
    std::vector<Op> ops;
    for (const auto& call : tp.volumeHandles().calls)
        ops.push_back(call.op);
    // The order matters: the volume is locked before it is dismounted, and it is unlocked and
    // closed only after that.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Open, Op::Lock, Op::Dismount, Op::Unlock, Op::Close}));
    ASSERT_EQ(tp.processes().started.size(), 1u);
    EXPECT_TRUE(updater.state.ejectStarted);
    EXPECT_FALSE(updater.state.unitConnected);
    EXPECT_FALSE(updater.state.unitReady);
    EXPECT_EQ(updater.main.prgb1.value(), 100);
    EXPECT_EQ(updater.main.lblStatus.caption(),
              QStringLiteral("Download Complete.\r\nDisconnect Tovrin from your PC."));
    EXPECT_EQ(drives().openCount(), 0);
    EXPECT_TRUE(boxes().empty());

    // The eject takes the drive away: the run is over, so nothing more happens.
    const std::size_t boxesBefore = boxes().size();
    // The flags are already down, so this removal must not be taken for a broken update, whose
    // text would replace the closing one.
    volumes().detach(QLatin1Char('D'));
    runEvents(0);
    EXPECT_EQ(boxes().size(), boxesBefore);
    EXPECT_EQ(updater.main.lblStatus.caption(),
              QStringLiteral("Download Complete.\r\nDisconnect Tovrin from your PC."));
    // Removed while the updater still exists, because the hook was installed with a reference to
    // it.
    modSubClassNewDevices::RemoveDeviceHook(updater);
}
