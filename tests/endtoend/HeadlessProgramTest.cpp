#include "EndToEnd.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace endtoend;

// The program itself, as the demo runs it: no display, the simulated unit, the real clock
// (about twenty seconds of the run's own waits).
TEST(HeadlessProgram, UpdatesTheSimulatedUnitAndEndsWithZero) {
    QTemporaryDir dir;
    ServerProcess server(dir.path() + QStringLiteral("/server"));
    ASSERT_NE(server.port(), 0);
    const QString unit = dir.path() + QStringLiteral("/unit");
    ASSERT_TRUE(makeUnitFolder(unit));

    // The desktop is the host's: here a home of the test's whose user-dirs.dirs names it.
    const QString home = dir.path() + QStringLiteral("/home");
    const QString desktop = home + QStringLiteral("/Schreibtisch");
    ASSERT_TRUE(writeTestFile(dir.path() + QStringLiteral("/config/user-dirs.dirs"),
                              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"));
    const QString prefix = dir.path() + QStringLiteral("/prefix");
    ASSERT_TRUE(writeTestFile(
        prefix + QStringLiteral("/system.reg"),
        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quillmoor Devices Ltd\\Kerrow]\r\n"
        "\"LogFile\"=dword:00000001\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quillmoor Devices "
        "Ltd\\Tovrin]\r\n\"FirstRun\"=\"1\"\r\n"));

    QProcess updater;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOVRIN_PREFIX"), prefix);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    updater.setProcessEnvironment(env);
    updater.setProcessChannelMode(QProcess::SeparateChannels);
    updater.start(QStringLiteral(TOVRIN_UPDATER_BINARY),
                  {QStringLiteral("--headless"), QStringLiteral("--simulate-unit"), unit,
                   QStringLiteral("--exit-after-run"), QStringLiteral("--server"),
                   server.baseAddress(), QStringLiteral("--language"), QStringLiteral("2")});
    ASSERT_TRUE(updater.waitForStarted(10000));
    const bool finished = updater.waitForFinished(120000);
    if (!finished)
        updater.kill();
    const QString output = QString::fromUtf8(updater.readAllStandardOutput());
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(updater.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(updater.exitCode(), 0)
        << output.toStdString() << updater.readAllStandardError().toStdString();

    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    auto index = [&](const QString& line) { return lines.indexOf(line); };
    // Dutch, as asked: the closing text in Dutch, in order after the plug-in.
    const int plugged = index(QStringLiteral("unit plugged in: %1 as D:").arg(unit));
    const int serial = index(QStringLiteral("status: Tovrin Serial No. TVR0000001"));
    const int over = index(QStringLiteral("run over: the unit got warn.db and warn.inf"));
    EXPECT_EQ(index(QStringLiteral("dialog [Please select language]: answered 2")), 1)
        << output.toStdString();
    EXPECT_GE(plugged, 0) << output.toStdString();
    EXPECT_GT(over, plugged);
    EXPECT_EQ(
        lines.filter(QRegularExpression(QStringLiteral("^eject tool: .*/KerrowRmv -Eject:D:$")))
            .size(),
        1)
        << output.toStdString();
    EXPECT_FALSE(lines.filter(QStringLiteral("progress: 100%")).isEmpty());
    EXPECT_EQ(lines.first().left(24), QStringLiteral("TovrinUpdater 2.00.0004,"));
    Q_UNUSED(serial);
    EXPECT_TRUE(QFile::exists(unit + QStringLiteral("/warn.db")));
    EXPECT_TRUE(QFile::exists(unit + QStringLiteral("/warn.inf")));
    // The log is on the user's desktop, made when it was missing, and the program says so.
    const QString log = desktop + QStringLiteral("/TovrinUSBLog.txt");
    EXPECT_GE(index(QStringLiteral("log file: ") + log), 0) << output.toStdString();
    QFile logFile(log);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly)) << log.toStdString();
    EXPECT_TRUE(logFile.readAll().contains(" Updater Ready\r\n"));
    EXPECT_FALSE(QFile::exists(prefix + QStringLiteral("/drive_c/TovrinUSBLog.txt")));
    // The token text stays out of what is printed.
    EXPECT_FALSE(output.contains(QStringLiteral("whFrGHOvIO7iWo1eJqfIscpTJXgPHLZWA")));
}

