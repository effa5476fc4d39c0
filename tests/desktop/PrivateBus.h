/*
 * Runs a throwaway D-Bus session bus with mock services on it, so that tests can see what reaches
 * a desktop service without touching the user's own session. start() comes first: it finds a
 * Python that has dbusmock, launches the daemon, reads its address and opens the connection the
 * other methods use. The mocks are child processes that are handed this address, and the tests
 * then question or change them through calls and properties on the bus. Destruction ends the mocks
 * before the daemon they are connected to.
 */
#pragma once
// A session bus of the test's own (dbus-daemon) with python3-dbusmock's mocks on it: a
// notification daemon, a StatusNotifierWatcher.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <memory>
#include <vector>

namespace desktop {

inline QString pythonWithDbusmock() {
    // The system's Python comes first because a distribution package installs its modules for that
    // one, while the one found on the PATH may be another installation.
    for (const QString& python :
         {QStringLiteral("/usr/bin/python3"), QStandardPaths::findExecutable("python3")}) {
        if (python.isEmpty() || !QFile::exists(python))
            continue;
        QProcess p;
        p.start(python, {QStringLiteral("-c"), QStringLiteral("import dbusmock")});
        // The import is the test: a Python without the module exits with a code other than 0, and
        // the next candidate is tried.
        if (p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return python;
    }
    return {};
}

// A session bus of the test's own with a mock notification daemon on it.
class PrivateBus {
public:
    ~PrivateBus() {
        // Connection names are shared by the whole process. Giving up "private" lets the next
        // PrivateBus open a new connection instead of getting this one back, so only one object
        // should be alive at a time.
        QDBusConnection::disconnectFromBus(QStringLiteral("private"));
        std::vector<QProcess*> processes;
        for (auto& m : mocks_)
            processes.push_back(m.get());
        processes.push_back(&daemon_);
        for (QProcess* p : processes) {
            // Processes never started or already ended are skipped. The others get 5 seconds to
            // end by themselves before they are killed, and the last wait collects a killed one.
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    // Empty when the bus is up, else why not.
    QString start() {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            return QStringLiteral("dbus-daemon is not installed (Debian package dbus)");
        python_ = pythonWithDbusmock();
        if (python_.isEmpty())
            return QStringLiteral("python3-dbusmock is not installed");
        // The address goes to standard output, where it is read below. Without forking, the daemon
        // stays this QProcess's child, so the destructor can end it.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--print-address=1"),
                       QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
        if (!daemon_.waitForStarted(10000))
            return QStringLiteral("dbus-daemon did not start");
        // Output may arrive in pieces, so it waits for a whole line; each wait for more data is
        // limited to 10 seconds.
        while (!daemon_.canReadLine())
            if (!daemon_.waitForReadyRead(10000))
                return QStringLiteral("dbus-daemon gave no address");
        address = QString::fromUtf8(daemon_.readLine()).trimmed();
        bus = QDBusConnection::connectToBus(address, QStringLiteral("private"));
        if (!bus.isConnected())
            return QStringLiteral("cannot connect to the test's bus");
        return {};
    }
    // A dbusmock process on the bus; true once it holds service.
    bool startMock(const QStringList& arguments, const QString& service) {
        // Only the mock's environment gets the private address; the test process keeps its own.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        // QProcess can be neither copied nor moved, so the vector holds pointers. The mock is
        // stored before it starts, so the destructor also ends one that never took its name.
        mocks_.push_back(std::make_unique<QProcess>());
        QProcess& mock = *mocks_.back();
        mock.setProcessEnvironment(env);
        mock.start(python_,
                   QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + arguments);
        QElapsedTimer since;
        since.start();
        while (since.elapsed() < 20000) {
            // A running process is not enough, since the mock takes its name some time after
            // starting. This asks the bus every 50 ms for up to 20 seconds.
            if (bus.interface()->isServiceRegistered(service))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    bool startNotificationDaemon() {
        return startMock({QStringLiteral("--template"), QStringLiteral("notification_daemon")},
                         QStringLiteral("org.freedesktop.Notifications"));
    }
    // A StatusNotifierWatcher with a host registered: a desktop whose tray is drawn by a
    // StatusNotifierItem host.
    bool startStatusNotifierWatcher() {
        const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
        // The mock takes a bus name, an object path and an interface; name and interface are the
        // same here.
        if (!startMock({watcher, QStringLiteral("/StatusNotifierWatcher"), watcher}, watcher))
            return false;
        // Counts only a proper reply as success; an error or no answer within 5 seconds gives
        // false.
        auto mock = [&](const QString& method, const QVariantList& arguments) {
            QDBusMessage m =
                QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                               QStringLiteral("org.freedesktop.DBus.Mock"), method);
            m.setArguments(arguments);
            return bus.call(m, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
        };
        // The chain stops at the first refusal, so true means that every property and method is in
        // place.
        return mock(QStringLiteral("AddProperty"),
                    {watcher, QStringLiteral("IsStatusNotifierHostRegistered"),
                     QVariant::fromValue(QDBusVariant(true))}) &&
               mock(QStringLiteral("AddProperty"), {watcher, QStringLiteral("ProtocolVersion"),
                                                    QVariant::fromValue(QDBusVariant(0))}) &&
               mock(QStringLiteral("AddProperty"),
                    {watcher, QStringLiteral("RegisteredStatusNotifierItems"),
                     QVariant::fromValue(QDBusVariant(QStringList()))}) &&
               mock(QStringLiteral("AddMethod"),
                    {watcher, QStringLiteral("RegisterStatusNotifierItem"), QStringLiteral("s"),
                     QString(), QString()}) &&
               mock(QStringLiteral("AddMethod"),
                    {watcher, QStringLiteral("RegisterStatusNotifierHost"), QStringLiteral("s"),
                     QString(), QString()});
    }
    // The calls the mock has had, as (method, arguments).
    QList<QPair<QString, QVariantList>>
    calls(const QString& service = QStringLiteral("org.freedesktop.Notifications"),
          const QString& path = QStringLiteral("/org/freedesktop/Notifications")) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            service, path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetCalls"));
        const QDBusMessage answer = bus.call(get, QDBus::Block, 5000);
        QList<QPair<QString, QVariantList>> out;
        // Looks the same to the caller as a mock that has not been called yet, so a polling test
        // just asks again.
        if (answer.arguments().isEmpty())
            return out;
        const QDBusArgument list = answer.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            // Read only to get past it: the fields of a structure must be taken in order, and the
            // time comes before the method's name.
            quint64 time;
            QString method;
            QVariantList args;
            list.beginStructure();
            list >> time >> method;
            list.beginArray();
            // Each argument comes wrapped in a variant and is unwrapped, so callers can use
            // toString() and the like directly.
            while (!list.atEnd()) {
                QDBusVariant v;
                list >> v;
                args << v.variant();
            }
            list.endArray();
            list.endStructure();
            out << qMakePair(method, args);
        }
        list.endArray();
        return out;
    }
    // The first time adds the property the mock lacks; later times change it.
    bool setInhibited(bool inhibited) {
        const bool first = !inhibitedAdded_;
        // AddProperty and Set both take interface, name and value, so one message serves either
        // case.
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"),
            first ? QStringLiteral("org.freedesktop.DBus.Mock")
                  : QStringLiteral("org.freedesktop.DBus.Properties"),
            first ? QStringLiteral("AddProperty") : QStringLiteral("Set"));
        call << QStringLiteral("org.freedesktop.Notifications") << QStringLiteral("Inhibited")
             << QVariant::fromValue(QDBusVariant(inhibited));
        inhibitedAdded_ = true;
        return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

    QString address;
    // Not connected until start() replaces it; QDBusConnection has no default constructor, so a
    // name has to be given.
    QDBusConnection bus{QStringLiteral("none")};

private:
    bool inhibitedAdded_ = false;
    QString python_;
    QProcess daemon_;
    std::vector<std::unique_ptr<QProcess>> mocks_;
};

} // namespace desktop
