#include "shell/gui/MainWindow.h"

#include "core/Texts.h"
#include "core/frmMain.h"
#include "resources/Art.h"
#include "shell/StartUp.h"
#include "shell/StatusTexts.h"
#include "ui_MainWindow.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QPalette>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef TOVRIN_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

QColor fromBgr(std::int64_t bgr) {
    return QColor(static_cast<int>(bgr & 0xff), static_cast<int>((bgr >> 8) & 0xff),
                  static_cast<int>((bgr >> 16) & 0xff));
}

// Tahoma where it is installed, else the nearest sans serif the system has.
QFont statusFont(int points) {
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    if (!QFontDatabase::families().contains(QStringLiteral("Tahoma")))
        font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                          QStringLiteral("Sans Serif")});
    font.setPointSize(points);
    font.setBold(true);
    return font;
}

#ifdef TOVRIN_HAVE_XCB
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}
#endif

#ifdef TOVRIN_HAVE_XCB
std::vector<xcb_atom_t> atomList(xcb_connection_t* c, xcb_window_t id, xcb_atom_t property) {
    std::vector<xcb_atom_t> atoms;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, property, XCB_ATOM_ATOM, 0, 1024), nullptr);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return atoms;
}
#endif

// The EWMH and ICCCM state a window is mapped with: kept out of the taskbar and the pager
// (_NET_WM_STATE_SKIP_*) or not, and, unless it is to come up minimised, neither hidden
// (_NET_WM_STATE_HIDDEN) nor iconic (WM_HINTS). A window manager that leaves a withdrawn
// window's state in place would otherwise map it iconic and unmap it at once. On a mapped
// window only the skip hints change, through the window manager; Qt keeps hints it finds on an
// unmapped one.
void setMappingState(QWidget* window, bool skipTaskbar, bool minimised) {
#ifdef TOVRIN_HAVE_XCB
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t hints[] = {internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                internAtom(c, "_NET_WM_STATE_SKIP_PAGER")};
    if (window->isVisible()) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = state;
        event.data.data32[0] = skipTaskbar ? 1 : 0; // _NET_WM_STATE_ADD / _REMOVE
        event.data.data32[1] = hints[0];
        event.data.data32[2] = hints[1];
        event.data.data32[3] = 1; // from an application
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_send_event(c, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        std::vector<xcb_atom_t> atoms = atomList(c, id, state);
        for (const xcb_atom_t hint : hints) {
            atoms.erase(std::remove(atoms.begin(), atoms.end(), hint), atoms.end());
            if (skipTaskbar)
                atoms.push_back(hint);
        }
        if (!minimised) {
            const xcb_atom_t hidden = internAtom(c, "_NET_WM_STATE_HIDDEN");
            atoms.erase(std::remove(atoms.begin(), atoms.end(), hidden), atoms.end());
            // WM_HINTS: flags, input, initial_state, ... (ICCCM 4.1.2.4).
            constexpr std::uint32_t kStateHint = 1u << 1;
            constexpr std::uint32_t kNormalState = 1;
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                c, xcb_get_property(c, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
            if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 12) {
                const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
                std::vector<std::uint32_t> wmHints(data,
                                                   data + xcb_get_property_value_length(reply) / 4);
                if ((wmHints[0] & kStateHint) && wmHints[2] != kNormalState) {
                    wmHints[2] = kNormalState;
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS,
                                        XCB_ATOM_WM_HINTS, 32,
                                        static_cast<std::uint32_t>(wmHints.size()), wmHints.data());
                }
            }
            std::free(reply);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(atoms.size()), atoms.data());
    }
    xcb_flush(c);
#else
    Q_UNUSED(window);
    Q_UNUSED(skipTaskbar);
    Q_UNUSED(minimised);
#endif
}

} // namespace

