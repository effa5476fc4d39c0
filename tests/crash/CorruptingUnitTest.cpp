/*
 * Runs the database install against a unit that stores wrong bytes past kLimit while reporting
 * each write as good, so that only reading the copy back can reveal the damage. CorruptingStick
 * starts the FUSE helper as a child process and mounts it over a backing folder; the tests fill
 * the backing folder first, then use the mount point as the unit. One test calls InstallDatabase
 * directly and checks its error number, the other starts the whole program and checks its output
 * and exit code. Both need root and /dev/fuse and are skipped otherwise.
 */
#include "EndToEnd.h"

#include "install/DatabaseInstall.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

using namespace endtoend;
using testing_support::readHostFile;
using testing_support::TestPlatform;
using testing_support::writeHostFile;

namespace {

constexpr long kFuseMagic = 0x65735546;
// Every byte the stick is given from here on is kept wrong.
constexpr int kLimit = 1024;

const QByteArray kOldDatabase = "*\r\nold camera\r\n";
const QByteArray kOldInfo = "version     1.06.3.15\r\nmd5sum      old\r\n";

// Hidden files are included so that a stray temporary copy shows up too. QDir sorts by name unless
// told otherwise, so callers can compare whole lists.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Before the mount, statfs answers for the file system that holds the plain folder, so the type
// tells whether the helper's mount is in place.
bool isFuse(const QString& path) {
    struct statfs fs {};
    return ::statfs(QFile::encodeName(path).constData(), &fs) == 0 && fs.f_type == kFuseMagic;
}

// The corrupting file system over backing, mounted on mountPoint for as long as this lives.
class CorruptingStick {
public:
    CorruptingStick(const QString& backing, const QString& mountPoint) : mountPoint_(mountPoint) {
        QDir().mkpath(backing);
        QDir().mkpath(mountPoint);
        // Puts the helper's stderr, where its messages go, into what readAll returns for why_.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral(TOVRIN_CORRUPTING_FS),
                       {backing, mountPoint, QString::number(kLimit)});
        if (!process_.waitForStarted(10000)) {
            why_ = "the file system helper does not start";
            return;
        }
        // Mounting is the helper's first step; it is waited for, but never long.
        for (int i = 0; i < 200 && !isFuse(mountPoint); ++i) {
            // The wait doubles as the pause between polls: 200 rounds of 50 ms give 10 seconds. A
            // helper that has already exited ends the loop at once, as it will mount nothing more.
            if (process_.waitForFinished(50))
                break;
        }
        if (!isFuse(mountPoint))
            why_ = "the stick was not mounted: " + process_.readAll().toStdString();
    }
    // Why FUSE cannot be used here at all; empty when it can.
    static std::string unavailable() {
        if (::geteuid() != 0)
            return "mounting the FUSE stick needs root";
        if (!QFile::exists("/dev/fuse"))
            return "no /dev/fuse here";
        return {};
    }
    // Unmounting comes first because the helper runs until its file system is gone; MNT_DETACH
    // does it even while something still has a file open there. Killing is left for a helper that
    // has not ended after 10 seconds.
    ~CorruptingStick() {
        ::umount2(QFile::encodeName(mountPoint_).constData(), MNT_DETACH);
        if (!process_.waitForFinished(10000))
            process_.kill();
    }
    // Empty when mounted; otherwise why not (a failure: FUSE is there).
    const std::string& why() const { return why_; }

private:
    QString mountPoint_;
    QProcess process_;
    std::string why_;
};

} // namespace

