// The main window as a person sees it, waiting and during a run. On a real display with
// TOVRIN_SCREENSHOT_DIR set, the pictures are written there:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb TOVRIN_SCREENSHOT_DIR=$PWD/docs/screenshots \
//       build/tests/shell/shell_tests --gtest_filter='Screenshot.*'
#include "GuiApp.h"
#include "core/Updater.h"
#include "shell/StartUp.h"
#include "shell/SysTray.h"
#include "shell/gui/MainWindow.h"
#include "shell/gui/TrayIcon.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define HAVE_XCB_HEADERS 1
#endif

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

// The EWMH states the window carries on the X server; empty elsewhere.
QStringList netWmStates(QWidget& window) {
    QStringList names;
#ifdef HAVE_XCB_HEADERS
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return names;
    xcb_connection_t* c = x11->connection();
    const char stateName[] = "_NET_WM_STATE";
    auto* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(stateName), stateName), nullptr);
    auto* reply =
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, static_cast<xcb_window_t>(window.winId()),
                                                atom->atom, XCB_ATOM_ATOM, 0, 64),
                               nullptr);
    if (reply && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) {
            auto* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atoms[i]), nullptr);
            names << QString::fromLatin1(xcb_get_atom_name_name(name),
                                         xcb_get_atom_name_name_length(name));
            std::free(name);
        }
    }
    std::free(reply);
    std::free(atom);
#else
    Q_UNUSED(window);
#endif
    return names;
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
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const QStringList states = netWmStates(window);
        EXPECT_TRUE(states.contains("_NET_WM_STATE_SKIP_TASKBAR"))
            << "hidden from the task list: " << states.join(' ').toStdString();
        EXPECT_TRUE(states.contains("_NET_WM_STATE_SKIP_PAGER"));
    }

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
