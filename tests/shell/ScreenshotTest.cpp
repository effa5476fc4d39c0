// The main window as a person sees it, waiting and during a run. On a real display with
// TOVRIN_SCREENSHOT_DIR set, the pictures are written there:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb TOVRIN_SCREENSHOT_DIR=$PWD/docs/screenshots \
//       build/tests/shell/shell_tests --gtest_filter='Screenshot.*'
#include "GuiApp.h"
#include "shell/StartUp.h"
#include "shell/SysTray.h"
#include "shell/Updater.h"
#include "shell/gui/MainWindow.h"
#include "shell/gui/TrayIcon.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <cstdlib>
#include <gtest/gtest.h>

using testing_support::guiApp;
using testing_support::TestPlatform;

namespace {

struct Shot {
    QImage image;
    QRect bar;    // prgb1 within the picture
    QRect status; // lblStatus within the picture
    QRect banner; // Image1 within the picture
};

Shot take(MainWindow& window) {
    QCoreApplication::processEvents();
    Shot shot;
    shot.image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    auto place = [&](const char* name) {
        auto* w = window.findChild<QWidget*>(name);
        return QRect(w->mapTo(&window, QPoint(0, 0)), w->size());
    };
    shot.bar = place("prgb1");
    shot.status = place("lblStatus");
    shot.banner = place("Image1");
    return shot;
}

// The status text wrapped in the label's width must fit its height and width.
void expectTextFits(MainWindow& window) {
    auto* label = window.findChild<QLabel*>("lblStatus");
    const QRect needed = QFontMetrics(label->font())
                             .boundingRect(QRect(0, 0, label->width(), 10000),
                                           Qt::AlignHCenter | Qt::TextWordWrap, label->text());
    EXPECT_LE(needed.height(), label->height()) << label->text().toStdString();
    EXPECT_LE(needed.width(), label->width()) << label->text().toStdString();
    auto* menu = window.menuBar();
    for (QAction* a : menu->actions()) {
        const QRect r = menu->actionGeometry(a);
        EXPECT_TRUE(menu->rect().contains(r)) << a->text().toStdString();
    }
}

int whitePixels(const QImage& image, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += image.pixelColor(x, y).lightness() > 200;
    return n;
}

void save(const QImage& image, const char* name) {
    const QByteArray dir = qgetenv("TOVRIN_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    const QString path = QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name);
    EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
}

} // namespace

TEST(Screenshot, MainWindowWaitingAndDuringARun) {
    guiApp();
    TestPlatform tp;
    Updater updater(tp.platform());
    MainWindow window(updater.main);
    TrayIcon tray(updater.main.tray, window.mainMenu());
    StartUp events(updater, StartupSteps{});
    events.Show();
    tray.activate(QSystemTrayIcon::DoubleClick, 0); // the user brings the window up
    ASSERT_TRUE(window.isVisible());

    const Shot waiting = take(window);
    EXPECT_EQ(waiting.image.size(), window.size() * window.devicePixelRatio());
    EXPECT_TRUE(QRect(QPoint(0, 0), waiting.image.size()).contains(waiting.status));
    expectTextFits(window);
    EXPECT_GT(whitePixels(waiting.image, waiting.status), 200) << "the waiting text shows";
    EXPECT_GT(whitePixels(waiting.image, waiting.banner), 200) << "the banner shows";
    const QColor empty = waiting.image.pixelColor(waiting.bar.center());
    EXPECT_GT(empty.lightness(), 200) << "an empty bar is white";
    save(waiting.image, "main-waiting.png");

    SysTrayUpdating(updater);
    updater.main.lblStatus.setCaption(QStringLiteral("Downloading 45%"));
    updater.main.prgb1.setValue(45 * 70 / 100 + 5);
    const Shot running = take(window);
    expectTextFits(window);
    EXPECT_GT(whitePixels(running.image, running.status), 100);
    const QPoint filled(running.bar.left() + running.bar.width() / 6, running.bar.center().y());
    const QColor chunk = running.image.pixelColor(filled);
    EXPECT_NEAR(chunk.red(), 1, 16);
    EXPECT_NEAR(chunk.green(), 176, 16);
    EXPECT_NEAR(chunk.blue(), 75, 16);
    const QPoint rest(running.bar.right() - running.bar.width() / 6, running.bar.center().y());
    EXPECT_GT(running.image.pixelColor(rest).lightness(), 200);
    save(running.image, "main-running.png");
}
