/*
 * Runs CreateInf against a simulated platform and checks the two-line warn.inf it leaves on the
 * unit, the lines it adds to the log, and the unit's ready flag. A fixture maps drive E: to a host
 * folder, puts the same database in the temporary folder and on the unit, and fills in the
 * updater's state; the tests then change one condition and call CreateInf with a fixed date.
 * Results are read back through host paths, so they can be checked even after the drive is
 * unmapped. Failures are set up through clock hooks, unmapped drives, folder permissions or a
 * moved temporary folder.
 */
#include "install/CreateInf.h"
#include "core/TempFolder.h"
#include "core/Updater.h"
#include "platform/Files.h"
#include "platform/Prefix.h"
#include "support/TestPlatform.h"
#include "support/UnitDigest.h"
#include "support/WiredUpdater.h"

#include <QDir>
#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace platform;
using testing_support::readHostFile;
using testing_support::TestPlatform;
using testing_support::writeHostFile;

namespace {

const QByteArray kDatabase = "*\r\nGB,51.5012,-0.1419,30\r\nGB,51.5033,-0.1195,40\r\n";

// The digest text worked out here on its own.
QByteArray expectedDigest(const QByteArray& bytes) {
    return testing_support::unitDigestText(bytes).toLatin1();
}

// The parts are captured by value, because the returned function is called after this one has
// ended and its parameters are gone.
std::function<QDate()> day(int y, int m, int d) {
    return [=] { return QDate(y, m, d); };
}

// Root ignores a folder's missing write permission; for as long as this lives the thread
// obeys it like anyone else.
class ObeyFilePermissions {
public:
    // Version 3 of the capability interface passes two 32-bit sets, hence the arrays of two; both
    // capabilities cleared here lie in the first. Only the effective bits are dropped, so the
    // permitted ones still allow the destructor to raise them again. If either call fails,
    // lowered_ stays false and the destructor restores nothing.
    ObeyFilePermissions() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, saved_, sizeof lowered);
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~ObeyFilePermissions() {
        if (lowered_)
            ::syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
};

// A unit on E: with its serial number, the processed database in the temporary folder, the
// log on the desktop.
class CreateInfTest : public ::testing::Test {
protected:
    CreateInfTest() : u(tp.platform()) {
        unit = tp.makeDrive('E');
        tp.system().desktop = tp.dir() + "/Desktop";
        QDir().mkpath(tp.system().desktop);
        InitTempFolder(u);
        // The digest depends on this copy, found through u.state.tempFolder: NoDigestMeansNoFile
        // points that folder elsewhere and gets an error instead of a digest.
        writeHostFile(tp.hostPath("C:\\Temp\\temptovuz.qd"), kDatabase);
        writeHostFile(unit + "/warn.db", kDatabase);
        u.state.unitDrive = "E";
        u.state.serialNumber = "TV0012345";
        u.state.unitReady = true;
        u.state.unitConnected = true;
        // Error lines are logged only while this is checked; the tests of logging switched off
        // clear it themselves.
        u.main.mnuMainLogFile.setChecked(true);
    }
    QString logHost() { return tp.hostPath(u.state.logFilePath); }
    // The log's lines without their date and time: the text after the first " Inf" or
    // " Error" (each text begins with its own space).
    QStringList logTexts() {
        QStringList out;
        // A missing log and an empty one both give an empty list, so a test that means "no log at
        // all" has to ask for the file itself.
        if (!QFile::exists(logHost()))
            return out;
        const QString all = QString::fromLatin1(readHostFile(logHost()));
        for (const QString& line : all.split("\r\n", Qt::SkipEmptyParts)) {
            int at = line.indexOf(" Inf File");
            if (at < 0)
                at = line.indexOf(" Error in CreateInf");
            // A line with neither text is kept whole, date and time included, so an unexpected
            // entry makes a comparison fail instead of vanishing.
            out << (at < 0 ? line : line.mid(at));
        }
        return out;
    }
    QByteArray infFile() { return readHostFile(unit + "/warn.inf"); }

