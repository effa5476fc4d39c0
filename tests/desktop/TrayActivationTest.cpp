// A StatusNotifierItem host's activations and menu, as the tray icon turns them into the shell's
// mouse messages and the exported menu.
#include "core/Updater.h"
#include "shell/gui/MainWindow.h"
#include "shell/gui/TrayIcon.h"
#include "support/GuiApp.h"
#include "support/TestPlatform.h"

#include <QApplication>
#include <QMenu>
#include <gtest/gtest.h>

using testing_support::TestPlatform;

TEST(TrayActivation, AHostsActivationIsTheItemsOneActionAtOnce) {
    testing_support::guiApp();
    using R = QSystemTrayIcon::ActivationReason;
    const int dbl = SysTrayIcon::WM_LBUTTONDBLCLK;
    // Read from Qt rather than fixed, so the case of two activations apart stays 1 ms past the
    // limit on any desktop setting. The quick cases use fixed gaps of 100 and 150 ms and need an
    // interval longer than those.
    const int interval = QApplication::doubleClickInterval();
    struct Case {
        const char* name;
        std::vector<std::pair<R, int>> clicks; // reason, ms
        QList<int> expected;
    };
    // A second activation inside the interval is swallowed and closes the pair, so the next one
    // counts afresh: of clicks at 0, 100 and 200 ms, the first and third act.
    const std::vector<Case> cases = {
        {"one activation", {{R::Trigger, 0}}, {dbl}},
        {"a double-click on the host: one action", {{R::Trigger, 0}, {R::Trigger, 150}}, {dbl}},
        {"two activations apart", {{R::Trigger, 0}, {R::Trigger, interval + 1}}, {dbl, dbl}},
        {"three quick ones", {{R::Trigger, 0}, {R::Trigger, 100}, {R::Trigger, 200}}, {dbl, dbl}},
        {"context request", {{R::Context, 0}}, {SysTrayIcon::WM_RBUTTONUP}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case: they all start at the same time, and a click remembered from
        // the case before could swallow the first one here.
        TestPlatform tp;
        Updater updater(tp.platform());
        MainWindow window(updater.main);
        TrayIcon tray(updater.main.tray, window.mainMenu());
        tray.setStatusNotifierHost(true);
        QList<int> messages;
        QObject::connect(&updater.main.tray, &SysTrayIcon::mouse, [&](int m) { messages << m; });
        // The time is an argument, so no case really waits. The messages must arrive before
        // activate returns, as no events are run before the comparison.
        for (const auto& [reason, at] : c.clicks)
            tray.activate(reason, 10000 + at);
        EXPECT_EQ(messages, c.expected);
    }
}

TEST(TrayActivation, TheExportedMenuIsTheWindowsMenuOnAHostOnly) {
    testing_support::guiApp();
    TestPlatform tp;
    Updater updater(tp.platform());
    MainWindow window(updater.main);
    TrayIcon tray(updater.main.tray, window.mainMenu());
    // The same actions: texts, accelerators and the check mark cannot drift apart.
    EXPECT_EQ(tray.exportedMenu().actions(), window.mainMenu()->actions());
    // An XEmbed tray: the program pops up its menu itself.
    tray.setStatusNotifierHost(false);
    EXPECT_EQ(tray.icon().contextMenu(), nullptr);
    tray.setStatusNotifierHost(true);
    EXPECT_EQ(tray.icon().contextMenu(), &tray.exportedMenu());
    updater.main.mnuMainLogFile.setChecked(true);
    // Index 2 is the log file entry, so this depends on the menu's order.
    EXPECT_TRUE(tray.exportedMenu().actions().at(2)->isChecked());
}
