/*
 * Runs the updater from the command line: RunHeadless prints what the program shows and returns an
 * exit code, while CommandLineSession follows the first run and can end the program after it. The
 * session wraps the end-wait tick and, with a console, replaces the modal-dialog hook; its
 * destructor puts both back, so it must go before the StartUp object whose handler it wraps. A
 * simulated unit is attached by a timer. The first run then ends at its end-wait tick, for want of
 * a drive letter, or at the recognition deadline; each sets runOver_, after which the tick and the
 * deadline report nothing.
 */
#include "shell/CommandLineSession.h"

#include "core/LogFile.h"
#include "core/Updater.h"
#include "core/frmDownloadSettings.h"
#include "device/EntryGuard.h"
#include "platform/Config.h"
#include "platform/Prefix.h"
#include "platform/Processes.h"
#include "platform/simulated/SimulatedVolumes.h"
#include "settings/FrmLanguage.h"
#include "shell/HeadlessConsole.h"
#include "shell/StartUp.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kAttachRetryMs = 200;

// SIGTERM and SIGINT reach the event loop through this pair: the program then unloads as it
// does when it is ended from outside, so the region choices are stored.
int terminationPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write are allowed. It
// therefore just leaves a byte in the pair, and the real work is done later from the event loop.
void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(terminationPipe[0], &byte, 1);
}

