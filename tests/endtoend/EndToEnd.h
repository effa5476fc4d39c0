#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>

#include "platform/Clock.h"
#include "platform/WaitWithEvents.h"
#include "support/UnitDigest.h"

namespace endtoend {

constexpr const char* kDemoSerial = "TVR0000001";

using testing_support::unitDigestText;

// Processes and the real clock want an application object; one for the whole test program.
inline void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "endtoend_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// Writes a file of the test's, with its folder; false when it cannot.
inline bool writeTestFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// A file's bytes; empty when it cannot be read.
inline QByteArray readTestFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A folder standing for the unit: its serial file holds the demo serial number.
inline bool makeUnitFolder(const QString& folder) {
    return writeTestFile(folder + QStringLiteral("/serial.inf"), QByteArray(kDemoSerial) + "\r\n");
}

// A process list of the test's own (TOVRIN_PROC_ROOT) in which each of these pids is a copy of
// the updater, so that no updater running elsewhere on the machine takes part.
inline bool makeUpdaterProcesses(const QString& procRoot, std::initializer_list<const char*> pids) {
    for (const char* pid : pids)
        if (!writeTestFile(procRoot + QLatin1Char('/') + QString::fromLatin1(pid) +
                               QStringLiteral("/comm"),
                           "TovrinUpdater\n"))
            return false;
    return true;
}

// Lets events run on the program's clock until done() holds. The virtual clock moves a step with
// every pass, so a download that takes long in real time (a loaded machine) may spend a lot of
// virtual time: the limit is real time.
inline bool runUntil(platform::Clock& clock, const std::function<bool()>& done,
                     int realLimitMs = 60000) {
    QElapsedTimer real;
    real.start();
    while (!done()) {
        if (real.elapsed() > realLimitMs)
            return false;
        WaitWithEvents(clock, 100);
    }
    return true;
}

// A TovrinUpdateServer process on a free loopback port with its demo database in dataDir. What
// it writes on standard error goes to errorFile when one is given (a long run would otherwise
// keep its request log in memory).
class ServerProcess {
public:
    explicit ServerProcess(const QString& dataDir, const QString& errorFile = QString())
        : dataDir_(dataDir) {
        ensureApplication();
        process_.setProcessEnvironment(environment());
        if (!errorFile.isEmpty())
            process_.setStandardErrorFile(errorFile);
        process_.start(QStringLiteral(TOVRIN_SERVER_BINARY),
                       {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                        QStringLiteral("--data-dir"), dataDir_});
        if (!process_.waitForStarted(10000))
            return;
        QByteArray first;
        while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
        }
        first = process_.readLine().trimmed();
        const QByteArray prefix = "listening on 127.0.0.1:";
        if (first.startsWith(prefix))
            port_ = first.mid(prefix.size()).toInt();
    }
    ~ServerProcess() { stop(); }
    // Ends the server as a service manager does; its exit code (-1 when it had to be killed).
    int stop() {
        if (process_.state() == QProcess::NotRunning)
            return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        process_.terminate();
        // A sanitized server looks for leaks on its way out.
        if (!process_.waitForFinished(20000))
            process_.kill();
        process_.waitForFinished(5000);
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    QString baseAddress() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }
    QString databaseFile() const { return dataDir_ + QStringLiteral("/server.db"); }

    // One of the server's commands on the same database; its standard output.
    QString command(const QStringList& arguments) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral(TOVRIN_SERVER_BINARY),
                QStringList{QStringLiteral("--data-dir"), dataDir_} + arguments);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

private:
    // A settings folder of its own: a developer's server settings stay out.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dataDir_ + QStringLiteral("/config"));
        return env;
    }

    QString dataDir_;
    QProcess process_;
    int port_ = 0;
};

} // namespace endtoend
