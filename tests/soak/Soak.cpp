// ./run soak [CYCLES]: one updater, as a user runs it on the simulated devices and the virtual
// clock, through many plug, update and unplug cycles against the stand-in server: good answers,
// the server's error texts, failed and broken-off answers, and units pulled out at random points.
// At the end: the outcomes, open descriptors and memory before and after, and any sanitizer
// report; it fails when descriptors or memory grow beyond a small allowance.
#include "endtoend/EndToEnd.h"

#include "core/Updater.h"
#include "platform/Config.h"
#include "platform/Processes.h"
#include "platform/WaitWithEvents.h"
#include "platform/simulated/SimulatedVolumes.h"
#include "shell/StartUp.h"
#include "shell/SysTray.h"
#include "support/LocalHttpServer.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The test for gcc comes first and the one for clang sits in a nested #if, because a preprocessor
// without __has_feature cannot evaluate a line that calls it, even behind a defined() check.
#define TOVRIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVRIN_ASAN 1
#endif
#endif
#ifdef TOVRIN_ASAN
// The sanitizer runtime's own interface (gcc ships the library without its headers).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
// Returns nonzero when it finds leaks and lets the process go on, so tearDown() can still print
// its own verdict and the exit code stays with main().
extern "C" int __lsan_do_recoverable_leak_check();
#else
#include <malloc.h>
#endif

namespace {

// What a run may leave growing: a few descriptors (libcurl keeps a closed connection until its
// next transfer) and a little memory (the allocators' own caches).
constexpr int kDescriptorAllowance = 4;
// Both memory limits are in kB and apply to growth since the warm-up: 4096 kB of heap, 32768 kB
// resident. The resident limit is wider because freed memory need not go back to the system at
// once.
constexpr long kHeapAllowanceKb = 4 * 1024;
constexpr long kResidentAllowanceKb = 32 * 1024;

const QByteArray kRegisteredSerial = endtoend::kDemoSerial;
const QByteArray kUnknownSerial = "TVR9999999";

const QString kDownloadCompleteText =
    QStringLiteral("Download Complete.\r\nDisconnect Tovrin from your PC.");
const QString kDownloadFailedText = QStringLiteral("*** Download failed ***");
// Compared as the beginning of the caption, whereas the other closing texts must match the whole
// caption.
const QString kServerError = QStringLiteral("*** An Error has occurred ***");
const QString kReconnect = QStringLiteral("Update failed, Reconnect Tovrin");

// What the server is made to answer in a cycle.
enum class Answer { Good, UnknownSerial, WrongToken, Refused, BrokenOff, EmptyErrorStatus };
// The weight is relative to the sum of all weights, not a percentage. The expected words are
// compared as a string with the outcome runCycle() names, so a change of wording has to be made in
// both places.
struct AnswerKind {
    Answer answer;
    const char* name;
    int weight;
    const char* expected; // what the user sees last when the unit stays in
};
// The weights add up to 18, so a good answer comes up in 8 of 18 cycles on average and the empty
// error status in 1 of 18.
const AnswerKind kAnswers[] = {
    {Answer::Good, "good answer", 8, "updated"},
    {Answer::UnknownSerial, "unknown serial", 3, "server's error text"},
    {Answer::WrongToken, "wrong token", 2, "server's error text"},
    {Answer::Refused, "connection refused", 2, "download failed"},
    {Answer::BrokenOff, "answer broken off", 2, "download failed"},
    {Answer::EmptyErrorStatus, "error status, empty body", 1, "download failed"},
};

// Where the unit is pulled out, when it is.
enum class Pull {
    // pickPull() casts a number from 1 to 7 to this type, so None must stay 0 and AtTime must stay
    // 7. A new point needs a wider range there, a case in maybePull() and a name in pullName().
    None,
    RunArmed,
    Downloading,
    Progress80,
    Progress87,
    Progress90,
    Progress95,
    AtTime
};
const char* pullName(Pull p) {
    switch (p) {
    case Pull::None:
        return "";
    case Pull::RunArmed:
        return "pulled before the run";
    case Pull::Downloading:
        return "pulled while downloading";
    case Pull::Progress80:
        return "pulled at 80%";
    case Pull::Progress87:
        return "pulled at 87%";
    case Pull::Progress90:
        return "pulled at 90%";
    case Pull::Progress95:
        return "pulled at 95%";
    case Pull::AtTime:
        return "pulled at a random time";
    }
    return "";
}

struct Figures {
    int descriptors = 0;
    long residentKb = 0;
    long heapKb = 0;
};

Figures measure() {
    Figures f;
    f.descriptors = static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                         .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                         .size());
    // The line looks like "VmRSS:   12345 kB": six characters of label go, the blanks are trimmed,
    // and the first word is the number. If the file cannot be opened, residentKb stays 0.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                f.residentKb = line.mid(6).trimmed().split(' ').value(0).toLong();
#ifdef TOVRIN_ASAN
    f.heapKb = static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    // uordblks is the number of bytes handed out and not yet freed, so unlike resident memory it
    // falls again as soon as something is freed. The sanitizer brings its own allocator, hence the
    // other source above.
    f.heapKb = static_cast<long>(mallinfo2().uordblks / 1024);
#endif
    return f;
}

