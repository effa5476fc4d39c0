/*
 * Drives the updater through a table of runs and checks what each one leaves behind. A Rig holds
 * one run's world: an HTTP server, a unit folder holding an old database and its information file,
 * the wired updater, and watchers that record captions, progress and the exit code. A row of the
 * table arranges the Rig, may act on it between passes of the events, and names the expected
 * results. The test plugs the unit in, lets the virtual clock run until the session reports an
 * exit code, then compares screen, processes, requests, boxes and files with the row. The order
 * matters: the arranging comes before the plugging in, because the server's handlers read what it
 * sets.
 */
#include "EndToEnd.h"

#include "core/Updater.h"
#include "install/CreateInf.h"
#include "platform/Config.h"
#include "platform/Files.h"
#include "platform/Processes.h"
#include "platform/simulated/SimulatedVolumes.h"
#include "run/RunUpdate.h"
#include "shell/CommandLineSession.h"
#include "shell/StartUp.h"
#include "shell/SysTray.h"
#include "support/LocalHttpServer.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <functional>
#include <optional>

using namespace endtoend;
using testing_support::writeHostFile;

namespace {

// The digests take the serial without a line end, while serial.inf holds it followed by CR LF.
const QByteArray kSerial = "TVR0000042";
const QByteArray kOldDatabase = "*\r\nold camera\r\n";

// An answer of several reads, so that events run while it arrives.
QByteArray goodAnswer() {
    // Camera lines start with a tab and end with a blank before CR LF, so a run that stored the
    // answer unchanged would not match cleaned(). The first, "\t51.500;-0.12;30;camera 0 \r\n",
    // must reach the unit as "51.500;-0.12;30;camera 0\r\n".
    QByteArray answer = "*\r\n";
    for (int i = 0; answer.size() < 100000; ++i)
        answer += "\t51.50" + QByteArray::number(i) + ";-0.12;30;camera " + QByteArray::number(i) +
                  " \r\n";
    return answer;
}

QByteArray cleaned(const QByteArray& answer) {
    // Rebuilds the database the unit should hold from a raw answer: tabs go wherever they stand,
    // both ends are trimmed (which also takes the CR left by the split), empty lines are dropped
    // and CR LF is put back. The empty piece after the last line feed is dropped the same way, so
    // no blank line is added at the end.
    QByteArray out;
    for (QByteArray line : answer.split('\n')) {
        line.replace('\t', "");
        line = line.trimmed();
        if (!line.isEmpty())
            out += line + "\r\n";
    }
    return out;
}

// Whether an information file certifies exactly this database for the unit.
bool certifies(const QByteArray& info, const QByteArray& database) {
    // Two lines ending in CR LF split into three pieces, the last one empty. The size is tested
    // first because the indexing after it relies on it. The digest covers the database bytes
    // directly followed by the serial, so one changed byte, or another unit's serial, makes this
    // false.
    const QList<QByteArray> lines = info.split('\n');
    return lines.size() == 3 && lines[0].startsWith("version     1.") &&
           lines[1] == "md5sum      " + unitDigestText(database + kSerial).toLatin1() + "\r" &&
           lines[2].isEmpty();
}

QByteArray infoFor(const QByteArray& database) {
    // Has the same shape that certifies() accepts, so the old pair is consistent before the run
    // and can be rebuilt for comparison after it.
    return "version     1.06.3.15\r\nmd5sum      " + unitDigestText(database + kSerial).toLatin1() +
           "\r\n";
}

const QString kDownloadCompleteText =
    QStringLiteral("Download Complete.\r\nDisconnect Tovrin from your PC.");
const QString kDownloadFailedText = QStringLiteral("*** Download failed ***");
const QString kReconnect = QStringLiteral("Update failed, Reconnect Tovrin");

// What the unit may hold after a run: its old pair untouched, or the new database with, when
// there is one, an information file that certifies exactly it.
enum class Unit { OldPair, NewPair, NewDatabaseAtMost };

// The updater as a user runs it (window procedures, listener, session) on the simulated devices
// and the virtual clock, against a server of the test's own.
class Rig {
public:
    Rig() {
        ensureApplication();
        // The handlers run on the server's threads and read answer, onCheck and onList without a
        // lock, so a scenario has to set these before the unit is plugged in. The count goes up
        // before the answer is made, so requests that end in an error or a broken answer count
        // too.
        server_.server().Get("/KerrowCheck.cfm",
                             [this](const httplib::Request&, httplib::Response& res) {
                                 ++checks;
                                 if (onCheck)
                                     onCheck(res);
                                 else
                                     res.set_content(answer.toStdString(), "text/plain");
                             });
        server_.server().Get("/KerrowList.cfm",
                             [this](const httplib::Request&, httplib::Response& res) {
                                 if (onList)
                                     onList(res);
                                 else
                                     res.set_content("", "text/plain");
                             });
        server_.start();
        platform().config().set(QStringLiteral("Server"), QStringLiteral("BaseAddress"),
                                server_.url(QStringLiteral("/")));
        unit = tp.dir() + QStringLiteral("/unit");
        QDir().mkpath(unit);
        writeHostFile(unit + QStringLiteral("/serial.inf"), kSerial + "\r\n");
        writeHostFile(unit + QStringLiteral("/warn.db"), kOldDatabase);
        writeHostFile(unit + QStringLiteral("/warn.inf"), infoFor(kOldDatabase));

        // Keeps a caption only when it differs from the one before. Repeated signals for the same
        // text therefore add nothing, and counting a text in the list gives the number of separate
        // times it appeared.
        QObject::connect(&updater.main.lblStatus, &platform::Control::changed, [this] {
            const QString caption = updater.main.lblStatus.caption();
            if (captions.isEmpty() || captions.back() != caption)
                captions << caption;
        });
        // Latches: once the bar has stood at 100 this stays true, even after the window resets it
        // for the next unit.
        QObject::connect(&updater.main.prgb1, &platform::Control::changed,
                         [this] { barFull = barFull || updater.main.prgb1.value() == 100; });
        // The watchers are connected before this, so captions set while the window starts are
        // recorded as well.
        events.Show();
        CommandLineOptions options;
        options.exitAfterRun = true;
        session = std::make_unique<CommandLineSession>(updater, options, tp.pieces(), events);
        session->onRunOver = [this](int code) { exitCode = code; };
    }
    ~Rig() {
        // The window goes first, while the server still exists. The trickle is stopped before the
        // server so that a handler still waiting in serve() can finish rather than hold up the
        // server's stop.
        events.Unload(UnloadMode::FormCode);
        if (trickle)
            trickle->stop();
        server_.stop();
    }