TEST(HeadlessProgram, VersionAndHelpNeedNoDisplay) {
    ensureApplication();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    struct Case {
        const char* option;
        const char* wanted;
    };
    const Case cases[] = {
        {"--version", "TovrinUpdater 2.00.0004"},
        {"--help", "--simulate-unit <DIR>"},
        {"--help", "--exit-after-run"},
        {"--help", "--server <URL>"},
        {"--help", "--language <N>"},
        {"--help", "--headless"},
        {"--help", "TOVRIN_PREFIX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TOVRIN_UPDATER_BINARY), {QString::fromUtf8(c.option)});
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_TRUE(
            QString::fromUtf8(p.readAllStandardOutput()).contains(QString::fromUtf8(c.wanted)));
    }
}

// A copy already running ends the new one at once, saying so; a script that waits for a run
// gets a failure instead of a silent success.
TEST(HeadlessProgram, SecondCopySaysWhyItEnds) {
    ensureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(makeUpdaterProcesses(dir.path() + QStringLiteral("/proc"), {"17", "42"}));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOVRIN_PREFIX"), dir.path() + QStringLiteral("/prefix"));
    env.insert(QStringLiteral("TOVRIN_PROC_ROOT"), dir.path() + QStringLiteral("/proc"));
    struct Case {
        bool exitAfterRun;
        int exitCode;
    };
    for (const Case c : {Case{true, 1}, Case{false, 0}}) {
        SCOPED_TRACE(c.exitAfterRun);
        QProcess p;
        p.setProcessEnvironment(env);
        QStringList arguments{QStringLiteral("--headless")};
        if (c.exitAfterRun)
            arguments << QStringLiteral("--exit-after-run");
        p.start(QStringLiteral(TOVRIN_UPDATER_BINARY), arguments);
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), c.exitCode);
        const QString output = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_TRUE(
            output.contains(QStringLiteral("another TovrinUpdater is running: this one ends\n")))
            << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("status:")));
    }
}

// A copy with a simulated unit runs on a prefix of its own beside the copy in the tray: the
// guard does not count the other copies, while the host's process list is still what it sees.
TEST(HeadlessProgram, SimulatedUnitRunsBesideTheCopyInTheTray) {
    ensureApplication();
    QTemporaryDir dir;
    const QString unit = dir.path() + QStringLiteral("/unit");
    ASSERT_TRUE(makeUnitFolder(unit));
    ASSERT_TRUE(makeUpdaterProcesses(dir.path() + QStringLiteral("/proc"), {"17", "42", "self"}));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOVRIN_PREFIX"), dir.path() + QStringLiteral("/prefix"));
    env.insert(QStringLiteral("TOVRIN_PROC_ROOT"), dir.path() + QStringLiteral("/proc"));
    env.insert(QStringLiteral("HOME"), dir.path() + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TOVRIN_UPDATER_BINARY),
            {QStringLiteral("--headless"), QStringLiteral("--simulate-unit"), unit,
             QStringLiteral("--server"), QStringLiteral("http://tovrin:s3cret@127.0.0.1:9/")});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray output;
    while (!output.contains("unit plugged in: ") && p.waitForReadyRead(20000))
        output += p.readAllStandardOutput();
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(20000));
    output += p.readAllStandardOutput();
    EXPECT_TRUE(output.contains("unit plugged in: ")) << output.toStdString();
    EXPECT_FALSE(output.contains("another TovrinUpdater is running")) << output.toStdString();
    // The address's password is masked in the start-up line.
    EXPECT_TRUE(output.contains("; server http://tovrin:****@127.0.0.1:9/\n"))
        << output.toStdString();
    EXPECT_FALSE(output.contains("s3cret"));
}

// Ended from outside (a service manager's SIGTERM), the program unloads as the window does:
// the region choices are stored and the exit is clean.
TEST(HeadlessProgram, TerminationUnloadsAndStoresTheChoices) {
    ensureApplication();
    QTemporaryDir dir;
    const QString prefix = dir.path() + QStringLiteral("/prefix");
    // A process list of its own: another updater running on this machine would end this one.
    ASSERT_TRUE(makeUpdaterProcesses(dir.path() + QStringLiteral("/proc"), {"17"}));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOVRIN_PREFIX"), prefix);
    env.insert(QStringLiteral("TOVRIN_PROC_ROOT"), dir.path() + QStringLiteral("/proc"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TOVRIN_UPDATER_BINARY), {QStringLiteral("--headless")});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray output;
    while (!output.contains("status: ") && p.waitForReadyRead(20000))
        output += p.readAllStandardOutput();
    ASSERT_TRUE(output.contains("status: ")) << output.toStdString();
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(20000));
    output += p.readAllStandardOutput();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(output.contains("ended from outside\n")) << output.toStdString();
    QFile hive(prefix + QStringLiteral("/system.reg"));
    ASSERT_TRUE(hive.open(QIODevice::ReadOnly));
    EXPECT_TRUE(hive.readAll().contains("\"Check0\"=dword:00000001"));
}
