#include "run/DataDownload.h"

#include "core/LogFile.h"
#include "core/Texts.h"
#include "core/Updater.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/EventPacer.h"
#include "platform/Files.h"
#include "platform/Internet.h"
#include "platform/WaitWithEvents.h"
#include "run/CleanedAnswerFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

const QString kAgentName = QStringLiteral("Tovrin Updater");

namespace {

constexpr LanguageText kConnectFailedMessage[] = {
    {1, "Une erreur est survenue pendant le téléchargement des données."},
    {2, "Er heeft zich een fout voorgedaan tijdens het downloaden van de data "},
    {4, "Feluppstån vid medkopplandet till internet. Du är möjligen inte uppkopplad eller du har "
        "fel med webläsaren. Var god och kontrollera uppkopplingen och weblåsarsättningen före du "
        "startar nedladdningen igen."},
    {5, "Se ha producido un error al intentar conectar con Internet. Puede que no haya establecido "
        "la conexión de Internet o que haya un problema en su navegador de Internet. Compruebe su "
        "conexión de Internet y la configuración del navegador antes de intentar una nueva "
        "descarga. "},
    {7, "Ocorreu um erro ao tentar efectuar ligação à Internet. Poderá não estabelecido ligação à "
        "Internet, ou poderá haver algum problema com o seu programa de navegação na Internet. Por "
        "favor, verifique a sua ligação à Internet, e as configurações do software de navegação na "
        "Internet, antes de tentar nova ligação. "},
    {8, "Es ist ein Fehler beim Herstellen einer Verbindung zum Internet aufgetreten. Sie haben "
        "möglicherweise keine Internetverbindung eingerichtet, oder es liegt ein Problem mit Ihrem "
        "Internet-Browser vor. Bitte überprüfen Sie Ihre Internet-verbindung und die "
        "Browser-Einstellungen, bevor Sie einen weiteren Download versuchen."},
    {kOtherLanguages,
     "An error has occurred whilst trying to connect to the Internet. You may not have established "
     "an Internet connection or there may be a problem with your Internet Browser. Please check "
     "your internet connection and browser settings before attempting another download. "},
};

constexpr LanguageText kDownloadFailedMessage[] = {
    {1, "Une erreur est survenue pendant le téléchargement des données.."},
    {2, "Er heeft zich een fout voorgedaan tijdens het downloaden van de data"},
    {4, "Fel uppståd vid nedladdning av data från Quillmoor Devices server. Det kan bero på att "
        "uppkopplingen bröds, brandmuren stoppar trafiken eller att server uppdateras. Var god och "
        "kontrollera inställningar för brandmur och uppkopplingen."},
    {5,
     "Se ha producido un error al descargar los datos del servidor de Quillmoor Devices. Este "
     "error puede deberse a que no está conectado a Internet, a que el software de cortafuegos ha "
     "bloqueado el proceso de descarga o a que el servidor de Corvane no está en línea por motivos "
     "de mantenimiento. Compruebe su conexión de Internet y la configuración del cortafuegos."},
    {7, "Ocorreu um erro ao descarregar dados do servidor Quillmoor Devices. Este erro pode "
        "ocorrer se não estiver ligado à Internet, se o seu software de 'firewall' tiver bloqueado "
        "o processo de descarregamento, ou seu o servidor Corvane não estiver a funcionar, devido "
        "a manutenção essencial. Por favor, verifique a sua ligação à Internet e as configurações "
        "do seu software de firewall."},
    {8, "Es ist ein Fehler beim Herunterladen der Daten vom Quillmoor Devices-Server aufgetreten. "
        "Dieser Fehler kann auftreten, wenn keine Verbindung zum Internet vorliegt, eine "
        "Firewall-Software den Download-Vorgang geblockt hat oder der Corvane-Server auf Grund "
        "wichtiger Wartungen offline ist. Bitte überprüfen Sie Ihre Internetverbindung und "
        "Firewall-Einstellungen."},
    {kOtherLanguages,
     "An error has occurred whilst downloading the data from the Quillmoor Devices Server. This "
     "error may occur if you are not connected to the internet, your firewall software has blocked "
     "the download process or the Corvane server is offline due to essential maintenance. Please "
     "check your internet connection and your firewall settings."},
};

// For an empty answer every language with a text of its own says what the download failure
// says; only English leaves out "you are not connected to the internet".
constexpr const char* kEmptyAnswerEnglish =
    "An error has occurred whilst downloading the data from the Quillmoor Devices Server. This "
    "error may occur if your firewall software has blocked the download process or the Corvane "
    "server is offline due to essential maintenance. Please check your internet connection and "
    "your firewall settings.";

QString emptyAnswerMessage(std::int16_t languageId) {
    for (const LanguageText& row : kDownloadFailedMessage)
        if (row.languageId == languageId)
            return QString::fromUtf8(row.text);
    return QString::fromUtf8(kEmptyAnswerEnglish);
}

constexpr LanguageText kReceivingPrefix[] = {
    {1, "Téléchargement "}, {2, "Downloaden "},
    {3, "Ladataan "},       {4, "Nedladdas "},
    {5, "Descargado el "},  {7, "A descarregar "},
    {8, "Download "},       {kOtherLanguages, "Downloading "},
};

constexpr LanguageText kClosingPrefix[] = {
    {1, "Téléchargement "}, {2, "Downloaden "},
    {3, "Lataus "},         {4, "Nedladdning "},
    {5, "Descargado el "},  {7, "A descarregar "},
    {8, "Download "},       {kOtherLanguages, "Downloading "},
};

constexpr int kBufferSize = 4096;
// Up to this total the display shows 100 percent (the first blocks of a short answer).
constexpr std::int64_t kSmallAnswerBytes = 2000;
// Only a file larger than this gets the closing animation.
constexpr std::int64_t kAnimatedFileBytes = 50000;
constexpr int kBarScale = 70;
constexpr int kBarOffset = 5;
constexpr int kBarAtEnd = 75;
constexpr int kAnimationMs = 1000;

constexpr int kSessionFailed = 520;
constexpr int kAddressFailed = 521;
constexpr int kEmptyFile = 522;
// In French both connection failures carry one number of their own.
constexpr int kConnectionFailedInFrench = -2147220504;

platform::Error connectionError(int number, std::int16_t languageId, const QString& text) {
    return platform::Error(languageId == 1 ? kConnectionFailedInFrench : number, text);
}

platform::Error downloadFailedError(std::int16_t languageId) {
    return connectionError(kAddressFailed, languageId,
                           pickText(languageId, kDownloadFailedMessage));
}

// What is open when a failure (or the end of the program) leaves the procedure: the file
// first, then the request, then the session.
struct OpenThings {
    platform::Files& files;
    platform::Internet& internet;
    int fileNumber = 0;
    platform::Internet::Handle request = 0;
    platform::Internet::Handle session = 0;
    // A cleaned answer still incomplete: removed unless the download ends well.
    QString unfinished{};

