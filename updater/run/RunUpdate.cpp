#include "run/RunUpdate.h"

#include "core/Texts.h"
#include "core/Updater.h"

#include "core/LogFile.h"
#include "device/DeviceListener.h"
#include "install/DatabaseInstall.h"
#include "install/MD5Driver.h"
#include "platform/Ansi.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/EventPacer.h"
#include "platform/Files.h"
#include "platform/MessageBoxes.h"
#include "platform/Platform.h"
#include "platform/WaitWithEvents.h"
#include "run/AnswerCleaner.h"
#include "run/DataDownload.h"
#include <optional>

namespace {

void runStages(Updater& u);

const QString kCrLf = QStringLiteral("\r\n");

// Text C, connecting; text D, data received: first piece, CR LF, second piece. Text F,
// download failed; text E, the server answered with an error.
constexpr LanguageText kTextC1[] = {
    {1, "Veuillez patienter..."},
    {2, "Geduld alstublieft... "},
    {3, "Odota... "},
    {4, "Vänta... "},
    {5, "Espere un momento... "},
    {7, "Aguarde, por favor... "},
    {8, "Bitte warten... "},
    {kOtherLanguages, "Please wait... "},
};
constexpr LanguageText kTextC2[] = {
    {1, "Connexion au serveur en cours."}, {2, "Zoekt verbinding met de server"},
    {3, "Yhdistää palvelimeen"},           {4, "Ansluter till server"},
    {5, "Conectando con el servidor"},     {7, "A efectuar ligação ao servidor"},
    {8, "Verbindung zum Server"},          {kOtherLanguages, "Connecting To Server"},
};
constexpr LanguageText kTextF[] = {
    {1, "*** Téléchargement échoué ***"},
    {2, "*** Het downloaden is mislukt ***"},
    {3, "*** Lataus epäonnistui ***"},
    {4, "*** Nedladdningen misslyckades ***"},
    {5, "*** Error de descarga ***"},
    {7, "*** Foi impossível efectuar o descarregamento ***"},
    {8, "*** Download fehlgeschlagen ***"},
    {kOtherLanguages, "*** Download failed ***"},
};
constexpr LanguageText kTextE[] = {
    {1, "*** Une erreur est survenue ***"},
    {2, "*** Er heeft zich een fout voorgedaan ***"},
    {3, "*** Virhe tapahtunut ***"},
    {4, "*** Ett fel har uppstått ***"},
    {5, "*** Se ha producido un error ***"},
    {7, "*** Ocorreu um erro ***"},
    {8, "*** Es ist ein Fehler aufgetreten ***"},
    {kOtherLanguages, "*** An Error has occurred ***"},
};
constexpr LanguageText kTextD1[] = {
    {1, "Données téléchargées."},   {2, "De data is gedownload. "},
    {3, "Tiedot on ladattu. "},     {4, "Informationen är nedladdad. "},
    {5, "Datos descargados. "},     {7, "Dados descarregados. "},
    {8, "Daten heruntergeladen. "}, {kOtherLanguages, "Data Downloaded."},
};
constexpr LanguageText kTextD2[] = {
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

QString textC(std::int16_t id) {
    return joined(id, kTextC1, std::size(kTextC1), kTextC2, std::size(kTextC2));
}
QString textD(std::int16_t id) {
    return joined(id, kTextD1, std::size(kTextD1), kTextD2, std::size(kTextD2));
}

void letEventsRun(Updater& u) {
    u.platform.clock().letEventsRun();
}

void setStatus(Updater& u, const QString& text) {
    u.main.lblStatus.setCaption(text);
}

// A failed download, and a temporary file that cannot be read or written, end the unit's part
// of the run the same way: the box, unitReady false, text F and the return to waiting.
void reportRunFailure(Updater& u, const platform::Error& e) {
    u.platform.messageBoxes().show(QString::number(e.number) + QLatin1Char(' ') + e.description,
                                   errorTitle(u.state.languageId), platform::MsgIcon::Critical);
    u.state.unitReady = false;
}

void showDownloadFailed(Updater& u) {
    setStatus(u, pickText(u.state.languageId, kTextF));
    u.main.tmrEndWait.setEnabled(true);
}

void removeIfExists(platform::Files& files, const QString& path) {
    if (files.exists(path))
        files.remove(path);
}

QString logFN(Updater& u) {
    return QString::number(NextFileNumber(u));
}

// Stage 2: the answer, line by line, into the processed file. A line that cannot be read
// ends the loop; what was written so far stays.
void cleanAnswer(Updater& u, const QString& downloadFile, const QString& processedFile) {
    platform::Files& files = u.platform.files();
    removeIfExists(files, processedFile);
    const int in = files.open(downloadFile, platform::OpenMode::Input);
    const int out = files.open(processedFile, platform::OpenMode::Output);
    AppendLogLine(u, QStringLiteral(" Downloaded File: ") + downloadFile + QStringLiteral(" : ") +
                         FileSizeText(u, downloadFile, SizeText::A));
    CleanAnswerLines(files, u.platform.clock(), in, out);
    files.closeAll();
    removeIfExists(files, downloadFile);
    AppendLogLine(u, QStringLiteral(" Processed File: ") + processedFile + QStringLiteral(" : ") +
                         FileSizeText(u, processedFile, SizeText::A) +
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

// Stage 3, the server's error text: text E, then every line of it between line breaks.
void showServerError(Updater& u, const QString& processedFile) {
    platform::Files& files = u.platform.files();
    setStatus(u, pickText(u.state.languageId, kTextE));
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

// Stage 3, data: the processed file onto the unit as its database file.
void copyToUnit(Updater& u, const QString& processedFile, const QString& unitDatabaseFile) {
    platform::Files& files = u.platform.files();
    try {
        files.setAttributes(unitDatabaseFile, platform::attr::Normal);
    } catch (const platform::Error&) {
    }
    AppendLogLine(u, QStringLiteral(" Set Attributes: ") + unitDatabaseFile +
                         QStringLiteral(" : ") + FileSizeText(u, unitDatabaseFile, SizeText::B) +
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
        InstallDatabase(files, processedFile, unitDatabaseFile, [&u, &pacer] {
            pacer.check();
            if (!u.state.unitReady)
                throw platform::makeError(platform::err::DiskNotReady);
        });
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
            setStatus(u, pickText(u.state.languageId, kTextF));
    }
    AppendLogLine(u, QStringLiteral(" File copied to Tovrin: ") + processedFile +
                         QStringLiteral(" -> ") + unitDatabaseFile + QStringLiteral(" : ") +
                         FileSizeText(u, unitDatabaseFile, SizeText::B) + QStringLiteral("LogFN ") +
                         logFN(u));
}

} // namespace

void CleanAnswerLines(platform::Files& files, platform::Clock& clock, int answer, int processed) {
    // Streamed a block at a time: a line as long as the whole answer costs no more memory than
    // a short one, and the lines of a block cost no pump each.
    EventPacer pacer(clock, 1);
    AnswerCleaner cleaner(
        [&files, processed](QByteArrayView bytes) { files.write(processed, bytes); });
    for (;;) {
        pacer.pass();
        QByteArrayView block;
        try {
            block = files.readBlock(answer);
        } catch (const platform::Error&) {
            files.truncate(processed, cleaner.endAtLastLine());
            return;
        }
        if (block.isEmpty()) {
            cleaner.finish();
            return;
        }
        cleaner.feed(block);
    }
}

QString FileSizeText(Updater& updater, const QString& path, SizeText variant) {
    try {
        return QString::number(updater.platform.files().fileLength(path)) +
               (variant == SizeText::A ? QStringLiteral(" bytes") : QStringLiteral(" bytes "));
    } catch (const platform::Error&) {
        return QStringLiteral("NO FILE");
    }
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

void runStages(Updater& u) {
    UpdaterState& s = u.state;
    frmMain& m = u.main;
    platform::Files& files = u.platform.files();

    QString unitDatabaseFile = s.unitDrive + QStringLiteral(":\\warn.db");
    QString downloadFile = s.tempFolder + QLatin1String(kDownloadFileName);
    QString processedFile = s.tempFolder + QLatin1String(kProcessedFileName);

    // Stage 1: request and download.
    letEventsRun(u);
    if (s.unitReady) {
        m.show();
        m.setFocus();
        unitDatabaseFile = s.unitDrive + QStringLiteral(":\\warn.db");
        AppendLogLine(u, QStringLiteral(" Start Update "));
        downloadFile = s.tempFolder + QLatin1String(kDownloadFileName);
        processedFile = s.tempFolder + QLatin1String(kProcessedFileName);
        QString query = u.steps.BuildRequestQuery(u);
        query += u.steps.BuildOptionsQuery(u);
        setStatus(u, textC(s.languageId));
        const QString checkScriptAddress = u.steps.CheckScriptAddress(u);
        AppendLogLine(u, QStringLiteral(" ") + ShownAddress(checkScriptAddress));
        AppendLogLine(u, QStringLiteral(" URL Params ") + query);
        bool downloaded = false;
        try {
            downloaded = u.steps.DownloadDataFile(u, checkScriptAddress + query, downloadFile);
        } catch (const platform::Error& e) {
            reportRunFailure(u, e);
        }
        if (!downloaded)
            showDownloadFailed(u);
    }

    // Stage 2: cleaning the answer.
    letEventsRun(u);
    if (s.unitReady) {
        try {
            cleanAnswer(u, downloadFile, processedFile);
        } catch (const platform::Error& e) {
            try {
                files.closeAll();
            } catch (const platform::Error&) {
            }
            reportRunFailure(u, e);
            showDownloadFailed(u);
        }
    }

    // Stage 3: data or error text.
    letEventsRun(u);
    if (s.unitReady) {
        QByteArray first;
        bool readable = true;
        try {
            // An answer of blank lines only would become an empty database certified as the
            // unit's data: it is an empty answer.
            const std::optional<QByteArray> line = firstLine(files, processedFile);
            if (!line)
                throw EmptyAnswerError(s.languageId);
            first = *line;
        } catch (const platform::Error& e) {
            reportRunFailure(u, e);
            showDownloadFailed(u);
            readable = false;
        }
        if (readable && first.size() > 1) {
            try {
                showServerError(u, processedFile);
            } catch (const platform::Error&) {
                // What could be read stands in the label; the error text is shown either way.
            }
            AppendLogLine(u, QStringLiteral(" Error Message: ") + kCrLf + m.lblStatus.caption());
            letEventsRun(u);
            if (s.unitReady)
                u.steps.CompleteUpdate(u);
            return;
        }
        if (readable) {
            setStatus(u, textD(s.languageId));
            s.serverError = false;
            letEventsRun(u);
            if (s.unitReady)
                copyToUnit(u, processedFile, unitDatabaseFile);
            m.prgb1.setValue(80);
        }
    }

    // Stage 4: information file.
    letEventsRun(u);
    if (s.unitReady && !s.serverError) {
        u.steps.CreateInf(u);
        if (s.unitReady)
            s.unitUpdated = true;
        else if (s.unitConnected)
            setStatus(u, pickText(s.languageId, kTextF)); // the information file failed
        files.removeQuietly(processedFile);
        m.prgb1.setValue(87);
    }

    // Stage 5: region list. From here on the stages run whatever unitReady says.
    letEventsRun(u);
    u.steps.UpdateDownloadOptions(u);
    AppendLogLine(u, QStringLiteral(" Download Options Updated"));

    // Stage 6: finishing pause. A failed run leaves the bar where the failure left it: a bar
    // filling up under "*** Download failed ***" would look like success.
    while (s.unitReady && m.prgb1.value() < 95) {
        WaitWithEvents(u.platform.clock(), 200);
        m.prgb1.setValue(m.prgb1.value() + 1);
    }

    // Stage 7: completion.
    letEventsRun(u);
    u.steps.CompleteUpdate(u);
    if (s.unitUpdated)
        m.prgb1.setValue(100);
    if (m.mnuMainLogFile.checked()) {
        AppendLogLine(u, QStringLiteral(" Update Complete"));
        LogCompletionCode(u);
    }
}

} // namespace

void tmrGo_Timer(Updater& updater) {
    updater.main.tmrGo.setEnabled(false);
    RunUpdate(updater);
}

void connectRunTimer(Updater& updater) {
    updater.main.tmrGo.onTick = [&updater] { tmrGo_Timer(updater); };
}