// Whether the unit holds what it may after any run: a database, and an information file only
// when it certifies exactly that database for the unit's serial.
bool unitConsistent(const QString& unit, const QByteArray& serial, QString& why) {
    const QByteArray database = endtoend::readTestFile(unit + QStringLiteral("/warn.db"));
    const QString infoPath = unit + QStringLiteral("/warn.inf");
    if (QFileInfo::exists(unit + QStringLiteral("/warndb.tmp"))) {
        why = QStringLiteral("a warndb.tmp was left on the unit");
        return false;
    }
    // A missing information file is accepted, whatever the database holds; only a file that is
    // there has to be right.
    if (!QFileInfo(infoPath).isFile())
        return true;
    const QByteArray expected =
        "md5sum      " + endtoend::unitDigestText(database + serial).toLatin1() + "\r\n";
    // The digest covers the database bytes followed by the serial, so an information file left
    // from another database or belonging to another unit fails. Only the end of the file is
    // compared; the lines before the digest are not checked.
    if (!endtoend::readTestFile(infoPath).endsWith(expected)) {
        why = QStringLiteral("warn.inf does not certify warn.db");
        return false;
    }
    return true;
}

struct Options {
    int cycles = 200;
    std::uint64_t seed = 0;
    // Kept apart from the seed because 0 is a seed a user may ask for.
    bool seedGiven = false;
};

// An unknown argument, an option without its value and a cycle count below 1 all give nullopt.
// Text that is no number is caught too: atoi() turns "abc" into 0, which the last check refuses.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cycles" && i + 1 < argc)
            o.cycles = std::atoi(argv[++i]);
        else if (a == "--seed" && i + 1 < argc) {
            o.seed = std::strtoull(argv[++i], nullptr, 10);
            o.seedGiven = true;
        } else
            return std::nullopt;
    }
    if (o.cycles < 1)
        return std::nullopt;
    return o;
}

// run() calls setUp(), then runCycle() once per cycle, then tearDown(). One updater and the same
// two unit directories serve all cycles, so whatever a cycle leaves behind is what a later one
// starts from.
class Soak {
public:
    // Every random choice draws from this one generator, so the same seed repeats the same
    // sequence of answers and pulls. An added or removed draw changes all cycles after it.
    explicit Soak(std::uint64_t seed) : random_(seed) {}

