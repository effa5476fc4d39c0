// The program on a desktop whose tray is a StatusNotifierItem host (KDE Plasma, Xfce, GNOME with
// the AppIndicator extension): a watcher on a session bus of the test's own reads the item and
// its menu over dbusmenu as a host does, activates the item, and clicks the menu's items. A
// notification daemon on the same bus sees what a completed update raises.
#include "Desktop.h"
#include "PrivateBus.h"

#include <gtest/gtest.h>

using namespace desktop;
using endtoend::ServerProcess;

namespace {

// gdbus's answer to a call on the test's bus, as text.
QString gdbus(const QString& address, const QStringList& arguments) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("gdbus"),
            QStringList{QStringLiteral("call"), QStringLiteral("--session")} + arguments);
    if (!p.waitForFinished(20000))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString menuLayout(const QString& address, const QString& item, const QString& path) {
    return gdbus(address,
                 {QStringLiteral("-d"), item, QStringLiteral("-o"), path, QStringLiteral("-m"),
                  QStringLiteral("com.canonical.dbusmenu.GetLayout"), QStringLiteral("--"),
                  QStringLiteral("0"), QStringLiteral("-1"), QStringLiteral("[]")});
}

// The id of the menu item with this label in a layout.
QString itemId(const QString& layout, const QString& label) {
    const QRegularExpression re(QStringLiteral("<\\((\\d+), \\{[^}]*'label': <'") +
                                QRegularExpression::escape(label) + QStringLiteral("'>"));
    return re.match(layout).captured(1);
}

} // namespace

