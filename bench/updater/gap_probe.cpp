// The headless updater (as `TovrinUpdater --headless ...`, the same options) with a probe: a
// 1 ms timer on the UI thread whose lateness is the longest time events had to wait. On a shared
// machine part of a gap is the scheduler running other programs while ours was ready to run; the
// kernel counts that time (schedstat), and the gap less it is what the program itself held up.
// At the end it prints, for each phase of the run:
//   gap <phase> <ms the phase lasted> <longest gap, ms> <longest gap less waiting to run, ms>
//       <gaps over 20 ms, less waiting to run>

#include "core/Updater.h"
#include "platform/Controls.h"
#include "platform/Platform.h"
#include "platform/Prefix.h"
#include "shell/CommandLine.h"
#include "shell/CommandLineSession.h"
#include "shell/Wiring.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace {

struct Phase {
    double ms = 0;
    double longest = 0;
    double longestOwn = 0;
    int over20 = 0;
};

// Nanoseconds this thread has spent ready to run while others ran (0 without schedstat).
class RunQueueWait {
public:
    RunQueueWait() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~RunQueueWait() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    double ns() const {
        char text[128];
        const ssize_t n = fd_ >= 0 ? ::pread(fd_, text, sizeof text - 1, 0) : -1;
        if (n <= 0)
            return 0;
        text[n] = '\0';
        unsigned long long running = 0;
        unsigned long long waiting = 0;
        return std::sscanf(text, "%llu %llu", &running, &waiting) == 2
                   ? static_cast<double>(waiting)
                   : 0;
    }

private:
    int fd_;
};

// Which part of the run the window shows; the download and the cleaning show the same text,
// told apart by the processed file the cleaning writes.
QString phaseOf(const Updater& u) {
    const QString caption = u.main.lblStatus.caption();
    const int bar = u.main.prgb1.value();
    if (caption.startsWith(QLatin1String("Please wait... ")))
        return QStringLiteral("1 connect");
    if (caption.startsWith(QLatin1String("Downloading "))) {
        const QString processed =
            u.platform.prefix().hostPath(u.state.tempFolder + QStringLiteral("temptovuz.qd"));
        return QFileInfo::exists(processed) ? QStringLiteral("3 clean")
                                            : QStringLiteral("2 download");
    }
    if (caption.startsWith(QLatin1String("Data Downloaded.")) && bar < 80)
        return QStringLiteral("4 copy");
    if (bar >= 80 && bar < 87)
        return QStringLiteral("5 information file");
    if (bar == 87)
        return QStringLiteral("6 region list");
    if (bar > 87 && bar < 95)
        return QStringLiteral("7 finishing pause");
    if (bar >= 95)
        return QStringLiteral("8 completion");
    return QStringLiteral("0 waiting");
}

} // namespace

int main(int argc, char** argv) {
    PrepareCommandLineEnvironment(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TovrinUpdater"));
    QApplication::setQuitOnLastWindowClosed(false);
    const CommandLineOptions commandLine = ProcessCommandLine(app);

    platform::PlatformOptions options;
    options.binaryFolder = QApplication::applicationDirPath();
    ApplyCommandLine(commandLine, options);
    platform::ScriptablePieces simulated;
    platform::Platform platform(options, &simulated);
    ApplyCommandLine(commandLine, platform);
    Updater updater(platform);
    WireUpdater(updater);

    std::map<QString, Phase> phases;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    const RunQueueWait runQueue;
    double waitedBefore = runQueue.ns();
    QString phase = phaseOf(updater);
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double waited = runQueue.ns();
        const double gap = static_cast<double>(now - last) / 1e6;
        const double own = gap - (waited - waitedBefore) / 1e6;
        Phase& p = phases[phase]; // a gap belongs to the phase it began in
        p.ms += gap;
        p.longest = std::max(p.longest, gap);
        p.longestOwn = std::max(p.longestOwn, own);
        if (own > 20)
            ++p.over20;
        last = now;
        waitedBefore = waited;
        phase = phaseOf(updater);
    });
    probe.start();

    const int code = RunHeadless(updater, commandLine, simulated);
    for (const auto& [name, p] : phases)
        std::printf("gap %s\t%.1f\t%.2f\t%.2f\t%d\n", qUtf8Printable(name), p.ms, p.longest,
                    p.longestOwn, p.over20);
    return code;
}
