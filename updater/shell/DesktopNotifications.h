#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

struct Updater;

// Desktop notifications (org.freedesktop.Notifications) for the moments the user must act: the
// unit is updated and may be unplugged, a run failed (and what to do, as the window says), the
// unit could not be ejected. They repeat what the window shows; the window keeps its texts.
//
// Nothing is sent where no notification service is there (none running, none to start), nor
// while the service says it is inhibited (do not disturb, where the service tells: the
// "Inhibited" property). Everything is sent with normal urgency, which every service holds back
// in its own do-not-disturb mode; critical would break through it.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifications(Updater& updater, QObject* parent = nullptr);

    enum class Kind { Updated, Failed, NotEjected };
    // Where a notification goes; by default the session bus's notification service. The tests
    // put their own here.
    std::function<void(Kind kind, const QString& summary, const QString& body)> send;

    // The session bus's notification service, if there is one and it is not inhibited.
    static bool serviceAvailable(QDBusConnection bus);
    static void sendToService(QDBusConnection bus, const QString& summary, const QString& body,
                              const QString& icon);

private:
    void statusChanged();
    void trayChanged();
    void raise(Kind kind, const QString& body);

    Updater& updater_;
    QString lastRunText_; // what the window said last during the run
    bool raisedInRun_ = false;
    bool runShown_ = false; // the tray shows a run under way
};
