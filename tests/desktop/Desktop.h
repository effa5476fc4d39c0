#pragma once
// A real desktop for the program: an X server (Xvfb), a window manager (openbox) and an XEmbed
// tray (trayer), started and ended with the test; each part is skipped with its reason when it
// is not installed.
#include "endtoend/EndToEnd.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>
#include <set>

namespace desktop {

inline QString run(const QString& program, const QStringList& arguments, const QString& display) {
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

inline void sleepMs(int ms) {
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

    // Empty when the desktop is up, else why not. Without the XEmbed tray, the desktop's tray
    // (if any) is a StatusNotifierItem host on the session bus.
    QString start(bool xembedTray = true) {
        for (const char* tool :
             {"Xvfb", "openbox", "trayer", "xdotool", "xwininfo", "xprop", "import"})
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
        if (!xembedTray)
            return {};
        spawn(QStringLiteral("trayer"),
              {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
               QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
               QStringLiteral("--height"), QStringLiteral("28"), QStringLiteral("--SetDockType"),
               QStringLiteral("true"), QStringLiteral("--transparent"), QStringLiteral("false"),
               QStringLiteral("--tint"), QStringLiteral("0xd8d8d8"), QStringLiteral("--expand"),
               QStringLiteral("true")});
        // The tray is there once its panel window is shown.
        auto panelShown = [this] {
            return !run(QStringLiteral("xdotool"),
                        {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--class"), QStringLiteral("trayer")},
                        display)
                        .trimmed()
                        .isEmpty();
        };
        if (!waitFor(panelShown, 10000) || trayWindow().isEmpty())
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

    // trayer's panel window id; empty while there is none. The panel is unmapped while it
    // holds no icon, so it is looked for by name rather than among the visible windows.
    QString trayWindow() const {
        if (display.isEmpty())
            return {};
        const QString tree = run(QStringLiteral("xwininfo"),
                                 {QStringLiteral("-root"), QStringLiteral("-tree")}, display);
        static const QRegularExpression panel(
            QStringLiteral("^\\s+(0x[0-9a-f]+) \"panel\": \\(\"panel\" \"trayer\"\\)"),
            QRegularExpression::MultilineOption);
        return panel.match(tree).captured(1);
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

    // A window's property as xprop prints it.
    QString property(const QString& window, const QString& name) const {
        return run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, name}, display);
    }

    // The main window's id (mapped or not); empty while it has none.
    QString mainWindow() const {
        return run(QStringLiteral("xdotool"),
                   {QStringLiteral("search"), QStringLiteral("--name"),
                    QStringLiteral("Tovrin USB Updater")},
                   display)
            .section(QLatin1Char('\n'), 0, 0)
            .trimmed();
    }

    // Waits up to limitMs for done(): the X server, the window manager and the program answer
    // in their own time.
    static bool waitFor(const std::function<bool()>& done, int limitMs) {
        QElapsedTimer since;
        since.start();
        while (!done()) {
            if (since.elapsed() > limitMs)
                return false;
            sleepMs(50);
        }
        return true;
    }

    QString display;

private:
    std::vector<std::unique_ptr<QProcess>> processes_;
};

// Where a status-notifier host runs, Qt D-Bus caches what it never frees; the leak suppression
// names Qt's frame, which only the slow unwinder sees (Qt is built without frame pointers). Only
// such a test pays for it: a sanitized program with the slow unwinder starts slowly.
inline void unwindSlowlyUnderSanitizers(QProcessEnvironment& env) {
    const QString options =
        QProcessEnvironment::systemEnvironment().value(QStringLiteral("ASAN_OPTIONS"));
    if (!options.isEmpty())
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   options + QStringLiteral(":fast_unwind_on_malloc=0"));
}

// What the program is started with: its own prefix and home in dir, past its first start
// (English, the design's regions, no dialogs), on the X server.
inline QProcessEnvironment updaterEnvironment(const QString& dir) {
    const QString prefix = dir + QStringLiteral("/prefix");
    endtoend::writeTestFile(prefix + QStringLiteral("/system.reg"),
                            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quillmoor "
                            "Devices Ltd\\Tovrin]\r\n\"Language\"=dword:00000000\r\n");
    // A process list of its own: a copy running elsewhere on the machine does not count.
    QDir().mkpath(dir + QStringLiteral("/proc"));
    QProcessEnvironment env;
    env.insert(QStringLiteral("TOVRIN_PROC_ROOT"), dir + QStringLiteral("/proc"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("TOVRIN_PREFIX"), prefix);
    env.insert(QStringLiteral("HOME"), dir + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/home/.config"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return env;
}

inline void keep(const QImage& image, const char* name) {
    const QByteArray dir = qgetenv("TOVRIN_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    image.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QString::fromLatin1(name));
}

// Whether a window is on the screen now that was not before (a tooltip, a menu).
inline bool appeared(const std::set<QString>& before, const std::set<QString>& now) {
    for (const QString& window : now)
        if (!before.count(window))
            return true;
    return false;
}

// The part of the screen around the tray, for the pictures.
inline QImage around(const QImage& screen, const QRect& tray, int below) {
    const QRect area(tray.left() - 260, 0, tray.width() + 260, tray.bottom() + below);
    return screen.copy(area.intersected(screen.rect()));
}

} // namespace desktop
