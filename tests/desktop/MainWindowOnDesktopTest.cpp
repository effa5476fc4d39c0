// The main window as the window manager meets it: reached from the tray at the first
// double-click of every fresh start, and of one size whatever is asked of it.
#include "Desktop.h"

#include <gtest/gtest.h>

using namespace desktop;

namespace {

// The program started fresh, its icon docked in the tray.
struct Started {
    std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
    QProcess* process = nullptr;
    QRect icon;

    ~Started() {
        if (process && process->state() != QProcess::NotRunning) {
            process->terminate();
            process->waitForFinished(20000);
        }
    }
};

// Empty when the program is up with its icon docked, else why not.
QString startFresh(Desktop& desktop, Started& started) {
    started.process = &desktop.spawn(QStringLiteral(TOVRIN_UPDATER_BINARY), {},
                                     updaterEnvironment(started.dir->path()));
    if (started.process->state() != QProcess::Running)
        return QStringLiteral("the program did not start");
    QStringList icons;
    if (!Desktop::waitFor(
            [&] {
                icons = desktop.dockedIcons();
                return !icons.isEmpty();
            },
            45000)) // a loaded machine starts a freshly built program slowly
        return QStringLiteral("the icon never docked in the tray (%1): %2")
            .arg(started.process->state() == QProcess::Running ? QStringLiteral("running")
                                                               : QStringLiteral("ended"),
                 QString::fromLocal8Bit(started.process->readAllStandardError()));
    started.icon = desktop.geometry(icons.first());
    return {};
}

void doubleClick(const Desktop& desktop, const QRect& icon) {
    desktop.mouse({QStringLiteral("mousemove"), QString::number(icon.center().x()),
                   QString::number(icon.center().y()), QStringLiteral("click"),
                   QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                   QStringLiteral("80"), QStringLiteral("1")});
}

int hint(const QString& hints, const char* which, int part) {
    const QRegularExpression re(QString::fromLatin1(which) +
                                QStringLiteral(" size: (\\d+) by (\\d+)"));
    return re.match(hints).captured(part).toInt();
}

} // namespace

TEST(MainWindowOnDesktop, FirstDoubleClickOfEveryFreshStartShowsTheWindow) {
    endtoend::ensureApplication();
    Desktop desktop;
    const QString why = desktop.start();
    if (!why.isEmpty())
        GTEST_SKIP() << "no X server with a tray here: " << why.toStdString();

    // A fresh start each time: the program's first double-click is the one that failed.
    constexpr int kStarts = 5;
    for (int start = 0; start < kStarts; ++start) {
        SCOPED_TRACE("fresh start " + std::to_string(start + 1));
        Started started;
        const QString failed = startFresh(desktop, started);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        ASSERT_FALSE(desktop.windowShown());
        doubleClick(desktop, started.icon);
        EXPECT_TRUE(Desktop::waitFor([&] { return desktop.windowShown(); }, 10000))
            << "the first double-click did not show the window";
        const QString window = desktop.mainWindow();
        EXPECT_FALSE(desktop.property(window, QStringLiteral("_NET_WM_STATE"))
                         .contains(QStringLiteral("_NET_WM_STATE_HIDDEN")));
        // And it stays: an iconic map is undone by the window manager a moment later.
        sleepMs(300);
        EXPECT_TRUE(desktop.windowShown()) << "the window went away again";

        // Into the tray and back, as often as the user likes.
        doubleClick(desktop, started.icon);
        EXPECT_TRUE(Desktop::waitFor([&] { return !desktop.windowShown(); }, 10000));
        doubleClick(desktop, started.icon);
        EXPECT_TRUE(Desktop::waitFor([&] { return desktop.windowShown(); }, 10000));

        // Minimised by the window manager it goes into the tray, and comes back from there.
        desktop.mouse({QStringLiteral("windowminimize"), window});
        EXPECT_TRUE(Desktop::waitFor([&] { return !desktop.windowShown(); }, 10000));
        doubleClick(desktop, started.icon);
        EXPECT_TRUE(Desktop::waitFor([&] { return desktop.windowShown(); }, 10000))
            << "the window did not come back after a minimise";
    }
}