    void closeFile() {
        if (fileNumber == 0)
            return;
        const int number = fileNumber;
        fileNumber = 0;
        files.close(number);
    }
    ~OpenThings() {
        try {
            closeFile();
        } catch (const platform::Error&) {
            // The failure that brought us here is the one to report.
        }
        if (!unfinished.isEmpty())
            files.removeQuietly(unfinished);
        if (request != 0)
            internet.closeHandle(request);
        if (session != 0)
            internet.closeHandle(session);
    }
};

// A stored answer and its cleaned copy stand side by side in the temporary folder (and which
// way an answer goes is known only once it arrives): without room for both at the expected
// size, the download could end in a full disk halfway.
void checkRoomForAnswer(platform::Files& files, const QString& target, std::int64_t expected) {
    const QString folder = target.left(target.lastIndexOf(QLatin1Char('\\')) + 1);
    platform::Files::Space space;
    try {
        space = files.space(folder);
    } catch (const platform::Error&) {
        return; // opening the file reports what is wrong with the folder
    }
    if (space.available < 2 * expected)
        throw platform::makeError(platform::err::DiskFull);
}

void openRequest(Updater& updater, OpenThings& open, const QString& address) {
    platform::Clock& clock = updater.platform.clock();
    platform::Internet& internet = updater.platform.internet();
    const std::int16_t languageId = updater.state.languageId;
    clock.letEventsRun();
    open.session = internet.openSession(kAgentName);
    if (open.session == 0)
        throw connectionError(kSessionFailed, languageId,
                              pickText(languageId, kConnectFailedMessage));
    clock.letEventsRun();
    AppendLogLine(updater, QStringLiteral(" InternetOpen: ") + QString::number(open.session));

    open.request = internet.openUrl(open.session, address);
    clock.letEventsRun();
    if (open.request == 0)
        throw downloadFailedError(languageId);
    AppendLogLine(updater, QStringLiteral(" InternetOpenURL: ") + QString::number(open.request));
}

// The percentage and the bar while the answer arrives. The text of the latest percentage is
// made again only when it or the language changes.
class ReceivingProgress {
public:
    explicit ReceivingProgress(Updater& updater) : updater_(updater) {}

