/*
 * Tests Prefix, which gives Windows paths a place in a host folder: drive_c holds drive C, and
 * links in dosdevices lead from drive letters to folders. Paths are translated in both directions,
 * and malformed ones must end in an Error with a definite number. makeDrive maps a letter and
 * returns the folder behind it, which the expected paths are built from. Other cases change the
 * letters between two resolutions of one path, and the last one only looks at environment
 * variables.
 */
#include "platform/Prefix.h"
#include "platform/Error.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using platform::Prefix;
using testing_support::TestPlatform;

TEST(Prefix, FirstUseCreatesTheLayout) {
    TestPlatform tp;
    const QString root = tp.prefix().root();
    // symLinkTarget answers with an absolute path even for a relative link, so the comparison
    // holds for either kind.
    EXPECT_EQ(QFileInfo(root + "/dosdevices/c:").symLinkTarget(),
              QDir::cleanPath(root + "/drive_c"));
    EXPECT_EQ(QFileInfo(root + "/dosdevices/z:").symLinkTarget(), QString("/"));
    EXPECT_EQ(QFileInfo(root + "/drive_c/TovrinUpdater").symLinkTarget(), tp.dir() + "/bin");
    EXPECT_FALSE(QFileInfo::exists(root + "/drive_c/Temp"))
        << "the temporary folder is the program's to make";
    EXPECT_TRUE(QFileInfo::exists(root + "/system.reg"));
    // Idempotent, and a moved program folder is followed.
    QDir().mkpath(tp.dir() + "/bin2");
    EXPECT_TRUE(tp.prefix().ensureCreated(tp.dir() + "/bin2"));
    EXPECT_EQ(QFileInfo(root + "/drive_c/TovrinUpdater").symLinkTarget(), tp.dir() + "/bin2");
}

