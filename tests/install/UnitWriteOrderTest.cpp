#include "core/TempFolder.h"
#include "core/Updater.h"
#include "install/CreateInf.h"
#include "install/DatabaseInstall.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "support/MountNamespace.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

using testing_support::readHostFile;
using testing_support::TestPlatform;
using testing_support::writeHostFile;

namespace {

const QByteArray kOldDatabase = "*\r\nold camera\r\n";
const QByteArray kOldInfo = "version     1.06.3.15\r\nmd5sum      old\r\n";
const QByteArray kNewDatabase = "*\r\nnew camera\r\nanother\r\n";

// A file's bytes, empty when it is not there.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                  QDir::NoDotAndDotDot);
}

// What the unit holds each time the file layer waits for the device (a copy, a flush, a
// read-back): the names in its root and the content of warn.db, warn.inf and the temporary
// files, so that a test sees what had reached the device at each of those moments.
struct DeviceMoment {
    QStringList names;
    QByteArray database;
    QByteArray info;

    bool operator==(const DeviceMoment& o) const {
        return names == o.names && database == o.database && info == o.info;
    }
};

std::ostream& operator<<(std::ostream& os, const DeviceMoment& m) {
    return os << "{" << m.names.join(",").toStdString() << " db=" << m.database.size()
              << "B inf=" << m.info.size() << "B}";
}

class UnitRecorder {
public:
    UnitRecorder(platform::Files& files, const QString& unit) : unit_(unit) {
        files.setDeviceWait(
            [this](const std::function<void()>& call, const std::function<void()>&) {
                call();
                moments.push_back(
                    {entries(unit_), bytesOf(unit_ + "/warn.db"), bytesOf(unit_ + "/warn.inf")});
            });
    }
    std::vector<DeviceMoment> moments;

private:
    QString unit_;
};

// The unit's old pair, the serial file and the run's processed file.
QString arrangeUnit(TestPlatform& tp, const QByteArray& database) {
    const QString unit = tp.makeDrive('E');
    writeHostFile(unit + "/serial.inf", "TV0001\r\n");
    writeHostFile(unit + "/warn.db", kOldDatabase);
    writeHostFile(unit + "/warn.inf", kOldInfo);
    QDir().mkpath(tp.hostPath("C:\\Temp"));
    writeHostFile(tp.hostPath("C:\\Temp\\temptovuz.qd"), database);
    return unit;
}

} // namespace

