/*
 * Tests two forms of VolumeHandles, which opens a drive by its device name and then locks,
 * dismounts, unlocks and closes it. The simulated one answers from scripts and records its calls.
 * The Linux one follows the letter's link to a folder, finds its mount in mountinfo, refuses a
 * lock while a process uses it, and dismounts through udisks2 or umount2. It is tried on a /proc
 * made of plain files, against a mocked udisks2 on a private bus, and on a real tmpfs in a child
 * process. Where the mock or the namespaces cannot be had, the test is skipped.
 */
#include "platform/VolumeHandles.h"
#include "platform/Platform.h"
#include "platform/Prefix.h"
#include "platform/linux/LinuxVolumeHandles.h"
#include "platform/simulated/SimulatedVolumeHandles.h"
#include "support/TestPlatform.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using testing_support::TestPlatform;
using testing_support::writeHostFile;
using Op = SimulatedVolumeHandles::Op;

namespace {

// --- the simulated piece -------------------------------------------------------------------

TEST(SimulatedVolumeHandles, ScriptedOutcomesAreUsedInOrderAndEveryCallIsRecorded) {
    TestPlatform tp;
    tp.makeDrive('E');
    SimulatedVolumeHandles& v = tp.volumeHandles();
    ASSERT_EQ(tp.platform().volumeHandles(), &v);
    // Each call uses up the next scripted answer, and an empty list means success: lock fails
    // twice and then succeeds.
    v.lockResults = {false, false};
    v.dismountResults = {false};

    const auto opened = v.open("\\\\.\\E:");
    ASSERT_TRUE(opened.ok());
    EXPECT_FALSE(v.lock(opened.handle));
    // Only the test clock moves, with no real waiting, and the recorded ticks must show the same
    // 1000 between the first two locks.
    tp.clock().advance(1000);
    EXPECT_FALSE(v.lock(opened.handle));
    EXPECT_TRUE(v.lock(opened.handle)) << "an empty script succeeds";
    EXPECT_FALSE(v.dismount(opened.handle));
    EXPECT_TRUE(v.unlock(opened.handle));
    EXPECT_TRUE(v.close(opened.handle));
    EXPECT_FALSE(v.close(opened.handle)) << "closed twice";

    // Failed calls are recorded like successful ones, down to the second close, so eight calls
    // give eight entries.
    const std::vector<std::pair<Op, bool>> expected = {
        {Op::Open, true},      {Op::Lock, false},  {Op::Lock, false}, {Op::Lock, true},
        {Op::Dismount, false}, {Op::Unlock, true}, {Op::Close, true}, {Op::Close, false}};
    ASSERT_EQ(v.calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(v.calls[i].op, expected[i].first) << i;
        EXPECT_EQ(v.calls[i].ok, expected[i].second) << i;
    }
    EXPECT_EQ(v.calls[0].path, QString("\\\\.\\E:"));
    EXPECT_EQ(v.calls[2].tick - v.calls[1].tick, 1000u);
    EXPECT_EQ(v.count(Op::Lock), 3);
}

TEST(SimulatedVolumeHandles, OpenWithoutScriptFollowsTheDriveLetters) {
    TestPlatform tp;
    tp.makeDrive('E');
    SimulatedVolumeHandles& v = tp.volumeHandles();
    // Only the device form without a trailing backslash is a valid name, and the letter's case
    // does not matter. F is well formed but not mapped, which is a different error from a
    // malformed name.
    const struct {
        const char* path;
        int error;
    } cases[] = {{"\\\\.\\E:", 0},
                 {"\\\\.\\e:", 0},
                 {"\\\\.\\F:", VolumeHandles::ErrorFileNotFound},
                 {"\\\\.\\E:\\", VolumeHandles::ErrorInvalidName},
                 {"E:", VolumeHandles::ErrorInvalidName}};
    for (const auto& c : cases) {
        const auto opened = v.open(c.path);
        EXPECT_EQ(opened.ok(), c.error == 0) << c.path;
        EXPECT_EQ(opened.error, c.error) << c.path;
    }
    // A scripted error goes before the drive letters: E is mapped, yet the open is refused.
    v.openErrors = {VolumeHandles::ErrorAccessDenied};
    EXPECT_EQ(v.open("\\\\.\\E:").error, VolumeHandles::ErrorAccessDenied);
}

TEST(SimulatedVolumeHandles, RequestsOnAHandleThatIsNotOpenFail) {
    TestPlatform tp;
    SimulatedVolumeHandles& v = tp.volumeHandles();
    EXPECT_FALSE(v.lock(42));
    EXPECT_FALSE(v.dismount(42));
    EXPECT_FALSE(v.unlock(42));
    // This one goes through the platform instead of the piece itself and must still end up in the
    // same record, as the fourth call.
    EXPECT_FALSE(tp.platform().closeHandle(42));
    ASSERT_EQ(v.calls.size(), 4u);
    EXPECT_EQ(v.calls.back().op, Op::Close) << "the platform's CloseHandle reaches the piece";
}

// --- the Linux piece on fixture /proc --------------------------------------------------------

TEST(LinuxVolumeHandles, FindMountDecodesEscapesAndTakesTheTopmostMount) {
    // In a mountinfo line the first field is the mount's id, the second its parent's, the third
    // the device and the fifth the mount point, where a blank is written as \040. Mounts 90 and 91
    // share one mount point; 91 has 90 as its parent and so lies on top of it.
    const QByteArray info = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                            "90 22 8:17 / /media/a\\040b rw - vfat /dev/sdb1 rw\n"
                            "91 90 0:50 / /media/a\\040b rw - tmpfs none rw\n"
                            "92 22 8:33 / /media/c rw - vfat /dev/sdc1 rw\n";
    const auto top = LinuxVolumeHandles::findMount(info, "/media/a b");
    EXPECT_EQ(top.id, 91);
    // The device is that of the tmpfs on top, 0:50, not 8:17 of the filesystem it covers.
    EXPECT_EQ(top.device, makedev(0, 50));
    EXPECT_EQ(LinuxVolumeHandles::findMount(info, "/media/c").id, 92);
    // Only an exact mount point counts. "/media/a" is merely the beginning of "/media/a b", and
    // the root mount that contains it is not given as an answer either.
    EXPECT_EQ(LinuxVolumeHandles::findMount(info, "/media/a").id, -1);
    EXPECT_EQ(LinuxVolumeHandles::findMount(info, "/media").id, -1);
}

// A unit's folder, a fixture /proc that says it is mounted, and the piece looking at both.
class FixtureProc : public ::testing::Test {
protected:
    // Sets up a folder for the unit, maps E to it, and writes a mountinfo in which it is mount 90.
    // Process 4242 begins with an empty fd folder, so nobody holds anything until a test adds a
    // link.
    void SetUp() override {
        unit = tp.dir() + "/media/unit one";
        QDir().mkpath(unit);
        // The folder has to exist before this, as canonicalFilePath gives an empty string for a
        // missing one. The resolved path is needed because mountinfo lists real paths, and the
        // temporary folder may itself be reached through a link.
        unit = QFileInfo(unit).canonicalFilePath();
        tp.prefix().mapDrive('E', unit);
        proc = tp.dir() + "/proc";
        QDir().mkpath(proc + "/self");
        QDir().mkpath(proc + "/4242/fd");
        QByteArray escaped = QFile::encodeName(unit);
        // A bare blank would end the field and cut the mount point short at "unit".
        escaped.replace(" ", "\\040");
        setMountinfo("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                     "90 22 8:17 / " +
                     escaped + " rw,nosuid - vfat /dev/sdb1 rw\n");
    }
    // Replaces the whole table. A test may call it after a volume has been opened, to let the
    // mount move or vanish under an open handle.
    void setMountinfo(const QByteArray& text) { writeHostFile(proc + "/self/mountinfo", text); }
    // Without a bus address the piece gets one that leads nowhere, so a test that starts no mock
    // cannot reach the machine's own udisks2.
    LinuxVolumeHandles handles(const QString& bus = {}) {
        LinuxVolumeHandles::Options o;
        o.procRoot = proc;
        o.unmounter = LinuxVolumeHandles::Unmounter::UDisks2;
        o.udisksBus = bus.isEmpty() ? QStringLiteral("unix:path=/nonexistent/bus") : bus;
        o.udisksTimeoutMs = 5000;
        return LinuxVolumeHandles(tp.prefix(), o);
    }