TEST(Prefix, WindowsPathToHostPath) {
    TestPlatform tp;
    const QString c = tp.prefix().root() + "/drive_c";
    const QString e = tp.makeDrive('E');
    struct Case {
        const char* windows;
        QString host;
    };
    // Nothing here has to exist: the prefix makes no Temp folder, yet the first row resolves to
    // drive_c/Temp/temptovu.qd. Either slash separates, the drive letter's case does not matter,
    // and a trailing separator is dropped. The last row passes through the TovrinUpdater link and
    // keeps its name instead of the folder it leads to.
    const Case cases[] = {
        {"C:\\Temp\\temptovu.qd", c + "/Temp/temptovu.qd"},
        {"c:\\Temp\\", c + "/Temp"},
        {"C:/Temp/x", c + "/Temp/x"},
        {"C:\\", c},
        {"C:", c},
        {"E:\\warn.db", e + "/warn.db"},
        {"e:\\serial.inf", e + "/serial.inf"},
        {"\\TovrinUSBLog.txt", c + "/TovrinUSBLog.txt"}, // the current drive's root
        {"Z:\\etc\\hostname", "/etc/hostname"},
        {"C:\\a\\.\\b", c + "/a/b"},
        {"C:\\TovrinUpdater\\KerrowRmv", c + "/TovrinUpdater/KerrowRmv"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(tp.prefix().hostPath(k.windows), k.host) << k.windows;
}

TEST(Prefix, MalformedPathsFail) {
    TestPlatform tp;
    struct Case {
        const char* windows;
        int number;
    };
    // Taken literally, the second row would climb from Temp to drive_c and on to the prefix root,
    // and so leave the drive. The characters ? and | cannot stand in a Windows file name, which
    // gives a different number from a path that leads nowhere.
    const Case cases[] = {
        {"Q:\\x", platform::err::PathNotFound},                 // no such drive
        {"C:\\Temp\\..\\..\\etc", platform::err::PathNotFound}, // ".." is refused
        {"temp\\x", platform::err::PathNotFound},               // relative
        {"C:temp", platform::err::PathNotFound},                // relative to a drive
        {"\\\\server\\share\\x", platform::err::PathNotFound},  // UNC
        {"", platform::err::PathNotFound},
        {"C:\\a?b", platform::err::BadFileName},
        {"C:\\a|b", platform::err::BadFileName},
    };
    for (const Case& k : cases) {
        // The number matters as well as the throw, so the error is caught by hand. A path that
        // resolves after all is recorded as a failure and the loop goes on.
        try {
            tp.prefix().hostPath(k.windows);
            ADD_FAILURE() << k.windows << " resolved";
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.number, k.number) << k.windows;
        }
    }
}

TEST(Prefix, HostPathToWindowsPath) {
    TestPlatform tp;
    const QString c = tp.prefix().root() + "/drive_c";
    const QString e = tp.makeDrive('E');
    struct Case {
        QString host;
        const char* windows;
    };
    // Z: leads to / and so would fit each of these paths; a drive whose folder lies nearer has to
    // win, or warn.db would come out under Z:. A drive's root keeps its backslash, while a
    // subfolder loses its trailing slash.
    const Case cases[] = {
        {c + "/Temp/x.qd", "C:\\Temp\\x.qd"},
        {c, "C:\\"},
        {e + "/warn.db", "E:\\warn.db"},
        {e + "/sub/", "E:\\sub"},
        {"/etc/hostname", "Z:\\etc\\hostname"}, // the host's root as the fallback
        {"/", "Z:\\"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(tp.prefix().windowsPath(k.host), k.windows) << k.host.toStdString();
}

TEST(Prefix, DriveLetters) {
    TestPlatform tp;
    // C is taken from the start, so D comes first. Once D and F are mapped, the gap at E is
    // offered before G.
    EXPECT_EQ(tp.prefix().firstFreeLetter(), QChar('D'));
    tp.makeDrive('D');
    tp.makeDrive('F');
    EXPECT_EQ(tp.prefix().firstFreeLetter(), QChar('E'));
    EXPECT_TRUE(tp.prefix().driveTarget('f').has_value());
    EXPECT_TRUE(tp.prefix().unmapDrive('F'));
    EXPECT_FALSE(tp.prefix().driveTarget('F').has_value());
    EXPECT_THROW(tp.prefix().hostPath("F:\\x"), platform::Error);
}

// A path is resolved once and remembered; mapping a letter again, or taking it away, is seen
// by the next resolution.
TEST(Prefix, ResolvedPathsFollowTheLetters) {
    TestPlatform tp;
    const QString first = tp.makeDrive('E');
    EXPECT_EQ(tp.prefix().hostPath("E:\\warn.db"), first + "/warn.db");
    // The second call can be answered from memory and must not differ from the first.
    EXPECT_EQ(tp.prefix().hostPath("E:\\warn.db"), first + "/warn.db");
    const QString second = tp.dir() + "/second";
    QDir().mkpath(second);
    // E is mapped again without being taken away first; a path remembered from before would still
    // lead into the first folder.
    ASSERT_TRUE(tp.prefix().mapDrive('E', second));
    EXPECT_EQ(tp.prefix().hostPath("E:\\warn.db"), second + "/warn.db");
    ASSERT_TRUE(tp.prefix().unmapDrive('E'));
    EXPECT_THROW(tp.prefix().hostPath("E:\\warn.db"), platform::Error);
}

TEST(Prefix, DefaultRootFollowsTheEnvironment) {
    // The environment belongs to the whole process, so each variable is removed again before it
    // can reach another test, and the first is gone before the second is tried. The first is used
    // as it stands, while the second gets the program's folder name appended.
    qputenv("TOVRIN_PREFIX", "/tmp/some-prefix");
    EXPECT_EQ(Prefix::defaultRoot(), QString("/tmp/some-prefix"));
    qunsetenv("TOVRIN_PREFIX");
    qputenv("XDG_DATA_HOME", "/tmp/xdg-data");
    EXPECT_EQ(Prefix::defaultRoot(), QString("/tmp/xdg-data/TovrinUpdater"));
    qunsetenv("XDG_DATA_HOME");
}
