/*
 * Turns the program's arguments into CommandLineOptions and carries some of them into the
 * platform. ParseCommandLine() only returns an outcome and a text; ProcessCommandLine() builds on
 * it to print and to end the program. PrepareCommandLineEnvironment() reads the raw argv instead,
 * because Qt picks its display platform while the application object is being constructed. Only
 * simulateUnit and server are applied here; the other options are left to the caller.
 */
#include "shell/CommandLine.h"

#include "core/LogFile.h"
#include "platform/Config.h"
#include "platform/Platform.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Keeping the options as members lets fill() ask for them by object, so that each name is spelled
// only once.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption headless{QStringLiteral("headless"),
                                QStringLiteral("No window and no tray icon: status, progress and "
                                               "message boxes are printed, boxes answered OK.")};
    QCommandLineOption simulateUnit{
        QStringLiteral("simulate-unit"),
        QStringLiteral("Plug DIR in as a simulated unit two seconds after start-up; everything "
                       "else (desktop, log, settings) is this computer's. Nothing real is "
                       "dismounted or ejected."),
        QStringLiteral("DIR")};
    QCommandLineOption exitAfterRun{
        QStringLiteral("exit-after-run"),
        QStringLiteral("End when the first update run is over: exit code 0 when the unit got its "
                       "database and information file, 1 otherwise.")};
    QCommandLineOption server{QStringLiteral("server"),
                              QStringLiteral("The update server's base address (overrides "
                                             "[Server] BaseAddress of TovrinUpdater.conf)."),
                              QStringLiteral("URL")};
    QCommandLineOption language{
        QStringLiteral("language"),
        QStringLiteral("On the first start, answer the language question with N: 0 English, "
                       "1 French, 2 Dutch, 3 Finnish, 4 Swedish, 5 Spanish, 8 German."),
        QStringLiteral("N")};

    Parser() {
        parser.setApplicationDescription(QStringLiteral(
            "Updates the Tovrin's alert database when the unit is plugged in.\n\n"
            "Environment: TOVRIN_PREFIX is the folder holding the drive letters, the settings "
            "(system.reg) and TovrinUpdater.conf; default ~/.local/share/TovrinUpdater."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({headless, simulateUnit, exitAfterRun, server, language});
    }
};

// Expects a parser whose parse() has succeeded. It stops at the first mistake and may leave
// options partly filled, so they count only when it returns true.
bool fill(Parser& p, CommandLineOptions& options, QString& error) {
    QCommandLineParser& parser = p.parser;
    // The program takes no plain arguments, so a forgotten dash, as in "headless", is reported and
    // not silently ignored.
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
        return false;
    }
    options.headless = parser.isSet(p.headless);
    options.exitAfterRun = parser.isSet(p.exitAfterRun);
    if (parser.isSet(p.simulateUnit)) {
        const QFileInfo unit(parser.value(p.simulateUnit));
        if (!unit.isDir()) {
            error = QStringLiteral("--simulate-unit: %1 is not a folder").arg(unit.filePath());
            return false;
        }
        // Resolved against the folder the program was started in, so a later change of the current
        // folder does no harm: "units/../sim" given in /work becomes "/work/sim".
        options.simulateUnit = QDir::cleanPath(unit.absoluteFilePath());
    }
    if (parser.isSet(p.server)) {
        const QString address = parser.value(p.server);
        const QUrl url(address, QUrl::StrictMode);
        // The host is tested as well because "localhost:8080" is a valid URL with the scheme
        // "localhost" and no host. Strict mode refuses malformed addresses that Qt would otherwise
        // try to repair.
        if (!url.isValid() || url.host().isEmpty() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
            error =
                QStringLiteral("--server: %1 is not an http address").arg(ShownAddress(address));
            return false;
        }
        options.server = address;
    }
    if (parser.isSet(p.language)) {
        bool ok = false;
        const int id = parser.value(p.language).toInt(&ok);
        // The dialog's buttons are numbered by the language they choose.
        if (!ok || id < 0 || id > 8) {
            error = QStringLiteral("--language: %1 is not a language number from 0 to 8")
                        .arg(parser.value(p.language));
            return false;
        }
        options.language = id;
    }
    return true;
}

} // namespace