    void show(std::int64_t total) {
        UpdaterState& state = updater_.state;
        int bar = kBarAtEnd;
        percentage_ = 100;
        const std::int64_t expected = state.expectedDownloadBytes;
        if (total > kSmallAnswerBytes && total < expected) {
            const double share = static_cast<double>(total) / static_cast<double>(expected);
            percentage_ = static_cast<std::int16_t>(std::floor(share * 100));
            bar = static_cast<int>(std::floor(share * kBarScale)) + kBarOffset;
        }
        // Once the unit has gone the window tells the user to reconnect it; the rest of the
        // answer arriving must not cover that with a percentage.
        if (!state.unitReady)
            return;
        if (percentage_ != shownPercentage_ || state.languageId != shownLanguage_) {
            shownPercentage_ = percentage_;
            shownLanguage_ = state.languageId;
            shownText_ = pickText(state.languageId, kReceivingPrefix) +
                         QString::number(percentage_) + QStringLiteral("%");
        }
        updater_.main.prgb1.setValue(bar);
        updater_.main.lblStatus.setCaption(shownText_);
    }
    std::int16_t percentage() const { return percentage_; }

private:
    Updater& updater_;
    std::int16_t percentage_ = 0;
    std::int16_t shownPercentage_ = -1;
    std::int16_t shownLanguage_ = 0;
    QString shownText_;
};

struct ReadOutcome {
    bool ok = true;         // the body ended, rather than breaking off or outgrowing its bound
    std::int64_t total = 0; // 64 bits: an answer beyond 2 GiB must not wrap the total
};

// The body in blocks to store, showing the progress. An answer that grows beyond limit bytes
// stops there and counts as broken off.
ReadOutcome readAnswer(Updater& updater, OpenThings& open, ReceivingProgress& progress,
                       std::int64_t limit, const std::function<void(QByteArrayView)>& store) {
    platform::Internet& internet = updater.platform.internet();
    ReadOutcome outcome;
    QByteArray block;
    // Events run every 10 ms rather than after each 4 KiB block: a pump costs more than a block.
    EventPacer pacer(updater.platform.clock(), 1);
    for (;;) {
        outcome.ok = internet.readFile(open.request, block, kBufferSize);
        pacer.pass();
        // Built only when it is written: with the log off, a line per block would cost more
        // than the block.
        if (updater.main.mnuMainLogFile.checked())
            AppendLogLine(updater,
                          QStringLiteral(" Read from page: ") +
                              (outcome.ok ? QStringLiteral("True") : QStringLiteral("False")) +
                              QStringLiteral(" : ") + QString::number(block.size()) +
                              QStringLiteral(" : ") + QString::number(kBufferSize) +
                              QStringLiteral(" :: LogFN ") +
                              QString::number(NextFileNumber(updater)));
        if (block.isEmpty() || !outcome.ok)
            return outcome;
        outcome.total += block.size();
        if (outcome.total > limit) {
            outcome.ok = false;
            AppendLogLine(updater, QStringLiteral(" Answer beyond its bound of ") +
                                       QString::number(limit) + QStringLiteral(" bytes"));
            return outcome;
        }
        progress.show(outcome.total);
        store(block);
    }
}

// A read that brought nothing gets one more try, the whole answer at once, into target.
void fetchEmptyAnswerAgain(Updater& updater, const QString& address, const QString& target,
                           std::int64_t limit, std::int64_t received) {
    platform::Files& files = updater.platform.files();
    const bool nothing = received == 0;
    AppendLogLine(updater, QStringLiteral(" ******************************* "));
    if (nothing) {
        AppendLogLine(updater, QStringLiteral(" Download Error, 0 byte file detected!!!"));
        updater.platform.internet().downloadToFile(kAgentName, address, target, limit);
        AppendLogLine(updater, QStringLiteral(" Download To File Alternative :: ") +
                                   FileSizeText(updater, target, SizeText::SpaceAfter));
    }
    AppendLogLine(updater, QStringLiteral(" ******************************* "));
    if (nothing && files.fileLength(target) == 0) {
        AppendLogLine(updater, QStringLiteral(" Download Error, 0 byte file detected!!!"));
        throw EmptyAnswerError(updater.state.languageId);
    }
}

// A large answer counts the rest of the way up to 100 percent over about a second.
void closingAnimation(Updater& updater, std::int16_t percentage) {
    platform::Clock& clock = updater.platform.clock();
    frmMain& main = updater.main;
    const int remaining = 100 - percentage;
    if (main.prgb1.value() < kBarAtEnd && remaining > 0) {
        const int step = kAnimationMs / remaining;
        while (percentage <= 99) {
            clock.letEventsRun();
            WaitWithEvents(clock, step);
            ++percentage;
            main.lblStatus.setCaption(pickText(updater.state.languageId, kClosingPrefix) +
                                      QString::number(percentage) + QStringLiteral("%"));
            main.prgb1.setValue(percentage * kBarScale / 100 + kBarOffset);
        }
    }
    main.prgb1.setValue(kBarAtEnd);
}

} // namespace

