/*
 * Checks the Qt main window against the form object it presents. Some tests change the form and
 * read the widgets, others act on the window or its menu and count what arrives on the form's
 * side. Widgets and actions are found by object name, so those names are part of what must stay
 * stable. The application object has to exist before any widget, and platform, updater and window
 * are built in that order because each takes the one before it.
 */
#include "shell/gui/MainWindow.h"
#include "core/Updater.h"
#include "support/GuiApp.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <gtest/gtest.h>

using testing_support::TestPlatform;

namespace {

QApplication& app() {
    return testing_support::guiApp();
}

} // namespace

TEST(MainWindow, ControlsStandWhereTheFormPutsThem) {
    app();
    TestPlatform tp;
    WiredUpdater updater(tp.platform());
    MainWindow window(updater.main);
    auto* image = window.findChild<QLabel*>("Image1");
    auto* bar = window.findChild<QProgressBar*>("prgb1");
    auto* status = window.findChild<QLabel*>("lblStatus");
    // A renamed or missing widget ends the test here, before the loop below would dereference a
    // null pointer.
    ASSERT_TRUE(image && bar && status);
    struct Case {
        QWidget* widget;
        int left, top, width, height; // twips
    };
    const Case cases[] = {
        {image, 120, 120, 5520, 2205},
        {bar, 120, 2520, 5535, 255},
        {status, 240, 2880, 5295, 1695},
    };
    // The design's arrangement, one factor for both directions, at least the design's size.
    const TwipsScale& s = window.scale();
    // The factor itself is not fixed. The expected rectangles below come from the window's own
    // scale, so the test holds at whatever factor it chose.
    EXPECT_GE(s.pixelsPerTwipX(), TwipsScale::kDesignPixelsPerTwip);
    EXPECT_EQ(s.pixelsPerTwipX(), s.pixelsPerTwipY());
    for (const Case& c : cases)
        EXPECT_EQ(c.widget->geometry(), s.rect(c.left, c.top, c.width, c.height))
            << c.widget->objectName().toStdString();
    EXPECT_EQ(window.centralWidget()->minimumSize(),
              s.size(frmMain::kClientWidthTwips, frmMain::kClientHeightTwips));
}

TEST(MainWindow, FollowsTheFormAndShowsTextPlainly) {
    app();
    TestPlatform tp;
    WiredUpdater updater(tp.platform());
    MainWindow window(updater.main);
    auto* status = window.findChild<QLabel*>("lblStatus");
    EXPECT_EQ(status->textFormat(), Qt::PlainText) << "server texts are never rich text";
    EXPECT_TRUE(status->wordWrap());
    EXPECT_TRUE(status->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(status->font().bold());

    // Markup and a line break go in together: the label has to hand back exactly the same
    // characters, neither interpreted nor normalised.
    updater.main.lblStatus.setCaption("<b>Tovrin Serial No. 123</b>\r\nline");
    updater.main.prgb1.setValue(42);
    updater.main.setCaption("Tovrin USB Updater  (v2.0.4)");
    updater.main.show();
    EXPECT_EQ(status->text(), QString("<b>Tovrin Serial No. 123</b>\r\nline"));
    EXPECT_EQ(window.findChild<QProgressBar*>("prgb1")->value(), 42);
    EXPECT_EQ(window.windowTitle(), QString("Tovrin USB Updater  (v2.0.4)"));
    EXPECT_TRUE(window.isVisible());
    updater.main.hide();
    EXPECT_FALSE(window.isVisible());
}

TEST(MainWindow, CloseBoxIsHandedToTheForm) {
    app();
    TestPlatform tp;
    WiredUpdater updater(tp.platform());
    MainWindow window(updater.main);
    updater.main.show();
    int asked = 0;
    // The signal only counts here and nothing hides the form, so a window still visible after
    // close() shows that the widget refused the close itself.
    QObject::connect(&window, &MainWindow::closeBoxClicked, [&] { ++asked; });
    window.close();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window.isVisible()) << "the form decides what a close does";
}

TEST(MainWindow, MenuChoicesReachTheForm) {
    app();
    TestPlatform tp;
    WiredUpdater updater(tp.platform());
    MainWindow window(updater.main);
    int exits = 0;
    QObject::connect(&updater.main.MnuMainExit, &platform::MenuItem::clicked, [&] { ++exits; });
    // The search covers nested children too. A count of exactly one fails both for a missing
    // action and for one that reports twice.
    for (QAction* a : window.findChildren<QAction*>())
        if (a->objectName() == "MnuMainExit")
            a->trigger();
    EXPECT_EQ(exits, 1);
    updater.main.mnuMainLogFile.setChecked(true);
    for (QAction* a : window.findChildren<QAction*>()) {
        if (a->objectName() == "mnuMainLogFile") {
            EXPECT_TRUE(a->isChecked());
        }
    }
}
