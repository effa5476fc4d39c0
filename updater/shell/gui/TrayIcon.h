#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QtGlobal>

class SysTrayIcon;

// The notification-area icon on screen: shows the tray model (picture, tip, there or not) and
// hands the user's clicks back as the shell's mouse messages, so the program's own handling
// decides what they do.
//
// Two kinds of tray: an XEmbed tray (the icon is our own X window; the program pops up its menu
// on a right click) and a StatusNotifierItem host (KDE Plasma, Xfce, GNOME's AppIndicator
// extension), which draws the icon and the menu itself from what the program exports over
// D-Bus (dbusmenu): there the icon carries a menu with the main window's own actions, and the
// item's title is the window's caption.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    // menu pops up where the model asks for it (the main window's menu).
    TrayIcon(SysTrayIcon& model, QMenu* menu, QObject* parent = nullptr);

    QSystemTrayIcon& icon() { return icon_; }
    // The menu a StatusNotifierItem host shows: the main window's actions.
    QMenu& exportedMenu() { return exportedMenu_; }

    // Whether the desktop's tray is a StatusNotifierItem host (found at start; the tests set it).
    bool statusNotifierHost() const { return statusNotifier_; }
    void setStatusNotifierHost(bool host);
    // Whether a StatusNotifierItem host is registered on the session bus now.
    static bool statusNotifierHostRegistered();

    // An activation as the desktop reports it, at msNow on a monotonic clock. A double-click
    // becomes WM_LBUTTONDBLCLK. On an XEmbed tray a single click is only the start of one (two
    // clicks within the double-click interval count too); a StatusNotifierItem host's
    // activation is the item's one action, so it counts at once, and a second one within the
    // interval (a double-click on such a host) is the same action. The context request becomes
    // WM_RBUTTONUP.
    void activate(QSystemTrayIcon::ActivationReason reason, qint64 msNow);

private:
    void sync();
    void setTitle(const QString& title);

    SysTrayIcon& model_;
    QMenu* menu_;
    QMenu exportedMenu_;
    QSystemTrayIcon icon_;
    QString pictureShown_;
    qint64 lastClick_ = -1;
    bool statusNotifier_ = false;
};
