// A unit's life on the real Linux backend: plugged in, updated, ejected; or pulled out at the
// moments that matter. Each scenario runs lifecycle.sh as root in private PID and mount
// namespaces, with a loop-mounted ext2 image as the stick (see the script).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

const QString kScript = QStringLiteral(TOVRIN_LIFECYCLE_DIR "/lifecycle.sh");

void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "lifecycle_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs a command and says whether it ended with 0 within the time.
bool succeeds(const QString& program, const QStringList& arguments, int timeoutMs = 20000) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Why the scenarios cannot run on this machine; empty when they can.
std::string whyNot() {
    if (::geteuid() != 0)
        return "needs root (loop devices, mounts and namespaces); CI runs it as root";
    for (const char* tool : {"unshare", "losetup", "mkfs.ext2", "mountpoint", "findmnt", "python3"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() &&
            QStandardPaths::findExecutable(QString::fromLatin1(tool),
                                           {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                .isEmpty())
            return std::string(tool) + " is not installed";
    if (!succeeds(QStringLiteral("unshare"),
                  {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount"),
                   QStringLiteral("--mount-proc"), QStringLiteral("true")}))
        return "private PID and mount namespaces are not allowed here";
    if (!QFile::exists(QStringLiteral("/dev/loop-control")))
        return "there is no /dev/loop-control: loop devices cannot be made here";
    return {};
}

struct Outcome {
    QString output; // the updater's
    QString steps;  // the script's
    int exitCode = -1;
    QString remove;       // what reached the remove attribute
    QStringList files;    // "name size" of each file on the image afterwards
    QString scriptOutput; // the script's own standard output and error
    bool finished = false;
};

// The loop device the script attached, detached whatever became of the script.
void detachLoop(const QString& work) {
    const QString loop = readText(work + QStringLiteral("/loop")).trimmed();
    if (loop.isEmpty())
        return;
    QProcess list;
    list.start(QStringLiteral("losetup"),
               {QStringLiteral("-j"), work + QStringLiteral("/unit.img")});
    list.waitForFinished(10000);
    if (QString::fromUtf8(list.readAllStandardOutput()).startsWith(loop + QLatin1Char(':')))
        succeeds(QStringLiteral("losetup"), {QStringLiteral("-d"), loop});
}

Outcome runScenario(const QString& scenario, const QString& work) {
    Outcome o;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LIFECYCLE_UPDATER"), QStringLiteral(TOVRIN_UPDATER_BINARY));
    env.insert(QStringLiteral("LIFECYCLE_EJECTTOOL"), QStringLiteral(TOVRIN_EJECTTOOL_BINARY));
    env.insert(QStringLiteral("LIFECYCLE_SERVER"), QStringLiteral(TOVRIN_SERVER_BINARY));
    env.insert(QStringLiteral("LIFECYCLE_PROXY"),
               QStringLiteral(TOVRIN_LIFECYCLE_DIR "/slow_proxy.py"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // --kill-child: should this test end first, the namespace and all in it go with it.
    p.start(QStringLiteral("unshare"),
            {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--kill-child"),
             QStringLiteral("--mount"), QStringLiteral("--mount-proc"),
             QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("bash"),
             kScript, scenario, work});
    o.finished = p.waitForFinished(240000);
    if (!o.finished) {
        p.kill();
        p.waitForFinished(10000);
    }
    o.scriptOutput = QString::fromUtf8(p.readAll());
    detachLoop(work);
    const QString out = work + QStringLiteral("/out/");
    o.output = readText(out + QStringLiteral("updater.txt"));
    o.steps = readText(out + QStringLiteral("steps"));
    bool ok = false;
    o.exitCode = readText(out + QStringLiteral("exit")).trimmed().toInt(&ok);
    if (!ok)
        o.exitCode = -1;
    o.remove = readText(out + QStringLiteral("remove"));
    o.files = readText(out + QStringLiteral("files")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return o;
}

int countLines(const QString& text, const QString& pattern) {
    const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
    int n = 0;
    for (auto it = re.globalMatch(text); it.hasNext(); it.next())
        ++n;
    return n;
}

bool hasFile(const Outcome& o, const QString& name) {
    for (const QString& line : o.files) {
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.size() == 2 && f[0] == name && f[1].toLongLong() > 0)
            return true;
    }
    return false;
}

struct Scenario {
    const char* name;
    bool updated;       // the unit got its database and information file, and was ejected
    int recognitions;   // times the serial number was shown
    bool downloads;     // a download started
    int exitCode;       // the updater's (--exit-after-run)
    const char* ending; // the session's word on the first run; null: ended from outside
};

std::ostream& operator<<(std::ostream& out, const Scenario& s) {
    return out << s.name;
}

class Lifecycle : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        ensureApplication();
        static const std::string why = whyNot();
        if (!why.empty())
            GTEST_SKIP() << "real-backend lifecycle skipped: " << why;
    }
};

TEST_P(Lifecycle, OutputImageAndRemoveAttribute) {
    const Scenario& s = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // For a look afterwards: LIFECYCLE_KEEP=1 keeps the scenario's folder.
    dir.setAutoRemove(qgetenv("LIFECYCLE_KEEP") != "1");
    const Outcome o = runScenario(QString::fromLatin1(s.name), dir.path());
    const std::string context = "steps:\n" + o.steps.toStdString() + "updater:\n" +
                                o.output.toStdString() + "script:\n" + o.scriptOutput.toStdString();
    ASSERT_TRUE(o.finished) << context;
    ASSERT_TRUE(o.steps.endsWith(QStringLiteral("done\n"))) << context;

    EXPECT_EQ(countLines(o.output, QStringLiteral("^status: Tovrin Serial No\\. TVR0000001$")),
              s.recognitions)
        << context;
    EXPECT_EQ(o.exitCode, s.exitCode) << context;
    if (s.ending) {
        EXPECT_EQ(countLines(o.output, QStringLiteral("^run over: ")), 1) << context;
        EXPECT_TRUE(o.output.contains(QStringLiteral("\nrun over: ") + QLatin1String(s.ending)))
            << context;
    }
    EXPECT_EQ(countLines(o.output, QStringLiteral("^status: Downloading")) > 0, s.downloads)
        << context;

    EXPECT_TRUE(hasFile(o, QStringLiteral("serial.inf"))) << o.files.join('\n').toStdString();
    if (s.updated) {
        EXPECT_EQ(countLines(o.output, QStringLiteral("^status: Download Complete\\.")), 1)
            << context;
        EXPECT_TRUE(hasFile(o, QStringLiteral("warn.db"))) << o.files.join('\n').toStdString();
        EXPECT_TRUE(hasFile(o, QStringLiteral("warn.inf"))) << o.files.join('\n').toStdString();
        EXPECT_EQ(o.files.size(), 3) << o.files.join('\n').toStdString();
        EXPECT_EQ(o.remove, QStringLiteral("1")) << context;
    } else {
        // Never the success text, nothing on the unit, no eject.
        EXPECT_EQ(countLines(o.output, QStringLiteral("^status: Download Complete")), 0) << context;
        EXPECT_EQ(o.files, QStringList{QStringLiteral("serial.inf 12")});
        EXPECT_EQ(o.remove, QString()) << context;
    }
}

INSTANTIATE_TEST_SUITE_P(
    RealBackend, Lifecycle,
    ::testing::Values(
        Scenario{"plug", true, 1, true, 0, "the unit got warn.db and warn.inf"},
        // The run was armed; the removal disarms it, and the program waits for the next unit.
        Scenario{"pull-before-run", false, 1, false, 1, "the unit was not updated"},
        // Back before the run would have started: one full run, on the unit as it is now.
        Scenario{"pull-and-replug", true, 2, true, 0, nullptr},
        // An interrupted run is no success: nothing certified on the unit, no eject.
        Scenario{"pull-during-download", false, 1, true, 1, "the unit was not updated"}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
        QString name = QString::fromLatin1(info.param.name);
        name.remove(QLatin1Char('-'));
        return name.toStdString();
    });

} // namespace
