// One long step of the update run in a process of its own, done by the updater's own code on the
// Linux backend and the real clock, for bench.sh to time against the tool that does the same
// work. Paths are host paths; the prefix is $TOVRIN_PREFIX.
//
//   download URL FILE              DownloadDataFile: the answer into FILE, 4 KiB reads
//   clean ANSWER PROCESSED         stage 2's loop: ANSWER's lines, cleaned, into PROCESSED
//   digest PROCESSED INF SERIAL    DigestFileAndText, and the information file's two lines
//   install PROCESSED UNITDIR      the database onto a unit folder, flushed (InstallDatabase)
//   log FILE COUNT                 COUNT log lines through AppendLogLine

#include "core/LogFile.h"
#include "core/Updater.h"
#include "install/DatabaseInstall.h"
#include "install/MD5Driver.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/EventPacer.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/Prefix.h"
#include "run/DataDownload.h"
#include "run/RunUpdate.h"
#include "shell/Wiring.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstring>

namespace {

int usage() {
    std::fprintf(stderr, "usage: tovrin_bench_steps download URL FILE | clean ANSWER PROCESSED |"
                         " digest PROCESSED INF SERIAL | install PROCESSED UNITDIR |"
                         " log FILE COUNT\n");
    return 2;
}

int run(Updater& u, const QStringList& args) {
    platform::Platform& p = u.platform;
    platform::Files& files = p.files();
    auto windows = [&p](const QString& host) {
        return p.prefix().windowsPath(QDir(host).absolutePath());
    };
    const QString step = args.value(0);
    if (step == QLatin1String("download") && args.size() == 3) {
        u.state.unitReady = true;
        // What a run expects for the bench's 200 MiB answer (its regions announce nine tenths
        // of it): the answer stays within the cap the download puts on it.
        u.state.expectedDownloadBytes = 180 << 20;
        return DownloadDataFile(u, args[1], windows(args[2])) ? 0 : 1;
    }
    if (step == QLatin1String("clean") && args.size() == 3) {
        const int in = files.open(windows(args[1]), platform::OpenMode::Input);
        const int out = files.open(windows(args[2]), platform::OpenMode::Output);
        CleanAnswerLines(files, p.clock(), in, out);
        files.closeAll();
        return 0;
    }
    if (step == QLatin1String("digest") && args.size() == 4) {
        const QString digest = MD5Driver::DigestFileAndText(p, windows(args[1]), args[3]);
        const int inf = files.open(windows(args[2]), platform::OpenMode::Output);
        files.writeLine(inf, QByteArrayLiteral("version     1.26.1.1"));
        files.writeLine(inf, "md5sum      " + digest.toLatin1());
        files.flush(inf);
        files.close(inf);
        return 0;
    }
    if (step == QLatin1String("install") && args.size() == 3) {
        if (!p.prefix().mapDrive(QLatin1Char('E'), args[2]))
            return 1;
        EventPacer pacer(p.clock(), 1);
        InstallDatabase(files, windows(args[1]), QStringLiteral("E:\\warn.db"),
                        [&pacer] { pacer.check(); });
        return 0;
    }
    if (step == QLatin1String("log") && args.size() == 3) {
        u.state.logFilePath = windows(args[1]);
        u.main.mnuMainLogFile.setChecked(true);
        const long count = args[2].toLong();
        for (long i = 0; i < count; ++i)
            AppendLogLine(u, QStringLiteral(" Read from page: True : 4096 : 4096 :: LogFN 2"));
        return 0;
    }
    return usage();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    platform::PlatformOptions options;
    options.backend = platform::Backend::Linux;
    options.binaryFolder = QCoreApplication::applicationDirPath();
    platform::Platform platform(options);
    Updater updater(platform);
    WireUpdater(updater);
    try {
        return run(updater, args);
    } catch (const platform::Error& e) {
        std::fprintf(stderr, "tovrin_bench_steps: %d %s\n", e.number,
                     qUtf8Printable(e.description));
        return 1;
    }
}
