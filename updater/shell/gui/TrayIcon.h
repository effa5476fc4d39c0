#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <QtGlobal>

class QMenu;
class SysTrayIcon;

// The notification-area icon on screen: shows the tray model (picture, tip, there or not) and
// hands the user's clicks back as the shell's mouse messages, so the program's own handling
// decides what they do.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    // menu pops up where the model asks for it (the main window's menu).
    TrayIcon(SysTrayIcon& model, QMenu* menu, QObject* parent = nullptr);

    QSystemTrayIcon& icon() { return icon_; }

    // An activation as the desktop reports it, at msNow on a monotonic clock. A double-click
    // becomes WM_LBUTTONDBLCLK; trays that only report single clicks (StatusNotifierItem
    // hosts) make it from two clicks within the double-click interval. The context request
    // becomes WM_RBUTTONUP.
    void activate(QSystemTrayIcon::ActivationReason reason, qint64 msNow);

private:
    void sync();

    SysTrayIcon& model_;
    QMenu* menu_;
    QSystemTrayIcon icon_;
    QString pictureShown_;
    qint64 lastClick_ = -1;
};