    int run(int cycles) {
        if (!setUp())
            return 1;
        const Figures start = measure();
        // The starting figures stand in as the baseline if a cycle fails before the warm-up is
        // over. The warm-up is a fifth of the cycles, between 1 and 10: 200 cycles give 10, 20
        // give 4, and 3 give 1, so a full run always reaches it.
        Figures baseline = start;
        // The first cycles fill what is made once (libcurl, the sanitizer's quarantine, Qt's
        // caches); growth is measured from the end of the warm-up.
        const int warmUp = std::max(1, std::min(10, cycles / 5));
        QElapsedTimer real;
        real.start();
        bool ok = true;
        for (int cycle = 1; cycle <= cycles && ok; ++cycle) {
            // The first failing cycle ends the loop, but the summary, the growth checks and
            // tearDown() still follow.
            ok = runCycle(cycle);
            if (cycle == warmUp)
                baseline = measure();
            if (cycle % 50 == 0) {
                const Figures now = measure();
                std::printf("  cycle %d: %d descriptors, %ld kB resident, %ld kB heap\n", cycle,
                            now.descriptors, now.residentKb, now.heapKb);
                std::fflush(stdout);
            }
        }
        // Taken before tearDown(), while the updater and both servers are still up as they were at
        // the baseline; afterwards the figures would not be comparable.
        const Figures end = measure();
        const qint64 seconds = real.elapsed() / 1000;

        std::printf("\nsoak: %d cycles in %lld s (virtual %llu s)\n", cycles_,
                    static_cast<long long>(seconds),
                    static_cast<unsigned long long>(tp_.clock().elapsed() / 1000));
        std::printf("  outcomes:\n");
        for (const auto& [what, count] : outcomes_)
            std::printf("    %4d  %s\n", count, what.c_str());
        std::printf("  descriptors: %d at the start, %d after the warm-up (%d cycles), %d at the "
                    "end\n",
                    start.descriptors, baseline.descriptors, warmUp, end.descriptors);
        std::printf("  resident:    %ld kB at the start, %ld kB after the warm-up, %ld kB at the "
                    "end\n",
                    start.residentKb, baseline.residentKb, end.residentKb);
        std::printf("  heap in use: %ld kB at the start, %ld kB after the warm-up, %ld kB at the "
                    "end\n",
                    start.heapKb, baseline.heapKb, end.heapKb);

        // Only growth counts; a figure below the baseline passes. The three checks note a failure
        // without returning, so one run reports every limit it broke.
        if (end.descriptors - baseline.descriptors > kDescriptorAllowance) {
            std::printf("FAILED: %d descriptors more than after the warm-up (allowed %d)\n",
                        end.descriptors - baseline.descriptors, kDescriptorAllowance);
            ok = false;
        }
        if (end.heapKb - baseline.heapKb > kHeapAllowanceKb) {
            std::printf("FAILED: heap grew by %ld kB (allowed %ld kB)\n",
                        end.heapKb - baseline.heapKb, kHeapAllowanceKb);
            ok = false;
        }
        if (end.residentKb - baseline.residentKb > kResidentAllowanceKb) {
            std::printf("FAILED: resident memory grew by %ld kB (allowed %ld kB)\n",
                        end.residentKb - baseline.residentKb, kResidentAllowanceKb);
            ok = false;
        }
        // tearDown() stands first in the condition so that it runs even when ok is already false;
        // the other way round, && would skip it.
        ok = tearDown() && ok;
        return ok ? 0 : 1;
    }

private:
    bool setUp() {
        server_ = std::make_unique<endtoend::ServerProcess>(
            tp_.dir() + QStringLiteral("/server"), tp_.dir() + QStringLiteral("/server.err"));
        if (server_->port() == 0) {
            std::printf(
                "FAILED: the stand-in server did not start:\n%s\n",
                endtoend::readTestFile(tp_.dir() + QStringLiteral("/server.err")).constData());
            return false;
        }
        // The answers the stand-in server cannot give: a connection that drops, an error status.
        local_.server().Get("/KerrowCheck.cfm",
                            [this](const httplib::Request&, httplib::Response& res) {
                                // This runs on a thread of the local server, while arrange() sets
                                // the value on the main thread, which is why localAnswer_ is
                                // atomic. Any value but EmptyErrorStatus breaks the answer off.
                                if (localAnswer_ == Answer::EmptyErrorStatus) {
                                    res.status = 500;
                                    res.set_content("", "text/plain");
                                    return;
                                }
                                testing_support::brokenOffAnswer(res);
                            });
        local_.server().Get("/KerrowList.cfm", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("", "text/plain");
        });
        // Comes after the handlers are registered, as LocalHttpServer asks, and before the first
        // cycle, because arrange() needs the port for its address.
        local_.start();

        // Two units: one the server knows, one it does not.
        for (const QByteArray& serial : {kRegisteredSerial, kUnknownSerial}) {
            // arrange() builds the same path from the serial, so the two must agree.
            const QString unit = tp_.dir() + QStringLiteral("/unit-") + QString::fromLatin1(serial);
            endtoend::writeTestFile(unit + QStringLiteral("/serial.inf"), serial + "\r\n");
            endtoend::writeTestFile(unit + QStringLiteral("/warn.db"), "*\r\nold camera\r\n");
        }