// Each moment the device is waited for, in order. The old information file is gone from the
// device (its folder flushed) while warn.db is still the old one, on both paths; the copy is
// read back before anything old is touched (beside the old one) or before the run goes on (in
// place).
TEST(UnitWriteOrder, TheOldInformationFileLeavesTheDeviceBeforeTheDatabaseChanges) {
    const QStringList withTemp = {"serial.inf", "warn.db", "warn.inf", "warndb.tmp"};
    const struct {
        const char* name;
        bool roomForTwo;
        std::vector<DeviceMoment> expected;
    } cases[] = {
        {"beside the old database, then renamed",
         true,
         {
             {withTemp, kOldDatabase, kOldInfo},                          // the copy, read back
             {{"serial.inf", "warn.db", "warndb.tmp"}, kOldDatabase, {}}, // the removal
             {{"serial.inf", "warn.db"}, kNewDatabase, {}},               // the rename
         }},
        {"in place, the unit too small for two",
         false,
         {
             {{"serial.inf", "warn.db"}, kOldDatabase, {}}, // the removal, before warn.db
             {{"serial.inf", "warn.db"}, kNewDatabase, {}}, // the copy, read back
             {{"serial.inf", "warn.db"}, kNewDatabase, {}}, // the folder
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlatform tp;
        const QString unit = arrangeUnit(tp, kNewDatabase);
        if (!c.roomForTwo)
            tp.files().setSpaceQuery([](const QString&) { return platform::Files::Space{0, 512}; });
        UnitRecorder recorder(tp.files(), unit);
        InstallDatabase(tp.files(), "C:\\Temp\\temptovuz.qd", "E:\\warn.db");
        EXPECT_EQ(recorder.moments, c.expected);
    }
}

// A copy that the device gives back otherwise than it was written (here changed behind the
// copy's back while it goes on) is a failed copy: "Device I/O error", the old pair kept when it
// was written beside it, no information file when it was written in place.
TEST(UnitWriteOrder, ACopyTheDeviceGivesBackOtherwiseFails) {
    const QByteArray database = "*\r\n" + QByteArray(1 << 20, 'n') + "\r\n";
    for (const bool roomForTwo : {true, false}) {
        SCOPED_TRACE(roomForTwo);
        TestPlatform tp;
        const QString unit = arrangeUnit(tp, database);
        // Room for the new database only where the old pair was.
        const platform::Files::Space onlyInPlace{database.size(), 512};
        if (!roomForTwo)
            tp.files().setSpaceQuery([&](const QString&) { return onlyInPlace; });
        const QString written = unit + (roomForTwo ? "/warndb.tmp" : "/warn.db");
        int error = 0;
        try {
            InstallDatabase(tp.files(), "C:\\Temp\\temptovuz.qd", "E:\\warn.db", [&] {
                // A stick that keeps something else than it was given at the start.
                const int fd = ::open(QFile::encodeName(written).constData(), O_WRONLY);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::pwrite(fd, "X", 1, 5), 1);
                ::close(fd);
            });
        } catch (const platform::Error& e) {
            error = e.number;
        }
        EXPECT_EQ(error, platform::err::DeviceIo);
        if (roomForTwo) {
            EXPECT_EQ(readHostFile(unit + "/warn.db"), kOldDatabase);
            EXPECT_EQ(readHostFile(unit + "/warn.inf"), kOldInfo);
            EXPECT_EQ(entries(unit), QStringList({"serial.inf", "warn.db", "warn.inf"}));
        } else {
            EXPECT_EQ(entries(unit), QStringList({"serial.inf", "warn.db"}));
        }
    }
}

namespace {

// A unit on E: whose new database is in place, for the information file.
class InfoFileTest : public ::testing::Test {
protected:
    InfoFileTest() : u(tp.platform()) {
        unit = tp.makeDrive('E');
        tp.system().desktop = tp.dir() + "/Desktop";
        QDir().mkpath(tp.system().desktop);
        InitTempFolder(u);
        writeHostFile(tp.hostPath("C:\\Temp\\temptovuz.qd"), kNewDatabase);
        u.state.unitDrive = "E";
        u.state.serialNumber = "TV0012345";
        u.state.unitReady = true;
        u.state.unitConnected = true;
    }
    void arrange() {
        writeHostFile(unit + "/serial.inf", "TV0012345\r\n");
        writeHostFile(unit + "/warn.db", kNewDatabase);
    }
    TestPlatform tp;
    Updater u;
    QString unit;
};

std::function<QDate()> fixedDay() {
    return [] { return QDate(2006, 3, 15); };
}

} // namespace

// Whenever events run, warn.inf is absent or complete; it reaches the device under its own name
// only once its bytes are there, and nothing else is left beside it. A leftover of an
// interrupted run under the temporary name is replaced.
TEST_F(InfoFileTest, NeverSeenEmptyOrHalfWritten) {
    const QByteArray absent = "(no warn.inf)";
    QList<QByteArray> seen;
    tp.clock().addPassHook([&] {
        const QString info = unit + "/warn.inf";
        const QByteArray now = QFile::exists(info) ? bytesOf(info) : absent;
        if (seen.isEmpty() || seen.back() != now)
            seen << now;
    });
    for (const bool leftover : {false, true}) {
        SCOPED_TRACE(leftover);
        arrange();
        writeHostFile(unit + "/warn.inf", kOldInfo);
        if (leftover)
            writeHostFile(unit + "/warninf.tmp", "version     1.0");
        seen.clear();
        UnitRecorder recorder(tp.files(), unit);
        CreateInf(u, fixedDay());
        ASSERT_TRUE(u.state.unitReady);
        const QByteArray complete = readHostFile(unit + "/warn.inf");
        ASSERT_EQ(complete.size(), 69);
        for (const QByteArray& s : seen)
            EXPECT_TRUE(s == kOldInfo || s == absent || s == complete) << s.toStdString();
        EXPECT_EQ(entries(unit), QStringList({"serial.inf", "warn.db", "warn.inf"}));
        const std::vector<DeviceMoment> expected = {
            {{"serial.inf", "warn.db", "warninf.tmp"}, kNewDatabase, {}},    // its bytes
            {{"serial.inf", "warn.db", "warn.inf"}, kNewDatabase, complete}, // its name
        };
        EXPECT_EQ(recorder.moments, expected);
    }
}

// A unit with room for its database but not for the information file: the run fails, the unit
// keeps no warn.inf (not even an empty one), and nothing is left under the temporary name. The
// unit is a full tmpfs in a mount namespace of this test's own: the outer test starts the test
// program again inside `unshare`, the inner one mounts.
namespace {
constexpr const char* kInsideVariable = "TOVRIN_FULL_UNIT_INSIDE";
} // namespace

TEST_F(InfoFileTest, FullUnitInside) {
    if (!qEnvironmentVariableIsSet(kInsideVariable))
        GTEST_SKIP() << "runs inside the mount namespace FullUnit makes";
    ASSERT_EQ(::mount("tovrin-unit", QFile::encodeName(unit).constData(), "tmpfs", 0, "size=64k"),
              0)
        << "mount: " << std::strerror(errno);
    arrange();
    // Every last byte taken.
    const int fd =
        ::open(QFile::encodeName(unit + "/filler").constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray piece(512, 'f');
    while (::write(fd, piece.constData(), piece.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
    u.main.mnuMainLogFile.setChecked(true);

    CreateInf(u, fixedDay());

    EXPECT_FALSE(u.state.unitReady);
    EXPECT_EQ(entries(unit), QStringList({"filler", "serial.inf", "warn.db"}));
    const QByteArray log = readHostFile(tp.hostPath(u.state.logFilePath));
    EXPECT_TRUE(log.contains(" Error in CreateInf 61 : Disk full\r\n")) << log.toStdString();
    EXPECT_TRUE(log.contains(" Inf File written to Tovrin: E:\\warn.inf : NO FILELogFN"))
        << log.toStdString();
    ::umount2(QFile::encodeName(unit).constData(), MNT_DETACH);
}

TEST(InfoFile, FullUnit) {
    if (qEnvironmentVariableIsSet(kInsideVariable))
        GTEST_SKIP() << "the outer half";
    testing_support::runInMountNamespace(kInsideVariable, "InfoFileTest.FullUnitInside");
}
