#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QCoreApplication;
namespace platform {
class Platform;
struct PlatformOptions;
} // namespace platform

// What the program was asked for on its command line.
struct CommandLineOptions {
    bool headless = false;       // no window, no tray: everything printed
    QString simulateUnit;        // absolute folder plugged in as a unit on the simulated backend
    bool exitAfterRun = false;   // end once the first run is back to waiting
    QString server;              // the update server's base address; empty: the configured one
    std::optional<int> language; // the first-run language dialog's answer
};

// Parses the arguments (the program's name first). False with a message for the user when they
// do not make sense; --help and --version are left to ProcessCommandLine.
bool ParseCommandLine(const QStringList& arguments, CommandLineOptions& options, QString& error);

// The program's parse: prints the help or the version and exits 0, or the mistake and exits 2.
CommandLineOptions ProcessCommandLine(const QCoreApplication& app);

// Before the application object exists: a headless program runs on Qt's offscreen platform, so
// that no display is needed.
void PrepareCommandLineEnvironment(int argc, char** argv);

// The choices that are made before the platform exists (backend, clock), and those made on it.
void ApplyCommandLine(const CommandLineOptions& options, platform::PlatformOptions& platform);
void ApplyCommandLine(const CommandLineOptions& options, platform::Platform& platform);
