/*
 * Lets a second start bring the first one's window forward over the session bus. The running copy
 * offers its object and service name while it lives; askToShow, called in the new process, calls
 * Show there and waits for the reply.
 */
#include "shell/RunningCopy.h"

#include "core/Updater.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace {
const QString kPath = QStringLiteral("/MainWindow");
constexpr int kAnswerMs = 2000;
} // namespace

RunningCopy::RunningCopy(Updater& updater, QObject* parent) : QObject(parent), updater_(updater) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The object is registered before the name, so a caller that finds the name also finds Show.
    // If the name cannot be had, the object is withdrawn again.
    if (!bus.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots))
        return;
    registered_ = bus.registerService(QString::fromLatin1(kService));
    if (!registered_)
        bus.unregisterObject(kPath);
}

RunningCopy::~RunningCopy() {
    if (!registered_)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(QString::fromLatin1(kService));
    bus.unregisterObject(kPath);
}

bool RunningCopy::askToShow() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(QString::fromLatin1(kService)).value())
        return false;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), kPath,
                                       QString::fromLatin1(kService), QStringLiteral("Show"));
    // Blocks for 2000 ms at most; an error or a timeout counts as no answer.
    return bus.call(call, QDBus::Block, kAnswerMs).type() == QDBusMessage::ReplyMessage;
}

void RunningCopy::Show() {
    // As the tray's double-click does, but never away: the user asked for the window.
    frmMain& main = updater_.main;
    main.show();
    main.setWindowState(platform::Form::WindowState::Normal);
    main.show();
    main.setFocus();
}
