#include "run/RunUpdate.h"

#include "core/Texts.h"
#include "core/Updater.h"

#include "core/LogFile.h"
#include "device/DeviceListener.h"
#include "install/DatabaseInstall.h"
#include "install/MD5Driver.h"
#include "install/RunTempFiles.h"
#include "platform/Ansi.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/EventPacer.h"
#include "platform/Files.h"
#include "platform/Internet.h"
#include "platform/MessageBoxes.h"
#include "platform/Platform.h"
#include "platform/WaitWithEvents.h"
#include "run/AnswerCleaner.h"
#include "run/CleanedAnswerFile.h"
#include "run/DataDownload.h"
#include <optional>

namespace {

void runStages(Updater& u);

const QString kCrLf = QStringLiteral("\r\n");

// The status texts of a run: connecting (two pieces on two lines), the data received and being
// saved (likewise), the download failed, and the server answered with an error.
constexpr LanguageText kPleaseWaitText[] = {
    {1, "Veuillez patienter..."},
    {2, "Geduld alstublieft... "},
    {3, "Odota... "},
    {4, "Vänta... "},
    {5, "Espere un momento... "},
    {7, "Aguarde, por favor... "},
    {8, "Bitte warten... "},
    {kOtherLanguages, "Please wait... "},
};
constexpr LanguageText kConnectingToServerText[] = {
    {1, "Connexion au serveur en cours."}, {2, "Zoekt verbinding met de server"},
    {3, "Yhdistää palvelimeen"},           {4, "Ansluter till server"},
    {5, "Conectando con el servidor"},     {7, "A efectuar ligação ao servidor"},
    {8, "Verbindung zum Server"},          {kOtherLanguages, "Connecting To Server"},
};
constexpr LanguageText kDownloadFailedText[] = {
    {1, "*** Téléchargement échoué ***"},
    {2, "*** Het downloaden is mislukt ***"},
    {3, "*** Lataus epäonnistui ***"},
    {4, "*** Nedladdningen misslyckades ***"},
    {5, "*** Error de descarga ***"},
    {7, "*** Foi impossível efectuar o descarregamento ***"},
    {8, "*** Download fehlgeschlagen ***"},
    {kOtherLanguages, "*** Download failed ***"},
};
constexpr LanguageText kErrorOccurredText[] = {
    {1, "*** Une erreur est survenue ***"},
    {2, "*** Er heeft zich een fout voorgedaan ***"},
    {3, "*** Virhe tapahtunut ***"},
    {4, "*** Ett fel har uppstått ***"},
    {5, "*** Se ha producido un error ***"},
    {7, "*** Ocorreu um erro ***"},
    {8, "*** Es ist ein Fehler aufgetreten ***"},
    {kOtherLanguages, "*** An Error has occurred ***"},
};
constexpr LanguageText kDataDownloadedText[] = {
    {1, "Données téléchargées."},   {2, "De data is gedownload. "},
    {3, "Tiedot on ladattu. "},     {4, "Informationen är nedladdad. "},
    {5, "Datos descargados. "},     {7, "Dados descarregados. "},
    {8, "Daten heruntergeladen. "}, {kOtherLanguages, "Data Downloaded."},
};
constexpr LanguageText kSavingDataText[] = {
    {1, "Veuillez patienter pendant la sauvegarde des données."},
    {2, "Wacht tot de data opgeslagen is."},
    {3, "Odota että tiedot tallennetaan."},
    {4, "Vänta att informationen lagrats."},
    {5, "Espere mientras se guardan los datos."},
    {7, "Por favor, aguarde enquanto os dados são guardados."},
    {8, "Bitte warten Sie, während die Daten gespeichert werden."},
    {kOtherLanguages, "Please wait while the data is saved."},
};

QString joined(std::int16_t id, const LanguageText* first, std::size_t n1,
               const LanguageText* second, std::size_t n2) {
    return pickText(id, first, n1) + kCrLf + pickText(id, second, n2);
}

QString connectingText(std::int16_t id) {
    return joined(id, kPleaseWaitText, std::size(kPleaseWaitText), kConnectingToServerText,
                  std::size(kConnectingToServerText));
}
QString dataDownloadedText(std::int16_t id) {
    return joined(id, kDataDownloadedText, std::size(kDataDownloadedText), kSavingDataText,
                  std::size(kSavingDataText));
}

void letEventsRun(Updater& u) {
    u.platform.clock().letEventsRun();
}

void setStatus(Updater& u, const QString& text) {
    u.main.lblStatus.setCaption(text);
}

// A failed download, and a temporary file that cannot be read or written, end the unit's part
// of the run the same way: the box, unitReady false, the download failed text and the return to
// waiting.
void reportRunFailure(Updater& u, const platform::Error& e) {
    u.platform.messageBoxes().show(QString::number(e.number) + QLatin1Char(' ') + e.description,
                                   errorTitle(u.state.languageId), platform::MsgIcon::Critical);
    u.state.unitReady = false;
}

void showDownloadFailed(Updater& u) {
    setStatus(u, pickText(u.state.languageId, kDownloadFailedText));
    u.main.tmrEndWait.setEnabled(true);
}

void removeIfExists(platform::Files& files, const QString& path) {
    if (files.exists(path))
        files.remove(path);
}

QString logFN(Updater& u) {
    return QString::number(NextFileNumber(u));
}

// The answer, line by line, into the processed file. A line that cannot be read ends the loop;
// what was written so far stays. An answer the download cleaned as it arrived is not read again:
// only what the step shows and closes is done.
void cleanAnswer(Updater& u, const QString& downloadFile, const QString& processedFile) {
    platform::Files& files = u.platform.files();
    CleanedAnswer& cleaned = u.state.cleanedAnswer;
    if (cleaned.path == processedFile) {
        AppendLogLine(u, QStringLiteral(" Downloaded File: ") + downloadFile +
                             QStringLiteral(" : ") + QString::number(cleaned.answerBytes) +
                             QStringLiteral(" bytes"));
        files.closeAll();
    } else {
        cleaned = CleanedAnswer();
        removeIfExists(files, processedFile);
        const int in = files.open(downloadFile, platform::OpenMode::Input);
        const int out = files.open(processedFile, platform::OpenMode::Output);
        AppendLogLine(u, QStringLiteral(" Downloaded File: ") + downloadFile +
                             QStringLiteral(" : ") +
                             FileSizeText(u, downloadFile, SizeText::Plain));
        CleanedAnswerFile file(files, out);
        CleanAnswerLines(files, u.platform.clock(), in, file);
        files.closeAll();
        // Described only once every byte is in the file.
        cleaned = file.describe(processedFile, u.state.serialNumber);
    }
    removeIfExists(files, downloadFile);
    AppendLogLine(u, QStringLiteral(" Processed File: ") + processedFile + QStringLiteral(" : ") +
                         FileSizeText(u, processedFile, SizeText::Plain) +
                         QStringLiteral(" :: LogFN ") + logFN(u));
}

// The first line of the processed file; nothing when the file has no line at all.
std::optional<QByteArray> firstLine(platform::Files& files, const QString& path) {
    const int n = files.open(path, platform::OpenMode::Input);
    QByteArray line;
    bool read = false;
    try {
        read = files.readLine(n, line);
    } catch (...) {
        files.close(n);
        throw;
    }
    files.close(n);
    if (!read)
        return std::nullopt;
    return line;
}

// The server's error text: the error text of the run, then every line of the server's between
// line breaks.
void showServerError(Updater& u, const QString& processedFile) {
    platform::Files& files = u.platform.files();
    setStatus(u, pickText(u.state.languageId, kErrorOccurredText));
    u.state.serverError = true;
    // The label is set before every pump and at the end, so what the user sees is the same
    // as setting it line by line, without copying a growing text for every line.
    QString status = u.main.lblStatus.caption();
    EventPacer pacer(u.platform.clock());
    const int n = files.open(processedFile, platform::OpenMode::Input);
    try {
        QByteArray line;
        int lines = 0;
        while (files.readLine(n, line)) {
            status += kCrLf + platform::fromAnsi(line) + kCrLf;
            if (++lines % 256 == 0 && pacer.due()) {
                setStatus(u, status);
                pacer.pump();
            }
        }
    } catch (...) {
        setStatus(u, status);
        files.close(n);
        throw;
    }
    files.close(n);
    setStatus(u, status);
}

// The processed file onto the unit as its database file.
void copyToUnit(Updater& u, const QString& processedFile, const QString& unitDatabaseFile) {
    platform::Files& files = u.platform.files();
    try {
        files.setAttributes(unitDatabaseFile, platform::attr::Normal);
    } catch (const platform::Error&) {
    }
    AppendLogLine(u, QStringLiteral(" Set Attributes: ") + unitDatabaseFile +
                         QStringLiteral(" : ") +
                         FileSizeText(u, unitDatabaseFile, SizeText::SpaceAfter) +
                         QStringLiteral("LogFN ") + logFN(u));
    try {
        files.closeAll();
    } catch (const platform::Error&) {
    }
    AppendLogLine(u, QStringLiteral(" Closed Files "));
    try {
        // Beside the old database and renamed over it, flushed: the unit never holds a
        // half-written database, and the data is on the device before it is ejected. Events
        // run while it is copied; a unit pulled out meanwhile gets nothing more written.
        EventPacer pacer(u.platform.clock(), 1);
        const CleanedAnswer& cleaned = u.state.cleanedAnswer;
        InstallDatabase(
            files, processedFile, unitDatabaseFile,
            [&u, &pacer] {
                pacer.check();
                if (!u.state.unitReady)
                    throw platform::makeError(platform::err::DiskNotReady);
            },
            cleaned.path == processedFile ? cleaned.copyCheck : QString());
    } catch (const platform::Error& e) {
        const QString error = QString::number(e.number) + QLatin1Char(' ') + e.description;
        u.platform.messageBoxes().show(
            QStringLiteral("An Error has occured while trying to copy the data to the Tovrin: ") +
                kCrLf + error,
            QStringLiteral("Tovrin Updater Error"), platform::MsgIcon::Critical);
        AppendLogLine(u, QStringLiteral(" File copied to Device Error: ") + processedFile +
                             QStringLiteral(" -> ") + unitDatabaseFile + QStringLiteral(" : ") +
                             error + QStringLiteral(" :: LogFN ") + logFN(u));
        // The unit does not have the new data: no information file may certify it, and the
        // window must not go on saying the data is being saved (a unit pulled out keeps the
        // request to reconnect it).
        u.state.unitReady = false;
        if (u.state.unitConnected)
            setStatus(u, pickText(u.state.languageId, kDownloadFailedText));
    }
    AppendLogLine(u, QStringLiteral(" File copied to Tovrin: ") + processedFile +
                         QStringLiteral(" -> ") + unitDatabaseFile + QStringLiteral(" : ") +
                         FileSizeText(u, unitDatabaseFile, SizeText::SpaceAfter) +
                         QStringLiteral("LogFN ") + logFN(u));
}

// The cleaned answer into an open file and nothing else, for a caller that needs no digest.
class PlainCleanedFile {
public:
    PlainCleanedFile(platform::Files& files, int processed)
        : files_(files), processed_(processed),
          cleaner_([&files, processed](QByteArrayView bytes) { files.write(processed, bytes); }) {}
    void feed(QByteArrayView bytes) { cleaner_.feed(bytes); }
    void finish() { cleaner_.finish(); }
    void endAtLastLine() { files_.truncate(processed_, cleaner_.endAtLastLine()); }

private:
    platform::Files& files_;
    const int processed_;
    AnswerCleaner cleaner_;
};

template <typename CleanedFile>
void cleanBlocks(platform::Files& files, platform::Clock& clock, int answer,
                 CleanedFile& processed) {
    // Streamed a block at a time: a line as long as the whole answer costs no more memory than
    // a short one, and the lines of a block cost no pump each.
    EventPacer pacer(clock, 1);
    for (;;) {
        pacer.pass();
        QByteArrayView block;
        try {
            block = files.readBlock(answer);
        } catch (const platform::Error&) {
            processed.endAtLastLine();
            return;
        }
        if (block.isEmpty()) {
            processed.finish();
            return;
        }
        processed.feed(block);
    }
}

} // namespace