TEST(StatusNotifierTray, HostShowsTheProgramsMenuTitleAndWindowAndANotificationFollowsTheRun) {
    endtoend::ensureApplication();
    if (QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty())
        GTEST_SKIP() << "gdbus is not installed (Debian package libglib2.0-bin)";
    Desktop desktop;
    QString why = desktop.start(false);
    if (!why.isEmpty())
        GTEST_SKIP() << "no X server here: " << why.toStdString();
    PrivateBus bus;
    why = bus.start();
    if (!why.isEmpty())
        GTEST_SKIP() << "no session bus of the test's own: " << why.toStdString();
    ASSERT_TRUE(bus.startStatusNotifierWatcher());
    ASSERT_TRUE(bus.startNotificationDaemon());

    QTemporaryDir dir;
    ServerProcess server(dir.path() + QStringLiteral("/server"));
    ASSERT_NE(server.port(), 0);
    const QString unit = dir.path() + QStringLiteral("/unit");
    ASSERT_TRUE(endtoend::makeUnitFolder(unit));
    QProcessEnvironment env = updaterEnvironment(dir.path());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    unwindSlowlyUnderSanitizers(env);
    QProcess& updater = desktop.spawn(
        QStringLiteral(TOVRIN_UPDATER_BINARY),
        {QStringLiteral("--simulate-unit"), unit, QStringLiteral("--server"), server.baseAddress()},
        env);
    ASSERT_EQ(updater.state(), QProcess::Running);

    // The item registers with the watcher under its bus name.
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QString item;
    ASSERT_TRUE(Desktop::waitFor(
        [&] {
            for (const auto& call : bus.calls(watcher, QStringLiteral("/StatusNotifierWatcher")))
                if (call.first == QStringLiteral("RegisterStatusNotifierItem"))
                    item = call.second.value(0).toString();
            return !item.isEmpty();
        },
        20000))
        << "the item never registered with the watcher";
    auto property = [&](const char* name) {
        return gdbus(bus.address,
                     {QStringLiteral("-d"), item, QStringLiteral("-o"),
                      QStringLiteral("/StatusNotifierItem"), QStringLiteral("-m"),
                      QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                      QStringLiteral("org.kde.StatusNotifierItem"), QString::fromLatin1(name)});
    };
    // The title is the window's caption once the program has loaded.
    EXPECT_TRUE(Desktop::waitFor(
        [&] { return property("Title").contains(QStringLiteral("'Tovrin USB Updater ")); }, 10000))
        << property("Title").toStdString();
    EXPECT_TRUE(property("ToolTip").contains(QStringLiteral("Tovrin")))
        << property("ToolTip").toStdString();
    const QString menuPath = QRegularExpression(QStringLiteral("objectpath '([^']+)'"))
                                 .match(property("Menu"))
                                 .captured(1);
    ASSERT_FALSE(menuPath.isEmpty()) << property("Menu").toStdString();
    ASSERT_NE(menuPath, QStringLiteral("/NO_DBUSMENU"));

    // The window's menu: its four items, their accelerators and the log's check mark.
    QString layout = menuLayout(bus.address, item, menuPath);
    for (const char* label : {"_Download Settings", "_Language", "_Create Log File", "_Exit"})
        EXPECT_FALSE(itemId(layout, QString::fromLatin1(label)).isEmpty())
            << label << " missing in " << layout.toStdString();
    EXPECT_TRUE(layout.contains(QStringLiteral("[['Control', 'D']]"))) << layout.toStdString();
    EXPECT_TRUE(layout.contains(QStringLiteral("[['Control', 'L']]")));
    EXPECT_TRUE(layout.contains(QStringLiteral("[['Control', 'X']]")));
    EXPECT_TRUE(layout.contains(QStringLiteral("'toggle-type': <'checkmark'>")));
    EXPECT_TRUE(layout.contains(QStringLiteral("'toggle-state': <0>")));
    auto click = [&](const QString& id) {
        gdbus(bus.address,
              {QStringLiteral("-d"), item, QStringLiteral("-o"), menuPath, QStringLiteral("-m"),
               QStringLiteral("com.canonical.dbusmenu.Event"), id, QStringLiteral("clicked"),
               QStringLiteral("<0>"), QStringLiteral("0")});
    };
    // Create Log File, chosen in the host's menu, ticks in both menus.
    click(itemId(layout, QStringLiteral("_Create Log File")));
    EXPECT_TRUE(Desktop::waitFor(
        [&] {
            return menuLayout(bus.address, item, menuPath)
                .contains(QStringLiteral("'toggle-state': <1>"));
        },
        10000));

    // The run: the unit gets its files, the window goes back into the tray, and one
    // notification says the unit may be unplugged.
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < 90000 && !(QFile::exists(unit + QStringLiteral("/warn.inf")) &&
                                      !desktop.windowShown() && !bus.calls().isEmpty()))
        sleepMs(200);
    ASSERT_TRUE(QFile::exists(unit + QStringLiteral("/warn.inf")));
    sleepMs(500);
    const auto notes = bus.calls();
    ASSERT_EQ(notes.size(), 1) << "one notification for a completed update";
    EXPECT_EQ(notes[0].first, QStringLiteral("Notify"));
    EXPECT_TRUE(
        notes[0].second.value(3).toString().startsWith(QStringLiteral("Tovrin USB Updater")));
    EXPECT_FALSE(notes[0].second.value(4).toString().isEmpty());

    // The host's activation shows the window at the first try, and the next one puts it away.
    auto activate = [&] {
        gdbus(bus.address, {QStringLiteral("-d"), item, QStringLiteral("-o"),
                            QStringLiteral("/StatusNotifierItem"), QStringLiteral("-m"),
                            QStringLiteral("org.kde.StatusNotifierItem.Activate"),
                            QStringLiteral("0"), QStringLiteral("0")});
    };
    ASSERT_TRUE(Desktop::waitFor([&] { return !desktop.windowShown(); }, 20000));
    activate();
    EXPECT_TRUE(Desktop::waitFor([&] { return desktop.windowShown(); }, 10000))
        << "the first activation did not show the window";
    sleepMs(1000); // past the double-click interval: a new activation
    activate();
    EXPECT_TRUE(Desktop::waitFor([&] { return !desktop.windowShown(); }, 10000));

    // Starting the program again brings the running one forward.
    const QString procRoot = dir.path() + QStringLiteral("/two-copies");
    ASSERT_TRUE(endtoend::makeUpdaterProcesses(procRoot, {"101", "102"}));
    QProcessEnvironment second = env;
    second.insert(QStringLiteral("TOVRIN_PROC_ROOT"), procRoot);
    QProcess& again = desktop.spawn(QStringLiteral(TOVRIN_UPDATER_BINARY), {}, second);
    EXPECT_TRUE(again.waitForFinished(20000));
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_TRUE(Desktop::waitFor([&] { return desktop.windowShown(); }, 10000))
        << "a second start did not bring the window forward";

    // Exit from the host's menu ends the program.
    click(itemId(layout, QStringLiteral("_Exit")));
    EXPECT_TRUE(updater.waitForFinished(20000));
    EXPECT_EQ(updater.exitCode(), 0) << updater.readAllStandardError().toStdString();
}