        // The window returns to its waiting text before runCycle() looks at the result, so the
        // closing text has to be caught as it goes by. The waiting text itself is left out, or it
        // would overwrite the very caption that is wanted.
        QObject::connect(&updater_.main.lblStatus, &platform::Control::changed, [this] {
            const QString caption = updater_.main.lblStatus.caption();
            if (caption != WaitingStatusText(updater_.state.languageId))
                lastText_ = caption;
        });
        // The hook stays for the whole soak. maybePull() returns at once while no pull is planned,
        // no unit is in, or the unit is already out.
        tp_.clock().addPassHook([this] { maybePull(); });
        events_.Show();
        if (!events_.started()) {
            std::printf("FAILED: the updater did not start\n");
            return false;
        }
        return true;
    }

    bool tearDown() {
        events_.Unload(UnloadMode::FormCode);
        local_.stop();
        const int serverExit = server_->stop();
        // Read only after the server has ended, because LeakSanitizer writes its report when the
        // process exits.
        const QByteArray errors = endtoend::readTestFile(tp_.dir() + QStringLiteral("/server.err"));
        bool ok = true;
        for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                 "runtime error:", "ERROR: UndefinedBehaviorSanitizer"}) {
            const qsizetype at = errors.indexOf(mark);
            if (at >= 0) {
                std::printf("FAILED: the server reported:\n%s\n", errors.mid(at, 4000).constData());
                ok = false;
                break;
            }
        }
        // Looked at only when no report was found, so that one failure of the server is not told
        // twice.
        if (ok && serverExit != 0) {
            std::printf("FAILED: the server ended with %d\n", serverExit);
            ok = false;
        }
#ifdef TOVRIN_ASAN
        // Runs after the updater was unloaded but while this object is alive; memory still
        // reachable from its members is not a leak.
        if (__lsan_do_recoverable_leak_check() != 0) {
            std::printf("FAILED: the updater leaked (report above)\n");
            ok = false;
        }
        std::printf("  sanitizer reports: %s\n", ok ? "none (updater and server)" : "see above");
#else
        std::printf("  sanitizer reports: not a sanitized build (./run soak builds one)\n");