// Through the file layer: a database within the stick's good part is installed; one past it is
// a failed copy, the old pair kept (beside it) or no information file (in place).
TEST(CorruptingStick, NothingPastTheGoodPartIsTakenForTheDatabase) {
    ensureApplication();
    const struct {
        const char* name;
        // The file gets 5 bytes more, from its first line and last line end: 924 + 5 = 929 stays
        // below 1024, while 65536 + 5 goes well past it.
        int size;
        bool roomForTwo;
        int error;
    } cases[] = {
        {"within the good part", kLimit - 100, true, 0},
        {"past it, beside the old database", 64 * 1024, true, platform::err::DeviceIo},
        {"past it, in place", 64 * 1024, false, platform::err::DeviceIo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlatform tp;
        const QString backing = tp.dir() + "/backing";
        const QString unit = tp.dir() + "/unit";
        QDir().mkpath(backing);
        // Written to the backing folder before the mount, so these bytes reach it as they are.
        writeHostFile(backing + "/warn.db", kOldDatabase);
        writeHostFile(backing + "/warn.inf", kOldInfo);
        if (const std::string why = CorruptingStick::unavailable(); !why.empty())
            GTEST_SKIP() << why;
        CorruptingStick stick(backing, unit);
        ASSERT_EQ(stick.why(), "");
        tp.prefix().mapDrive('E', unit);
        QDir().mkpath(tp.hostPath("C:\\Temp"));
        const QByteArray database = "*\r\n" + QByteArray(c.size, 'n') + "\r\n";
        // Room for the new database only where the old pair was.
        const platform::Files::Space onlyInPlace{database.size(), 512};
        if (!c.roomForTwo)
            tp.files().setSpaceQuery([&](const QString&) { return onlyInPlace; });
        writeHostFile(tp.hostPath("C:\\Temp\\temptovuz.qd"), database);

        int error = 0;
        try {
            InstallDatabase(tp.files(), "C:\\Temp\\temptovuz.qd", "E:\\warn.db");
        } catch (const platform::Error& e) {
            error = e.number;
        }
        EXPECT_EQ(error, c.error);
        if (error == 0) {
            EXPECT_EQ(readHostFile(unit + "/warn.db"), database);
            // The old warn.inf must be gone, as it described the database just replaced.
            EXPECT_EQ(entries(unit), QStringList{"warn.db"});
        } else if (c.roomForTwo) {
            EXPECT_EQ(readHostFile(unit + "/warn.db"), kOldDatabase);
            EXPECT_EQ(readHostFile(unit + "/warn.inf"), kOldInfo);
            EXPECT_EQ(entries(unit), QStringList({"warn.db", "warn.inf"}));
        } else {
            // The contents of warn.db are not checked here, only that no warn.inf is left to vouch
            // for them.
            EXPECT_EQ(entries(unit), QStringList{"warn.db"});
        }
    }
}

// The program itself on such a stick: the copy's box and text, no information file, exit 1.
TEST(CorruptingStick, TheRunFailsWithTheCopysTexts) {
    QTemporaryDir dir;
    const QString backing = dir.path() + "/backing";
    const QString unit = dir.path() + "/unit";
    QDir().mkpath(backing);
    ASSERT_TRUE(makeUnitFolder(backing));
    writeHostFile(backing + "/warn.db", kOldDatabase);
    writeHostFile(backing + "/warn.inf", kOldInfo);
    if (const std::string why = CorruptingStick::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    CorruptingStick stick(backing, unit);
    ASSERT_EQ(stick.why(), "");
    ServerProcess server(dir.path() + "/server");
    ASSERT_NE(server.port(), 0);

    QProcess updater;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A prefix and home inside dir keep the run off the settings of the user who starts the test.
    env.insert("TOVRIN_PREFIX", dir.path() + "/prefix");
    env.insert("HOME", dir.path() + "/home");
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    // No display is offered, so --headless has to work without one.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    updater.setProcessEnvironment(env);
    updater.start(TOVRIN_UPDATER_BINARY, {"--headless", "--simulate-unit", unit, "--exit-after-run",
                                          "--server", server.baseAddress()});
    ASSERT_TRUE(updater.waitForStarted(10000));
    const bool finished = updater.waitForFinished(120000);
    if (!finished)
        updater.kill();
    // Read before the check on finished, so that a run that hung still shows what it printed.
    const QString output = QString::fromUtf8(updater.readAllStandardOutput());
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(updater.exitCode(), 1) << output.toStdString();
    EXPECT_TRUE(output.contains("message box [Tovrin Updater Error]: An Error has occured while "
                                "trying to copy the data to the Tovrin:  / 57 Device I/O error "
                                "(answered OK)"))
        << output.toStdString();
    EXPECT_TRUE(output.contains("run over: the unit was not updated")) << output.toStdString();
    // No lack of space is faked here, so this is the case beside the old pair, which must survive.
    EXPECT_EQ(readHostFile(unit + "/warn.db"), kOldDatabase);
    EXPECT_EQ(readHostFile(unit + "/warn.inf"), kOldInfo);
    EXPECT_EQ(entries(unit), QStringList({"serial.inf", "warn.db", "warn.inf"}));
}