ParsedCommandLine ParseCommandLine(const QStringList& arguments) {
    using Outcome = ParsedCommandLine::Outcome;
    Parser p;
    ParsedCommandLine parsed;
    // Uses parse() and not process(), which would print and exit by itself. The order of the
    // branches sets the priority: an unknown option wins over --help, --help over --version, and
    // both over the checks in fill(), so "--help --language 99" still shows the help.
    if (!p.parser.parse(arguments)) {
        parsed.outcome = Outcome::Mistake;
        parsed.text = p.parser.errorText();
    } else if (p.parser.isSet(QStringLiteral("help"))) {
        parsed.outcome = Outcome::ShowHelp;
        parsed.text = p.parser.helpText();
    } else if (p.parser.isSet(QStringLiteral("version"))) {
        parsed.outcome = Outcome::ShowVersion;
        parsed.text = QCoreApplication::applicationName() + QLatin1Char(' ') +
                      QCoreApplication::applicationVersion() + QLatin1Char('\n');
    } else if (QString error; !fill(p, parsed.options, error)) {
        parsed.outcome = Outcome::Mistake;
        parsed.text = error + QStringLiteral("\nTry --help.");
    }
    return parsed;
}

// Returns only for Run. std::exit() does not destroy the local objects of the callers, so this
// belongs before anything that relies on its destructor at the end. Help and version go to stdout
// and mistakes to stderr, which keeps them apart when the output is redirected.
CommandLineOptions ProcessCommandLine(const QCoreApplication& app) {
    const ParsedCommandLine parsed = ParseCommandLine(app.arguments());
    switch (parsed.outcome) {
    case ParsedCommandLine::Outcome::Run:
        break;
    case ParsedCommandLine::Outcome::ShowHelp:
    case ParsedCommandLine::Outcome::ShowVersion:
        std::fputs(qPrintable(parsed.text), stdout);
        std::fflush(stdout);
        std::exit(0);
    case ParsedCommandLine::Outcome::Mistake:
        std::fprintf(stderr, "%s\n", qPrintable(parsed.text));
        std::exit(2);
    }
    return parsed.options;
}

void PrepareCommandLineEnvironment(int argc, char** argv) {
    // Headless, and the help and version texts, need no display.
    static const char* const kWithoutDisplay[] = {"--headless", "-headless",  "--help",    "-h",
                                                  "-?",         "--help-all", "--version", "-v"};
    for (int i = 1; i < argc; ++i) {
        // After "--" the parser takes everything as plain arguments, so a later "--headless" is no
        // option and must not change the display platform.
        if (std::strcmp(argv[i], "--") == 0)
            return;
        for (const char* option : kWithoutDisplay) {
            if (std::strcmp(argv[i], option) == 0) {
                // Replaces a value already set in the environment. One match is enough, so the
                // search ends here.
                qputenv("QT_QPA_PLATFORM", "offscreen");
                return;
            }
        }
    }
}

// Without a simulated unit the platform options stay as the caller filled them. Only the backend
// and the clock are chosen here; the folder itself is not passed on.
void ApplyCommandLine(const CommandLineOptions& options, platform::PlatformOptions& platform) {
    if (!options.simulateUnit.isEmpty()) {
        // A simulated unit on the real desktop and clock: the run goes at the pace a user sees and
        // its log lands on the user's desktop.
        platform.backend = platform::Backend::SimulatedUnit;
        platform.clock = platform::ClockKind::Real;
    }
}

void ApplyCommandLine(const CommandLineOptions& options, platform::Platform& platform) {
    // An empty server means that the option was not given, and the configured address then stays
    // in force.
    if (!options.server.isEmpty())
        platform.config().set(QStringLiteral("Server"), QStringLiteral("BaseAddress"),
                              options.server);
}
