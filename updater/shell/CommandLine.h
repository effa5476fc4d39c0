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

// What the arguments ask of the program.
struct ParsedCommandLine {
    enum class Outcome { Run, ShowHelp, ShowVersion, Mistake };
    Outcome outcome = Outcome::Run;
    CommandLineOptions options; // for Run
    QString text;               // the help, the version, or the mistake as the user is told it
};

// Parses the arguments (the program's name first).
ParsedCommandLine ParseCommandLine(const QStringList& arguments);

// The program's parse: prints the help or the version and exits 0, or the mistake and exits 2.
CommandLineOptions ProcessCommandLine(const QCoreApplication& app);

// Before the application object exists: a headless program runs on Qt's offscreen platform, so
// that no display is needed.
void PrepareCommandLineEnvironment(int argc, char** argv);

// The choices that are made before the platform exists (backend, clock), and those made on it.
void ApplyCommandLine(const CommandLineOptions& options, platform::PlatformOptions& platform);
void ApplyCommandLine(const CommandLineOptions& options, platform::Platform& platform);