MainWindow::MainWindow(frmMain& form, QWidget* parent)
    : QMainWindow(parent), form_(form), ui_(std::make_unique<Ui::MainWindow>()) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    layOut();
    // The final size before the native window exists: a size that changes at the show would
    // reach the X11 window as a return to the normal state (see showOnScreen). The size is
    // fixed for the window manager too (minimum = maximum: no resize handle, no maximise).
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    const QIcon banner = artIcon(form_.Image1.picture());
    ui_->Image1->setPixmap(banner.pixmap(ui_->Image1->size(), devicePixelRatioF()));

    ui_->Image1->setAccessibleName(QStringLiteral("Tovrin"));
    QPalette labelPalette = ui_->lblStatus->palette();
    labelPalette.setColor(QPalette::WindowText, Qt::white);
    ui_->lblStatus->setPalette(labelPalette);

    const std::vector<platform::Control*> controls = {&form_,
                                                      &form_.prgb1,
                                                      &form_.lblStatus,
                                                      &form_.Image1,
                                                      &form_.mnuMain,
                                                      &form_.mnuMainDownloadSettings,
                                                      &form_.mnuMainLanguage,
                                                      &form_.mnuMainLogFile,
                                                      &form_.MnuMainExit};
    for (auto* c : controls)
        connect(c, &platform::Control::changed, this, &MainWindow::sync);
    connect(&form_, &platform::Form::focusRequested, this, [this] {
        raise();
        activateWindow();
    });

    connect(ui_->mnuMainDownloadSettings, &QAction::triggered, &form_.mnuMainDownloadSettings,
            &platform::MenuItem::click);
    connect(ui_->mnuMainLanguage, &QAction::triggered, &form_.mnuMainLanguage,
            &platform::MenuItem::click);
    connect(ui_->mnuMainLogFile, &QAction::triggered, this, [this] {
        ui_->mnuMainLogFile->setChecked(form_.mnuMainLogFile.checked()); // the model decides
        form_.mnuMainLogFile.click();
    });
    connect(ui_->MnuMainExit, &QAction::triggered, &form_.MnuMainExit, &platform::MenuItem::click);
    sync();
}

MainWindow::~MainWindow() = default;

void MainWindow::layOut() {
    // Places from the design, in twips.
    constexpr int kImage1[4] = {120, 120, 5520, 2205};
    constexpr int kBar[4] = {120, 2520, 5535, 255};
    constexpr int kStatus[4] = {240, 2880, 5295, 1695};
    constexpr int kStatusPoints = 12;

    // One factor for both directions, so the banner keeps its shape: wide enough for every
    // caption, then grown until every status text of every language fits the label.
    TwipsScale scale;
    QStringList texts;
    for (const std::int16_t id : kLanguageIds) {
        scale.needWidth(TwipsScale::titleWidth(font(), WindowCaption(id, false)),
                        frmMain::kClientWidthTwips);
        texts << StatusTexts(id);
    }
    scale.makeUniform();
    const QFontMetrics fm(statusFont(kStatusPoints));
    static const QRegularExpression kSpaces(QStringLiteral("\\s+"));
    auto fits = [&](const QString& text) {
        const QRect label = scale.rect(kStatus[0], kStatus[1], kStatus[2], kStatus[3]);
        for (const QString& word : text.split(kSpaces, Qt::SkipEmptyParts))
            if (fm.horizontalAdvance(word) > label.width())
                return false;
        const QRect needed = fm.boundingRect(QRect(0, 0, label.width(), 100000),
                                             Qt::AlignHCenter | Qt::TextWordWrap, text);
        return needed.height() <= label.height() && needed.width() <= label.width();
    };
    for (int step = 0; step < 100 && !std::all_of(texts.begin(), texts.end(), fits); ++step)
        scale.grow(1.02);

    const QSize client = scale.size(frmMain::kClientWidthTwips, frmMain::kClientHeightTwips);
    ui_->centralwidget->setMinimumSize(client);
    ui_->centralwidget->setMaximumSize(client);
    ui_->Image1->setGeometry(scale.rect(kImage1[0], kImage1[1], kImage1[2], kImage1[3]));
    ui_->prgb1->setGeometry(scale.rect(kBar[0], kBar[1], kBar[2], kBar[3]));
    ui_->lblStatus->setGeometry(scale.rect(kStatus[0], kStatus[1], kStatus[2], kStatus[3]));
    scale_ = scale;
}

QMenu* MainWindow::mainMenu() const {
    return ui_->mnuMain;
}

