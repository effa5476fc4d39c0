#include "shell/DesktopNotifications.h"

#include "core/Updater.h"
#include "install/CompleteUpdate.h"
#include "shell/SysTray.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// A service that does not answer in this time is taken as not there.
constexpr int kAnswerMs = 1000;
// Body texts of the window come with Windows line ends.
QString plainBody(const QString& text) {
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s.trimmed().left(1000);
}

} // namespace

DesktopNotifications::DesktopNotifications(Updater& updater, QObject* parent)
    : QObject(parent), updater_(updater) {
    send = [](Kind kind, const QString& summary, const QString& body) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!serviceAvailable(bus))
            return;
        sendToService(bus, summary, body,
                      kind == Kind::Updated ? QStringLiteral("TovrinUpdater")
                                            : QStringLiteral("dialog-warning"));
    };
    connect(&updater_.main.lblStatus, &platform::Control::changed, this,
            &DesktopNotifications::statusChanged);
    connect(&updater_.main.tray, &SysTrayIcon::changed, this, &DesktopNotifications::trayChanged);
}

bool DesktopNotifications::serviceAvailable(QDBusConnection bus) {
    if (!bus.isConnected() || !bus.interface())
        return false;
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon->isServiceRegistered(kService).value()) {
        const QStringList startable = daemon->call(QStringLiteral("ListActivatableNames"))
                                          .arguments()
                                          .value(0)
                                          .toStringList();
        if (!startable.contains(kService))
            return false;
        return true; // started by the bus at the call; nothing to ask before
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kService << QStringLiteral("Inhibited");
    const QDBusMessage answer = bus.call(get, QDBus::Block, kAnswerMs);
    // Most services have no such property: an error is "not inhibited".
    if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
        return !qvariant_cast<QDBusVariant>(answer.arguments().first()).variant().toBool();
    return true;
}

void DesktopNotifications::sendToService(QDBusConnection bus, const QString& summary,
                                         const QString& body, const QString& icon) {
    QDBusMessage notify =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("TovrinUpdater"));
    notify << QStringLiteral("Tovrin Updater") << uint(0) << icon << summary << body
           << QStringList() << hints << int(-1);
    // Not waited for: a slow service holds nothing up, and an error has nothing to tell.
    bus.asyncCall(notify, kAnswerMs);
}

void DesktopNotifications::raise(Kind kind, const QString& body) {
    raisedInRun_ = true;
    if (send)
        send(kind, updater_.main.caption().trimmed(), plainBody(body));
}

void DesktopNotifications::statusChanged() {
    const UpdaterState& state = updater_.state;
    const QString text = updater_.main.lblStatus.caption();
    const std::int16_t id = state.languageId;
    if (text == WaitingStatusText(id))
        return;
    if (runShown_)
        lastRunText_ = text;
    // Success only for a run that left its database and information file on the unit.
    if ((text == DisconnectUnitText(id) || text == EjectByHotplugText(id)) && state.unitUpdated &&
        !raisedInRun_) {
        raise(Kind::Updated, text);
    } else if ((text == DisconnectFailedText(id) || text == VolumeOpenFailedText(id)) &&
               !raisedInRun_) {
        raise(Kind::NotEjected, text);
    }
}

void DesktopNotifications::trayChanged() {
    // Waiting: the still picture with the waiting tip; a run shows the other picture at once
    // and its own tip from the first blink on.
    const frmMain& main = updater_.main;
    const bool waiting = main.tray.tip() == WaitingTipText(updater_.state.languageId) &&
                         main.tray.picture() == main.Image2.picture();
    if (!waiting && !runShown_) {
        runShown_ = true;
        raisedInRun_ = false;
        lastRunText_.clear();
        return;
    }
    if (waiting && runShown_) {
        // Back to waiting: a run that neither updated the unit nor said so is a failure.
        runShown_ = false;
        if (!raisedInRun_ && !updater_.state.unitUpdated && !lastRunText_.isEmpty())
            raise(Kind::Failed, lastRunText_);
        raisedInRun_ = false;
    }
}
