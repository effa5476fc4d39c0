#include "shell/gui/TrayIcon.h"

#include "resources/Art.h"
#include "shell/SysTray.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QElapsedTimer>
#include <QWindow>

namespace {
qint64 nowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
} // namespace

bool TrayIcon::statusNotifierHostRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(kWatcherService).value())
        return false;
    QDBusInterface watcher(kWatcherService, QStringLiteral("/StatusNotifierWatcher"),
                           kWatcherService, bus);
    watcher.setTimeout(2000);
    return watcher.property("IsStatusNotifierHostRegistered").toBool();
}

TrayIcon::TrayIcon(SysTrayIcon& model, QMenu* menu, QObject* parent)
    : QObject(parent), model_(model), menu_(menu) {
    // The same actions as the window's menu: texts, accelerators and the check mark follow.
    if (menu_)
        exportedMenu_.addActions(menu_->actions());
    connect(&model_, &SysTrayIcon::changed, this, &TrayIcon::sync);
    connect(&model_, &SysTrayIcon::menuRequested, this, [this] {
        // A host that draws the menu itself asks for it only when it cannot.
        QMenu* shown = statusNotifier_ ? &exportedMenu_ : menu_;
        if (shown)
            shown->popup(QCursor::pos());
    });
    connect(&icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { activate(reason, nowMs()); });
    if (menu_) {
        if (QWidget* window = menu_->parentWidget() ? menu_->parentWidget()->window() : nullptr)
            connect(window, &QWidget::windowTitleChanged, this, &TrayIcon::setTitle);
    }
    setStatusNotifierHost(statusNotifierHostRegistered());
    sync();
}

void TrayIcon::setStatusNotifierHost(bool host) {
    statusNotifier_ = host;
    // On an XEmbed tray Qt would pop up a context menu by itself; there the program does it.
    icon_.setContextMenu(host ? &exportedMenu_ : nullptr);
    if (host && menu_ && menu_->parentWidget())
        setTitle(menu_->parentWidget()->window()->windowTitle());
}

void TrayIcon::setTitle(const QString& title) {
    if (!statusNotifier_ || title.isEmpty() || QCoreApplication::applicationName() == title)
        return;
    // Qt's item reads its title from the application's name. The X11 class name is taken from
    // that name when the first window is made: a window made now keeps it the program's.
    static const bool classFixed = [] {
        QWindow probe;
        probe.create();
        return true;
    }();
    Q_UNUSED(classFixed);
    QCoreApplication::setApplicationName(title);
}

void TrayIcon::activate(QSystemTrayIcon::ActivationReason reason, qint64 msNow) {
    const bool quick = lastClick_ >= 0 && msNow - lastClick_ <= QApplication::doubleClickInterval();
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        lastClick_ = -1;
        model_.mouseMessage(SysTrayIcon::WM_LBUTTONDBLCLK);
        break;
    case QSystemTrayIcon::Trigger:
        if (statusNotifier_) {
            if (!quick)
                model_.mouseMessage(SysTrayIcon::WM_LBUTTONDBLCLK);
            lastClick_ = quick ? -1 : msNow;
        } else if (quick) {
            lastClick_ = -1;
            model_.mouseMessage(SysTrayIcon::WM_LBUTTONDBLCLK);
        } else {
            lastClick_ = msNow;
        }
        break;
    case QSystemTrayIcon::Context:
        model_.mouseMessage(SysTrayIcon::WM_RBUTTONUP);
        break;
    default:
        break;
    }
}

void TrayIcon::sync() {
    if (model_.picture() != pictureShown_) {
        pictureShown_ = model_.picture();
        icon_.setIcon(artIcon(pictureShown_));
    }
    if (icon_.toolTip() != model_.tip())
        icon_.setToolTip(model_.tip());
    if (icon_.isVisible() != model_.added())
        icon_.setVisible(model_.added());
}
