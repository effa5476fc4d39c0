#include "core/Updater.h"
#include "device/EntryGuard.h"
#include "platform/Config.h"
#include "platform/MessageBoxes.h"
#include "platform/Platform.h"
#include "platform/gui/QtMessageBoxes.h"
#include "resources/Art.h"
#include "settings/gui/SettingsWindows.h"
#include "shell/CommandLine.h"
#include "shell/CommandLineSession.h"
#include "shell/DesktopNotifications.h"
#include "shell/RunningCopy.h"
#include "shell/StartUp.h"
#include "shell/Wiring.h"
#include "shell/gui/MainWindow.h"
#include "shell/gui/TrayIcon.h"

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <csignal>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGTERM and SIGINT arrive on this pair and are handled on the UI thread as a close from
// outside: the window unloads as it does at a shutdown (tray icon off, region choices stored).
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[0], &byte, 1);
}

void watchTerminationSignals(const std::function<void()>& handler) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [handler] {
        char byte;
        [[maybe_unused]] const auto n = ::read(signalPipe[1], &byte, 1);
        handler();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    PrepareCommandLineEnvironment(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TovrinUpdater"));
    QApplication::setApplicationVersion(QStringLiteral("2.00.0004"));
    // The window spends its life hidden; only the unload ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    const CommandLineOptions commandLine = ProcessCommandLine(app);

    platform::PlatformOptions options;
    options.binaryFolder = QApplication::applicationDirPath();
    ApplyCommandLine(commandLine, options);
    platform::ScriptablePieces simulated;
    platform::Platform platform(options, &simulated);
    ApplyCommandLine(commandLine, platform);
    platform.setMessageBoxes(std::make_unique<QtMessageBoxes>());

    Updater updater(platform);
    WireUpdater(updater);
    updater.exitHook = [](int code) { std::exit(code); };
    if (commandLine.headless)
        return RunHeadless(updater, commandLine, simulated);

    int code = 0;
    // A start that ends because a copy runs asks that copy to show its window.
    bool mainShown = false;
    updater.exitHook = [&mainShown](int exitCode) {
        if (!mainShown)
            RunningCopy::askToShow();
        std::exit(exitCode);
    };
    CheckProcessRunning::Main(updater, [&] {
        mainShown = true;
        initArtResources();
        MainWindow window(updater.main);
        installSettingsWindows(updater, &window);
        updater.main.tray.setAvailable(QSystemTrayIcon::isSystemTrayAvailable());
        TrayIcon tray(updater.main.tray, window.mainMenu());
        DesktopNotifications notifications(updater);
        RunningCopy runningCopy(updater);
        StartUp events(updater);
        events.onUnloaded = [] { QCoreApplication::quit(); };
        CommandLineSession session(updater, commandLine, simulated, events);
        QObject::connect(&window, &MainWindow::closeBoxClicked, &window,
                         [&] { events.Unload(UnloadMode::FormControlMenu); });
        QObject::connect(&window, &MainWindow::resized, &window, [&] { events.Form_Resize(); });
        // An end asked for from outside while the start-up still waits in its first-run
        // dialogs ends the program there: nothing is loaded that the unload could store.
        auto endFromOutside = [&](UnloadMode mode) {
            if (!events.started())
                updater.endProgram(0);
            events.Unload(mode);
        };
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                         [=](QSessionManager&) { endFromOutside(UnloadMode::AppWindows); });
        watchTerminationSignals([=] { endFromOutside(UnloadMode::AppTaskManager); });

        events.Show();
        if (!events.unloaded())
            code = QApplication::exec();
        if (commandLine.exitAfterRun && session.runOver())
            code = session.exitCode();
    });
    return code;
}
