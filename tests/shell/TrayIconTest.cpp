/*
 * Checks the Qt side of the tray and main window against the models that the shell code works on.
 * Changes go both ways: the icon, tooltip and visibility follow the model, while clicks and window
 * state changes on the Qt objects are passed back to it. Clicks are fed in with explicit times, so
 * double-click detection does not depend on how fast the test runs. A QApplication has to exist
 * before any icon or widget is made.
 */
#include "shell/gui/TrayIcon.h"
#include "core/Updater.h"
#include "resources/Art.h"
#include "shell/StartUp.h"
#include "shell/SysTray.h"
#include "shell/gui/MainWindow.h"
#include "support/GuiApp.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <gtest/gtest.h>

using testing_support::guiApp;
using testing_support::TestPlatform;
using WindowState = platform::Form::WindowState;

namespace {

// The window and tray icon attach to models inside the updater, and the tray also takes the
// window's menu, so the order must stay updater, window, tray.
struct GuiFixture {
    // First, so that the application exists before any widget below is made.
    QApplication& app = guiApp();
    TestPlatform tp;
    WiredUpdater updater{tp.platform()};
    MainWindow window{updater.main};
    TrayIcon tray{updater.main.tray, window.mainMenu()};
    StartUp events{updater, StartupSteps{}};
    QList<int> messages;

    // Listens on the model's signal, so messages holds what comes out after the Qt activations
    // have been translated. The lambda keeps a pointer to this fixture, which must therefore stay
    // in place.
    void record() {
        QObject::connect(&updater.main.tray, &SysTrayIcon::mouse, [this](int m) { messages << m; });
    }
};

QList<QSize> sizesOf(const QString& picture) {
    return artIcon(picture).availableSizes();
}

} // namespace

TEST(Art, EveryPictureTheFormsNameIsThere) {
    // No fixture is built in this test, so the application that icons need is made here.
    guiApp();
    EXPECT_EQ(sizesOf("AAA"), QList<QSize>({{16, 16}, {32, 32}, {48, 48}}));
    for (const char* tray : {"tray-waiting", "tray-updating"}) {
        EXPECT_TRUE(sizesOf(tray).contains(QSize(16, 16))) << tray;
        EXPECT_TRUE(sizesOf(tray).contains(QSize(32, 32))) << tray;
    }
    EXPECT_TRUE(sizesOf("banner").contains(QSize(368, 147)));
    for (int i = 0; i <= 8; ++i)
        EXPECT_FALSE(sizesOf(QStringLiteral("flag-%1").arg(i)).isEmpty()) << i;
    for (int i = 0; i <= 8; ++i) // where the language buttons look for them
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/flags/flag-%1.png").arg(i))) << i;
    // Names just outside the valid set: one past the last flag, an empty name, and a prefix shared
    // by two real pictures. Each must give a null icon and not a near match.
    EXPECT_TRUE(artIcon("flag-9").isNull());
    EXPECT_TRUE(artIcon("").isNull());
    EXPECT_TRUE(artIcon("tray").isNull()) << "a name is matched whole";
}

TEST(TrayIcon, ShowsTheModel) {
    GuiFixture f;
    EXPECT_FALSE(f.tray.icon().isVisible());
    f.events.Form_Load();
    EXPECT_TRUE(f.tray.icon().isVisible());
    EXPECT_EQ(f.tray.icon().toolTip(), QString("Waiting for Tovrin.."));
    // The cache key identifies an icon's contents, so a different key after the run starts shows
    // that the picture really was replaced.
    const qint64 waiting = f.tray.icon().icon().cacheKey();
    EXPECT_FALSE(f.tray.icon().icon().isNull());

    SysTrayUpdating(f.updater);
    EXPECT_EQ(f.tray.icon().toolTip(), QString("Updating Tovrin. Please Wait.."));
    EXPECT_NE(f.tray.icon().icon().cacheKey(), waiting);

    // Unloading from code ends the program's stay in the tray, so the icon must go too.
    f.events.Unload(UnloadMode::FormCode);
    EXPECT_FALSE(f.tray.icon().isVisible());
}

