// The server's answer through the run, from the downloaded file on: the cleaning (every TAB
// out, spaces off both ends, blank lines dropped, lines ending in CR LF) and the decision
// between data for the unit and the server's error text, against a plain reference. The unit
// gets exactly the cleaned answer or keeps its old database. The cleaner on its own, fed the
// answer in pieces of sizes the input chooses, makes the same bytes as in one piece.
#include "FuzzCheck.h"
#include "FuzzPlatform.h"

#include "core/RunSteps.h"
#include "platform/Files.h"
#include "platform/MessageBoxes.h"
#include "run/AnswerCleaner.h"
#include "run/RunUpdate.h"
#include "support/AnswerReference.h"

#include <QDir>
#include <QFile>
#include <algorithm>

namespace {

const QByteArray kOldDatabase = "*\r\nold camera\r\n";

// A line end, a run of spaces or a TAB split between two pieces must clean as if whole.
QByteArray cleanedInPieces(const QByteArray& answer) {
    QByteArray out;
    AnswerCleaner cleaner([&out](QByteArrayView bytes) { out.append(bytes); });
    const qsizetype seed = answer.isEmpty() ? 1 : static_cast<unsigned char>(answer[0]);
    qsizetype piece = seed % 7 + 1;
    for (qsizetype at = 0; at < answer.size();) {
        const qsizetype n = std::min(piece, answer.size() - at);
        cleaner.feed(QByteArrayView(answer.constData() + at, n));
        at += n;
        piece = (piece * 5 + seed) % 13 + 1;
    }
    cleaner.finish();
    return out;
}

QByteArray hostContent(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Unit {
    QString folder;
    QByteArray answer;
};

Unit& prepare() {
    static Unit unit;
    fuzzing::FuzzPlatform& fuzz = fuzzing::FuzzPlatform::instance();
    Updater& u = fuzz.updater();
    if (!unit.folder.isEmpty())
        return unit;
    unit.folder =
        fuzz.platform().prefix().hostPath(QStringLiteral("C:\\")) + QStringLiteral("/../unit");
    QDir().mkpath(unit.folder);
    fuzz.platform().prefix().mapDrive(QLatin1Char('E'), unit.folder);
    u.state.tempFolder = QStringLiteral("C:\\Temp\\");
    QDir().mkpath(fuzz.platform().prefix().hostPath(u.state.tempFolder));
    // Only the stages between the download and the information file are real.
    u.steps.CheckScriptAddress = [](Updater&) { return QStringLiteral("http://127.0.0.1:9/c?"); };
    u.steps.BuildRequestQuery = [](Updater&) { return QStringLiteral("z=0"); };
    u.steps.BuildOptionsQuery = [](Updater&) { return QStringLiteral("&c=0"); };
    u.steps.DownloadDataFile = [](Updater& up, const QString&, const QString& target) {
        QFile file(up.platform.prefix().hostPath(target));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(unit.answer);
        return true;
    };
    u.steps.CreateInf = [](Updater&) {};
    u.steps.UpdateDownloadOptions = [](Updater&) {};
    u.steps.CompleteUpdate = [](Updater&) {};
    return unit;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::FuzzPlatform& fuzz = fuzzing::FuzzPlatform::instance();
    Updater& u = fuzz.updater();
    Unit& unit = prepare();
    unit.answer = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString database = unit.folder + QStringLiteral("/warn.db");
    {
        QFile old(database);
        old.open(QIODevice::WriteOnly | QIODevice::Truncate);
        old.write(kOldDatabase);
    }
    u.state.unitDrive = QStringLiteral("E");
    u.state.unitReady = true;
    u.state.unitConnected = true;
    u.state.serverError = false;
    u.main.prgb1.setValue(0);
    fuzz.boxes().shown.clear();

    RunUpdate(u);

    FUZZ_CHECK(fuzz.platform().files().openCount() == 0);
    const QByteArray cleaned = testing_support::cleanedPlainly(unit.answer);
    FUZZ_CHECK(cleanedInPieces(unit.answer) == cleaned);
    const QByteArray onUnit = hostContent(database);
    if (cleaned.isEmpty()) {
        // An empty answer: a failed download, never an empty database.
        FUZZ_CHECK(!u.state.unitReady);
        FUZZ_CHECK(onUnit == kOldDatabase);
    } else if (cleaned.indexOf("\r\n") > 1) {
        // A first line longer than one character is the server's error text.
        FUZZ_CHECK(u.state.serverError);
        FUZZ_CHECK(onUnit == kOldDatabase);
    } else {
        FUZZ_CHECK(!u.state.serverError);
        FUZZ_CHECK(onUnit == cleaned);
        FUZZ_CHECK(u.state.unitUpdated);
    }
    return 0;
}
