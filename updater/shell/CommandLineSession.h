#pragma once

#include "platform/Clock.h"
#include "platform/Platform.h"
#include "shell/CommandLine.h"

#include <QObject>
#include <functional>

struct Updater;
class StartUp;
namespace platform {
class Form;
}
class ConsoleOut;

// What the command line adds to the running program: the simulated unit plugged in after
// start-up, the end after the first run, and, when a console is given (headless), the first-run
// dialogs answered and the eject tool's command line printed. Made after the window's event
// procedures, before they are shown.
class CommandLineSession : public QObject {
    Q_OBJECT
public:
    static constexpr int kAttachDelayMs = 2000;
    // A simulated unit not recognised this long after it was plugged in is no unit: no run
    // will come (the listener waits 3 s before it looks).
    static constexpr int kRecognitionMs = 15000;

    // simulated: the pieces of the platform that were made with it; the unit is plugged into
    // its simulated volumes, and the eject tool's starts are read from its simulated processes.
    CommandLineSession(Updater& updater, const CommandLineOptions& options,
                       const platform::ScriptablePieces& simulated, StartUp& events,
                       ConsoleOut* console = nullptr);
    ~CommandLineSession() override;

    // The first run is back to waiting.
    bool runOver() const { return runOver_; }
    // The unit got its database and information file in that run.
    bool unitUpdated() const { return unitUpdated_; }
    int exitCode() const { return unitUpdated_ ? 0 : 1; }

    // Called once the first run is over when the program is to end then; by default the window
    // unloads and the event loop ends with exitCode().
    std::function<void(int code)> onRunOver;

private:
    void attachUnit();
    void firstRunIsOver();
    void recognitionDeadline();
    void printEjectStarts();
    void print(const QString& text);

    Updater& updater_;
    CommandLineOptions options_;
    platform::ScriptablePieces simulated_;
    StartUp& events_;
    ConsoleOut* console_;
    std::function<void()> previousEndWait_;
    std::function<void(platform::Form&)> previousShowModal_;
    bool runOver_ = false;
    bool unitUpdated_ = false;
    std::size_t ejectStartsPrinted_ = 0;
    // On the program's clock, so that a test on the virtual clock sees the same delay.
    platform::Timer attachTimer_;
    platform::Timer recognitionTimer_;
};

// The program without window and tray: everything it shows is printed. Returns the exit code.
int RunHeadless(Updater& updater, const CommandLineOptions& options,
                const platform::ScriptablePieces& simulated);