// The pair is made once and reused by later calls, while the notifier belongs to context and goes
// with it. If the pair cannot be made, the signals keep the handling they had.
void endOnTerminationSignals(QObject* context, const std::function<void()>& handler) {
    if (terminationPipe[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminationPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(terminationPipe[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler] {
        // One byte is taken per activation, so two signals call the handler twice. Left unread, a
        // byte would keep the notifier firing.
        char byte;
        [[maybe_unused]] const auto n = ::read(terminationPipe[1], &byte, 1);
        handler();
    });
    // Installed last, so that a signal finds the pair and its reader ready.
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

QString quotedIfSpaced(const QString& text) {
    return text.contains(QLatin1Char(' ')) ? QLatin1Char('"') + text + QLatin1Char('"') : text;
}

} // namespace

CommandLineSession::CommandLineSession(Updater& updater, const CommandLineOptions& options,
                                       const platform::ScriptablePieces& simulated, StartUp& events,
                                       ConsoleOut* console)
    : updater_(updater), options_(options), simulated_(simulated), events_(events),
      console_(console), attachTimer_(updater.platform.clock(), kAttachDelayMs),
      recognitionTimer_(updater.platform.clock(), kRecognitionMs) {
    frmMain& main = updater_.main;
    previousEndWait_ = main.tmrEndWait.onTick;
    main.tmrEndWait.onTick = [this] {
        // A unit pulled out lets the end wait run while its run still finishes; the run is
        // over only at the tick after it.
        const bool runStillActive = updater_.state.runActive;
        // The run's own outcome: what the window showed at its end agrees with it.
        if (!runOver_ && !runStillActive)
            unitUpdated_ = updater_.state.unitUpdated;
        // The flags were read before this call, so whatever the earlier handler does to the state
        // cannot change the recorded outcome.
        if (previousEndWait_)
            previousEndWait_();
        if (!runStillActive)
            firstRunIsOver();
    };
    previousShowModal_ = updater_.showModal;

    onRunOver = [this](int code) {
        events_.Unload(UnloadMode::FormCode);
        QCoreApplication::exit(code);
    };

    if (console_) {
        connect(&main.lblStatus, &platform::Control::changed, this, [this] { printEjectStarts(); });
        // The first start's questions: the language given, or English, and the regions the
        // dialog starts with.
        const int language = options_.language.value_or(0);
        // Takes the place of the modal loop: a dialog is dealt with inside the call, so nothing
        // waits for input. The language dialog is answered through its own click procedure and
        // left at once; other forms are hidden at the end.
        updater_.showModal = [this, language](platform::Form& form) {
            if (auto* dialog = qobject_cast<FrmLanguage*>(&form)) {
                print(QStringLiteral("dialog [%1]: answered %2").arg(form.caption()).arg(language));
                dialog->cmdLanguage_Click(language);
                return;
            }
            if (auto* settings = qobject_cast<frmDownloadSettings*>(&form)) {
                QStringList chosen;
                // A box counts as kept only if it is both visible and ticked.
                for (const platform::CheckBox& box : settings->chkOptions)
                    if (box.visible() && box.value() != 0)
                        chosen << QLatin1Char('"') + box.caption() + QLatin1Char('"');
                print(QStringLiteral("dialog [%1]: kept %2")
                          .arg(form.caption(), chosen.isEmpty()
                                                   ? QStringLiteral("no region")
                                                   : chosen.join(QStringLiteral(", "))));
            }
            form.hide();
        };
    }

    // Without simulated volumes there is nowhere to plug the unit in, so neither timer is started
    // and the session only watches the end-wait tick.
    if (!options_.simulateUnit.isEmpty() && simulated_.volumes) {
        attachTimer_.onTick = [this] { attachUnit(); };
        attachTimer_.setEnabled(true);
    }
}

CommandLineSession::~CommandLineSession() {
    // Nothing of the session may be called once it is gone.
    updater_.main.tmrEndWait.onTick = previousEndWait_;
    updater_.showModal = previousShowModal_;
}

// First tried 2000 ms after the session is made, then at 200 ms intervals until start-up is done;
// an unload before that ends the tries. The timer is stopped before attaching, so the unit is
// plugged in once at most.
void CommandLineSession::attachUnit() {
    // A unit plugged in before the window listens would go unnoticed.
    if (!events_.started()) {
        if (events_.unloaded())
            attachTimer_.setEnabled(false);
        else
            attachTimer_.setInterval(kAttachRetryMs);
        return;
    }
    attachTimer_.setEnabled(false);
    const std::optional<QChar> letter = simulated_.volumes->attach(options_.simulateUnit);
    if (letter) {
        print(QStringLiteral("unit plugged in: %1 as %2:").arg(options_.simulateUnit, *letter));
        recognitionTimer_.onTick = [this] { recognitionDeadline(); };
        recognitionTimer_.setEnabled(true);
        return;
    }
    print(QStringLiteral("unit not plugged in: no free drive letter for %1")
              .arg(options_.simulateUnit));
    // No run can come from a unit without a letter, so the first run counts as over. With
    // unitUpdated_ still false the exit code is 1.
    runOver_ = true;
    if (options_.exitAfterRun && onRunOver)
        onRunOver(exitCode());
}

// A serial number in the state shows that the unit was recognised; its run then ends through the
// end-wait tick. Without one, the run is given up 15000 ms after the attachment.
void CommandLineSession::recognitionDeadline() {
    recognitionTimer_.setEnabled(false);
    if (runOver_ || !updater_.state.serialNumber.isEmpty())
        return;
    runOver_ = true;
    print(QStringLiteral("run over: the unit was not recognised"));
    if (options_.exitAfterRun && onRunOver)
        onRunOver(exitCode());
}

// Called at each status change and again at the run's end, so a start made after the last status
// change is still printed. ejectStartsPrinted_ is the index of the first start not yet printed:
// with 2 printed and 3 started, only started[2] comes out.
void CommandLineSession::printEjectStarts() {
    const platform::SimulatedProcesses* processes = simulated_.processes;
    if (!processes)
        return;
    for (; ejectStartsPrinted_ < processes->started.size(); ++ejectStartsPrinted_) {
        const auto& start = processes->started[ejectStartsPrinted_];
        QStringList words{quotedIfSpaced(start.program)};
        for (const QString& argument : start.arguments)
            words << quotedIfSpaced(argument);
        print(QStringLiteral("eject tool: ") + words.join(QLatin1Char(' ')));
    }
}

// Later runs tick the same timer; runOver_ limits the report and the exit to the first one.
void CommandLineSession::firstRunIsOver() {
    if (runOver_)
        return;
    runOver_ = true;
    printEjectStarts();
    print(unitUpdated_ ? QStringLiteral("run over: the unit got warn.db and warn.inf")
                       : QStringLiteral("run over: the unit was not updated"));
    if (options_.exitAfterRun && onRunOver)
        onRunOver(exitCode());
}

void CommandLineSession::print(const QString& text) {
    if (console_)
        console_->line(text);
}

int RunHeadless(Updater& updater, const CommandLineOptions& options,
                const platform::ScriptablePieces& simulated) {
    ConsoleOut out = ConsoleOut::standardOutput();
    updater.platform.setMessageBoxes(std::make_unique<PrintedMessageBoxes>(out));
    const QString server =
        updater.platform.config().value(QStringLiteral("Server"), QStringLiteral("BaseAddress"));
    out.line(QStringLiteral("TovrinUpdater %1, headless; prefix %2; server %3")
                 .arg(QCoreApplication::applicationVersion(), updater.platform.prefix().root(),
                      server.isEmpty() ? QStringLiteral("(built-in)") : ShownAddress(server)));

    int code = 0;
    bool shown = false;
    // The guard ends a second copy silently; a script waiting for a run is told why none came.
    auto exitHook = updater.exitHook;
    // Until the callback below sets shown, an exit is taken as the guard ending this copy: it is
    // printed, and with exitAfterRun the earlier hook gets 1. Later exits pass through unchanged.
    updater.exitHook = [&, exitHook](int exitCode) {
        if (!shown) {
            out.line(QStringLiteral("another TovrinUpdater is running: this one ends"));
            if (options.exitAfterRun)
                exitCode = 1;
        }
        if (exitHook)
            exitHook(exitCode);
    };
    CheckProcessRunning::Main(updater, [&] {
        shown = true;
        // The order of these objects matters: StartUp sets the timer handlers and the session
        // wraps them. Destruction in reverse takes the wrapper off before StartUp clears the
        // handlers.
        StartUp events(updater);
        events.onUnloaded = [] { QCoreApplication::quit(); };
        StatusPrinter printer(updater, out);
        CommandLineSession session(updater, options, simulated, events, &out);
        endOnTerminationSignals(&session, [&] {
            out.line(QStringLiteral("ended from outside"));
            // Unlike the close box, this mode is not cancelled by Form_QueryUnload, so the unload
            // completes and its quit() ends exec().
            events.Unload(UnloadMode::AppTaskManager);
        });
        events.Show();
        // An unload during start-up has already called quit() with no loop running; exec() would
        // then wait for an end that has passed.
        if (events.unloaded())
            return;
        if (updater.main.mnuMainLogFile.checked())
            out.line(QStringLiteral("log file: ") +
                     updater.platform.prefix().hostPath(updater.state.logFilePath));
        code = QCoreApplication::exec();
        // The quit() made on unloading asks for code 0, so the run's own result is taken from the
        // session. If the program is ended before its run is over, the value from exec() stands.
        if (options.exitAfterRun && session.runOver())
            code = session.exitCode();
    });
    // The hook refers to locals of this function, so it is taken off before they go.
    updater.exitHook = exitHook;
    return code;
}