    // Declared before u, which is built from its platform: members are constructed in this order
    // and destroyed in reverse, so the platform outlives the updater.
    TestPlatform tp;
    WiredUpdater u;
    QString unit;
};

TEST_F(CreateInfTest, FifteenthOfMarch2006GivesTheExact69ByteFile) {
    const auto start = tp.clock().elapsed();
    CreateInf(u, day(2006, 3, 15));
    // The digest covers the database bytes with the serial number directly after them. The size
    // adds up as 12 + 9 + 2 = 23 bytes for the version line and 12 + 32 + 2 = 46 for the digest
    // line, 69 together.
    const QByteArray expected =
        "version     1.06.3.15\r\nmd5sum      " + expectedDigest(kDatabase + "TV0012345") + "\r\n";
    EXPECT_EQ(infFile(), expected);
    EXPECT_EQ(infFile().size(), 69);
    EXPECT_TRUE(u.state.unitReady);
    EXPECT_EQ(logTexts(),
              QStringList{" Inf File written to Tovrin: E:\\warn.inf : 69 bytes LogFN 1"});
    EXPECT_EQ(u.state.logFileNumber, 1);
    const auto took = tp.clock().elapsed() - start;
    EXPECT_GT(took, 2000u) << "two one-second waits before the file is made";
    EXPECT_LT(took, 2100u);
}

// The digest the run took while it wrote the processed file is the one certified, without
// reading the file again; only for that file and that serial number.
TEST_F(CreateInfTest, TheDigestTakenWhileTheFileWasWrittenIsUsedForItsFileAndSerial) {
    // Deliberately not the real digest of the file, so the result shows whether the stored value
    // was used or the file was read again.
    const QString taken = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString ofFile = QString::fromLatin1(expectedDigest(kDatabase + "TV0012345"));
    const struct {
        const char* name;
        QString path;
        QString serialNumber;
        QString digestWithSerial;
        QString certified;
    } cases[] = {
        {"this file and serial", "C:\\Temp\\temptovuz.qd", "TV0012345", taken, taken},
        {"another serial", "C:\\Temp\\temptovuz.qd", "TV0099999", taken, ofFile},
        {"another file", "C:\\Temp\\other.qd", "TV0012345", taken, ofFile},
        {"no digest", "C:\\Temp\\temptovuz.qd", "TV0012345", QString(), ofFile},
        {"none this run", QString(), QString(), QString(), ofFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The state carries over from case to case, so all three fields are set each time. Path,
        // serial number and a non-empty digest must all fit before the stored digest is taken; one
        // mismatch is enough to fall back to the file.
        u.state.cleanedAnswer.path = c.path;
        u.state.cleanedAnswer.serialNumber = c.serialNumber;
        u.state.cleanedAnswer.digestWithSerial = c.digestWithSerial;
        CreateInf(u, day(2006, 3, 15));
        EXPECT_EQ(infFile(),
                  "version     1.06.3.15\r\nmd5sum      " + c.certified.toLatin1() + "\r\n");
        EXPECT_TRUE(u.state.unitReady);
    }
}

TEST_F(CreateInfTest, VersionComesFromTheLocalDate) {
    const struct {
        QDate date;
        const char* version;
    } cases[] = {
        {QDate(2010, 1, 1), "1.10.1.1"},     {QDate(2000, 9, 9), "1.00.9.9"},
        {QDate(2005, 11, 1), "1.05.11.1"},   {QDate(2006, 3, 15), "1.06.3.15"},
        {QDate(1999, 12, 31), "1.99.12.31"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DatabaseVersion(c.date), QString(c.version));
        CreateInf(u, [&] { return c.date; });
        const QByteArray file = infFile();
        EXPECT_TRUE(file.startsWith(QByteArray("version     ") + c.version + "\r\n")) << c.version;
        EXPECT_EQ(file.size(), 60 + static_cast<int>(std::strlen(c.version))) << c.version;
    }
}

TEST_F(CreateInfTest, AnOldReadOnlyOrHiddenFileIsReplacedByANormalOne) {
    for (int attributes :
         {attr::ReadOnly, attr::Hidden, attr::ReadOnly | attr::Hidden | attr::System}) {
        // This old file is 39 bytes long, so a size of 69 afterwards can only come from a new one.
        writeHostFile(unit + "/warn.inf", "version     1.05.1.1\r\nmd5sum      old\r\n");
        tp.files().setAttributes("E:\\warn.inf", attributes);
        CreateInf(u, day(2006, 3, 15));
        EXPECT_EQ(infFile().size(), 69) << attributes;
        // Only these three bits are compared; other attributes the file may carry do not matter
        // here.
        EXPECT_EQ(tp.files().attributes("E:\\warn.inf") &
                      (attr::ReadOnly | attr::Hidden | attr::System),
                  0)
            << attributes;
        EXPECT_TRUE(u.state.unitReady) << attributes;
    }
}

TEST_F(CreateInfTest, WithLoggingOffTheClosingLineIsStillWrittenAndMakesTheLog) {
    u.main.mnuMainLogFile.setChecked(false);
    ASSERT_FALSE(QFile::exists(logHost()));
    CreateInf(u, day(2006, 3, 15));
    EXPECT_EQ(logTexts(),
              QStringList{" Inf File written to Tovrin: E:\\warn.inf : 69 bytes LogFN 1"});
    CreateInf(u, day(2006, 3, 15));
    EXPECT_EQ(logTexts().size(), 2) << "appended, not replaced";
}

TEST_F(CreateInfTest, ClosingLineQuotesTheNumberTheLogGot) {
    // Holding number 1 open pushes the log to number 2, which shows that the closing line quotes
    // the number really given and not a constant.
    const int held = tp.files().open("C:\\Temp\\temptovuz.qd", OpenMode::Input);
    ASSERT_EQ(held, 1);
    CreateInf(u, day(2006, 3, 15));
    tp.files().close(held);
    ASSERT_FALSE(logTexts().isEmpty());
    EXPECT_EQ(logTexts().last(),
              QString(" Inf File written to Tovrin: E:\\warn.inf : 69 bytes LogFN 2"));
    EXPECT_EQ(u.state.logFileNumber, 2);
}

// Two forms of removal are tried: only the ready flag cleared with the drive still mapped, and the
// drive unmapped as well. In both, the cleared flag alone has to stop the work silently, without
// even the closing line.
TEST_F(CreateInfTest, UnitPulledOutDuringTheDigestWritesNothing) {
    for (bool driveGone : {false, true}) {
        writeHostFile(unit + "/warn.inf", "old");
        // Without this, a log left by an earlier round would spoil the check that none was made.
        QFile::remove(logHost());
        u.state.unitReady = true;
        bool removed = false;
        // The removal is handled at the first point events run.
        tp.clock().addPassHook([&] {
            if (removed)
                return;
            removed = true;
            u.state.unitReady = false;
            if (driveGone)
                tp.prefix().unmapDrive('E');
        });
        CreateInf(u, day(2006, 3, 15));
        EXPECT_TRUE(removed);
        EXPECT_EQ(readHostFile(unit + "/warn.inf"), QByteArray("old")) << driveGone;
        EXPECT_FALSE(QFile::exists(logHost())) << "no log line at all, " << driveGone;
        removed = true; // the hook stays installed; keep it quiet
        tp.prefix().mapDrive('E', unit);
    }
}

TEST_F(CreateInfTest, WriteProtectedUnitLogsFourPairsAndNoFile) {
    ObeyFilePermissions obey;
    ASSERT_EQ(::chmod(QFile::encodeName(unit).constData(), 0555), 0);
    // Lowering the capabilities may have failed, so a real attempt to create a file decides
    // whether the read-only folder has any effect for this process; if not, the test is skipped.
    const int probe =
        ::open(QFile::encodeName(unit + "/probe").constData(), O_CREAT | O_WRONLY, 0644);
    if (probe >= 0) {
        ::close(probe);
        ::chmod(QFile::encodeName(unit).constData(), 0755);
        GTEST_SKIP() << "this process can write into a read-only folder";
    }
    CreateInf(u, day(2006, 3, 15));
    ::chmod(QFile::encodeName(unit).constData(), 0755);

    EXPECT_FALSE(u.state.unitReady);
    EXPECT_FALSE(QFile::exists(unit + "/warn.inf"));
    const QString name = " Error in CreateInf FileName: E:\\warn.inf";
    // The first failure does not end the run: one error 70 is followed by three of 52, each with
    // its file name line, and then the closing line. With no file, "NO FILE" runs straight into
    // "LogFN", without the space that follows "bytes".
    const QStringList expected = {
        " Error in CreateInf 70 : Permission denied",
        name,
        " Error in CreateInf 52 : Bad file name or number",
        name,
        " Error in CreateInf 52 : Bad file name or number",
        name,
        " Error in CreateInf 52 : Bad file name or number",
        name,
        " Inf File written to Tovrin: E:\\warn.inf : NO FILELogFN 1",
    };
    EXPECT_EQ(logTexts(), expected);
}

// Unlike the pulled-out test, the hook unmaps the drive but leaves unitReady true. CreateInf
// therefore goes on to the write, fails there, logs the failure and clears the flag itself.
TEST_F(CreateInfTest, UnitGoneDuringTheWaitsIsAFailureToo) {
    bool gone = false;
    tp.clock().addPassHook([&] {
        if (!gone && tp.clock().elapsed() > 1000) {
            gone = true;
            tp.prefix().unmapDrive('E');
        }
    });
    CreateInf(u, day(2006, 3, 15));
    EXPECT_FALSE(u.state.unitReady);
    const QStringList texts = logTexts();
    // Four pairs of error lines and the closing line make nine; the assertion also guards the
    // fixed indexes below.
    ASSERT_EQ(texts.size(), 9);
    EXPECT_EQ(texts[0], QString(" Error in CreateInf 76 : Path not found"));
    EXPECT_EQ(texts[8], QString(" Inf File written to Tovrin: E:\\warn.inf : NO FILELogFN 1"));
}

TEST_F(CreateInfTest, WithLoggingOffAFailureLogsOnlyTheClosingLine) {
    u.main.mnuMainLogFile.setChecked(false);
    // The database is read from the temporary folder on C:, so losing E: affects the writing of
    // the file and not the digest.
    tp.prefix().unmapDrive('E');
    CreateInf(u, day(2006, 3, 15));
    EXPECT_FALSE(u.state.unitReady);
    EXPECT_EQ(logTexts(),
              QStringList{" Inf File written to Tovrin: E:\\warn.inf : NO FILELogFN 1"});
}

TEST_F(CreateInfTest, TwoSerialNumbersGiveTwoDigestsForTheSameDatabase) {
    QByteArray lines[2];
    const char* serials[] = {"TV0012345", "TV0012346"};
    for (int i = 0; i < 2; ++i) {
        u.state.serialNumber = serials[i];
        CreateInf(u, day(2006, 3, 15));
        // Splitting at the line feed leaves the carriage return on the line, which is why the
        // expected text ends in "\r". If the file were missing its second line, value(1) would
        // give an empty array rather than fail on the index.
        lines[i] = infFile().split('\n').value(1);
        EXPECT_EQ(lines[i], "md5sum      " + expectedDigest(kDatabase + serials[i]) + "\r");
    }
    EXPECT_NE(lines[0], lines[1]);
}

TEST_F(CreateInfTest, NoDigestMeansNoFile) {
    writeHostFile(unit + "/warn.inf", "old");
    // No drive Q: is mapped, so reading the database fails with error 76 before warn.inf is
    // touched.
    u.state.tempFolder = "Q:\\Temp\\";
    CreateInf(u, day(2006, 3, 15));
    EXPECT_FALSE(u.state.unitReady);
    EXPECT_EQ(readHostFile(unit + "/warn.inf"), QByteArray("old"));
    // A failed digest gives a single pair of error lines, not the four of a failed write. The
    // closing line still reports the size of whatever file is on the unit, here the 3 bytes of
    // "old".
    const QStringList expected = {" Error in CreateInf 76 : Path not found",
                                  " Error in CreateInf FileName: E:\\warn.inf",
                                  " Inf File written to Tovrin: E:\\warn.inf : 3 bytes LogFN 1"};
    EXPECT_EQ(logTexts(), expected);
}

} // namespace
