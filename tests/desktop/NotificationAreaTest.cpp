// The updater in a real notification area: an X server (Xvfb), a window manager (openbox) and a
// tray (trayer), with the program itself started as a user would, a simulated unit plugged in.
// With TOVRIN_SCREENSHOT_DIR set, the pictures are kept there (docs/screenshots):
//   TOVRIN_SCREENSHOT_DIR=$PWD/docs/screenshots build/tests/desktop/desktop_tests
#include "Desktop.h"

#include <gtest/gtest.h>

using namespace desktop;
using endtoend::ServerProcess;

TEST(NotificationArea, IconDocksBlinksDuringARunShowsItsTipAndOpensItsMenu) {
    endtoend::ensureApplication();
    Desktop desktop;
    const QString why = desktop.start();
    if (!why.isEmpty())
        GTEST_SKIP() << "no X server with a tray here: " << why.toStdString();

    QTemporaryDir dir;
    ServerProcess server(dir.path() + QStringLiteral("/server"));
    ASSERT_NE(server.port(), 0);
    const QString unit = dir.path() + QStringLiteral("/unit");
    ASSERT_TRUE(endtoend::makeUnitFolder(unit));
    // Past its first start: English, the design's regions; no dialogs.
    const QString prefix = dir.path() + QStringLiteral("/prefix");
    ASSERT_TRUE(endtoend::writeTestFile(prefix + QStringLiteral("/system.reg"),
                                        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quillmoor "
                                        "Devices Ltd\\Tovrin]\r\n\"Language\"=dword:00000000\r\n"));
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("TOVRIN_PREFIX"), prefix);
    env.insert(QStringLiteral("HOME"), dir.path() + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/home/.config"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    QProcess& updater = desktop.spawn(
        QStringLiteral(TOVRIN_UPDATER_BINARY),
        {QStringLiteral("--simulate-unit"), unit, QStringLiteral("--server"), server.baseAddress()},
        env);
    ASSERT_EQ(updater.state(), QProcess::Running);

    // Docked: a window of the icon's size inside the tray's panel. A sanitized build starts
    // slowly: the limit is generous, the wait ends as soon as the icon is there.
    QStringList icons;
    Desktop::waitFor(
        [&] {
            icons = desktop.dockedIcons();
            return !icons.isEmpty();
        },
        30000);
    ASSERT_EQ(icons.size(), 1) << "the icon never docked in the tray";
    const QRect icon = desktop.geometry(icons.first());
    const QRect tray = desktop.geometry(desktop.trayWindow());
    EXPECT_TRUE(tray.contains(icon.center()));
    const QImage waiting = desktop.screen();
    keep(around(waiting, tray, 8), "tray-icon.png");

    // The run (the unit is plugged in two seconds after start-up): the icon blinks between its
    // pictures every 800 ms.
    std::set<QByteArray> pictures;
    QImage running;
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < 20000 && pictures.size() < 2) {
        const QImage shot = desktop.screen();
        const QImage picture = shot.copy(icon);
        pictures.insert(QByteArray(reinterpret_cast<const char*>(picture.constBits()),
                                   static_cast<int>(picture.sizeInBytes())));
        if (pictures.size() == 2)
            running = shot;
        sleepMs(150);
    }
    EXPECT_GE(pictures.size(), 2u) << "the icon did not change during the run";
    if (!running.isNull())
        keep(around(running, tray, 8), "tray-running.png");

    // Back to waiting: the unit has its files and the window has gone into the tray again.
    QElapsedTimer back;
    back.start();
    while (back.elapsed() < 60000 &&
           !(QFile::exists(unit + QStringLiteral("/warn.inf")) && !desktop.windowShown()))
        sleepMs(200);
    ASSERT_TRUE(QFile::exists(unit + QStringLiteral("/warn.inf")));
    ASSERT_FALSE(desktop.windowShown()) << "the window did not go back into the tray";

    // The tip: a new window appears near the icon while the pointer rests on it.
    std::set<QString> before = desktop.visibleWindows();
    desktop.mouse({QStringLiteral("mousemove"), QString::number(icon.center().x()),
                   QString::number(icon.center().y())});
    std::set<QString> during;
    for (int i = 0; i < 40 && !appeared(before, during); ++i) {
        sleepMs(100);
        during = desktop.visibleWindows();
    }
    EXPECT_TRUE(appeared(before, during)) << "no tooltip appeared over the icon";
    keep(around(desktop.screen(), tray, 60), "tray-tooltip.png");
    desktop.mouse({QStringLiteral("mousemove"), QStringLiteral("10"), QStringLiteral("300")});

    // The menu: a right click on the icon opens it below the tray.
    before = desktop.visibleWindows();
    desktop.mouse({QStringLiteral("mousemove"), QString::number(icon.center().x()),
                   QString::number(icon.center().y()), QStringLiteral("click"),
                   QStringLiteral("3")});
    during = before;
    for (int i = 0; i < 40 && !appeared(before, during); ++i) {
        sleepMs(100);
        during = desktop.visibleWindows();
    }
    EXPECT_TRUE(appeared(before, during)) << "no menu opened on a right click";
    sleepMs(300);
    keep(around(desktop.screen(), tray, 110), "tray-menu.png");
    desktop.mouse({QStringLiteral("key"), QStringLiteral("Escape")});

    // Exit from outside, as a session's end does.
    updater.terminate();
    EXPECT_TRUE(updater.waitForFinished(20000));
    EXPECT_EQ(updater.exitCode(), 0) << updater.readAllStandardError().toStdString();
}