    TestPlatform tp;
    QString unit;
    QString proc;
};

TEST_F(FixtureProc, OpenFindsTheMountTheLetterLinksTo) {
    auto v = handles();
    const auto e = v.open("\\\\.\\E:");
    EXPECT_TRUE(e.ok());
    EXPECT_TRUE(v.isOpen(e.handle));

    QDir().mkpath(tp.dir() + "/plain");
    // The folder exists and lies below the root mount, but it has no line of its own in mountinfo.
    tp.prefix().mapDrive('F', tp.dir() + "/plain");
    EXPECT_EQ(v.open("\\\\.\\F:").error, VolumeHandles::ErrorFileNotFound)
        << "a folder that is no mount has no volume";
    EXPECT_EQ(v.open("\\\\.\\G:").error, VolumeHandles::ErrorFileNotFound);
    // Z leads to /, which mountinfo does list as mount 22. The refusal is therefore a rule of its
    // own and not a failed lookup.
    EXPECT_EQ(v.open("\\\\.\\Z:").error, VolumeHandles::ErrorAccessDenied)
        << "the host's root is never dismounted";
    EXPECT_EQ(v.open("E:\\").error, VolumeHandles::ErrorInvalidName);
}

TEST_F(FixtureProc, LockIsRefusedWhileAProcessHoldsAFileOrItsFolderOnTheVolume) {
    writeHostFile(unit + "/warn.db", "*\r\n");
    auto v = handles();
    const auto e = v.open("\\\\.\\E:");
    ASSERT_TRUE(e.ok());
    EXPECT_TRUE(v.lock(e.handle)) << "nobody holds anything";

    // A link in the fd folder plays an open descriptor of process 4242 on the unit's file.
    const QString fd = proc + "/4242/fd/3";
    ASSERT_EQ(::symlink(QFile::encodeName(unit + "/warn.db").constData(),
                        QFile::encodeName(fd).constData()),
              0);
    // The lock was granted a moment ago and never given back, yet this call fails: each lock looks
    // at the processes anew.
    EXPECT_FALSE(v.lock(e.handle)) << "an open file";
    ::unlink(QFile::encodeName(fd).constData());
    EXPECT_TRUE(v.lock(e.handle));

    // A process whose working folder lies on the volume keeps it busy too, even with no file open.
    const QString cwd = proc + "/4242/cwd";
    ASSERT_EQ(::symlink(QFile::encodeName(unit).constData(), QFile::encodeName(cwd).constData()),
              0);
    EXPECT_FALSE(v.lock(e.handle)) << "a working folder";
    ::unlink(QFile::encodeName(cwd).constData());

    EXPECT_TRUE(v.unlock(e.handle));
    EXPECT_TRUE(v.close(e.handle));
    // The handle ended with the close above, so all three requests are refused from here on.
    EXPECT_FALSE(v.lock(e.handle));
    EXPECT_FALSE(v.unlock(e.handle));
    EXPECT_FALSE(v.close(e.handle));
}

TEST_F(FixtureProc, AVolumeThatWentAwayIsNeitherLockedNorDismounted) {
    auto v = handles();
    const auto e = v.open("\\\\.\\E:");
    ASSERT_TRUE(e.ok());
    // Only the root mount remains, as after a stick is pulled out. The unit's folder is still
    // there, so the answer has to come from mountinfo, read again after the open.
    setMountinfo("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    EXPECT_FALSE(v.lock(e.handle));
    EXPECT_FALSE(v.dismount(e.handle));
}

TEST_F(FixtureProc, DismountWithoutUdisksIsAFailure) {
    auto v = handles(); // the bus address leads nowhere
    const auto e = v.open("\\\\.\\E:");
    ASSERT_TRUE(e.ok());
    EXPECT_FALSE(v.dismount(e.handle));
}

// --- udisks2 mocked on a private bus ---------------------------------------------------------

QString pythonWithDbusmock() {
    // The first interpreter that can import dbusmock wins, and an empty result means that there is
    // none. The system's own is asked before whichever python3 the search path finds.
    for (const QString& candidate :
         {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
        const QString exe = QStandardPaths::findExecutable(candidate);
        if (exe.isEmpty() && !QFileInfo(candidate).isExecutable())
            continue;
        // The import is tried in a process of its own: exit code 0 means that the module loads. A
        // probe that has not finished after 20 seconds counts as a no.
        QProcess probe;
        probe.start(exe.isEmpty() ? candidate : exe, {"-c", "import dbusmock"});
        if (probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return exe.isEmpty() ? candidate : exe;
    }
    return {};
}

void ensureApplication() {
    // Qt's event loop, timers and processes rely on an application object, and the test's main may
    // not have made one. It is created once and lives until the process ends. The arguments are
    // static because QCoreApplication keeps referring to them.
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "platform_tests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

// A dbus-daemon of our own with udisks2 played by python3-dbusmock on it.
class PrivateUdisks {
public:
    ~PrivateUdisks() {
        // The mock goes first, while the bus it is connected to still runs. Each process is asked
        // to end and is killed if it has not done so within five seconds, so that neither is left
        // running.
        for (QProcess* p : {&mock_, &daemon_}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(5000);
                }
            }
        }
        // Qt keeps connections by name for the whole process. The name must be free again, or the
        // next test would get this connection back instead of one to its own daemon.
        if (!connection_.isEmpty())
            QDBusConnection::disconnectFromBus(connection_);
    }

    // Empty on success, else why it could not start.
    QString start(const QByteArray& parametersJson) {
        const QString dbus = QStandardPaths::findExecutable("dbus-daemon");
        if (dbus.isEmpty())
            return "dbus-daemon is not installed (package dbus)";
        const QString python = pythonWithDbusmock();
        if (python.isEmpty())
            return "python3-dbusmock is not installed";
        ensureApplication();

        // The daemon prints the address it chose on its standard output, and with --nofork it
        // stays our child, which the destructor can stop.
        daemon_.start(dbus, {"--session", "--print-address", "--nofork"});
        if (!daemon_.waitForStarted(10000))
            return "dbus-daemon did not start";
        // Data may arrive in pieces, so this waits for a whole line and not just for the first
        // bytes.
        while (!daemon_.canReadLine())
            if (!daemon_.waitForReadyRead(10000))
                return "dbus-daemon printed no address";
        address = QString::fromUtf8(daemon_.readLine()).trimmed();

        connection_ = QStringLiteral("udisks-mock-watch");
        QDBusConnection bus = QDBusConnection::connectToBus(address, connection_);
        if (!bus.isConnected())
            return "cannot connect to the private bus";
        // The watcher is in place before the mock starts, so the name cannot appear unnoticed. The
        // timer ends the wait after 20 seconds if it never appears.
        QDBusServiceWatcher watcher("org.freedesktop.UDisks2", bus,
                                    QDBusServiceWatcher::WatchForRegistration);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop,
                         &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The mock finds its bus through this variable. It is set for the child only, so the
        // test's own environment stays as it was.
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        mock_.setProcessEnvironment(env);
        mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString tmpl = QStringLiteral(UDISKS2_MOCK_TEMPLATE);
        mock_.start(python, {"-m", "dbusmock", "--template", tmpl, "-p",
                             QString::fromUtf8(parametersJson)});
        if (!mock_.waitForStarted(10000))
            return "the udisks2 mock did not start";
        // The loop is entered only while the name is absent. It ends on registration or on the
        // timer alike, which is why the name is checked once more afterwards.
        if (!bus.interface()->isServiceRegistered("org.freedesktop.UDisks2"))
            loop.exec();
        if (!bus.interface()->isServiceRegistered("org.freedesktop.UDisks2"))
            return "the udisks2 mock did not appear on the bus";
        return {};
    }

    // The methods the mock's object at path was called with, in order.
    QStringList calls(const QString& objectPath) {
        QDBusConnection bus = QDBusConnection(connection_);
        QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.UDisks2", objectPath,
                                                        "org.freedesktop.DBus.Mock", "GetCalls");
        const QDBusMessage reply = bus.call(m, QDBus::Block, 10000);
        QStringList names;
        // This text matches no expected list, so a failed question cannot pass for "no calls were
        // made".
        if (reply.type() != QDBusMessage::ReplyMessage)
            return {"<no reply>"};
        // The reply is an array of structures holding a time, a method name and the arguments. All
        // three have to be taken out in this order, though only the name is wanted.
        const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            arg.beginStructure();
            quint64 when = 0;
            QString name;
            QVariantList args;
            arg >> when >> name >> args;
            arg.endStructure();
            names << name;
        }
        arg.endArray();
        return names;
    }

    // Set by start once the daemon has printed it; tests hand it to handles() as the bus to use.
    QString address;

private:
    QProcess daemon_;
    QProcess mock_;
    QString connection_;
};

// Joins the two fixtures: the mountinfo of the base class and the list given to the mock both say
// that sdb1 is mounted on the unit's folder.
class UdisksMock : public FixtureProc {
protected:
    // The unit's filesystem is sdb1; another one, sdc1, is mounted elsewhere.
    // With holdFile, sdb1's Unmount answers only once that file exists.
    void startMock(bool busy, const QString& holdFile = {}) {
        // The three places are filled in a single pass, so a percent sign in the path would not be
        // taken for a later placeholder.
        const QString json =
            QString(R"({"filesystems": [{"name": "sdc1", "mount_point": "/media/other"},)"
                    R"( {"name": "sdb1", "mount_point": "%1", "busy": %2, "hold": "%3"}]})")
                .arg(unit, busy ? "true" : "false", holdFile);
        const QString why = udisks.start(json.toUtf8());
        // A skip leaves only this function and not the test that called it, so each test asks
        // IsSkipped before it goes on.
        if (!why.isEmpty())
            GTEST_SKIP() << "udisks2 mock unavailable: " << why.toStdString();
    }
    PrivateUdisks udisks;
};

TEST_F(UdisksMock, DismountUnmountsTheUnitsFilesystem) {
    startMock(false);
    if (IsSkipped())
        return;
    auto v = handles(udisks.address);
    const auto e = v.open("\\\\.\\E:");
    ASSERT_TRUE(e.ok());
    EXPECT_TRUE(v.lock(e.handle));
    EXPECT_TRUE(v.dismount(e.handle));
    // The filesystem is gone by now, but the handle is still open, so unlock and close succeed.
    EXPECT_TRUE(v.unlock(e.handle));
    EXPECT_TRUE(v.close(e.handle));
    EXPECT_EQ(udisks.calls("/org/freedesktop/UDisks2/block_devices/sdb1"), QStringList{"Unmount"});
    // sdc1 comes first in the mock's list, so a dismount that simply took the first filesystem
    // would show here.
    EXPECT_EQ(udisks.calls("/org/freedesktop/UDisks2/block_devices/sdc1"), QStringList{});
}

TEST_F(UdisksMock, UnmountRefusedAsBusyIsAFailedDismount) {
    startMock(true);
    if (IsSkipped())
        return;
    auto v = handles(udisks.address);
    const auto e = v.open("\\\\.\\E:");
    ASSERT_TRUE(e.ok());
    EXPECT_FALSE(v.dismount(e.handle));
    EXPECT_TRUE(v.unlock(e.handle)) << "unlock has nothing to undo";
    // One entry: the refusal is passed on at once and not tried again within the call.
    EXPECT_EQ(udisks.calls("/org/freedesktop/UDisks2/block_devices/sdb1"), QStringList{"Unmount"});
}

// udisks2 may hold its answer for long (a polkit dialog, a slow stick): the event loop keeps
// running all that time, so the window and the tray go on drawing. The mock answers only once a
// timer of this thread has fired many times, which it can do only while the call lets events run.
TEST_F(UdisksMock, ASlowUnmountNeverStallsTheEventLoop) {
    constexpr int kTicksBeforeAnswer = 25;
    const QString hold = tp.dir() + "/answer-now";
    startMock(false, hold);
    if (IsSkipped())
        return;
    auto v = handles(udisks.address);
    const auto e = v.open("\\\\.\\E:");
    ASSERT_TRUE(e.ok());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The comparison is for equality, so the file is written once, at tick 25, however many
        // ticks follow.
        if (++ticks == kTicksBeforeAnswer)
            writeHostFile(hold, "");
    });
    // The timer can fire only while dismount lets events run. If the call blocked, the count would
    // stay at 0, the file would never appear and the mock would not answer.
    timer.start(1);
    const bool dismounted = v.dismount(e.handle);
    timer.stop();
    EXPECT_TRUE(dismounted) << "the answer never came: events did not run during the call";
    // Ticks go on until the answer has made its way back, so there may be more than 25.
    EXPECT_GE(ticks, kTicksBeforeAnswer);
    EXPECT_EQ(udisks.calls("/org/freedesktop/UDisks2/block_devices/sdb1"), QStringList{"Unmount"});
}

