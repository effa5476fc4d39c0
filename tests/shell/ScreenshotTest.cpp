// The windows as a person sees them, and every text of every language whole, measured with the
// font each widget draws with. ctest runs these offscreen and once more under Xvfb
// (shell_screenshots), which writes the pictures to build/screenshots. docs/screenshots is made
// the same way:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb TOVRIN_SCREENSHOT_DIR=$PWD/docs/screenshots
//       build/tests/shell/shell_tests --gtest_filter='Screenshot*'   (one command line)
#include "core/TempFolder.h"
#include "core/Updater.h"
#include "core/frmDownloadSettings.h"
#include "install/FailureRecovery.h"
#include "platform/Error.h"
#include "platform/gui/TwipsScale.h"
#include "run/RunUpdate.h"
#include "settings/DownloadSettings.h"
#include "settings/FrmLanguage.h"
#include "settings/gui/DownloadSettingsDialog.h"
#include "settings/gui/LanguageDialog.h"
#include "settings/gui/SettingsWindows.h"
#include "shell/StartUp.h"
#include "shell/StatusTexts.h"
#include "shell/SysTray.h"
#include "shell/gui/MainWindow.h"
#include "shell/gui/TrayIcon.h"
#include "support/GuiApp.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <QCheckBox>
#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define HAVE_XCB_HEADERS 1
#endif

using testing_support::guiApp;
using testing_support::TestPlatform;
using testing_support::whenShown;
using testing_support::windowOf;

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

// A 32-bit property of the window as the X server holds it; empty elsewhere or when unset.
std::vector<std::uint32_t> windowProperty(QWidget& window, const char* name) {
    std::vector<std::uint32_t> values;
#ifdef HAVE_XCB_HEADERS
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return values;
    xcb_connection_t* c = x11->connection();
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    auto* reply =
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, static_cast<xcb_window_t>(window.winId()),
                                                atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                               nullptr);
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    std::free(atom);
#else
    Q_UNUSED(window);
    Q_UNUSED(name);
#endif
    return values;
}

// The EWMH states the window carries on the X server; empty elsewhere.
QStringList netWmStates(QWidget& window) {
    QStringList names;
#ifdef HAVE_XCB_HEADERS
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return names;
    xcb_connection_t* c = x11->connection();
    for (const xcb_atom_t atom : windowProperty(window, "_NET_WM_STATE")) {
        auto* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
        names << QString::fromLatin1(xcb_get_atom_name_name(name),
                                     xcb_get_atom_name_name_length(name));
        std::free(name);
    }
#else
    Q_UNUSED(window);
#endif
    return names;
}

QString screenshotDir() {
    return QString::fromLocal8Bit(qgetenv("TOVRIN_SCREENSHOT_DIR"));
}

void save(const QImage& image, const char* name) {
    const QString dir = screenshotDir();
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + QLatin1String(name);
    EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
}