    platform::Platform& platform() { return tp.platform(); }
    void plugIn() { letter = tp.volumes().attach(unit); }
    // Needs an earlier successful plugIn(), since the letter is used unchecked. The letter keeps
    // its value after the detach, until the next plugIn() replaces it.
    void pull() { tp.volumes().detach(*letter); }
    // Counts every process started, whatever its program, so an unexpected extra start fails a
    // scenario too.
    int ejectStarts() { return static_cast<int>(tp.processes().started.size()); }
    bool over() const { return exitCode.has_value(); }
    // What the run showed last before the window went back to waiting.
    QString lastRunText() const {
        // Walks back over the waiting text that follows a run. With captions ending in the failed
        // text and then the waiting text, the result is the failed text; if only the waiting text
        // was shown, it is empty.
        for (auto it = captions.rbegin(); it != captions.rend(); ++it)
            if (*it != WaitingStatusText(0))
                return *it;
        return QString();
    }

    // Members are built in this order and destroyed in reverse: the updater needs the platform
    // from tp, and events needs the updater.
    testing_support::TestPlatform tp;
    WiredUpdater updater{tp.platform()};
    StartUp events{updater};
    std::unique_ptr<CommandLineSession> session;
    QString unit;
    std::optional<QChar> letter;
    QByteArray answer = goodAnswer();
    std::function<void(httplib::Response&)> onCheck;
    std::function<void(httplib::Response&)> onList;
    std::unique_ptr<testing_support::Trickle> trickle;
    // Atomic because the server's threads increase it while the test's thread reads it.
    std::atomic<int> checks{0};
    QStringList captions;
    bool barFull = false;
    // Empty until the session reports the run over, which is what ends the wait in the test. The
    // rows that plug the unit in again expect code 0 after two checks, so the report must not come
    // after the first, failed run.
    std::optional<int> exitCode;
    std::unique_ptr<testing_support::RefusedPort> refused;

private:
    testing_support::LocalHttpServer server_;
};

// Rows are filled by position, and the defaults let them stop early: one ending in "0, 1,
// Unit::OldPair" expects no eject, exit code 1, one check and one message box. A row that sets the
// time limit has to write out checks and boxes as well.
struct Scenario {
    const char* name;
    std::function<void(Rig&)> arrange;
    // Called on every pass of the events until it returns true (the unit pulled out, plugged
    // in again...); null for none.
    std::function<bool(Rig&)> during;
    QString finalText; // empty: the server's error text (checked by its start)
    int ejects;
    int exitCode;
    Unit unit;
    int checks = 1;
    int boxes = 1;
    // When not 0: the run is over within this much time on the virtual clock.
    std::uint64_t overWithinMs = 0;
};

// Pulls the unit out the first time `when` holds.
std::function<bool(Rig&)> pullWhen(std::function<bool(Rig&)> when) {
    // Returning true tells the caller it is done. The lambda keeps no memory of the pull, so the
    // caller must not call it again after that.
    return [when](Rig& r) {
        if (!when(r))
            return false;
        r.pull();
        return true;
    };
}

// A check answer of one piece for every pass of the events, each pass msPerPass long.
void trickleAnswer(Rig& r, std::size_t piece, std::uint64_t msPerPass) {
    r.trickle = std::make_unique<testing_support::Trickle>(piece);
    r.onCheck = [&r](httplib::Response& res) { r.trickle->serve(res); };
    // Sets the rate on the virtual clock: 1 byte per 1000 ms is one byte a second, and 20480 bytes
    // per 10000 ms is 2048 bytes a second. Advancing the clock here lets long limits pass without
    // real waiting.
    r.tp.clock().addPassHook([&r, msPerPass] {
        r.trickle->release();
        r.tp.clock().advance(msPerPass);
    });
}

// Room for this much on the unit (or, with onUnit false, everywhere else: the temporary
// folder).
void roomFor(Rig& r, std::int64_t bytes, bool onUnit) {
    r.tp.files().setSpaceQuery([unit = r.unit, bytes, onUnit](const QString& host) {
        std::optional<platform::Files::Space> space;
        // The limit applies where both sides agree: paths under the unit when onUnit is true, the
        // other paths when it is false. For the rest the optional stays empty and no figure is
        // given.
        if (host.startsWith(unit) == onUnit)
            space = platform::Files::Space{bytes, 1 << 20};
        return space;
    });
}

// The files of the temporary folder.
QStringList tempFiles(Rig& r) {
    // Hidden and system files are included so that a leftover of that kind shows up. The list
    // comes sorted by name, so two of them can be compared directly.
    return QDir(r.tp.hostPath(r.updater.state.tempFolder))
        .entryList(QDir::Files | QDir::Hidden | QDir::System);
}

bool progressIs(Rig& r, int value) {
    // Used as a marker for the stage of the run: the scenarios act at 80, 87, 90 and 95. The match
    // is exact, so the bar has to stand at the value during a pass of the events.
    return r.updater.main.prgb1.value() == value;
}

// Pulled out during the download, plugged in again once `replug` holds.
std::function<bool(Rig&)> pullThenReplug(std::function<bool(Rig&)> replug) {
    // Works in two steps, remembered in the lambda's own flag. The pass that pulls the unit out
    // still returns false, so the earliest replug is on the following pass. The flag is not reset,
    // so one such function serves a single run.
    return [replug, pulled = false](Rig& r) mutable {
        if (!pulled) {
            if (r.updater.main.lblStatus.caption().startsWith(QStringLiteral("Downloading "))) {
                r.pull();
                pulled = true;
            }
            return false;
        }
        if (!replug(r))
            return false;
        r.plugIn();
        return true;
    };
}

} // namespace