// Desktops report a double-click in different ways, and each must end as exactly one double-click
// message.
TEST(TrayIcon, ClicksBecomeTheShellsMouseMessages) {
    using R = QSystemTrayIcon::ActivationReason;
    const int dbl = SysTrayIcon::WM_LBUTTONDBLCLK;
    guiApp(); // the interval is the platform's, known once the application exists
    const int interval = QApplication::doubleClickInterval();
    struct Case {
        const char* what;
        std::vector<std::pair<R, qint64>> activations;
        QList<int> messages;
    };
    // A Trigger pairs with the one before it if it comes within the interval, and a finished pair
    // is used up. With clicks at 0, 100 and 200, the first two make a message and the third only
    // starts a new pair; a fourth at 300 completes it, giving two. An interval + 1 gap is just too
    // long.
    const Case cases[] = {
        {"a double-click", {{R::DoubleClick, 0}}, {dbl}},
        {"press then double-click (X11 tray)", {{R::Trigger, 0}, {R::DoubleClick, 90}}, {dbl}},
        {"two quick clicks (StatusNotifierItem)", {{R::Trigger, 0}, {R::Trigger, 150}}, {dbl}},
        {"two slow clicks", {{R::Trigger, 0}, {R::Trigger, interval + 1}}, {}},
        {"three quick clicks", {{R::Trigger, 0}, {R::Trigger, 100}, {R::Trigger, 200}}, {dbl}},
        {"four quick clicks",
         {{R::Trigger, 0}, {R::Trigger, 100}, {R::Trigger, 200}, {R::Trigger, 300}},
         {dbl, dbl}},
        {"a single click", {{R::Trigger, 0}}, {}},
        {"the context request", {{R::Context, 0}}, {SysTrayIcon::WM_RBUTTONUP}},
        {"a middle click", {{R::MiddleClick, 0}}, {}},
    };
    for (const Case& c : cases) {
        // Each case needs its own tray, or the last click of one case could pair with the first of
        // the next.
        GuiFixture f;
        f.record();
        for (const auto& [reason, at] : c.activations)
            f.tray.activate(reason, 10000 + at);
        EXPECT_EQ(f.messages, c.messages) << c.what;
    }
}

TEST(TrayIcon, DoubleClickTogglesTheWindowOnScreen) {
    GuiFixture f;
    f.events.Show();
    ASSERT_FALSE(f.window.isVisible());
    f.tray.activate(QSystemTrayIcon::DoubleClick, 0);
    EXPECT_TRUE(f.window.isVisible());
    EXPECT_FALSE(f.window.isMinimized());
    f.tray.activate(QSystemTrayIcon::DoubleClick, 5000);
    EXPECT_FALSE(f.window.isVisible());
}

// The request goes through the model and returns as a visible menu. The activation must return
// while the menu is open, or the check after it would never run.
TEST(TrayIcon, RightClickPopsUpTheMainMenu) {
    GuiFixture f;
    f.events.Show();
    f.tray.activate(QSystemTrayIcon::Context, 0);
    EXPECT_TRUE(f.window.mainMenu()->isVisible());
    f.window.mainMenu()->hide();
}

TEST(MainWindow, MinimisedFromOutsideGoesToTheTray) {
    GuiFixture f;
    int resizes = 0;
    // The fixture does not connect this signal, so the test links it to the resize handler and
    // counts how often it fires.
    QObject::connect(&f.window, &MainWindow::resized, [&] {
        ++resizes;
        f.events.Form_Resize();
    });
    f.events.Show();
    SysTrayUpdating(f.updater);
    ASSERT_TRUE(f.window.isVisible());

    // Minimising the widget raises one resize, whose handler hides the form, and the widget
    // follows. The count of 1 shows that this hiding does not raise another.
    f.window.setWindowState(Qt::WindowMinimized);
    EXPECT_EQ(resizes, 1);
    EXPECT_FALSE(f.updater.main.visible());
    EXPECT_FALSE(f.window.isVisible());

    f.tp.clock().advance(800); // the run brings it back
    EXPECT_TRUE(f.window.isVisible());
    EXPECT_FALSE(f.window.isMinimized());

    f.window.setWindowState(Qt::WindowMaximized);
    // Only the maximise adds to the count: the restore by the timer tick came from the model and
    // must not be reported back as a resize.
    EXPECT_EQ(resizes, 2);
    EXPECT_EQ(f.updater.main.windowState(), WindowState::Normal);
    EXPECT_FALSE(f.window.isMaximized()) << "any other resize restores the window";
}

TEST(MainWindow, WindowIconAndBanner) {
    GuiFixture f;
    f.events.Form_Load();
    const QList<QSize> sizes = f.window.windowIcon().availableSizes();
    for (const QSize s : {QSize(16, 16), QSize(32, 32), QSize(48, 48)})
        EXPECT_TRUE(sizes.contains(s)) << s.width();
    // Looked up by object name, so renaming the label in the window breaks this test.
    auto* banner = f.window.findChild<QLabel*>("Image1");
    ASSERT_TRUE(banner);
    EXPECT_FALSE(banner->pixmap().isNull());
    EXPECT_FALSE(f.updater.main.taskVisible);
}

TEST(MainWindow, EveryTrayStatusTextFitsTheLabel) {
    GuiFixture f;
    auto* label = f.window.findChild<QLabel*>("lblStatus");
    ASSERT_TRUE(label);
    const QFontMetrics metrics(label->font());
    for (int id : {0, 1, 2, 3, 4, 5, 7, 8}) {
        for (const QString& text : {WaitingStatusText(id), UpdatingText(id)}) {
            // The rectangle has the label's width but ample height, so the text wraps as it would
            // on screen and the result gives the height it needs. The width can still come out too
            // large when a single word is wider than the label.
            const QRect needed = metrics.boundingRect(QRect(0, 0, label->width(), 10000),
                                                      Qt::AlignHCenter | Qt::TextWordWrap, text);
            EXPECT_LE(needed.height(), label->height()) << id << " " << text.toStdString();
            EXPECT_LE(needed.width(), label->width()) << id << " " << text.toStdString();
        }
    }
}
