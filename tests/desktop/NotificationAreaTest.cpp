// The updater in a real notification area: an X server (Xvfb), a window manager (openbox) and a
// tray (trayer), with the program itself started as a user would, a simulated unit plugged in.
// With TOVRIN_SCREENSHOT_DIR set, the pictures are kept there (docs/screenshots):
//   TOVRIN_SCREENSHOT_DIR=$PWD/docs/screenshots build/tests/desktop/desktop_tests
#include "endtoend/EndToEnd.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <set>

using endtoend::ServerProcess;

namespace {

QString run(const QString& program, const QStringList& arguments, const QString& display) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

void sleepMs(int ms) {
    QThread::msleep(static_cast<unsigned long>(ms));
}

// Xvfb with openbox and trayer on it, for as long as this lives.
class Desktop {
public:
    ~Desktop() {
        for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
            QProcess& p = **it;
            if (p.state() == QProcess::NotRunning)
                continue;
            p.terminate();
            if (!p.waitForFinished(5000)) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    }

    // Empty when the desktop is up, else why not.
    QString start() {
        for (const char* tool : {"Xvfb", "openbox", "trayer", "xdotool", "xwininfo", "import"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
        QProcess& x =
            spawn(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("640x400x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp")});
        if (!x.waitForStarted(10000))
            return QStringLiteral("Xvfb did not start");
        while (!x.canReadLine())
            if (!x.waitForReadyRead(20000))
                return QStringLiteral("Xvfb did not say which display it took");
        display = QLatin1Char(':') + QString::fromUtf8(x.readLine()).trimmed();
        spawn(QStringLiteral("openbox"), {});
        spawn(QStringLiteral("trayer"),
              {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
               QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
               QStringLiteral("--height"), QStringLiteral("28"), QStringLiteral("--SetDockType"),
               QStringLiteral("true"), QStringLiteral("--transparent"), QStringLiteral("false"),
               QStringLiteral("--tint"), QStringLiteral("0xd8d8d8"), QStringLiteral("--expand"),
               QStringLiteral("true")});
        // The tray is there once its panel window is.
        for (int i = 0; i < 100 && trayWindow().isEmpty(); ++i)
            sleepMs(100);
        if (trayWindow().isEmpty())
            return QStringLiteral("trayer showed no panel");
        return {};
    }

    QProcess& spawn(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& extra = {}) {
        processes_.push_back(std::make_unique<QProcess>());
        QProcess& p = *processes_.back();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        for (const QString& key : extra.keys())
            env.insert(key, extra.value(key));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(program, arguments);
        p.waitForStarted(10000);
        return p;
    }

    // trayer's panel window id; empty while there is none.
    QString trayWindow() const {
        if (display.isEmpty())
            return {};
        return run(QStringLiteral("xdotool"),
                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--class"), QStringLiteral("trayer")},
                   display)
            .section(QLatin1Char('\n'), 0, 0)
            .trimmed();
    }

    // Geometry of a window on the screen, from xwininfo.
    QRect geometry(const QString& window) const {
        const QString info =
            run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}, display);
        auto field = [&](const char* name) {
            const QRegularExpression re(QString::fromLatin1(name) +
                                        QStringLiteral(":\\s+(-?\\d+)"));
            return re.match(info).captured(1).toInt();
        };
        return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                field("Height")};
    }

    // The program's windows docked in the tray: below its panel, of the program's class.
    QStringList dockedIcons() const {
        const QString tree =
            run(QStringLiteral("xwininfo"),
                {QStringLiteral("-tree"), QStringLiteral("-id"), trayWindow()}, display);
        QStringList icons;
        const QRegularExpression child(
            QStringLiteral("^\\s+(0x[0-9a-f]+) .*\\(\"TovrinUpdater\" \"TovrinUpdater\"\\)"),
            QRegularExpression::MultilineOption);
        for (auto it = child.globalMatch(tree); it.hasNext();)
            icons << it.next().captured(1);
        return icons;
    }

    QImage screen() const {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/screen.png");
        run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file},
            display);
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }

    void mouse(const QStringList& arguments) const {
        run(QStringLiteral("xdotool"), arguments, display);
    }

    // Windows on the screen that are mapped now (override-redirect ones included: menus and
    // tooltips).
    std::set<QString> visibleWindows() const {
        const QString tree = run(QStringLiteral("xwininfo"),
                                 {QStringLiteral("-root"), QStringLiteral("-children")}, display);
        std::set<QString> out;
        const QRegularExpression child(QStringLiteral("^\\s+(0x[0-9a-f]+) "),
                                       QRegularExpression::MultilineOption);
        for (auto it = child.globalMatch(tree); it.hasNext();) {
            const QString id = it.next().captured(1);
            if (run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}, display)
                    .contains(QStringLiteral("Map State: IsViewable")))
                out.insert(id);
        }
        return out;
    }

    // Whether the main window is on the screen.
    bool windowShown() const {
        return !run(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("Tovrin USB Updater")},
                    display)
                    .trimmed()
                    .isEmpty();
    }

    QString display;

private:
    std::vector<std::unique_ptr<QProcess>> processes_;
};

void keep(const QImage& image, const char* name) {
    const QByteArray dir = qgetenv("TOVRIN_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    image.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QString::fromLatin1(name));
}

// Whether a window is on the screen now that was not before (a tooltip, a menu).
bool appeared(const std::set<QString>& before, const std::set<QString>& now) {
    for (const QString& window : now)
        if (!before.count(window))
            return true;
    return false;
}

// The part of the screen around the tray, for the pictures.
QImage around(const QImage& screen, const QRect& tray, int below) {
    const QRect area(tray.left() - 260, 0, tray.width() + 260, tray.bottom() + below);
    return screen.copy(area.intersected(screen.rect()));
}

} // namespace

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

    // Docked: a window of the icon's size inside the tray's panel.
    QStringList icons;
    for (int i = 0; i < 100 && icons.isEmpty(); ++i) {
        sleepMs(50);
        icons = desktop.dockedIcons();
    }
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