void CleanAnswerLines(platform::Files& files, platform::Clock& clock, int answer, int processed) {
    PlainCleanedFile file(files, processed);
    cleanBlocks(files, clock, answer, file);
}

void CleanAnswerLines(platform::Files& files, platform::Clock& clock, int answer,
                      CleanedAnswerFile& processed) {
    cleanBlocks(files, clock, answer, processed);
}

void LogCompletionCode(Updater& updater) {
    QString digest;
    try {
        digest = MD5Driver::DigestFile(updater.platform, updater.state.logFilePath);
    } catch (const platform::Error&) {
        return; // no log to digest: nothing to write to it either
    }
    letEventsRun(updater);
    AppendLogLine(updater, QStringLiteral(" Completion Code: ") + digest);
}

void RunUpdate(Updater& u) {
    UpdaterState& s = u.state;
    // A unit that arrives during the run is recognised once the run is over, so that this
    // run's completion and end never act on it.
    struct Active {
        Updater& u;
        explicit Active(Updater& u) : u(u) { u.state.runActive = true; }
        ~Active() {
            u.state.runActive = false;
            modSubClassNewDevices::AnnounceHeldArrival(u);
        }
    } active(u);
    s.unitUpdated = false;
    runStages(u);
}

namespace {

// Where a run keeps its files; worked out once, when the run begins.
struct RunPaths {
    QString unitDatabase;
    QString download;
    QString processed;
};

RunPaths runPaths(const UpdaterState& s) {
    return {s.unitDrive + QStringLiteral(":\\warn.db"),
            s.tempFolder + QLatin1String(kDownloadFileName),
            s.tempFolder + QLatin1String(kProcessedFileName)};
}

// Asks the server for the data and downloads the answer.
void requestAndDownload(Updater& u, const RunPaths& paths) {
    UpdaterState& s = u.state;
    u.main.show();
    u.main.setFocus();
    AppendLogLine(u, QStringLiteral(" Start Update "));
    QString query = u.steps.BuildRequestQuery(u);
    query += u.steps.BuildOptionsQuery(u);
    setStatus(u, connectingText(s.languageId));
    const QString checkScriptAddress = u.steps.CheckScriptAddress(u);
    AppendLogLine(u, QStringLiteral(" ") + ShownAddress(checkScriptAddress));
    AppendLogLine(u, QStringLiteral(" URL Params ") + query);
    bool downloaded = false;
    // The download cleans the answer into the processed file as it arrives (and says so in
    // state.cleanedAnswer); a download that stores the answer as it comes leaves it to the
    // cleaning step.
    struct CleaningAsked {
        UpdaterState& s;
        CleaningAsked(UpdaterState& s, const QString& into) : s(s) { s.cleanAnswerInto = into; }
        ~CleaningAsked() { s.cleanAnswerInto.clear(); }
    } asked(s, paths.processed);
    try {
        downloaded = u.steps.DownloadDataFile(u, checkScriptAddress + query, paths.download);
    } catch (const platform::Error& e) {
        reportRunFailure(u, e);
    }
    if (!downloaded)
        showDownloadFailed(u);
}

void cleanDownload(Updater& u, const RunPaths& paths) {
    try {
        cleanAnswer(u, paths.download, paths.processed);
    } catch (const platform::Error& e) {
        try {
            u.platform.files().closeAll();
        } catch (const platform::Error&) {
        }
        reportRunFailure(u, e);
        showDownloadFailed(u);
    }
}

enum class Answer { Unreadable, ErrorText, Data };

// A first line longer than one character is the server's error text, anything else data.
Answer readAnswerKind(Updater& u, const RunPaths& paths) {
    try {
        // An answer of blank lines only would become an empty database certified as the
        // unit's data: it is an empty answer.
        const std::optional<QByteArray> line = firstLine(u.platform.files(), paths.processed);
        if (!line)
            throw EmptyAnswerError(u.state.languageId);
        return line->size() > 1 ? Answer::ErrorText : Answer::Data;
    } catch (const platform::Error& e) {
        reportRunFailure(u, e);
        showDownloadFailed(u);
        return Answer::Unreadable;
    }
}

// The server's error text ends the run here, completed as the run has always done.
void endWithServerError(Updater& u, const RunPaths& paths) {
    try {
        showServerError(u, paths.processed);
    } catch (const platform::Error&) {
        // What could be read stands in the label; the error text is shown either way.
    }
    AppendLogLine(u, QStringLiteral(" Error Message: ") + kCrLf + u.main.lblStatus.caption());
    letEventsRun(u);
    if (u.state.unitReady)
        u.steps.CompleteUpdate(u);
}

void saveData(Updater& u, const RunPaths& paths) {
    setStatus(u, dataDownloadedText(u.state.languageId));
    u.state.serverError = false;
    letEventsRun(u);
    if (u.state.unitReady)
        copyToUnit(u, paths.processed, paths.unitDatabase);
    u.main.prgb1.setValue(80);
}

void writeInformationFile(Updater& u, const RunPaths& paths) {
    UpdaterState& s = u.state;
    u.steps.CreateInf(u);
    if (s.unitReady)
        s.unitUpdated = true;
    else if (s.unitConnected)
        setStatus(u, pickText(s.languageId, kDownloadFailedText)); // the information file failed
    u.platform.files().removeQuietly(paths.processed);
    u.main.prgb1.setValue(87);
}

void refreshRegionList(Updater& u) {
    u.steps.UpdateDownloadOptions(u);
    AppendLogLine(u, QStringLiteral(" Download Options Updated"));
}

// A failed run leaves the bar where the failure left it: a bar filling up under the download
// failed text would look like success.
void finishingPause(Updater& u) {
    while (u.state.unitReady && u.main.prgb1.value() < 95) {
        WaitWithEvents(u.platform.clock(), 200);
        u.main.prgb1.setValue(u.main.prgb1.value() + 1);
    }
}

void complete(Updater& u) {
    u.steps.CompleteUpdate(u);
    if (u.state.unitUpdated)
        u.main.prgb1.setValue(100);
    if (u.main.mnuMainLogFile.checked()) {
        AppendLogLine(u, QStringLiteral(" Update Complete"));
        LogCompletionCode(u);
    }
}

// Whatever way the run ends, the network gets no more time than the run's deadline and the
// temporary folder keeps none of its files (a failed answer may be of any size).
class RunScope {
public:
    RunScope(Updater& u, const RunPaths& paths) : u_(u), paths_(paths) {
        u_.state.cleanedAnswer = CleanedAnswer();
        u_.platform.internet().setDeadline(kRunDeadlineMs);
    }
    ~RunScope() {
        u_.platform.internet().setDeadline(std::nullopt);
        u_.platform.files().removeQuietly(paths_.download);
        u_.platform.files().removeQuietly(paths_.processed);
        u_.state.cleanedAnswer = CleanedAnswer();
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    Updater& u_;
    const RunPaths& paths_;
};

// Before each step events run and unitReady is read afresh: a unit pulled out in the middle
// makes the remaining steps that touch it or the downloaded files skip.
void runStages(Updater& u) {
    UpdaterState& s = u.state;
    letEventsRun(u);
    const RunPaths paths = runPaths(s);
    RunScope scope(u, paths);
    if (s.unitReady)
        requestAndDownload(u, paths);

    letEventsRun(u);
    if (s.unitReady)
        cleanDownload(u, paths);

    letEventsRun(u);
    if (s.unitReady) {
        switch (readAnswerKind(u, paths)) {
        case Answer::Unreadable:
            break;
        case Answer::ErrorText:
            endWithServerError(u, paths);
            return;
        case Answer::Data:
            saveData(u, paths);
            break;
        }
    }

    letEventsRun(u);
    if (s.unitReady && !s.serverError)
        writeInformationFile(u, paths);

    // From here on the steps run whatever unitReady says.
    letEventsRun(u);
    refreshRegionList(u);
    finishingPause(u);
    letEventsRun(u);
    complete(u);
}

} // namespace

void tmrGo_Timer(Updater& updater) {
    updater.main.tmrGo.setEnabled(false);
    RunUpdate(updater);
}

void connectRunTimer(Updater& updater) {
    updater.main.tmrGo.onTick = [&updater] { tmrGo_Timer(updater); };
}
