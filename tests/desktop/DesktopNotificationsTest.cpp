// Desktop notifications: which moments of a run raise one, and what reaches a notification
// service on a session bus of the test's own (python3-dbusmock's notification daemon).
#include "shell/DesktopNotifications.h"
#include "PrivateBus.h"
#include "core/Updater.h"
#include "install/CompleteUpdate.h"
#include "shell/SysTray.h"
#include "support/TestPlatform.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

using testing_support::TestPlatform;
using Kind = DesktopNotifications::Kind;
using desktop::PrivateBus;

namespace {

// Qt allows one QCoreApplication per process, so an instance already there is kept. One made here
// is never deleted and serves every later test.
void ensureApp() {
    if (QCoreApplication::instance())
        return;
    // These are static because QCoreApplication keeps a reference to argc and the argv pointer for
    // as long as it lives, which is longer than this call.
    static int argc = 1;
    static char name[] = "desktop_window_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

struct Raised {
    Kind kind;
    QString summary, body;
};

// One run as the program's procedures go through it: the tray shows the run, the status texts
// follow, the end wait puts the tray back to waiting.
struct RunCase {
    const char* name;
    // Written into the updater's state before the texts follow. It decides between outcomes that
    // look the same in the window: DisconnectUnitText(0) is expected to give Updated with true and
    // Failed with false.
    bool unitUpdated;
    std::vector<QString> texts; // what the window shows during the run, in order
    std::vector<Kind> expected;
};

} // namespace

TEST(DesktopNotifications, OneForEachMomentTheUserMustAct) {
    ensureApp();
    const QString updating = UpdatingText(0);
    const std::vector<RunCase> cases = {
        {"updated, ready to unplug", true, {updating, DisconnectUnitText(0)}, {Kind::Updated}},
        {"updated, unplug by the hotplug icon",
         true,
         {updating, EjectByHotplugText(0)},
         {Kind::Updated}},
        {"the closing text without an updated unit is no success",
         false,
         {updating, DisconnectUnitText(0)},
         {Kind::Failed}},
        {"not ejected", true, {updating, DisconnectFailedText(0)}, {Kind::NotEjected}},
        {"the volume could not be opened",
         true,
         {updating, VolumeOpenFailedText(0)},
         {Kind::NotEjected}},
        {"failed: the window's last text says what to do",
         false,
         {updating, QStringLiteral("Download failed. Try again later.")},
         {Kind::Failed}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlatform tp;
        Updater updater(tp.platform());
        updater.main.setCaption(QStringLiteral("Tovrin USB Updater  (v2.0.4)"));
        SysTrayWait(updater);
        DesktopNotifications notifications(updater);
        std::vector<Raised> raised;
        // The test's own send only records, so these cases need no bus and the order of the calls
        // is kept.
        notifications.send = [&](Kind kind, const QString& summary, const QString& body) {
            raised.push_back({kind, summary, body});
        };
        // The order matters: the run begins, then the state and the texts change, and only then
        // does the tray go back to waiting. The flag has to be set before that last step, as the
        // expected kind depends on it.
        SysTrayUpdating(updater);
        updater.state.unitUpdated = c.unitUpdated;
        for (const QString& text : c.texts)
            updater.main.lblStatus.setCaption(text);
        SysTrayWait(updater);
        // Waiting again raises nothing more.
        SysTrayWait(updater);

        // ASSERT rather than EXPECT, because the loop below indexes c.expected with positions
        // taken from raised.
        ASSERT_EQ(raised.size(), c.expected.size());
        for (std::size_t i = 0; i < raised.size(); ++i) {
            EXPECT_EQ(raised[i].kind, c.expected[i]);
            EXPECT_EQ(raised[i].summary, QStringLiteral("Tovrin USB Updater  (v2.0.4)"));
            // A copy, since replace() changes the string in place. The body is the run's last text
            // with plain line ends and no outer blanks: "A\r\nB\r\n" would be expected as "A\nB".
            QString shown = c.texts.back();
            EXPECT_EQ(raised[i].body,
                      shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed());
        }
    }
}

TEST(DesktopNotifications, NothingWithoutARun) {
    ensureApp();
    TestPlatform tp;
    Updater updater(tp.platform());
    DesktopNotifications notifications(updater);
    int raised = 0;
    notifications.send = [&](Kind, const QString&, const QString&) { ++raised; };
    SysTrayWait(updater);
    // A changed status text between two waits is not a run, because SysTrayUpdating was never
    // called.
    updater.main.lblStatus.setCaption(QStringLiteral("something"));
    SysTrayWait(updater);
    EXPECT_EQ(raised, 0);
}

TEST(DesktopNotifications, ReachTheSessionsNotificationServiceWhenThereIsOne) {
    ensureApp();
    PrivateBus bus;
    // A machine without dbus-daemon or python3-dbusmock skips the test with the reason instead of
    // failing it.
    const QString why = bus.start();
    if (!why.isEmpty())
        GTEST_SKIP() << "no session bus of the test's own: " << why.toStdString();

    // No service on the bus: nothing is sent, and nothing fails.
    EXPECT_FALSE(DesktopNotifications::serviceAvailable(bus.bus));

    ASSERT_TRUE(bus.startNotificationDaemon()) << "the mock notification daemon did not start";
    EXPECT_TRUE(DesktopNotifications::serviceAvailable(bus.bus));
    DesktopNotifications::sendToService(bus.bus, QStringLiteral("Tovrin USB Updater"),
                                        QStringLiteral("Download Complete.\nDisconnect Tovrin."),
                                        QStringLiteral("TovrinUpdater"));
    QList<QPair<QString, QVariantList>> calls;
    QElapsedTimer since;
    since.start();
    // The mock records the call in its own process, so the test polls for up to 10 seconds and
    // lets Qt handle its events in between.
    while (calls.isEmpty() && since.elapsed() < 10000) {
        QCoreApplication::processEvents();
        calls = bus.calls();
    }
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].first, QStringLiteral("Notify"));
    const QVariantList& a = calls[0].second;
    // Notify carries eight arguments. The size is asserted before indexing: 0 is the application's
    // name, 3 the summary and 4 the body.
    ASSERT_EQ(a.size(), 8);
    EXPECT_EQ(a[0].toString(), QStringLiteral("Tovrin Updater"));
    EXPECT_EQ(a[3].toString(), QStringLiteral("Tovrin USB Updater"));
    EXPECT_EQ(a[4].toString(), QStringLiteral("Download Complete.\nDisconnect Tovrin."));

    // Do not disturb, where the service tells it.
    ASSERT_TRUE(bus.setInhibited(true));
    EXPECT_FALSE(DesktopNotifications::serviceAvailable(bus.bus));
    ASSERT_TRUE(bus.setInhibited(false));
    // Available again once the property is cleared, so the answer has to follow the service's
    // present state and not an earlier result.
    EXPECT_TRUE(DesktopNotifications::serviceAvailable(bus.bus));
}
