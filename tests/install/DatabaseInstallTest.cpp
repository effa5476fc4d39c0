#include "install/DatabaseInstall.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "support/MountNamespace.h"
#include "support/TestPlatform.h"
#include "support/UnitDigest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::readHostFile;
using testing_support::TestPlatform;
using testing_support::writeHostFile;

namespace {

const QByteArray kOldDatabase = "*\r\nold camera\r\n";
const QByteArray kOldInfo = "version     1.06.3.15\r\nmd5sum      old\r\n";
const QByteArray kNewDatabase = "*\r\nnew camera\r\nanother\r\n";

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                  QDir::NoDotAndDotDot);
}

// What a folder holds, link targets included, for "nothing else changed".
QByteArray content(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink())
        return "link to " + info.symLinkTarget().toUtf8();
    if (info.isDir())
        return "folder";
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
}

// Installs the run's processed file as E:\warn.db; the error number, 0 when it went well.
int installError(platform::Files& files) {
    try {
        InstallDatabase(files, "C:\\Temp\\temptovuz.qd", "E:\\warn.db");
    } catch (const platform::Error& e) {
        return e.number;
    }
    return 0;
}

} // namespace

// The unit's old pair, the new database in the temporary folder, and a file outside the unit
// that a crafted link might point at.
TEST(InstallDatabase, TheOldDatabaseSurvivesUntilTheNewOneIsComplete) {
    using platform::Files;
    const struct {
        const char* name;
        std::function<void(const QString& unit, const QString& outside)> arrange;
        std::optional<Files::Space> space; // none: the real volume's
        int error;                         // 0: installed
        bool oldInfoKept;                  // only with an error
    } cases[] = {
        {"room for both", nullptr, std::nullopt, 0, false},
        {"a leftover of an interrupted install",
         [](const QString& unit, const QString&) {
             writeHostFile(unit + "/warndb.tmp", "half a datab");
         },
         std::nullopt, 0, false},
        {"no old pair",
         [](const QString& unit, const QString&) {
             QFile::remove(unit + "/warn.db");
             QFile::remove(unit + "/warn.inf");
         },
         std::nullopt, 0, false},
        {"warn.db is a link out of the unit",
         [](const QString& unit, const QString& outside) {
             QFile::remove(unit + "/warn.db");
             QFile::link(outside, unit + "/warn.db");
         },
         std::nullopt, 0, false},
        {"warn.inf is a link out of the unit",
         [](const QString& unit, const QString& outside) {
             QFile::remove(unit + "/warn.inf");
             QFile::link(outside, unit + "/warn.inf");
         },
         std::nullopt, 0, false},
        {"room only in place of the old pair", nullptr, Files::Space{0, 512}, 0, false},
        {"room only in place, warn.db a link",
         [](const QString& unit, const QString& outside) {
             QFile::remove(unit + "/warn.db");
             QFile::link(outside, unit + "/warn.db");
         },
         Files::Space{0, 512}, 0, false},
        {"no room even in place", nullptr, Files::Space{0, 1 << 20}, platform::err::DiskFull, true},
        {"a leftover that cannot be removed",
         [](const QString& unit, const QString&) { QDir().mkpath(unit + "/warndb.tmp/x"); },
         std::nullopt, platform::err::PathFileAccess, true},
        {"an old information file that cannot be removed",
         [](const QString& unit, const QString&) {
             QFile::remove(unit + "/warn.inf");
             QDir().mkpath(unit + "/warn.inf/x");
         },
         std::nullopt, platform::err::PathFileAccess, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlatform tp;
        const QString unit = tp.makeDrive('E');
        const QString outside = tp.dir() + "/outside.txt";
        writeHostFile(outside, "not the unit's");
        writeHostFile(unit + "/warn.db", kOldDatabase);
        writeHostFile(unit + "/warn.inf", kOldInfo);
        writeHostFile(unit + "/serial.inf", "TV0001\r\n");
        QDir().mkpath(tp.hostPath("C:\\Temp"));
        writeHostFile(tp.hostPath("C:\\Temp\\temptovuz.qd"), kNewDatabase);
        if (c.arrange)
            c.arrange(unit, outside);
        if (c.space)
            tp.files().setSpaceQuery([&](const QString&) { return c.space; });
        QMap<QString, QByteArray> before;
        for (const QString& name : entries(unit))
            before[name] = content(unit + "/" + name);

        const int error = installError(tp.files());

        EXPECT_EQ(error, c.error);
        EXPECT_EQ(content(outside), QByteArray("not the unit's")) << "nothing outside the unit";
        if (error == 0) {
            EXPECT_FALSE(QFileInfo(unit + "/warn.db").isSymLink());
            EXPECT_EQ(content(unit + "/warn.db"), kNewDatabase);
            EXPECT_FALSE(QFileInfo::exists(unit + "/warn.inf")) << "it certified the old one";
            EXPECT_EQ(entries(unit), QStringList({"serial.inf", "warn.db"}));
        } else {
            // Byte for byte as before, and no stray file left.
            QMap<QString, QByteArray> after;
            for (const QString& name : entries(unit))
                after[name] = content(unit + "/" + name);
            if (!c.oldInfoKept)
                before.remove("warn.inf");
            EXPECT_EQ(after, before);
        }
    }
}

// The check the processed file was written with is what the copy read back must match: a
// processed file changed since then (or a check of other bytes) is a failed copy, whether the
// copy goes beside the old pair or in its place, and the old database stays.
TEST(InstallDatabase, TheCopyMustMatchTheCheckTheFileWasWrittenWith) {
    const QString ofNewDatabase = testing_support::copyCheckText(kNewDatabase);
    const QString ofOtherBytes = testing_support::copyCheckText("*\r\nother camera\r\n");
    const struct {
        const char* name;
        QString check;
        bool inPlace;
        int error;
    } cases[] = {
        {"its own check", ofNewDatabase, false, 0},
        {"its own check, in place", ofNewDatabase, true, 0},
        {"another check", ofOtherBytes, false, platform::err::DeviceIo},
        {"another check, in place", ofOtherBytes, true, platform::err::DeviceIo},
        {"none: the file is read for it", QString(), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlatform tp;
        const QString unit = tp.makeDrive('E');
        writeHostFile(unit + "/warn.db", kOldDatabase);
        writeHostFile(unit + "/warn.inf", kOldInfo);
        QDir().mkpath(tp.hostPath("C:\\Temp"));
        writeHostFile(tp.hostPath("C:\\Temp\\temptovuz.qd"), kNewDatabase);
        if (c.inPlace)
            tp.files().setSpaceQuery([](const QString&) {
                return std::optional(platform::Files::Space{0, 512});
            });
        int error = 0;
        try {
            InstallDatabase(tp.files(), "C:\\Temp\\temptovuz.qd", "E:\\warn.db", {}, c.check);
        } catch (const platform::Error& e) {
            error = e.number;
        }
        EXPECT_EQ(error, c.error);
        if (error == 0) {
            EXPECT_EQ(content(unit + "/warn.db"), kNewDatabase);
            EXPECT_EQ(entries(unit), QStringList({"warn.db"}));
        } else if (!c.inPlace) {
            EXPECT_EQ(content(unit + "/warn.db"), kOldDatabase);
            EXPECT_EQ(content(unit + "/warn.inf"), kOldInfo);
            EXPECT_EQ(entries(unit), QStringList({"warn.db", "warn.inf"}));
        } else {
            // In place the old pair gave its room: nothing certifies what is there.
            EXPECT_FALSE(QFileInfo::exists(unit + "/warn.inf"));
        }
    }
}

// The copy goes in pieces with events between them, the flush at the end; an install abandoned
// between pieces (the unit was pulled out) leaves the old pair as it was and no stray file.
TEST(InstallDatabase, EventsRunBetweenThePiecesOfTheCopy) {
    const QByteArray database = "*\r\n" + QByteArray(3 << 20, 'n') + "\r\n";
    for (const int abandonAt : {0, 2}) {
        SCOPED_TRACE(abandonAt);
        TestPlatform tp;
        const QString unit = tp.makeDrive('E');
        writeHostFile(unit + "/warn.db", kOldDatabase);
        writeHostFile(unit + "/warn.inf", kOldInfo);
        QDir().mkpath(tp.hostPath("C:\\Temp"));
        writeHostFile(tp.hostPath("C:\\Temp\\temptovuz.qd"), database);
        int pieces = 0;
        int error = 0;
        try {
            InstallDatabase(tp.files(), "C:\\Temp\\temptovuz.qd", "E:\\warn.db", [&] {
                if (++pieces == abandonAt)
                    throw platform::makeError(platform::err::DiskNotReady);
            });
        } catch (const platform::Error& e) {
            error = e.number;
        }
        if (abandonAt == 0) {
            EXPECT_EQ(error, 0);
            EXPECT_GE(pieces, 8) << "a 3 MiB copy in pieces of a few hundred KiB";
            EXPECT_TRUE(content(unit + "/warn.db") == database);
            EXPECT_EQ(entries(unit), QStringList({"warn.db"}));
        } else {
            EXPECT_EQ(error, platform::err::DiskNotReady);
            EXPECT_EQ(pieces, abandonAt);
            EXPECT_EQ(content(unit + "/warn.db"), kOldDatabase);
            EXPECT_EQ(content(unit + "/warn.inf"), kOldInfo);
            EXPECT_EQ(entries(unit), QStringList({"warn.db", "warn.inf"}));
        }
    }
}

// A real filesystem too small for two copies: a tmpfs of 128 KiB in a mount namespace of its
// own. The outer test starts this test program again inside `unshare`; the inner one mounts.
namespace {
constexpr const char* kInsideVariable = "TOVRIN_SMALL_UNIT_INSIDE";

ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A clean unit with a 48 KiB database and its information file.
void freshUnit(const QString& unit) {
    for (const QString& name : entries(unit))
        QFile::remove(unit + "/" + name);
    writeHostFile(unit + "/warn.db", QByteArray(48 * 1024, 'o'));
    writeHostFile(unit + "/warn.inf", kOldInfo);
}
} // namespace

TEST(SmallUnit, Inside) {
    if (!qEnvironmentVariableIsSet(kInsideVariable))
        GTEST_SKIP() << "runs inside the mount namespace SmallUnit.TooSmallForTwoCopies makes";
    TestPlatform tp;
    const QString unit = tp.makeDrive('E');
    ASSERT_EQ(::mount("tovrin-unit", QFile::encodeName(unit).constData(), "tmpfs", 0, "size=128k"),
              0)
        << "mount: " << std::strerror(errno);
    QDir().mkpath(tp.hostPath("C:\\Temp"));
    const struct {
        int newKiB;
        int error;
        bool inPlace;
    } cases[] = {
        {60, 0, false},                        // beside the old database, then renamed
        {100, 0, true},                        // only where the old pair was
        {140, platform::err::DiskFull, false}, // not even there: nothing touched
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newKiB);
        freshUnit(unit);
        const QByteArray fresh = QByteArray(c.newKiB * 1024, 'n');
        writeHostFile(tp.hostPath("C:\\Temp\\temptovuz.qd"), fresh);
        const ino_t oldInode = inodeOf(unit + "/warn.db");
        const int error = installError(tp.files());
        EXPECT_EQ(error, c.error);
        if (error == 0) {
            EXPECT_EQ(readHostFile(unit + "/warn.db"), fresh);
            EXPECT_EQ(entries(unit), QStringList{"warn.db"});
            EXPECT_EQ(inodeOf(unit + "/warn.db") == oldInode, c.inPlace);
        } else {
            EXPECT_EQ(readHostFile(unit + "/warn.db"), QByteArray(48 * 1024, 'o'));
            EXPECT_EQ(readHostFile(unit + "/warn.inf"), kOldInfo);
            EXPECT_EQ(entries(unit), QStringList({"warn.db", "warn.inf"}));
        }
    }
    ::umount2(QFile::encodeName(unit).constData(), MNT_DETACH);
}

TEST(SmallUnit, TooSmallForTwoCopies) {
    if (qEnvironmentVariableIsSet(kInsideVariable))
        GTEST_SKIP() << "the outer half";
    testing_support::runInMountNamespace(kInsideVariable, "SmallUnit.Inside");
}