// Every way a run can fail, and the one success: what the user sees last, whether the unit is
// ejected, the exit code of --exit-after-run, and what the unit holds afterwards.
TEST(RunOutcome, AFailedRunNeverLooksLikeSuccessAndTheUnitsDataSurvives) {
    const Scenario scenarios[] = {
        {"updated", nullptr, nullptr, kDownloadCompleteText, 1, 0, Unit::NewPair, 1, 0},
        {"connection refused",
         [](Rig& r) {
             // Replaces the address the Rig had set, so its own server sees no request and the row
             // expects 0 checks. The Rig owns the refused port to keep it in place for the whole
             // run.
             r.refused = std::make_unique<testing_support::RefusedPort>();
             r.platform().config().set(QStringLiteral("Server"), QStringLiteral("BaseAddress"),
                                       r.refused->url(QStringLiteral("/")));
         },
         nullptr, kDownloadFailedText, 0, 1, Unit::OldPair, 0},
        {"an error status with an empty body",
         [](Rig& r) {
             // This row expects 2 checks: after such an answer the request is made once more
             // before the run gives up.
             r.onCheck = [](httplib::Response& res) {
                 res.status = 500;
                 res.set_content("", "text/plain");
             };
         },
         nullptr, kDownloadFailedText, 0, 1, Unit::OldPair, 2},
        {"answer broken off", [](Rig& r) { r.onCheck = testing_support::brokenOffAnswer; }, nullptr,
         kDownloadFailedText, 0, 1, Unit::OldPair},
        {"server's error text", [](Rig& r) { r.answer = "Unknown serial number\r\n"; }, nullptr,
         QString(), 1, 1, Unit::OldPair, 1, 0},
        {"blank answer", [](Rig& r) { r.answer = "\r\n   \r\n\t\t\r\n"; }, nullptr,
         kDownloadFailedText, 0, 1, Unit::OldPair},
        {"copy to the unit fails",
         [](Rig& r) { QDir().mkpath(r.unit + QStringLiteral("/warndb.tmp/in-the-way")); }, nullptr,
         kDownloadFailedText, 0, 1, Unit::OldPair},
        {"an answer larger than the unit", [](Rig& r) { roomFor(r, 0, true); }, nullptr,
         kDownloadFailedText, 0, 1, Unit::OldPair},
        {"no room in the temporary folder", [](Rig& r) { roomFor(r, 1000, false); }, nullptr,
         kDownloadFailedText, 0, 1, Unit::OldPair, 0},
        {"an endless answer", [](Rig& r) { r.onCheck = testing_support::endlessAnswer; }, nullptr,
         kDownloadFailedText, 0, 1, Unit::OldPair},
        // Ended by the low-speed limit, long before the run's deadline.
        {"an answer of a byte a second", [](Rig& r) { trickleAnswer(r, 1, 1000); }, nullptr,
         kDownloadFailedText, 0, 1, Unit::OldPair, 1, 1, 10 * 60 * 1000},
        // Fast enough never to stall, slow enough that the run's deadline comes first.
        {"an answer that outlasts the run's deadline",
         [](Rig& r) { trickleAnswer(r, 20480, 10000); }, nullptr, kDownloadFailedText, 0, 1,
         Unit::OldPair, 1, 1, kRunDeadlineMs + 30 * 60 * 1000},
        {"an endless region list", [](Rig& r) { r.onList = testing_support::endlessAnswer; },
         nullptr, kDownloadCompleteText, 1, 0, Unit::NewPair, 1, 0},
        {"information file fails",
         [](Rig& r) {
             // Keeps the real step and wraps it, so the obstacle appears just before the
             // information file is written. It could not be placed earlier: while the old warn.inf
             // is still a file, mkpath cannot make a folder of that name.
             auto createInf = r.updater.steps.CreateInf;
             r.updater.steps.CreateInf = [&r, createInf](Updater& u) {
                 QDir().mkpath(r.unit + QStringLiteral("/warn.inf/in-the-way"));
                 createInf(u);
             };
         },
         nullptr, kDownloadFailedText, 0, 1, Unit::NewDatabaseAtMost, 1, 0},
        {"pulled before the run starts", nullptr,
         pullWhen([](Rig& r) { return r.updater.main.tmrGo.enabled(); }), kReconnect, 0, 1,
         Unit::OldPair, 0},
        {"pulled during the download", nullptr, pullWhen([](Rig& r) {
             // The trailing blank matters little here, but the prefix does not match "Download
             // Complete.", so the pull cannot happen at the closing text.
             return r.updater.main.lblStatus.caption().startsWith(QStringLiteral("Downloading "));
         }),
         kReconnect, 0, 1, Unit::OldPair},
        // The copy finds the drive gone before the removal is handled: its box, then the
        // request to reconnect.
        {"pulled before the copy", nullptr, pullWhen([](Rig& r) {
             return r.updater.main.lblStatus.caption().startsWith(QStringLiteral("Data Down"));
         }),
         kReconnect, 0, 1, Unit::OldPair, 1, 2},
        {"pulled during the information file", nullptr,
         pullWhen([](Rig& r) { return progressIs(r, 80); }), kReconnect, 0, 1,
         Unit::NewDatabaseAtMost},
        {"pulled during the region list", nullptr,
         pullWhen([](Rig& r) { return progressIs(r, 87); }), kReconnect, 0, 1, Unit::NewPair},
        {"pulled during the finishing pause", nullptr,
         pullWhen([](Rig& r) { return progressIs(r, 90); }), kReconnect, 0, 1, Unit::NewPair},
        {"pulled at the completion", nullptr, pullWhen([](Rig& r) { return progressIs(r, 95); }),
         kReconnect, 0, 1, Unit::NewPair},
        {"plugged in again while the failed run finishes", nullptr,
         pullThenReplug([](Rig& r) { return r.updater.main.lblStatus.caption() == kReconnect; }),
         kDownloadCompleteText, 1, 0, Unit::NewPair, 2},
        {"plugged in again during the closing text", nullptr, pullThenReplug([](Rig& r) {
             // True once the run itself has ended but the timer that keeps its closing text on
             // screen is still going.
             return !r.updater.state.runActive && r.updater.main.tmrEndWait.enabled();
         }),
         kDownloadCompleteText, 1, 0, Unit::NewPair, 2},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // A new Rig for each row, so captions, counts, files and clock start afresh.
        Rig r;
        if (s.arrange)
            s.arrange(r);
        // Taken after arrange, which may have replaced the answer.
        const QByteArray expectedNew = cleaned(r.answer);
        bool acted = false;
        if (s.during)
            r.tp.clock().addPassHook([&] {
                if (!acted)
                    acted = s.during(r);
            });
        const std::size_t boxesBefore = r.tp.boxes().shown.size(); // the first start's
        // Taken before the plugging in, so files that were already there are not blamed on the
        // run.
        const QStringList tempBefore = tempFiles(r);
        const std::uint64_t start = r.tp.clock().elapsed();
        r.plugIn();
        ASSERT_TRUE(r.letter.has_value());
        // An ASSERT leaves the whole test, so a run that never ends also skips the remaining rows.
        // The checks below are EXPECTs and let the other rows continue.
        ASSERT_TRUE(runUntil(r.platform().clock(), [&] { return r.over(); }))
            << r.captions.join(QStringLiteral(" | ")).toStdString();

        if (s.finalText.isEmpty()) {
            EXPECT_TRUE(r.lastRunText().startsWith(QStringLiteral("*** An Error has occurred ***")))
                << r.lastRunText().toStdString();
        } else {
            EXPECT_EQ(r.lastRunText(), s.finalText);
        }
        if (s.overWithinMs != 0) {
            EXPECT_LE(r.tp.clock().elapsed() - start, s.overWithinMs);
        }
        EXPECT_EQ(r.ejectStarts(), s.ejects);
        EXPECT_EQ(*r.exitCode, s.exitCode);
        EXPECT_EQ(r.checks.load(), s.checks);
        EXPECT_EQ(static_cast<int>(r.tp.boxes().shown.size() - boxesBefore), s.boxes);
        EXPECT_LE(r.captions.count(kDownloadCompleteText), 1) << "the closing text at most once";
        // Holds in both directions: a successful run must have filled the bar, and a failed one
        // must not have, even for a moment.
        EXPECT_EQ(r.barFull, s.exitCode == 0) << "only an updated unit fills the bar";
        // Stricter than the limit above: a unit pulled out at the completion already holds the new
        // pair, yet without an eject the closing text must not have appeared at all.
        if (s.ejects == 0) {
            EXPECT_EQ(r.captions.count(kDownloadCompleteText), 0);
        }

        // Reads the host folder behind the drive, which is still there after the unit has been
        // pulled out.
        const QByteArray database = readTestFile(r.unit + QStringLiteral("/warn.db"));
        const QString infoPath = r.unit + QStringLiteral("/warn.inf");
        switch (s.unit) {
        case Unit::OldPair:
            EXPECT_EQ(database, kOldDatabase);
            EXPECT_EQ(readTestFile(infoPath), infoFor(kOldDatabase));
            break;
        case Unit::NewPair: {
            // Compared inside EXPECT_TRUE so that a mismatch prints a size instead of two
            // databases of about 100000 bytes.
            EXPECT_TRUE(database == expectedNew) << database.size() << " bytes";
            const QByteArray info = readTestFile(infoPath);
            EXPECT_TRUE(certifies(info, expectedNew)) << info.toStdString();
            break;
        }
        case Unit::NewDatabaseAtMost:
            EXPECT_TRUE(database == expectedNew) << database.size() << " bytes";
            // Asks for a file, not for mere existence, because the "information file fails" row
            // leaves a folder of this name. An old warn.inf still in place would fail here, as it
            // would not match the new database.
            EXPECT_FALSE(QFileInfo(infoPath).isFile()) << "nothing certifies it";
            break;
        }
        // Lists files only, so the warndb.tmp folder that one scenario puts in the way does not
        // count as a stray file.
        QStringList names = QDir(r.unit).entryList(QDir::Files | QDir::Hidden | QDir::System);
        EXPECT_FALSE(names.contains(QStringLiteral("warndb.tmp"))) << "no stray files";
        EXPECT_EQ(tempFiles(r), tempBefore) << "the run leaves nothing in the temporary folder";
    }
}