#endif
        return ok;
    }

    const AnswerKind& pickAnswer() {
        int total = 0;
        for (const AnswerKind& k : kAnswers)
            total += k.weight;
        // The roll walks down the table. With a total of 18, a roll of 9 is not below 8, becomes
        // 1, and 1 is below 3, so it picks the unknown serial. Rolls 0 to 7 give the good answer.
        int roll = std::uniform_int_distribution<int>(0, total - 1)(random_);
        for (const AnswerKind& k : kAnswers) {
            if (roll < k.weight)
                return k;
            roll -= k.weight;
        }
        // Not reached while the weights are positive, since the roll is below their sum; it gives
        // the function a value on every path.
        return kAnswers[0];
    }

    Pull pickPull() {
        // Three cycles in ten lose their unit somewhere.
        if (std::uniform_int_distribution<int>(0, 9)(random_) >= 3)
            return Pull::None;
        // The seven points are equally likely. Only the last needs a time as well, 0 to 12000 ms
        // of virtual time after plugging in, so the number of draws differs from cycle to cycle.
        const int p = std::uniform_int_distribution<int>(1, 7)(random_);
        if (p == 7)
            pullAtMs_ = std::uniform_int_distribution<std::uint64_t>(0, 12000)(random_);
        return static_cast<Pull>(p);
    }

    void arrange(Answer answer) {
        platform::Config& config = tp_.platform().config();
        const QString section = QStringLiteral("Server");
        // The token and the serial go back to their defaults before each answer is arranged;
        // otherwise a wrong token would spoil the cycles after it.
        config.set(section, QStringLiteral("TokenText"), QString());
        serial_ = kRegisteredSerial;
        switch (answer) {
        case Answer::Good:
            config.set(section, QStringLiteral("BaseAddress"), server_->baseAddress());
            break;
        case Answer::UnknownSerial:
            serial_ = kUnknownSerial;
            config.set(section, QStringLiteral("BaseAddress"), server_->baseAddress());
            break;
        case Answer::WrongToken:
            config.set(section, QStringLiteral("BaseAddress"), server_->baseAddress());
            config.set(section, QStringLiteral("TokenText"), QStringLiteral("not the token"));
            break;
        case Answer::Refused:
            // Kept in a member so that the port stays bound for the whole cycle and nothing else
            // can start listening on it. runCycle() frees it at the start of the next one.
            refused_ = std::make_unique<testing_support::RefusedPort>();
            config.set(section, QStringLiteral("BaseAddress"), refused_->url(QStringLiteral("/")));
            break;
        case Answer::BrokenOff:
        case Answer::EmptyErrorStatus:
            localAnswer_ = answer;
            config.set(section, QStringLiteral("BaseAddress"), local_.url(QStringLiteral("/")));
            break;
        }
        unit_ = tp_.dir() + QStringLiteral("/unit-") + QString::fromLatin1(serial_);
    }

    void maybePull() {
        if (pull_ == Pull::None || pulled_ || !letter_)
            return;
        const frmMain& main = updater_.main;
        bool now = false;
        switch (pull_) {
        case Pull::None:
            break;
        case Pull::RunArmed:
            now = main.tmrGo.enabled();
            break;
        case Pull::Downloading:
            now = main.lblStatus.caption().startsWith(QStringLiteral("Downloading "));
            break;
        case Pull::Progress80:
            // The progress points match the exact value, so the pull happens only if the hook runs
            // while the bar stands there. A run that never shows the value keeps its unit and
            // counts as not pulled.
            now = main.prgb1.value() == 80;
            break;
        case Pull::Progress87:
            now = main.prgb1.value() == 87;
            break;
        case Pull::Progress90:
            now = main.prgb1.value() == 90;
            break;
        case Pull::Progress95:
            now = main.prgb1.value() == 95;
            break;
        case Pull::AtTime:
            now = tp_.clock().elapsed() - pluggedAt_ >= pullAtMs_;
            break;
        }
        if (!now)
            return;
        // Set before detach(), so that a further call of this hook, even from within the detach,
        // does not pull the unit twice.
        pulled_ = true;
        pulledAt_ = tp_.clock().elapsed();
        tp_.volumes().detach(*letter_);
    }

    // Back to waiting for the next unit, with nothing of the last one armed.
    bool idle() const {
        // This can also hold just after a unit is plugged in, before the updater has noticed it.
        // That is why runCycle() asks for a closing text, or a pull some time ago, as well.
        const frmMain& main = updater_.main;
        return !updater_.state.runActive && !main.tmrGo.enabled() && !main.tmrEndWait.enabled() &&
               main.lblStatus.caption() == WaitingStatusText(updater_.state.languageId);
    }

    bool runCycle(int cycle) {
        const AnswerKind& kind = pickAnswer();
        pull_ = pickPull();
        pulled_ = false;
        refused_.reset();
        arrange(kind.answer);
        // Must be empty before the unit goes in, or the closing text of the previous cycle would
        // settle this one at once.
        lastText_.clear();
        tp_.boxes().shown.clear();
        tp_.processes().started.clear();

        platform::VirtualClock& clock = tp_.clock();
        pluggedAt_ = clock.elapsed();
        // letter_ is empty until attach() returns, so the hook cannot pull a unit that is not yet
        // in.
        letter_ = tp_.volumes().attach(unit_);
        if (!letter_) {
            std::printf("FAILED: cycle %d: no drive letter for the unit\n", cycle);
            return false;
        }
        // Until the window waits again: after the run's closing text, or after the unit was
        // pulled out (a unit pulled before it was recognised leaves no text at all).
        const bool settled = endtoend::runUntil(clock, [&] {
            if (!idle())
                return false;
            if (!lastText_.isEmpty())
                return true;
            // With no text, the cycle settles once more than 30000 ms of virtual time have passed
            // since the pull: a unit pulled at 4000 settles after 34000, if the window is idle
            // then.
            return pulled_ && clock.elapsed() - pulledAt_ > 30000;
        });
        if (!settled) {
            std::printf("FAILED: cycle %d (%s%s%s) never ended; the window shows \"%s\"\n", cycle,
                        kind.name, pull_ == Pull::None ? "" : ", ", pullName(pull_),
                        qPrintable(updater_.main.lblStatus.caption()));
            return false;
        }
        // A pull planned for a point this run never reached is no pull.
        const Pull pulledAt = pulled_ ? pull_ : Pull::None;
        // Cleared before the unplugging below, because the wait there moves the clock while
        // letter_ is still set. A pull planned for 12000 ms in a run that ended at 11800 would
        // otherwise detach the unit a second time.
        pull_ = Pull::None;
        if (!pulled_) {
            tp_.volumes().detach(*letter_);
            // Half a second of virtual time lets the updater handle the unplugging before the next
            // unit is attached.
            WaitWithEvents(clock, 500);
        }
        letter_.reset();

        QString outcome;
        if (lastText_ == kDownloadCompleteText)
            outcome = QStringLiteral("updated");
        else if (lastText_.startsWith(kServerError))
            outcome = QStringLiteral("server's error text");
        else if (lastText_ == kDownloadFailedText)
            outcome = QStringLiteral("download failed");
        else if (lastText_ == kReconnect)
            outcome = QStringLiteral("request to reconnect");
        else if (lastText_.isEmpty())
            outcome = QStringLiteral("not recognised");
        else
            outcome = QStringLiteral("other: ") + lastText_;
        // Gives keys such as "connection refused -> download failed", with the pull named after
        // the answer if there was one. The three texts go in with a single arg() call, so a
        // percent sign in one of them is not taken for a place marker.
        const QString label =
            QStringLiteral("%1%2 -> %3")
                .arg(QString::fromLatin1(kind.name),
                     pulledAt == Pull::None
                         ? QString()
                         : QStringLiteral(", ") + QString::fromLatin1(pullName(pulledAt)),
                     outcome);
        ++outcomes_[label.toStdString()];
        ++cycles_;

        // With a pull, any outcome is accepted, since it depends on how far the run had come. The
        // state of the unit is checked below in either case.
        if (pulledAt == Pull::None && outcome != QString::fromLatin1(kind.expected)) {
            std::printf("FAILED: cycle %d: %s ended as \"%s\", not %s\n", cycle, kind.name,
                        qPrintable(lastText_), kind.expected);
            return false;
        }
        QString why;
        if (!unitConsistent(unit_, serial_, why)) {
            std::printf("FAILED: cycle %d (%s): %s\n", cycle, qPrintable(label), qPrintable(why));
            return false;
        }
        return true;
    }

    std::mt19937_64 random_;
    // Members are built in this order and destroyed in reverse: the updater uses the platform and
    // the events use the updater, so these three must not change places.
    testing_support::TestPlatform tp_;
    WiredUpdater updater_{tp_.platform()};
    StartUp events_{updater_};
    std::unique_ptr<endtoend::ServerProcess> server_;
    testing_support::LocalHttpServer local_;
    std::unique_ptr<testing_support::RefusedPort> refused_;
    std::atomic<Answer> localAnswer_{Answer::BrokenOff};
    QString unit_;
    QByteArray serial_;
    // Stays set after a pull until the cycle ends; pulled_ tells whether the unit is still in.
    std::optional<QChar> letter_;
    QString lastText_;
    Pull pull_ = Pull::None;
    bool pulled_ = false;
    // Counted from pluggedAt_, whereas the two fields below hold readings of the virtual clock;
    // all three are in milliseconds.
    std::uint64_t pullAtMs_ = 0;
    std::uint64_t pluggedAt_ = 0;
    std::uint64_t pulledAt_ = 0;
    int cycles_ = 0;
    std::map<std::string, int> outcomes_;
};

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: tovrin_soak [--cycles N] [--seed S]\n");
        // Exit code 2 means wrong usage, 1 a failed soak and 0 a passed one.
        return 2;
    }
    const std::uint64_t seed =
        options->seedGiven ? options->seed
                           : static_cast<std::uint64_t>(
                                 std::chrono::steady_clock::now().time_since_epoch().count());
    std::printf("soak: %d cycles, seed %llu (replay with SOAK_SEED=%llu ./run soak %d)\n",
                options->cycles, static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(seed), options->cycles);
    // Flushed before the first cycle, so that the seed is known even if the run crashes or hangs.
    std::fflush(stdout);
    endtoend::ensureApplication();
    int code = 0;
    {
        // The inner block destroys the soak, with its servers and updater, before the verdict is
        // printed, so a crash in a destructor cannot follow a "passed" line.
        Soak soak(seed);
        code = soak.run(options->cycles);
    }
    std::printf("soak: %s\n", code == 0 ? "passed" : "FAILED");
    return code;
}
