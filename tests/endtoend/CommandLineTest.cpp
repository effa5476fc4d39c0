/*
 * Tests the command line from its parsing to a whole unattended run. The first tests give argument
 * lists to ParseCommandLine and check the outcome, the options or the text, and what
 * ApplyCommandLine then changes in the platform's options and configuration. The console tests
 * print through a ConsoleOut into a byte buffer and compare what arrived there. The last test
 * joins these parts with a server process and a simulated unit folder, and takes the exit code
 * from the session's callback. Order counts there: options and message boxes are set on the
 * platform before the updater is built, and printer and session exist before Show starts the
 * program.
 */
#include "EndToEnd.h"

#include "core/Updater.h"
#include "platform/Config.h"
#include "platform/Platform.h"
#include "platform/WaitWithEvents.h"
#include "settings/FrmLanguage.h"
#include "shell/CommandLine.h"
#include "shell/CommandLineSession.h"
#include "shell/HeadlessConsole.h"
#include "shell/StartUp.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace endtoend;

namespace {

// The program's name comes first, as in a real argument list, and is not taken for a stray word:
// args({}) has this one entry and stands for a start without options.
QStringList args(std::initializer_list<const char*> words) {
    QStringList list{QStringLiteral("TovrinUpdater")};
    for (const char* w : words)
        list << QString::fromUtf8(w);
    return list;
}

// What a console printed, line by line (a bar redrawn in place stays one piece).
struct Collected {
    // Grows with each write and is not cleared, so each console that is checked by itself needs a
    // Collected of its own.
    QByteArray bytes;
    // The console's sink keeps a pointer to this object, so the Collected must outlive the console
    // and stay where it is. Declaring it before the console is enough, as locals are destroyed in
    // reverse order.
    ConsoleOut console(bool terminal) {
        return ConsoleOut([this](const QByteArray& b) { bytes += b; }, terminal);
    }
    // Empty pieces are dropped, so the last line break gives no empty entry, but a blank line in
    // the output does not show here either. Carriage returns stay in the lines, which lets the
    // session test look for them.
    QStringList lines() const {
        return QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

} // namespace

// For a refused row only the arguments and ok matter: the loop checks that there is a text and
// goes on before it compares any option.
TEST(CommandLine, OptionsAreReadAndMistakesRefused) {
    QTemporaryDir unit;
    const QByteArray unitPath = unit.path().toUtf8();
    struct Case {
        QStringList arguments;
        bool ok;
        bool headless;
        bool exitAfterRun;
        QString server;
        int language; // -1: not given
    };
    // The language rows stand on both sides of the limits: 0 and 8 pass, -1 and 9 do not. The
    // server rows do the same for the scheme: http and https pass, ftp or a bare host and port do
    // not.
    const Case cases[] = {
        {args({}), true, false, false, {}, -1},
        {args({"--headless", "--exit-after-run"}), true, true, true, {}, -1},
        {args({"--server", "http://127.0.0.1:8642/"}), true, false, false,
         QStringLiteral("http://127.0.0.1:8642/"), -1},
        {args({"--server=https://updates.example/tovrin/"}), true, false, false,
         QStringLiteral("https://updates.example/tovrin/"), -1},
        {args({"--language", "8"}), true, false, false, {}, 8},
        {args({"--language", "0"}), true, false, false, {}, 0},
        {args({"--language", "9"}), false, false, false, {}, -1},
        {args({"--language", "-1"}), false, false, false, {}, -1},
        {args({"--language", "French"}), false, false, false, {}, -1},
        {args({"--server", "127.0.0.1:8642"}), false, false, false, {}, -1},
        {args({"--server", "ftp://host/"}), false, false, false, {}, -1},
        {args({"--server"}), false, false, false, {}, -1},
        {args({"--simulate-unit", "/nonexistent/unit/folder"}), false, false, false, {}, -1},
        {args({"--no-such-option"}), false, false, false, {}, -1},
        {args({"stray"}), false, false, false, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const ParsedCommandLine parsed = ParseCommandLine(c.arguments);
        // Only Run counts as ok, so help and version would count as refused. A wrong outcome ends
        // the test here, before options that mean nothing are compared.
        ASSERT_EQ(parsed.outcome == ParsedCommandLine::Outcome::Run, c.ok);
        if (!c.ok) {
            EXPECT_FALSE(parsed.text.isEmpty());
            continue;
        }
        const CommandLineOptions& options = parsed.options;
        EXPECT_EQ(options.headless, c.headless);
        EXPECT_EQ(options.exitAfterRun, c.exitAfterRun);
        EXPECT_EQ(options.server, c.server);
        // An absent language becomes -1 to match the table. Zero could not serve for that, because
        // it is a language number of its own.
        EXPECT_EQ(options.language.value_or(-1), c.language);
        EXPECT_TRUE(options.simulateUnit.isEmpty());
    }
}

TEST(CommandLine, HelpVersionAndMistakesComeWithTheTextTheProgramPrints) {
    using Outcome = ParsedCommandLine::Outcome;
    // Read from the application's settings when the test runs, so the expected text follows
    // whatever name and version this process has.
    const QString version = QCoreApplication::applicationName() + QLatin1Char(' ') +
                            QCoreApplication::applicationVersion() + QLatin1Char('\n');
    struct Case {
        QStringList arguments;
        Outcome outcome;
        QString contains;
        bool triesHelp; // the mistake ends with the pointer to --help
    };
    // The server row carries a password and no host. Its text must show the password as ****, so
    // that a mistyped address does not leave it on a terminal or in a log.
    const Case cases[] = {
        {args({"--help"}), Outcome::ShowHelp, QStringLiteral("--simulate-unit <DIR>"), false},
        {args({"-h"}), Outcome::ShowHelp, QStringLiteral("--exit-after-run"), false},
        // The help is shown before the values are looked at.
        {args({"--help", "--language", "9"}), Outcome::ShowHelp, QStringLiteral("TOVRIN_PREFIX"),
         false},
        {args({"--version"}), Outcome::ShowVersion, version, false},
        {args({"--language", "9"}), Outcome::Mistake, QStringLiteral("--language: 9"), true},
        {args({"--server", "http://user:secret@"}), Outcome::Mistake,
         QStringLiteral("--server: http://user:****@"), true},
        {args({"--no-such-option"}), Outcome::Mistake, QStringLiteral("no-such-option"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const ParsedCommandLine parsed = ParseCommandLine(c.arguments);
        EXPECT_EQ(parsed.outcome, c.outcome);
        EXPECT_TRUE(parsed.text.contains(c.contains)) << parsed.text.toStdString();
        // Compared both ways: the rows with false prove that the pointer is absent, which holds
        // for help, for version and also for an unknown option.
        EXPECT_EQ(parsed.text.endsWith(QStringLiteral("\nTry --help.")), c.triesHelp);
    }
}

TEST(CommandLine, SimulatedUnitIsAnAbsoluteFolderOnASimulatedUnitAndTheRealClock) {
    QTemporaryDir dir;
    // The folder has to exist, since the parser refuses a path that leads to none.
    QDir().mkpath(dir.path() + QStringLiteral("/unit"));
    // Given relative to the working directory, so the comparison below holds only if the parser
    // makes the path absolute.
    const QString relative = QDir::current().relativeFilePath(dir.path() + QStringLiteral("/unit"));
    const ParsedCommandLine parsed = ParseCommandLine(
        {QStringLiteral("TovrinUpdater"), QStringLiteral("--simulate-unit"), relative});
    ASSERT_EQ(parsed.outcome, ParsedCommandLine::Outcome::Run) << parsed.text.toStdString();
    const CommandLineOptions& options = parsed.options;
    EXPECT_EQ(options.simulateUnit, QDir::cleanPath(dir.path() + QStringLiteral("/unit")));

    platform::PlatformOptions chosen;
    ApplyCommandLine(options, chosen);
    EXPECT_EQ(chosen.backend, platform::Backend::SimulatedUnit);
    EXPECT_EQ(chosen.clock, platform::ClockKind::Real);
    // The control case: options without a unit leave the Linux backend in place, so the simulated
    // one above comes from simulateUnit.
    platform::PlatformOptions untouched;
    ApplyCommandLine(CommandLineOptions{}, untouched);
    EXPECT_EQ(untouched.backend, platform::Backend::Linux);
}

TEST(CommandLine, ServerOptionOverridesTheConfiguredAddress) {
    testing_support::TestPlatform tp;
    tp.platform().config().set(QStringLiteral("Server"), QStringLiteral("BaseAddress"),
                               QStringLiteral("http://configured.example/"));
    // An empty server string means that none was given: the first call must keep the configured
    // address, and only the second replaces it.
    CommandLineOptions options;
    ApplyCommandLine(options, tp.platform());
    // Read in lower case although it was set in mixed case, so this also checks that section and
    // key names ignore case.
    EXPECT_EQ(tp.platform().config().value(QStringLiteral("server"), QStringLiteral("baseaddress")),
              QStringLiteral("http://configured.example/"));
    options.server = QStringLiteral("http://127.0.0.1:1234/");
    ApplyCommandLine(options, tp.platform());
    EXPECT_EQ(tp.platform().config().value(QStringLiteral("Server"), QStringLiteral("BaseAddress")),
              QStringLiteral("http://127.0.0.1:1234/"));
}

// CR LF, a single CR and a single LF each become one " / ", so the pair must not be counted twice.
TEST(HeadlessConsole, LineBreaksInsideATextBecomeSlashes) {
    EXPECT_EQ(OneLine(QStringLiteral("Download Complete.\r\nDisconnect Tovrin from your PC.")),
              QStringLiteral("Download Complete. / Disconnect Tovrin from your PC."));
    EXPECT_EQ(OneLine(QStringLiteral("a\rb\nc")), QStringLiteral("a / b / c"));
    EXPECT_EQ(OneLine(QStringLiteral("plain")), QStringLiteral("plain"));
}

TEST(HeadlessConsole, ProgressIsALinePerValueOrOneBarOnATerminal) {
    Collected piped;
    ConsoleOut lines = piped.console(false);
    lines.progress(5);
    lines.line(QStringLiteral("status: x"));
    lines.progress(100);
    EXPECT_EQ(piped.lines(),
              (QStringList{QStringLiteral("progress: 5%"), QStringLiteral("status: x"),
                           QStringLiteral("progress: 100%")}));

    // Two drawings must give two carriage returns in all. The bar has 40 cells, so 50% is 20
    // filled and 20 blank ones.
    Collected tty;
    ConsoleOut bar = tty.console(true);
    bar.progress(0);
    bar.progress(50);
    bar.line(QStringLiteral("status: y"));
    const QString text = QString::fromUtf8(tty.bytes);
    // Redrawn in place, then closed by a line break before the next line.
    EXPECT_EQ(text.count(QLatin1Char('\r')), 2);
    EXPECT_TRUE(text.contains(QStringLiteral("]  50%\nstatus: y\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("[") + QString(20, QLatin1Char('#')) +
                              QString(20, QLatin1Char(' ')) + QStringLiteral("]")));
}

// Nobody is there to press a button, so a box answers OK by itself and the printed line says so. A
// box without a title is printed under the program's name.
TEST(HeadlessConsole, MessageBoxesArePrintedWithTheirTitles) {
    Collected out;
    ConsoleOut console = out.console(false);
    PrintedMessageBoxes boxes(console);
    boxes.show(QStringLiteral("Could not connect\r\n(Error 3)"),
               QStringLiteral("Tovrin Updater Error"), platform::MsgIcon::Critical);
    boxes.show(QStringLiteral("Hello"), QString(), platform::MsgIcon::None);
    EXPECT_EQ(out.lines(),
              (QStringList{
                  QStringLiteral("message box [Tovrin Updater Error]: Could not connect / (Error "
                                 "3) (answered OK)"),
                  QStringLiteral("message box [TovrinUpdater]: Hello (answered OK)")}));
}

// A status text that grows is printed once and then only what it gained: the output stays
// linear in the text's length, and joining the pieces gives the text as one line.
TEST(HeadlessConsole, AGrowingStatusTextIsPrintedOnceAndThenWhatItGained) {
    // A caption that begins with the one before it prints only the rest; any other caption, even a
    // shorter one, is printed whole. In the split case "a\r" has already printed its " / ", so the
    // "\n" that completes the pair must add nothing and only "b" is left.
    const struct {
        const char* name;
        QStringList captions; // set one after the other
        QStringList expected;
    } cases[] = {
        {"grows line by line",
         {"Error", "Error\r\nfirst\r\n", "Error\r\nfirst\r\nsecond\r\n"},
         {"status: Error", "status continues:  / first / ", "status continues: second / "}},
        {"a line break split between two steps",
         {"a\r", "a\r\nb"},
         {"status: a / ", "status continues: b"}},
        {"replaced by another text",
         {"Downloading 5%", "Downloading 10%", "Download Complete."},
         {"status: Downloading 5%", "status: Downloading 10%", "status: Download Complete."}},
        {"shorter again", {"abc", "ab"}, {"status: abc", "status: ab"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TestPlatform tp;
        Updater updater(tp.platform());
        Collected out;
        ConsoleOut console = out.console(false);
        // Must exist before the first caption is set, because it prints in answer to the label's
        // changes and nothing else calls it.
        StatusPrinter printer(updater, console);
        for (const QString& caption : c.captions)
            updater.main.lblStatus.setCaption(caption);
        EXPECT_EQ(out.lines(), c.expected);
    }

    // 4000 lines of 100 characters, the label set after each: about the text's own length is
    // printed, not the square of it.
    testing_support::TestPlatform tp;
    Updater updater(tp.platform());
    Collected out;
    ConsoleOut console = out.console(false);
    StatusPrinter printer(updater, console);
    QString status = QStringLiteral("Error");
    updater.main.lblStatus.setCaption(status);
    for (int i = 0; i < 4000; ++i) {
        status += QStringLiteral("\r\n") + QString(100, QLatin1Char('e'));
        updater.main.lblStatus.setCaption(status);
    }
    // The text has 5 + 4000 * 102 = 408005 characters. Each step prints 122 bytes: the prefix of
    // 18, " / ", 100 letters and a line break. With the first line that makes 488014, below the
    // limit of 816010, while printing the whole text each time would take hundreds of millions.
    EXPECT_LT(out.bytes.size(), 2 * status.size());
    QString joined;
    // The first ": " ends the prefix of both kinds of line, and the text itself contains none, so
    // what follows it is exactly the printed piece.
    for (const QString& line : out.lines())
        joined += line.mid(line.indexOf(QLatin1String(": ")) + 2);
    EXPECT_EQ(joined, OneLine(status));
}

// The session on the virtual clock against the real server: the unit plugged in two seconds
// after start-up, the first-start questions answered, and the run's outcome as the exit code.
TEST(CommandLineSession, FirstRunEndsWithTheUnitsOutcome) {
    struct Case {
        const char* serial; // null: the folder has no serial file
        int language;
        int exitCode;
        const char* closingLine; // a line the console must have printed
        const char* runOverLine;
        int ejectStarts;
    };
    const char* updated = "run over: the unit got warn.db and warn.inf";
    const char* notUpdated = "run over: the unit was not updated";
    // Three endings are covered: updated gives 0, a server error gives 1 but still ejects, and an
    // unrecognised drive gives 1 without an eject. The error text has two line breaks in a row,
    // hence the empty part between its slashes.
    const Case cases[] = {
        {kDemoSerial, -1, 0, "status: Download Complete. / Disconnect Tovrin from your PC.",
         updated, 1},
        {kDemoSerial, 1, 0, "dialog [Please select language]: answered 1", updated, 1},
        // The run ends with the eject even after the server's error.
        {"TVR9999999", -1, 1, "This unit is not registered with the update server. /  / (Error 3)",
         notUpdated, 1},
        // No run comes for a drive that is not a unit: the end does not wait for one.
        {nullptr, -1, 1, "status: Tovrin Not Detected.", "run over: the unit was not recognised",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial ? c.serial : "no serial file");
        testing_support::TestPlatform tp;
        ServerProcess server(tp.dir() + QStringLiteral("/server"));
        // The port stays 0 when the server did not announce one. The session would then have no
        // server to talk to, so the test stops here.
        ASSERT_NE(server.port(), 0);
        const QString unit = tp.dir() + QStringLiteral("/unit");
        // Made for the row without a serial number too: its empty folder is still plugged in as a
        // drive, but not recognised as a unit.
        QDir().mkpath(unit);
        if (c.serial)
            testing_support::writeHostFile(unit + QStringLiteral("/serial.inf"),
                                           QByteArray(c.serial) + "\r\n");

        CommandLineOptions options;
        options.headless = true;
        options.exitAfterRun = true;
        options.simulateUnit = unit;
        options.server = server.baseAddress();
        if (c.language >= 0)
            options.language = c.language;
        ApplyCommandLine(options, tp.platform());

        Collected out;
        ConsoleOut console = out.console(false);
        tp.platform().setMessageBoxes(std::make_unique<PrintedMessageBoxes>(console));
        WiredUpdater updater(tp.platform());
        StartUp events(updater);
        StatusPrinter printer(updater, console);
        CommandLineSession session(updater, options, tp.pieces(), events, &console);
        // A list and not a single value, so that a second call of the callback shows as a second
        // entry.
        std::vector<int> codes;
        session.onRunOver = [&](int code) { codes.push_back(code); };
        events.Show();
        ASSERT_TRUE(events.started());

        // Nothing is plugged in before the delay.
        WaitWithEvents(tp.platform().clock(), CommandLineSession::kAttachDelayMs - 100);
        // The wait ended 100 ms short of the attach delay, so a drive found here would have been
        // plugged in too early.
        EXPECT_TRUE(updater.state.unitDrive.isEmpty());
        // The result is not needed: if the time limit passes, codes is still empty and the next
        // check ends the test with the output so far.
        runUntil(tp.platform().clock(), [&] { return !codes.empty(); });

        ASSERT_EQ(codes, std::vector<int>{c.exitCode}) << out.bytes.toStdString();
        EXPECT_TRUE(session.runOver());
        EXPECT_EQ(session.exitCode(), c.exitCode);
        EXPECT_EQ(updater.state.languageId, c.language < 0 ? 0 : c.language);
        if (c.language < 0) { // English asks for its own region, whose caption has a comma
            EXPECT_TRUE(out.lines().contains(QStringLiteral(
                "dialog [Tovrin USB Safety Camera Download Settings]: kept \"UK Cameras, Eire\"")));
        }
        const QStringList lines = out.lines();
        const QString all = lines.join(QLatin1Char('\n'));
        // Searched in the joined output because the closing text may be only part of a line, as in
        // the server error's row. The run-over line must match a whole line, and the count after
        // it rules out a second one with another outcome.
        EXPECT_TRUE(all.contains(QString::fromUtf8(c.closingLine))) << all.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("unit plugged in: %1 as D:").arg(unit)));
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.runOverLine)));
        EXPECT_EQ(lines.filter(QStringLiteral("run over:")).size(), 1);
        // The simulated devices only record the eject.
        EXPECT_EQ(
            lines.filter(QRegularExpression(QStringLiteral("^eject tool: .*/KerrowRmv -Eject:D:$")))
                .size(),
            c.ejectStarts);
        // Every status line is one line: no line break of the label survives.
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(QLatin1Char('\r'))) << line.toStdString();
        // The end comes once, however long the program goes on afterwards.
        WaitWithEvents(tp.platform().clock(), 30000);
        EXPECT_EQ(codes.size(), 1u);
        // Unloaded while the session, the printer and the updater still exist. They are destroyed
        // afterwards, newest first, so those that were given the updater go before it.
        events.Unload(UnloadMode::FormCode);
    }
}