// The languages with texts of their own, and every other one than English.
constexpr std::int16_t kLanguages[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr std::int16_t kTranslations[] = {1, 2, 3, 4, 5, 7, 8};

std::string str(const QString& text) {
    return text.toStdString();
}

void expectInside(const QWidget* child, const QWidget* window) {
    EXPECT_TRUE(QRect(QPoint(0, 0), window->size()).contains(child->geometry()))
        << child->metaObject()->className() << " " << str(child->objectName())
        << " stands outside its window";
}

// A label's text, wrapped as the label wraps it, fits the label.
void expectWhole(const QLabel* label) {
    const QFontMetrics fm(label->font());
    QSize needed(fm.horizontalAdvance(label->text()), fm.height());
    if (label->wordWrap())
        needed = fm.boundingRect(QRect(0, 0, label->width(), 100000),
                                 int(label->alignment()) | Qt::TextWordWrap, label->text())
                     .size();
    EXPECT_LE(needed.width(), label->width()) << "cut: " << str(label->text());
    EXPECT_LE(needed.height(), label->height()) << "cut: " << str(label->text());
}

// A tick box needs its box, the gap and its caption: the style's own measure.
void expectWhole(const QCheckBox* box) {
    EXPECT_LE(box->sizeHint().width(), box->width()) << "cut: " << str(box->text());
    EXPECT_LE(box->sizeHint().height(), box->height()) << "cut: " << str(box->text());
}

void expectWhole(const QAbstractButton* button) {
    const QFontMetrics fm(button->font());
    const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    EXPECT_LE(fm.horizontalAdvance(button->text()) + 2 * margin, button->width())
        << "cut: " << str(button->text());
    EXPECT_LE(fm.height(), button->height()) << "cut: " << str(button->text());
}

// The caption in the title bar, with room for the icon and the buttons.
void expectTitleWhole(const QWidget* window) {
    EXPECT_LE(TwipsScale::titleWidth(window->font(), window->windowTitle()), window->width())
        << "title cut: " << str(window->windowTitle());
}

void expectSettingsWhole(const DownloadSettingsDialog& w) {
    for (int i = 0; i < frmDownloadSettings::kOptionCount; ++i) {
        const QCheckBox* box = w.option(i);
        if (!box->isVisibleTo(&w))
            continue;
        expectWhole(box);
        expectInside(box, &w);
    }
    for (const QLabel* label : {w.label1(), w.label3(), w.fileSize()}) {
        expectWhole(label);
        expectInside(label, &w);
    }
    // Each text ends before the next control begins.
    const QFontMetrics fm(w.label3()->font());
    EXPECT_LE(w.label3()->x() + fm.horizontalAdvance(w.label3()->text()), w.fileSize()->x())
        << "runs into the total: " << str(w.label3()->text());
    EXPECT_LE(w.fileSize()->x() + fm.horizontalAdvance(w.fileSize()->text()), w.okButton()->x());
    for (const QPushButton* b : {w.okButton(), w.cancelButton()}) {
        expectWhole(b);
        expectInside(b, &w);
    }
}

void expectMenuWhole(QMenu* menu) {
    menu->adjustSize();
    const QFontMetrics fm(menu->font());
    for (QAction* a : menu->actions()) {
        QString text = a->text();
        text.remove(QLatin1Char('&'));
        EXPECT_LE(fm.horizontalAdvance(text), menu->actionGeometry(a).width())
            << "menu item cut: " << str(text);
    }
}

int distance(QPoint a, QPoint b) {
    return (a - b).manhattanLength();
}

// Every status text the run shows, from a run in that language with the server's part played
// by doubles: a run that works and one whose download fails.
QStringList runCaptions(std::int16_t id) {
    QStringList captions;
    for (const bool fails : {false, true}) {
        TestPlatform tp;
        WiredUpdater u(tp.platform());
        tp.system().desktop = tp.dir();
        InitTempFolder(u);
        tp.makeDrive(QLatin1Char('E'));
        u.state.languageId = id;
        u.state.unitDrive = QStringLiteral("E");
        u.state.serialNumber = QStringLiteral("TV0123456789");
        u.state.unitConnected = true;
        u.state.unitReady = true;
        QObject::connect(&u.main.lblStatus, &platform::Control::changed,
                         [&] { captions << u.main.lblStatus.caption(); });
        RunSteps& st = u.steps;
        st.CheckScriptAddress = [](Updater&) {
            return QStringLiteral("http://updates.example/KerrowCheck.cfm?");
        };
        st.BuildRequestQuery = [](Updater&) { return QStringLiteral("z=1"); };
        st.BuildOptionsQuery = [](Updater& up) {
            up.state.expectedDownloadBytes = 100;
            return QStringLiteral("&c=0");
        };
        st.DownloadDataFile = [&tp, fails](Updater&, const QString&, const QString& target) {
            if (fails)
                throw platform::Error(12029, QStringLiteral("refused"));
            testing_support::writeHostFile(tp.hostPath(target), "1,2,3\r\n");
            return true;
        };
        st.CreateInf = [](Updater&) {};
        st.UpdateDownloadOptions = [](Updater&) {};
        st.CompleteUpdate = [](Updater&) {};
        RunUpdate(u);
    }
    return captions;
}

// What the status label shows in a language, the run's texts included.
QStringList statusTexts(std::int16_t id) {
    QStringList texts = StatusTexts(id) + runCaptions(id);
    texts.removeDuplicates();
    return texts;
}

// A simulated machine whose updater speaks that language.
struct UpdaterInLanguage {
    explicit UpdaterInLanguage(std::int16_t id) : updater(tp.platform()) {
        updater.state.languageId = id;
    }
    TestPlatform tp;
    WiredUpdater updater;
};

// The settings window in a language, loaded as a later start loads it.
struct SettingsInLanguage : UpdaterInLanguage {
    explicit SettingsInLanguage(std::int16_t id) : UpdaterInLanguage(id) {
        tp.platform().registry().deleteValue(kTovrinKey, kFirstRunValue);
        installSettingsWindows(updater);
        LoadDownloadSettings(updater);
        ShowDownloadSettings(updater);
        QCoreApplication::processEvents();
        window = windowOf<DownloadSettingsDialog>();
    }
    ~SettingsInLanguage() {
        updater.unloadDownloadSettings();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    DownloadSettingsDialog* window = nullptr;
};

} // namespace

TEST(Screenshot, MainWindowWaitingAndDuringARun) {
    guiApp();
    TestPlatform tp;
    WiredUpdater updater(tp.platform());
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

    // The unit was pulled out: the failure stays on screen.
    updater.main.lblStatus.setCaption(UpdateFailedStatusText(0));
    updater.main.prgb1.setValue(0);
    const Shot failed = take(window);
    expectTextFits(window);
    EXPECT_GT(whitePixels(failed.image, failed.status), 100);
    save(failed.image, "main-failed.png");
}

// Region captions, Label3 and the total, Label1 and the buttons: whole in every language. The
// design's twips were laid out for a narrower font.
TEST(ScreenshotTexts, TheSettingsDialogInEveryLanguage) {
    guiApp();
    for (const std::int16_t id : kLanguages) {
        SCOPED_TRACE("language " + std::to_string(id));
        SettingsInLanguage s(id);
        ASSERT_NE(s.window, nullptr);
        expectSettingsWhole(*s.window);
    }
}

// Region names from the server or the stored copy can be longer than any of ours: the dialog
// grows for them too.
TEST(ScreenshotTexts, TheSettingsDialogGrowsForALongRegionName) {
    guiApp();
    SettingsInLanguage s(0);
    ASSERT_NE(s.window, nullptr);
    const int before = s.window->width();
    s.updater.downloadSettings().chkOptions[7].setCaption(
        QStringLiteral("Bosnia and Herzegovina, North Macedonia, Montenegro"));
    s.updater.downloadSettings().chkOptions[7].setVisible(true);
    QCoreApplication::processEvents();
    EXPECT_GT(s.window->width(), before);
    expectSettingsWhole(*s.window);
}

TEST(ScreenshotTexts, TheLanguageDialogInEveryLanguage) {
    guiApp();
    for (const std::int16_t id : kLanguages) {
        SCOPED_TRACE("language " + std::to_string(id));
        UpdaterInLanguage in(id);
        Updater& updater = in.updater;
        installSettingsWindows(updater);
        bool checked = false;
        whenShown([&] {
            auto* w = windowOf<LanguageDialog>();
            ASSERT_NE(w, nullptr);
            expectTitleWhole(w);
            for (int i = 0; i < FrmLanguage::kButtonCount; ++i) {
                if (!w->button(i)->isVisibleTo(w))
                    continue;
                expectInside(w->button(i), w);
                if (w->button(i)->icon().isNull())
                    expectWhole(w->button(i));
            }
            checked = true;
            w->button(0)->click();
        });
        ShowLanguageDialog(updater);
        EXPECT_TRUE(checked);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The status label, the caption and the menu, in every language with every status text.
TEST(ScreenshotTexts, TheMainWindowInEveryLanguage) {
    guiApp();
    for (const std::int16_t id : kLanguages) {
        SCOPED_TRACE("language " + std::to_string(id));
        UpdaterInLanguage in(id);
        Updater& updater = in.updater;
        const MainCaptions captions = CaptionsFor(id);
        updater.main.mnuMain.setCaption(captions.menu);
        updater.main.mnuMainDownloadSettings.setCaption(captions.downloadSettings);
        updater.main.mnuMainLanguage.setCaption(captions.language);
        updater.main.MnuMainExit.setCaption(captions.exit);
        updater.main.setCaption(WindowCaption(id, false));
        MainWindow window(updater.main);
        expectTitleWhole(&window);
        expectMenuWhole(window.mainMenu());
        for (const QString& text : statusTexts(id)) {
            updater.main.lblStatus.setCaption(text);
            expectTextFits(window);
        }
    }
}

// The first start: the language dialog, then the settings dialog, each centred on the screen
// (the main window is not on screen yet), the settings dialog with the forced option's total.
TEST(Screenshot, TheFirstStartsDialogsCentredOnTheScreen) {
    guiApp();
    TestPlatform tp;
    WiredUpdater updater(tp.platform());
    MainWindow window(updater.main);
    installSettingsWindows(updater, &window);
    const QPoint screenCentre = window.screen()->availableGeometry().center();
    bool languageSeen = false;
    whenShown([&] {
        auto* w = windowOf<LanguageDialog>();
        ASSERT_NE(w, nullptr);
        languageSeen = true;
        EXPECT_LE(distance(w->frameGeometry().center(), screenCentre), 40)
            << "centred on the screen";
        save(w->grab().toImage(), "language-dialog.png");
        w->button(0)->click();
    });
    LoadLanguage(updater);
    EXPECT_TRUE(languageSeen);

    bool settingsSeen = false;
    whenShown([&] {
        auto* w = windowOf<DownloadSettingsDialog>();
        ASSERT_NE(w, nullptr);
        settingsSeen = true;
        EXPECT_LE(distance(w->frameGeometry().center(), screenCentre), 40)
            << "centred on the screen";
        EXPECT_EQ(w->fileSize()->text(), QStringLiteral("400 Kb"));
        expectSettingsWhole(*w);
        save(w->grab().toImage(), "settings-first-run.png");
        w->okButton()->click();
    });
    LoadDownloadSettings(updater);
    EXPECT_TRUE(settingsSeen);
    updater.unloadDownloadSettings();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// From the menu the settings dialog comes up over the main window.
TEST(Screenshot, TheSettingsDialogFromTheMenuOverTheMainWindow) {
    guiApp();
    TestPlatform tp;
    tp.platform().registry().deleteValue(kTovrinKey, kFirstRunValue);
    WiredUpdater updater(tp.platform());
    MainWindow window(updater.main);
    installSettingsWindows(updater, &window);
    TrayIcon tray(updater.main.tray, window.mainMenu());
    StartUp events(updater);
    events.Show();
    tray.activate(QSystemTrayIcon::DoubleClick, 0);
    QCoreApplication::processEvents();
    ASSERT_TRUE(window.isVisible());
    updater.main.mnuMainDownloadSettings.click();
    QCoreApplication::processEvents();
    auto* w = windowOf<DownloadSettingsDialog>();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible());
    EXPECT_LE(distance(w->frameGeometry().center(), window.frameGeometry().center()), 40)
        << "centred over the main window";
    w->option(1)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(w->fileSize()->text(), QStringLiteral("1800 Kb"));
    expectSettingsWhole(*w);
    QImage picture = w->grab().toImage();
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // The screen as it is: the dialog over the main window.
        const QRect both = window.frameGeometry().united(w->frameGeometry());
        picture = window.screen()
                      ->grabWindow(0, both.x(), both.y(), both.width(), both.height())
                      .toImage();
    }
    save(picture, "settings-from-menu.png");
    updater.main.MnuMainExit.click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The settings dialog in every other language, side by side on one sheet.
TEST(Screenshot, TheSettingsDialogInEveryOtherLanguage) {
    guiApp();
    QTemporaryDir pictures;
    QStringList arguments = {QStringLiteral("-tile"),       QStringLiteral("4x"),
                             QStringLiteral("-geometry"),   QStringLiteral("+8+8"),
                             QStringLiteral("-background"), QStringLiteral("#d0d0d0")};
    for (const std::int16_t id : kTranslations) {
        SCOPED_TRACE("language " + std::to_string(id));
        SettingsInLanguage s(id);
        ASSERT_NE(s.window, nullptr);
        expectSettingsWhole(*s.window);
        const QString file = pictures.path() + QStringLiteral("/settings-%1.png").arg(id);
        ASSERT_TRUE(s.window->grab().toImage().save(file, "PNG"));
        arguments << QStringLiteral("-label") << s.window->windowTitle() << file;
    }
    const QString montage = QStandardPaths::findExecutable(QStringLiteral("montage"));
    if (montage.isEmpty())
        GTEST_SKIP() << "ImageMagick's montage is not installed: no contact sheet";
    const QString dir = screenshotDir().isEmpty() ? pictures.path() : screenshotDir();
    QDir().mkpath(dir);
    const QString sheet = dir + QStringLiteral("/settings-languages.png");
    arguments << sheet;
    QProcess process;
    process.start(montage, arguments);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_FALSE(QImage(sheet).isNull()) << "the contact sheet " << str(sheet);
}

// Without a notification area the window waits minimised on the taskbar from the start, and
// says so consistently: iconic in its hints, hidden in its EWMH state (and iconic for the
// window manager, when there is one). Then the user brings it up: normal and centred.
TEST(Screenshot, WithoutATrayTheWindowStartsMinimisedToTheTaskbar) {
    guiApp();
    TestPlatform tp;
    WiredUpdater updater(tp.platform());
    updater.main.tray.setAvailable(false);
    MainWindow window(updater.main);
    StartUp events(updater, StartupSteps{});
    // As the program wires it: a state the window manager reports goes back to the form.
    QObject::connect(&window, &MainWindow::resized, &window, [&] { events.Form_Resize(); });
    events.Show();
    testing_support::eventsUntil([&] { return window.isVisible() && window.isMinimized(); });
    EXPECT_TRUE(window.isVisible()) << "on the taskbar";
    EXPECT_TRUE(window.isMinimized());
    EXPECT_EQ(updater.main.windowState(), platform::Form::WindowState::Minimized);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "the window manager's hints exist only on an X server";
    const QStringList states = netWmStates(window);
    EXPECT_TRUE(states.contains("_NET_WM_STATE_HIDDEN")) << states.join(' ').toStdString();
    EXPECT_FALSE(states.contains("_NET_WM_STATE_SKIP_TASKBAR"));
    const std::vector<std::uint32_t> hints = windowProperty(window, "WM_HINTS");
    constexpr std::uint32_t kStateHint = 2;
    constexpr std::uint32_t kIconicState = 3;
    ASSERT_GE(hints.size(), 3u);
    EXPECT_TRUE(hints[0] & kStateHint);
    EXPECT_EQ(hints[2], kIconicState) << "iconic, not normal, in WM_HINTS";
    const std::vector<std::uint32_t> wmState = windowProperty(window, "WM_STATE");
    if (!wmState.empty()) {
        EXPECT_EQ(wmState[0], kIconicState) << "the window manager keeps it iconic";
    }

    SysTrayUpdating(updater); // a unit is recognised: the window comes up
    EXPECT_TRUE(testing_support::eventsUntil([&] { return !window.isMinimized(); }));
    EXPECT_LE(
        distance(window.frameGeometry().center(), window.screen()->availableGeometry().center()),
        40);
}