TEST(MainWindowOnDesktop, IsOfOneSizeForTheWindowManagerAndAfterAResizeRequest) {
    endtoend::ensureApplication();
    Desktop desktop;
    const QString why = desktop.start();
    if (!why.isEmpty())
        GTEST_SKIP() << "no X server with a tray here: " << why.toStdString();
    Started started;
    const QString failed = startFresh(desktop, started);
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    doubleClick(desktop, started.icon);
    ASSERT_TRUE(Desktop::waitFor([&] { return desktop.windowShown(); }, 10000));
    const QString window = desktop.mainWindow();
    const QRect normal = desktop.geometry(window);

    // Minimum and maximum size are the window's size: no resize handle, no maximise.
    const QString hints = desktop.property(window, QStringLiteral("WM_NORMAL_HINTS"));
    EXPECT_EQ(hint(hints, "minimum", 1), normal.width()) << hints.toStdString();
    EXPECT_EQ(hint(hints, "minimum", 2), normal.height()) << hints.toStdString();
    EXPECT_EQ(hint(hints, "maximum", 1), normal.width()) << hints.toStdString();
    EXPECT_EQ(hint(hints, "maximum", 2), normal.height()) << hints.toStdString();
    const QString actions = desktop.property(window, QStringLiteral("_NET_WM_ALLOWED_ACTIONS"));
    EXPECT_FALSE(actions.contains(QStringLiteral("_NET_WM_ACTION_RESIZE")))
        << actions.toStdString();
    EXPECT_FALSE(actions.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE")))
        << actions.toStdString();

    // Asked for another size, larger or smaller, and to maximise, it keeps its own.
    for (const QSize asked : {QSize(normal.width() + 200, normal.height() + 150),
                              QSize(normal.width() / 2, normal.height() / 2)}) {
        desktop.mouse({QStringLiteral("windowsize"), window, QString::number(asked.width()),
                       QString::number(asked.height())});
        sleepMs(500);
        EXPECT_TRUE(Desktop::waitFor(
            [&] { return desktop.geometry(window).size() == normal.size(); }, 10000))
            << "now " << desktop.geometry(window).width() << "x"
            << desktop.geometry(window).height();
    }
}

TEST(MainWindowOnDesktop, DialogsAreFixedAndComeBackWhenMinimised) {
    endtoend::ensureApplication();
    Desktop desktop;
    const QString why = desktop.start();
    if (!why.isEmpty())
        GTEST_SKIP() << "no X server with a tray here: " << why.toStdString();
    Started started;
    const QString failed = startFresh(desktop, started);
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    doubleClick(desktop, started.icon);
    ASSERT_TRUE(Desktop::waitFor([&] { return desktop.windowShown(); }, 10000));

    // Ctrl+D in the window opens the download settings.
    desktop.mouse(
        {QStringLiteral("windowactivate"), QStringLiteral("--sync"), desktop.mainWindow()});
    desktop.mouse({QStringLiteral("key"), QStringLiteral("ctrl+d")});
    const QString title = QStringLiteral("Tovrin USB Safety Camera Download Settings");
    auto dialogShown = [&] {
        return !run(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), title},
                    desktop.display)
                    .trimmed()
                    .isEmpty();
    };
    ASSERT_TRUE(Desktop::waitFor(dialogShown, 10000)) << "Ctrl+D opened no settings window";
    const QString dialog = run(QStringLiteral("xdotool"),
                               {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                QStringLiteral("--name"), title},
                               desktop.display)
                               .section(QLatin1Char('\n'), 0, 0)
                               .trimmed();
    const QString actions = desktop.property(dialog, QStringLiteral("_NET_WM_ALLOWED_ACTIONS"));
    EXPECT_FALSE(actions.contains(QStringLiteral("_NET_WM_ACTION_RESIZE")))
        << actions.toStdString();
    EXPECT_FALSE(actions.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE")))
        << actions.toStdString();

    // Minimised by the window manager, it is back at once.
    desktop.mouse({QStringLiteral("windowminimize"), dialog});
    sleepMs(500);
    EXPECT_TRUE(Desktop::waitFor(dialogShown, 10000)) << "the minimised dialog stayed away";

    // Escape cancels it.
    desktop.mouse({QStringLiteral("windowactivate"), QStringLiteral("--sync"), dialog});
    desktop.mouse({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(Desktop::waitFor([&] { return !dialogShown(); }, 10000));
}