void MainWindow::sync() {
    if (syncing_)
        return;
    syncing_ = true;
    setWindowTitle(form_.caption());
    ui_->lblStatus->setText(form_.lblStatus.caption());
    // The bar is read out with what it measures: the status below it.
    ui_->prgb1->setAccessibleName(form_.lblStatus.caption().simplified());
    ui_->lblStatus->setFont(statusFont(form_.lblStatus.fontSize()));
    ui_->lblStatus->setVisible(form_.lblStatus.visible());
    ui_->prgb1->setValue(form_.prgb1.value());
    if (form_.prgb1.barColour() >= 0) {
        ui_->prgb1->setStyleSheet(
            QStringLiteral("QProgressBar { background: %1; border: 1px solid #808080; }"
                           "QProgressBar::chunk { background: %2; }")
                .arg(fromBgr(form_.prgb1.backColour()).name(),
                     fromBgr(form_.prgb1.barColour()).name()));
    }
    ui_->mnuMain->setTitle(form_.mnuMain.caption());
    ui_->mnuMainDownloadSettings->setText(form_.mnuMainDownloadSettings.caption());
    ui_->mnuMainLanguage->setText(form_.mnuMainLanguage.caption());
    ui_->mnuMainLogFile->setText(form_.mnuMainLogFile.caption());
    ui_->mnuMainLogFile->setChecked(form_.mnuMainLogFile.checked());
    ui_->MnuMainExit->setText(form_.MnuMainExit.caption());
    const QString icons = form_.bigIcon().picture + QLatin1Char('/') + form_.smallIcon().picture;
    if (icons != iconsShown_) {
        iconsShown_ = icons;
        QIcon icon = artIcon(form_.bigIcon().picture);
        const QIcon small = artIcon(form_.smallIcon().picture);
        for (const QSize& size : small.availableSizes())
            icon.addPixmap(small.pixmap(size));
        setWindowIcon(icon);
    }

    // With a tray the window waits hidden, without one minimised on the taskbar. The native
    // window is given the minimised state only where it stays on the screen: Qt's X11 window
    // marks a hidden window iconic for its next map and maps it by itself when the state is
    // taken back, so a minimised state given to a hidden window made the next show come up
    // iconic and vanish (the first double-click on the tray did nothing).
    const bool minimised = form_.windowState() == platform::Form::WindowState::Minimized;
    if (isVisible()) {
        Qt::WindowStates state = windowState() & ~Qt::WindowMaximized;
        if (minimised && !form_.tray.available())
            state |= Qt::WindowMinimized;
        else if (!minimised)
            state &= ~Qt::WindowMinimized;
        if (state != windowState()) {
            setWindowState(state);
            // A window that waited minimised on the taskbar is centred when it first comes up.
            if (!isMinimized())
                placeOnScreen();
        }
    }
    if (form_.visible() && !isVisible()) {
        // With a tray, visible and minimised is only a step on the way to the screen (the
        // form restores the window next); showing it minimised first would flash an icon.
        // Anything left that way is shown once events run.
        if (minimised && form_.tray.available()) {
            if (!showPending_) {
                showPending_ = true;
                QTimer::singleShot(0, this, [this] {
                    showPending_ = false;
                    if (form_.visible() && !isVisible())
                        showOnScreen();
                });
            }
        } else {
            showOnScreen();
        }
    } else if (!form_.visible() && isVisible()) {
        hide();
    }
    syncing_ = false;
}

void MainWindow::showOnScreen() {
    const bool minimised = form_.windowState() == platform::Form::WindowState::Minimized;
    // Not before a minimised show: Qt's X11 window takes a new place as a return to the normal
    // state.
    if (!minimised)
        placeOnScreen();
    setMappingState(this, !form_.taskVisible, minimised);
    // The state goes to the native window just before it maps, never while it waits hidden.
    const Qt::WindowStates state =
        minimised ? (windowState() | Qt::WindowMinimized) : (windowState() & ~Qt::WindowMinimized);
    if (state != windowState()) {
        const bool wasSyncing = syncing_;
        syncing_ = true;
        setWindowState(state);
        syncing_ = wasSyncing;
    }
    setVisible(true);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // A window manager that ignores the size hints, or a resize without one, is answered with
    // the normal size.
    if (event->size() != minimumSize() && !resizeBackPending_) {
        resizeBackPending_ = true;
        QTimer::singleShot(0, this, [this] {
            resizeBackPending_ = false;
            if (size() != minimumSize())
                resize(minimumSize());
        });
    }
}

void MainWindow::placeOnScreen() {
    // Centred on the screen when first shown.
    if (placed_)
        return;
    placed_ = true;
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || syncing_)
        return;
    using State = platform::Form::WindowState;
    const State state = isMinimized()   ? State::Minimized
                        : isMaximized() ? State::Maximized
                                        : State::Normal;
    if (state == form_.windowState())
        return;
    syncing_ = true;
    form_.setWindowState(state);
    syncing_ = false;
    emit resized();
    sync();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // What a close means (hide to the tray, or unload) is the form's business.
    event->ignore();
    emit closeBoxClicked();
}