TEST_F(UdisksMock, AFilesystemUdisksDoesNotKnowIsNotDismounted) {
    startMock(false);
    if (IsSkipped())
        return;
    // The unit's mount point moves; udisks2 still lists the old one.
    const QString moved = tp.dir() + "/media/moved";
    QDir().mkpath(moved);
    tp.prefix().mapDrive('E', moved);
    // The device stays sdb1 while the mount point is now the new folder, so open succeeds. The
    // folder's own name has no blank, and the path goes in without escaping.
    setMountinfo("90 22 8:17 / " + QFile::encodeName(QFileInfo(moved).canonicalFilePath()) +
                 " rw - vfat /dev/sdb1 rw\n");
    auto v = handles(udisks.address);
    const auto e = v.open("\\\\.\\E:");
    ASSERT_TRUE(e.ok());
    EXPECT_FALSE(v.dismount(e.handle));
    // Knowing the device is not enough: with no filesystem listed at this mount point, the call
    // fails before an Unmount is sent.
    EXPECT_EQ(udisks.calls("/org/freedesktop/UDisks2/block_devices/sdb1"), QStringList{});
}

// --- a real tmpfs in a mount namespace -------------------------------------------------------

// Runs in a child: a private mount namespace (inside a user namespace when not root), a tmpfs
// on the unit's folder, and the piece with umount2 against the real /proc. Writes what it saw.
QByteArray tmpfsScenario(const Prefix& prefix, const QString& unit) {
    if (::geteuid() != 0) {
        // The ids are read before unshare, because in a new user namespace without a mapping the
        // process no longer sees its own.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        // Both namespaces are made in one call, so the mount namespace belongs to the new user
        // namespace, and that is what lets an ordinary user mount in it.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return "SKIP user namespaces are not allowed here";
        auto put = [](const char* file, const QByteArray& text) {
            QFile f(file);
            return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
        };
        // An ordinary user may write gid_map only after setgroups has been denied. The result is
        // not looked at, since a failure shows when gid_map is written.
        put("/proc/self/setgroups", "deny");
        // Each line maps one id: user 1000, for example, writes "0 1000 1" and is root inside the
        // namespace.
        if (!put("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
            return "SKIP cannot map the user namespace";
    } else if (::unshare(CLONE_NEWNS) != 0) {
        return "SKIP mount namespaces are not allowed here";
    }
    // A new mount namespace takes over how mounts spread. With shared mounts the tmpfs could
    // otherwise appear outside the child as well.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "SKIP cannot make the mounts private";
    const QByteArray dir = QFile::encodeName(unit);
    if (::mount("tmpfs", dir.constData(), "tmpfs", 0, "size=1m") != 0)
        return "SKIP cannot mount a tmpfs";

    LinuxVolumeHandles::Options o;
    o.unmounter = LinuxVolumeHandles::Unmounter::Umount2;
    LinuxVolumeHandles v(prefix, o);
    QByteArray out;
    // Adds "name=1 " or "name=0 " for each step; the blank after the last one is trimmed at the
    // end.
    auto note = [&out](const char* what, bool value) {
        out += what;
        out += value ? "=1 " : "=0 ";
    };
    const auto e = v.open("\\\\.\\E:");
    note("open", e.ok());
    // The child itself holds this file open, so lock has to count its own process among the users
    // of the volume.
    const int fd = ::open((dir + "/warn.inf").constData(), O_CREAT | O_WRONLY, 0644);
    note("lockHeld", v.lock(e.handle));
    // The kernel refuses to unmount a filesystem with an open file, so this fails and leaves the
    // mount in place for the second try.
    note("dismountHeld", v.dismount(e.handle));
    ::close(fd);
    note("lock", v.lock(e.handle));
    note("dismount", v.dismount(e.handle));
    QFile info("/proc/self/mountinfo");
    info.open(QIODevice::ReadOnly);
    // Reads the kernel's table itself instead of relying on what dismount returned; an id of -1
    // means the folder is no longer a mount point.
    note("stillMounted", LinuxVolumeHandles::findMount(info.readAll(), unit).id >= 0);
    // Lock needs the mount, which is gone, and fails. Unlock and close need only the open handle
    // and still succeed.
    note("lockAfter", v.lock(e.handle));
    note("unlock", v.unlock(e.handle));
    note("close", v.close(e.handle));
    return out.trimmed();
}

TEST(LinuxVolumeHandlesTmpfs, LockDismountAndUnlockARealMount) {
    TestPlatform tp;
    // The piece and the check at the end compare this path with mountinfo, which holds resolved
    // paths.
    const QString unit = QFileInfo(tp.makeDrive('E')).canonicalFilePath();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Entering a namespace cannot simply be undone, so a child does it and the test process stays
    // where it was. A forked child also has just one thread, which a new user namespace demands.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        // A failed expectation in the child would not reach the parent's test result, so the child
        // sends back plain text. It leaves by _exit, which runs no destructors, so the temporary
        // folder is still the parent's to remove.
        const QByteArray out = tmpfsScenario(tp.prefix(), unit);
        (void)!::write(pipeFds[1], out.constData(), static_cast<size_t>(out.size()));
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    QByteArray result;
    char buf[512];
    ssize_t n;
    // The parent has closed its own writing end, so read returns 0 as soon as the child is gone,
    // even if it died early. With that end still open the loop would never finish.
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
        result.append(buf, static_cast<int>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Five characters, "SKIP" and the blank, are cut off to leave the reason.
    if (result.startsWith("SKIP"))
        GTEST_SKIP() << result.mid(5).toStdString();
    // The whole run in one line: both requests fail while the file is open, both succeed once it
    // is closed, and the mount is then really gone. A child that stopped halfway would give a
    // shorter text and fail here too.
    EXPECT_EQ(result, QByteArray("open=1 lockHeld=0 dismountHeld=0 lock=1 dismount=1 "
                                 "stillMounted=0 lockAfter=0 unlock=1 close=1"));
}

} // namespace
