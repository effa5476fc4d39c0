#include "shell/gui/TrayIcon.h"

#include "resources/Art.h"
#include "shell/SysTray.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMenu>

namespace {
qint64 nowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
} // namespace

TrayIcon::TrayIcon(SysTrayIcon& model, QMenu* menu, QObject* parent)
    : QObject(parent), model_(model), menu_(menu) {
    connect(&model_, &SysTrayIcon::changed, this, &TrayIcon::sync);
    connect(&model_, &SysTrayIcon::menuRequested, this, [this] {
        if (menu_)
            menu_->popup(QCursor::pos());
    });
    connect(&icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { activate(reason, nowMs()); });
    sync();
}

void TrayIcon::activate(QSystemTrayIcon::ActivationReason reason, qint64 msNow) {
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        lastClick_ = -1;
        model_.mouseMessage(SysTrayIcon::WM_LBUTTONDBLCLK);
        break;
    case QSystemTrayIcon::Trigger:
        if (lastClick_ >= 0 && msNow - lastClick_ <= QApplication::doubleClickInterval()) {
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