std::int64_t DataAnswerLimit(std::int64_t expectedBytes) {
    return std::max(kDataAnswerLimitFactor * expectedBytes, kDataAnswerLimitFloor);
}

platform::Error EmptyAnswerError(std::int16_t languageId) {
    return platform::Error(kEmptyFile, emptyAnswerMessage(languageId));
}

bool DownloadDataFile(Updater& updater, const QString& address, const QString& target) {
    platform::Clock& clock = updater.platform.clock();
    platform::Files& files = updater.platform.files();
    platform::Internet& internet = updater.platform.internet();
    UpdaterState& state = updater.state;
    OpenThings open{files, internet};
    const std::int64_t expected = std::max<std::int64_t>(state.expectedDownloadBytes, 0);
    const std::int64_t limit = DataAnswerLimit(expected);

    checkRoomForAnswer(files, target, expected);
    openRequest(updater, open, address);

    // Asked by the run, the blocks go through the cleaner into the processed file as they
    // arrive, and the answer itself is never stored.
    const QString cleanInto = state.cleanAnswerInto;
    std::optional<CleanedAnswerFile> cleaned;
    if (files.exists(target))
        files.remove(target);
    if (cleanInto.isEmpty()) {
        open.fileNumber = files.open(target, platform::OpenMode::Binary);
    } else {
        if (files.exists(cleanInto))
            files.remove(cleanInto);
        open.fileNumber = files.open(cleanInto, platform::OpenMode::Output);
        open.unfinished = cleanInto;
        cleaned.emplace(files, open.fileNumber);
    }
    clock.letEventsRun();

    ReceivingProgress progress(updater);
    const int number = open.fileNumber;
    const ReadOutcome outcome =
        readAnswer(updater, open, progress, limit, [&](QByteArrayView block) {
            if (cleaned)
                cleaned->feed(block);
            else
                files.write(number, block);
        });
    AppendLogLine(updater,
                  QStringLiteral(" End or Error: ") + QString::number(internet.lastError()));
    if (cleaned && outcome.ok && outcome.total > 0)
        cleaned->finish();
    open.closeFile();
    clock.letEventsRun();
    // An answer that broke off after some of it had arrived is not the answer: stored, it would
    // go onto the unit as its database.
    if (!outcome.ok && outcome.total > 0)
        throw downloadFailedError(state.languageId);

    if (cleaned && outcome.total == 0) {
        // Nothing came: the second fetch stores its answer whole, and the cleaning step cleans
        // it from there.
        files.remove(cleanInto);
        open.unfinished.clear();
        cleaned.reset();
        files.close(files.open(target, platform::OpenMode::Binary));
    }
    fetchEmptyAnswerAgain(updater, address, target, limit, outcome.total);
    if (cleaned) {
        state.cleanedAnswer = cleaned->describe(cleanInto, state.serialNumber);
        open.unfinished.clear();
    }
    const std::int64_t length = outcome.total > 0 ? outcome.total : files.fileLength(target);
    if (length > kAnimatedFileBytes && state.unitReady)
        closingAnimation(updater, progress.percentage());
    return true;
}
