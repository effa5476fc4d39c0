/*
 * Runs RunUpdate from start to finish on a simulated platform and checks what it leaves behind:
 * the unit's files, the log, the status text, the progress bar, the message boxes and the order of
 * the operations it called. RunFixture builds the surroundings and puts recording doubles into
 * updater.steps. A typical test adjusts the fixture, calls RunUpdate and then reads the fixture's
 * records and the simulated files. Whatever has to happen in the middle of a run is planted
 * beforehand, through onDownload, a replaced step or a clock pass hook, because RunUpdate returns
 * after the whole run is over.
 */
#include "run/RunUpdate.h"
#include "core/LogFile.h"
#include "core/TempFolder.h"
#include "core/Updater.h"
#include "install/MD5Driver.h"
#include "platform/Ansi.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "run/AnswerCleaner.h"
#include "support/LogTestSupport.h"
#include "support/TestPlatform.h"
#include "support/UnitDigest.h"
#include "support/WiredUpdater.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using testing_support::LogReader;
using testing_support::TestPlatform;

// gtest finds these printers by argument-dependent lookup, so they have to stand in the global
// namespace, where QString is declared. Inside the unnamed namespace below they would not be
// found, and a failed comparison would be printed in gtest's generic form.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
void PrintTo(const QStringList& l, std::ostream* os) {
    *os << "{\n";
    // One item to a line, so that two long logs or call lists in a failure message can be compared
    // by eye.
    for (const QString& s : l)
        *os << "  \"" << s.toStdString() << "\"\n";
    *os << "}";
}

namespace {

// One answer line made fit for the unit (every TAB removed, then spaces at both ends), without
// the line end the cleaner gives it.
QByteArray CleanAnswerLine(const QByteArray& line) {
    QByteArray out;
    // The cleaner hands its output to this sink in pieces, so the pieces are appended, not
    // assigned. The sink refers to the local array, which has to outlive the cleaner.
    AnswerCleaner cleaner([&out](QByteArrayView bytes) { out.append(bytes); });
    cleaner.feed(line);
    // The input has no line end of its own, so finish() is what tells the cleaner that the line is
    // complete.
    cleaner.finish();
    // Takes off the CR LF. Chopping more bytes than there are empties the array, so a line for
    // which the cleaner gives out nothing comes back empty as well.
    out.chop(2);
    return out;
}

// Ends in the question mark, so the two query parts can be appended to it as they are.
const QString kAddress = QStringLiteral("http://updates.example/KerrowCheck.cfm?");
// Both paths are in the simulated platform's drive notation. tp.files() takes them directly, while
// the host file helpers need them translated by tp.hostPath(). The answer is stored under the
// first and its cleaned form under the second, which is then copied to the unit.
const QString kDownload = QStringLiteral("C:\\Temp\\temptovu.qd");
const QString kProcessed = QStringLiteral("C:\\Temp\\temptovuz.qd");

// A recognised unit on E:, logging on, and the run's operations played by doubles that record
// their calls and leave a bracketed line in the log where the real ones write theirs.
struct RunFixture {
    RunFixture() : updater(tp.platform()) {
        // The log is looked for in this folder, see logHost(), so it is created and made known to
        // the platform before any run can write to it.
        desktop = tp.dir() + QStringLiteral("/Desktop");
        QDir().mkpath(desktop);
        tp.system().desktop = desktop;
        InitTempFolder(updater);
        // makeDrive gives the host folder that stands behind E:. Tests reach the same file either
        // way: unit + "/warn.db" on the host is E:\warn.db to the updater.
        unit = tp.makeDrive(QLatin1Char('E'));
        UpdaterState& s = updater.state;
        s.unitDrive = QStringLiteral("E");
        s.serialNumber = QStringLiteral("TV0001");
        // A run needs unitReady to do the unit's part. Tests clear it to play a unit that has been
        // pulled out.
        s.unitConnected = true;
        s.unitReady = true;
        updater.main.mnuMainLogFile.setChecked(true);
        // Set before the connection below is made, so history() begins with this 5 while
        // progressAt holds just the changes that come later.
        updater.main.prgb1.setValue(5);
        QObject::connect(&updater.main.prgb1, &platform::Control::changed, [this] {
            progressAt.push_back({updater.main.prgb1.value(), tp.clock().elapsed()});
        });

        // The doubles capture this, so a fixture has to stay where it was built. A test may put
        // another function in place of a double after construction. The replacement then leaves no
        // entry in calls unless it adds one itself.
        RunSteps& st = updater.steps;
        st.CheckScriptAddress = [](Updater&) { return kAddress; };
        st.BuildRequestQuery = [this](Updater&) {
            calls << QStringLiteral("BuildRequestQuery");
            return QStringLiteral("z=0Cc1&s=TV0001&v=204&b=7&o=0");
        };
        st.BuildOptionsQuery = [this](Updater& u) {
            calls << QStringLiteral("BuildOptionsQuery");
            u.state.expectedDownloadBytes = 2500000;
            return QStringLiteral("&c=0,1");
        };
        st.DownloadDataFile = [this](Updater& u, const QString& address, const QString& target) {
            calls << QStringLiteral("DownloadDataFile");
            downloadAddress = address;
            downloadTarget = target;
            // The status is copied here because the run replaces it with another text later.
            statusWhileDownloading = u.main.lblStatus.caption();
            AppendLogLine(u, QStringLiteral(" [download]"));
            // The bar moves before onDownload is called, so a run whose download then throws still
            // has 75 in its history.
            u.main.prgb1.setValue(75);
            // The member is looked up at the time of the call, so a test can assign its own
            // onDownload any time before the run.
            return onDownload(u, target);
        };
        // The default download succeeds and stores the raw answer. It does not clean anything,
        // which leaves the cleaning to the run itself.
        onDownload = [this](Updater&, const QString& target) {
            testing_support::writeHostFile(tp.hostPath(target), answer);
            return true;
        };
        st.CreateInf = [this](Updater& u) {
            calls << QStringLiteral("CreateInf");
            // Noted at this moment because the processed file is deleted before the run returns.
            // Afterwards nobody could tell whether it was still there for this step.
            processedExistedForInf = tp.files().exists(kProcessed);
            testing_support::writeHostFile(unit + QStringLiteral("/warn.inf"), "inf\r\n");
            AppendLogLine(u, QStringLiteral(" [inf]"));
        };
        st.UpdateDownloadOptions = [this](Updater& u) {
            calls << QStringLiteral("UpdateDownloadOptions");
            // The timer and the status are noted at the refresh of the list, the first step after
            // the unit's part has ended, well or badly.
            endWaitAtList = u.main.tmrEndWait.enabled();
            statusAtList = u.main.lblStatus.caption();
            AppendLogLine(u, QStringLiteral(" [list]"));
        };
        st.CompleteUpdate = [this](Updater& u) {
            calls << QStringLiteral("CompleteUpdate");
            AppendLogLine(u, QStringLiteral(" [complete]"));
        };
    }

    QString logHost() const { return desktop + QStringLiteral("/TovrinUSBLog.txt"); }
    QStringList log() const { return reader.texts(logHost()); }
    std::vector<int> progress() const { return updater.main.prgb1.history(); }
    bool unitHas(const char* name) const {
        return QFile::exists(unit + QLatin1Char('/') + QLatin1String(name));
    }
    // Hidden files are included so that a leftover with that attribute would be noticed too. QDir
    // sorts by name unless told otherwise, so the result can be compared with a fixed list.
    QStringList unitFiles() const { return QDir(unit).entryList(QDir::Files | QDir::Hidden); }

    // Must stay declared before updater. Members are initialised in the order of declaration, and
    // the constructor passes tp.platform() to updater. Destruction runs the other way round, so
    // updater goes while the platform still exists.
    TestPlatform tp;
    WiredUpdater updater;
    QString desktop;
    QString unit;
    LogReader reader;
    QByteArray answer;
    // Gets the path in drive notation. It returns true for a finished download, and a failure is
    // played by throwing platform::Error.
    std::function<bool(Updater&, const QString&)> onDownload;

    QStringList calls;
    QString downloadAddress, downloadTarget, statusWhileDownloading, statusAtList;
    bool processedExistedForInf = false;
    bool endWaitAtList = false;
    // Bar value and the clock's elapsed milliseconds at the moment it was set.
    std::vector<std::pair<int, std::uint64_t>> progressAt;
};

// Both ends are included: range(88, 95) gives eight values. It is empty if from is greater than
// to.
std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

// Joins the parts in the order given, so an expected bar history can mix single values with
// ranges.
std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// The log up to its completion code, and the code, which must be the digest of what precedes
// it.
void expectCompletionCode(const RunFixture& f) {
    const QByteArray bytes = testing_support::readHostFile(f.logHost());
    // The log ends in CR LF, at size - 2. Starting the search at size - 3 skips that one and finds
    // the end of the line before. For "a\r\nb\r\n", six bytes, the search starts at 3 and gives 1,
    // so before is "a\r\n" and line is "b\r\n".
    const int last = bytes.lastIndexOf("\r\n", bytes.size() - 3);
    ASSERT_GT(last, 0);
    const QByteArray before = bytes.left(last + 2);
    const QByteArray line = bytes.mid(last + 2);
    // The digest is taken over text, so the bytes are decoded from the ANSI code page first, and
    // before keeps its final CR LF. One byte more or less would give another code.
    const QByteArray expected =
        " Completion Code: " + MD5Driver::DigestText(platform::fromAnsi(before)).toLatin1() +
        "\r\n";
    // Just the end of the line is compared, which leaves room for what the log puts in front of
    // the text.
    EXPECT_TRUE(line.endsWith(expected)) << line.toStdString();
    EXPECT_TRUE(before.endsWith(" Update Complete\r\n"));
}

// A copy whose check failed: the copy's error box, the unit not ready, its old pair untouched.
void expectFailedCopyKeptTheOldPair(RunFixture& f) {
    // The caller must have put "old" and "old inf" on the unit before the run, as the last two
    // checks compare with them. A failed ASSERT leaves this helper but not the test that called
    // it.
    ASSERT_EQ(f.tp.boxes().shown.size(), 1u);
    EXPECT_EQ(f.tp.boxes().shown[0].text,
              QStringLiteral("An Error has occured while trying to copy the data to the Tovrin: "
                             "\r\n57 Device I/O error"));
    EXPECT_FALSE(f.updater.state.unitReady);
    EXPECT_EQ(testing_support::readHostFile(f.unit + QStringLiteral("/warn.db")), "old\r\n");
    EXPECT_EQ(testing_support::readHostFile(f.unit + QStringLiteral("/warn.inf")), "old inf\r\n");
}

} // namespace

TEST(RunUpdate, DataAnswerGoesOntoTheUnitCleaned) {
    RunFixture f;
    // One line for each rule. "  abc\t" loses its tab and outer spaces, the lines of tabs or
    // spaces alone vanish, and "foo\tbar" closes up to "foobar". The control bytes 0x0b and 0x0c
    // are not blanks, so the spaces between them stay. A lone \n does not end a line, and "last"
    // is given the CR LF it lacks.
    f.answer =
        "*\r\n  abc\t\r\n\t\t\r\nfoo\tbar\r\n   \r\n\x0b x \x0c\r\na\nb\r\nSt\xe9phane \r\nlast";
    const QByteArray cleaned =
        "*\r\nabc\r\nfoobar\r\n\x0b x \x0c\r\na\nb\r\nSt\xe9phane\r\nlast\r\n";

    RunUpdate(f.updater);

    EXPECT_EQ(f.calls, QStringList({"BuildRequestQuery", "BuildOptionsQuery", "DownloadDataFile",
                                    "CreateInf", "UpdateDownloadOptions", "CompleteUpdate"}));
    // The address is followed by both query parts in the order in which they were built, with
    // nothing put between them.
    EXPECT_EQ(f.downloadAddress, kAddress + QStringLiteral("z=0Cc1&s=TV0001&v=204&b=7&o=0&c=0,1"));
    EXPECT_EQ(f.downloadTarget, kDownload);
    EXPECT_EQ(f.statusWhileDownloading, QStringLiteral("Please wait... \r\nConnecting To Server"));
    EXPECT_EQ(f.updater.main.lblStatus.caption(),
              QStringLiteral("Data Downloaded.\r\nPlease wait while the data is saved."));
    EXPECT_TRUE(f.updater.main.visible());
    EXPECT_TRUE(f.updater.main.hasFocus());
    EXPECT_FALSE(f.updater.state.serverError);
    EXPECT_TRUE(f.updater.state.unitReady);
    EXPECT_TRUE(f.tp.boxes().shown.empty());

    EXPECT_EQ(testing_support::readHostFile(f.unit + QStringLiteral("/warn.db")), cleaned);
    // Together with the checks below this fixes an order: the processed file must outlast
    // CreateInf and be deleted before the run returns.
    EXPECT_TRUE(f.processedExistedForInf);
    EXPECT_FALSE(f.tp.files().exists(kDownload));
    EXPECT_FALSE(f.tp.files().exists(kProcessed));
    EXPECT_EQ(f.tp.files().openCount(), 0);

    const QString size = QString::number(cleaned.size());
    QStringList log = f.log();
    ASSERT_FALSE(log.isEmpty());
    // The code depends on the times in the log, so it has no fixed value to compare with. It is
    // taken off the list here and recomputed from the file by expectCompletionCode.
    const QString code = log.takeLast();
    EXPECT_TRUE(code.startsWith(QStringLiteral(" Completion Code: "))) << code.toStdString();
    // The bracketed lines come from the doubles and show where each operation falls among the
    // run's own lines. Two sizes appear: the raw answer's for the downloaded file and the cleaned
    // one's from there on. The attributes line says NO FILE because the unit had no database yet.
    EXPECT_EQ(log, QStringList({
                       " Start Update ",
                       " " + kAddress,
                       " URL Params z=0Cc1&s=TV0001&v=204&b=7&o=0&c=0,1",
                       " [download]",
                       " Downloaded File: C:\\Temp\\temptovu.qd : " +
                           QString::number(f.answer.size()) + " bytes",
                       " Processed File: C:\\Temp\\temptovuz.qd : " + size + " bytes :: LogFN 1",
                       " Set Attributes: E:\\warn.db : NO FILELogFN 1",
                       " Closed Files ",
                       " File copied to Tovrin: C:\\Temp\\temptovuz.qd -> E:\\warn.db : " + size +
                           " bytes LogFN 1",
                       " [inf]",
                       " [list]",
                       " Download Options Updated",
                       " [complete]",
                       " Update Complete",
                   }));
    expectCompletionCode(f);

    // 5 is the fixture's and 75 the download double's. The run adds 80 before the copy, 87 to 95
    // after it, and 100 at the end.
    EXPECT_EQ(f.progress(), concat({{5, 75, 80, 87}, range(88, 95), {100}}));
    // 88 to 95 a step each 200 ms.
    std::uint64_t previous = 0;
    for (const auto& [value, at] : f.progressAt) {
        if (value >= 88 && value <= 95) {
            // previous is the time of the change before, whatever its value, so the step to 88 is
            // measured from 87. Eight steps of over 200 ms make more than 1600 ms of the 2500
            // allowed for the whole run.
            EXPECT_GT(at - previous, 200u) << value;
            EXPECT_LT(at - previous, 220u) << value;
        }
        previous = at;
    }
    EXPECT_LT(f.tp.clock().elapsed(), 2500u);
}

// A first line longer than one character makes the answer an error text. It is cleaned like data,
// so the tab and the outer spaces go while the two spaces inside "Server  busy" stay. The status
// has an empty line between the first answer line and the rest.
TEST(RunUpdate, ErrorAnswerIsShownUnderTheErrorText) {
    RunFixture f;
    f.answer = "<html>\r\n\tServer  busy \r\n";

    RunUpdate(f.updater);

    const QString status =
        QStringLiteral("*** An Error has occurred ***\r\n<html>\r\n\r\nServer  busy\r\n");
    EXPECT_EQ(f.updater.main.lblStatus.caption(), status);
    EXPECT_TRUE(f.updater.state.serverError);
    // An error answer skips the list refresh as well as the information file, which a failed
    // download does not.
    EXPECT_EQ(f.calls, QStringList({"BuildRequestQuery", "BuildOptionsQuery", "DownloadDataFile",
                                    "CompleteUpdate"}));
    EXPECT_TRUE(f.unitFiles().isEmpty()) << "the unit is untouched";
    EXPECT_FALSE(f.tp.files().exists(kProcessed)) << "the run leaves nothing in Temp";
    EXPECT_FALSE(f.tp.files().exists(kDownload));
    const QStringList log = f.log();
    EXPECT_FALSE(log.contains(QStringLiteral(" Download Options Updated")));
    EXPECT_FALSE(log.contains(QStringLiteral(" Update Complete")));
    ASSERT_GE(log.size(), 3);
    // The message is a single log entry though it contains line breaks, so it is found second from
    // the end. No completion code follows, and [complete] stays the last line.
    EXPECT_EQ(log[log.size() - 2], QStringLiteral(" Error Message: \r\n") + status);
    EXPECT_EQ(log.back(), QStringLiteral(" [complete]"));
    EXPECT_EQ(f.progress(), std::vector<int>({5, 75}));
    EXPECT_TRUE(f.tp.boxes().shown.empty());
}

TEST(RunUpdate, ErrorAnswerWithTheUnitGoneDoesNotComplete) {
    RunFixture f;
    f.answer = "Unknown serial\r\n";
    // The unit is pulled out while the error text is being shown.
    f.updater.steps.CompleteUpdate = [&f](Updater&) {
        f.calls << QStringLiteral("CompleteUpdate");
    };
    // After an error answer CompleteUpdate depends on unitReady, so clearing the flag while the
    // text is on show must suppress it. The runs below that lose the unit without an error answer
    // still call it.
    f.tp.clock().addPassHook([&f] {
        if (f.updater.state.serverError)
            f.updater.state.unitReady = false;
    });
    RunUpdate(f.updater);
    EXPECT_FALSE(f.calls.contains(QStringLiteral("CompleteUpdate")));
}

// What counts is the length of the first line once cleaned: one character means data, more means
// an error text. "\t*\t" shrinks to "*" and is data, "X" is data too, and "  * *" is still three
// characters long after trimming and so is an error.
TEST(RunUpdate, FirstLineDecidesBetweenDataAndErrorText) {
    enum class Is { Data, ErrorText, Empty };
    const struct {
        QByteArray answer;
        Is is;
        QByteArray database;
    } cases[] = {
        {"*\r\n1;2\r\n", Is::Data, "*\r\n1;2\r\n"},
        {"X\r\n", Is::Data, "X\r\n"},
        {"\t*\t\r\n", Is::Data, "*\r\n"},
        {"ab\r\n", Is::ErrorText, ""},
        {"  * *\r\n", Is::ErrorText, ""},
        // Blank lines only: an empty answer, never an empty database on the unit.
        {"   \r\n\t\r\n\r\n", Is::Empty, ""},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so that boxes, calls and files of one answer cannot be
        // taken for those of the next.
        RunFixture f;
        f.answer = c.answer;
        RunUpdate(f.updater);
        const std::string name = c.answer.toStdString();
        // The three outcomes exclude each other. serverError is set for an error text alone, and
        // the database and CreateInf belong to data alone. An empty answer gives neither and is
        // reported as a failed download with a box.
        EXPECT_EQ(f.updater.state.serverError, c.is == Is::ErrorText) << name;
        EXPECT_EQ(f.unitHas("warn.db"), c.is == Is::Data) << name;
        EXPECT_EQ(f.calls.contains(QStringLiteral("CreateInf")), c.is == Is::Data) << name;
        if (c.is == Is::Data) {
            EXPECT_EQ(testing_support::readHostFile(f.unit + QStringLiteral("/warn.db")),
                      c.database);
        }
        if (c.is == Is::Empty) {
            ASSERT_EQ(f.tp.boxes().shown.size(), 1u) << name;
            EXPECT_TRUE(f.tp.boxes().shown[0].text.startsWith(QStringLiteral(
                "522 An error has occurred whilst downloading the data from the Quillmoor "
                "Devices Server. This error may occur if your firewall")))
                << f.tp.boxes().shown[0].text.toStdString();
            EXPECT_EQ(f.updater.main.lblStatus.caption(),
                      QStringLiteral("*** Download failed ***"));
            EXPECT_FALSE(f.updater.state.unitReady);
        }
    }
}

// Tabs have to go before the spaces are trimmed: " \t a b \t " becomes "  a b  " and then "a b".
// Trimming first would leave a space at each end. Bytes such as 0x0b and 0xa0 count as text.
TEST(RunUpdate, CleanAnswerLine) {
    const struct {
        QByteArray in, out;
    } cases[] = {
        {"  abc\t", "abc"}, {"\t\t", ""}, {"foo\tbar", "foobar"},       {" \t a b \t ", "a b"},
        {"", ""},           {"   ", ""},  {"\x0b x\xa0", "\x0b x\xa0"}, {"a\nb", "a\nb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanAnswerLine(c.in), c.out) << c.in.toStdString();
}

TEST(RunUpdate, DownloadFailureStillRefreshesAndCompletes) {
    RunFixture f;
    f.updater.state.languageId = 3;
    // The return type is written out because the body ends in a throw. Without it the lambda would
    // return void and could not be stored in a function that returns bool.
    f.onDownload = [](Updater& u, const QString&) -> bool {
        u.main.prgb1.setValue(40);
        throw platform::Error(521, QStringLiteral("Yhteys palvelimeen ei onnistu"));
    };

    RunUpdate(f.updater);

    ASSERT_EQ(f.tp.boxes().shown.size(), 1u);
    const auto& box = f.tp.boxes().shown[0];
    // The box shows the error's number, a space and its text. The exception ends the unit's part
    // of the run but does not leave RunUpdate.
    EXPECT_EQ(box.text, QStringLiteral("521 Yhteys palvelimeen ei onnistu"));
    EXPECT_EQ(box.title, QStringLiteral("Tovrin Updater Error"));
    EXPECT_EQ(box.icon, platform::MsgIcon::Critical);
    EXPECT_FALSE(f.updater.state.unitReady);
    EXPECT_EQ(f.statusAtList, QString::fromUtf8("*** Lataus epäonnistui ***"));
    // A failed download starts this timer before the list is refreshed. A unit pulled out during
    // the download does not.
    EXPECT_TRUE(f.endWaitAtList);
    EXPECT_EQ(f.calls, QStringList({"BuildRequestQuery", "BuildOptionsQuery", "DownloadDataFile",
                                    "UpdateDownloadOptions", "CompleteUpdate"}));
    EXPECT_EQ(f.progress(), std::vector<int>({5, 75, 40})) << "a failed run fills no bar";
    EXPECT_TRUE(f.unitFiles().isEmpty());
    EXPECT_FALSE(f.tp.files().exists(kProcessed));
    const QStringList log = f.log();
    // Three opening lines (start, address, parameters), the five compared below and the completion
    // code make nine. "Update Complete" is written even though the download failed.
    ASSERT_EQ(log.size(), 9);
    EXPECT_EQ(log.mid(3, 5), QStringList({" [download]", " [list]", " Download Options Updated",
                                          " [complete]", " Update Complete"}));
    expectCompletionCode(f);
}

// Three runs for each language, as one run cannot show all the texts: a data answer, an error
// answer and a failed download. Ids 6 and 9 expect the same texts as 0. The table is UTF-8, hence
// fromUtf8 in the comparisons.
TEST(RunUpdate, TextsInEveryLanguage) {
    const struct {
        std::int16_t id;
        const char* connecting;
        const char* dataDownloaded;
        const char* errorOccurred;
        const char* downloadFailed;
        const char* title;
    } cases[] = {
        {0, "Please wait... \r\nConnecting To Server",
         "Data Downloaded.\r\nPlease wait while the data is saved.",
         "*** An Error has occurred ***", "*** Download failed ***", "Tovrin Updater Error"},
        {1, "Veuillez patienter...\r\nConnexion au serveur en cours.",
         "Données téléchargées.\r\nVeuillez patienter pendant la sauvegarde des données.",
         "*** Une erreur est survenue ***", "*** Téléchargement échoué ***",
         "Erreur de mise à jour"},
        {2, "Geduld alstublieft... \r\nZoekt verbinding met de server",
         "De data is gedownload. \r\nWacht tot de data opgeslagen is.",
         "*** Er heeft zich een fout voorgedaan ***", "*** Het downloaden is mislukt ***",
         "Tovrin Update Fout"},
        {3, "Odota... \r\nYhdistää palvelimeen",
         "Tiedot on ladattu. \r\nOdota että tiedot tallennetaan.", "*** Virhe tapahtunut ***",
         "*** Lataus epäonnistui ***", "Tovrin Updater Error"},
        {4, "Vänta... \r\nAnsluter till server",
         "Informationen är nedladdad. \r\nVänta att informationen lagrats.",
         "*** Ett fel har uppstått ***", "*** Nedladdningen misslyckades ***",
         "Tovrin Updater Error"},
        {5, "Espere un momento... \r\nConectando con el servidor",
         "Datos descargados. \r\nEspere mientras se guardan los datos.",
         "*** Se ha producido un error ***", "*** Error de descarga ***",
         "Error del programa de actualización de Tovrin"},
        {6, "Please wait... \r\nConnecting To Server",
         "Data Downloaded.\r\nPlease wait while the data is saved.",
         "*** An Error has occurred ***", "*** Download failed ***", "Tovrin Updater Error"},
        {7, "Aguarde, por favor... \r\nA efectuar ligação ao servidor",
         "Dados descarregados. \r\nPor favor, aguarde enquanto os dados são guardados.",
         "*** Ocorreu um erro ***", "*** Foi impossível efectuar o descarregamento ***",
         "Erro de actualização do Tovrin"},
        {8, "Bitte warten... \r\nVerbindung zum Server",
         "Daten heruntergeladen. \r\nBitte warten Sie, während die Daten gespeichert werden.",
         "*** Es ist ein Fehler aufgetreten ***", "*** Download fehlgeschlagen ***",
         "Tovrin Updater-Fehler"},
        {9, "Please wait... \r\nConnecting To Server",
         "Data Downloaded.\r\nPlease wait while the data is saved.",
         "*** An Error has occurred ***", "*** Download failed ***", "Tovrin Updater Error"},
    };
    for (const auto& c : cases) {
        {
            RunFixture f;
            f.updater.state.languageId = c.id;
            f.answer = "*\r\n";
            RunUpdate(f.updater);
            EXPECT_EQ(f.statusWhileDownloading, QString::fromUtf8(c.connecting)) << c.id;
            EXPECT_EQ(f.updater.main.lblStatus.caption(), QString::fromUtf8(c.dataDownloaded))
                << c.id;
        }
        {
            RunFixture f;
            f.updater.state.languageId = c.id;
            f.answer = "No\r\n";
            RunUpdate(f.updater);
            EXPECT_EQ(f.updater.main.lblStatus.caption(),
                      QString::fromUtf8(c.errorOccurred) + QStringLiteral("\r\nNo\r\n"))
                << c.id;
        }
        {
            RunFixture f;
            f.updater.state.languageId = c.id;
            f.onDownload = [](Updater&, const QString&) -> bool {
                throw platform::Error(522, QStringLiteral("x"));
            };
            RunUpdate(f.updater);
            EXPECT_EQ(f.updater.main.lblStatus.caption(), QString::fromUtf8(c.downloadFailed))
                << c.id;
            ASSERT_EQ(f.tp.boxes().shown.size(), 1u);
            EXPECT_EQ(f.tp.boxes().shown[0].title, QString::fromUtf8(c.title)) << c.id;
        }
    }
}

// The download itself reports success, so it is unitReady alone that stops the run here. The
// stored answer is deleted unprocessed, no box appears, and the list is still refreshed and the
// update completed.
TEST(RunUpdate, UnitPulledOutDuringTheDownload) {
    RunFixture f;
    f.answer = "*\r\n1\r\n";
    f.onDownload = [&f](Updater& u, const QString& target) {
        testing_support::writeHostFile(f.tp.hostPath(target), f.answer);
        // The removal handling runs inside the download's event processing.
        u.state.unitReady = false;
        u.state.unitConnected = false;
        return true;
    };

    RunUpdate(f.updater);

    EXPECT_FALSE(f.tp.files().exists(kDownload)) << "the run leaves nothing in Temp";
    EXPECT_FALSE(f.tp.files().exists(kProcessed));
    EXPECT_TRUE(f.unitFiles().isEmpty());
    EXPECT_EQ(f.calls, QStringList({"BuildRequestQuery", "BuildOptionsQuery", "DownloadDataFile",
                                    "UpdateDownloadOptions", "CompleteUpdate"}));
    EXPECT_EQ(f.progress(), std::vector<int>({5, 75}));
    EXPECT_TRUE(f.tp.boxes().shown.empty());
    EXPECT_FALSE(f.endWaitAtList);
    EXPECT_FALSE(f.log().join(QLatin1Char('|')).contains(QStringLiteral("Downloaded File")));
}

// Without a ready unit nothing is asked of the server, not even the queries are built, and the
// window is not brought up. The two closing steps run all the same.
TEST(RunUpdate, UnitPulledOutBeforeTheRunStarts) {
    RunFixture f;
    f.updater.state.unitReady = false;
    RunUpdate(f.updater);
    EXPECT_EQ(f.calls, QStringList({"UpdateDownloadOptions", "CompleteUpdate"}));
    EXPECT_EQ(f.progress(), std::vector<int>({5}));
    EXPECT_FALSE(f.updater.main.visible());
}

TEST(RunUpdate, LoggingOffTouchesNoLog) {
    RunFixture f;
    f.updater.main.mnuMainLogFile.setChecked(false);
    f.answer = "*\r\nabc\r\n";
    RunUpdate(f.updater);
    EXPECT_FALSE(QFile::exists(f.logHost()));
    // Looks at the whole folder, so a log under any other name would be noticed too.
    EXPECT_TRUE(QDir(f.desktop).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_EQ(testing_support::readHostFile(f.unit + QStringLiteral("/warn.db")),
              QByteArray("*\r\nabc\r\n"));
    EXPECT_EQ(f.progress().back(), 100);
}

TEST(RunUpdate, ALogThatCannotBeWrittenDoesNotEndTheRun) {
    RunFixture f;
    // No drive Q: has been made in this fixture, so each attempt to write the log fails. The run
    // must carry on to 100 without a box.
    f.updater.state.logFilePath = QStringLiteral("Q:\\gone\\TovrinUSBLog.txt");
    f.answer = "*\r\nabc\r\n";
    RunUpdate(f.updater);
    EXPECT_TRUE(f.unitHas("warn.db"));
    EXPECT_EQ(f.calls.back(), QStringLiteral("CompleteUpdate"));
    EXPECT_EQ(f.progress().back(), 100);
    EXPECT_TRUE(f.tp.boxes().shown.empty());
}

TEST(RunUpdate, ReadOnlyDatabaseOnTheUnitIsReplaced) {
    RunFixture f;
    testing_support::writeHostFile(f.unit + QStringLiteral("/warn.db"), "old data\r\n");
    // Both attributes are set through the simulated platform, since the run asks that platform
    // about them and not the host.
    f.tp.files().setAttributes(QStringLiteral("E:\\warn.db"),
                               platform::attr::ReadOnly | platform::attr::Hidden);
    f.answer = "*\r\nnew\r\n";
    RunUpdate(f.updater);
    EXPECT_EQ(testing_support::readHostFile(f.unit + QStringLiteral("/warn.db")),
              QByteArray("*\r\nnew\r\n"));
    // The size belongs to the file being replaced: "old data" and its CR LF make 10 bytes. The
    // line is therefore written before the copy.
    EXPECT_TRUE(
        f.log().contains(QStringLiteral(" Set Attributes: E:\\warn.db : 10 bytes LogFN 1")));
}

TEST(RunUpdate, CopyFailureWritesNoInformationFile) {
    RunFixture f;
    f.updater.state.languageId = 1;
    f.answer = "*\r\nabc\r\n";
    f.onDownload = [&f](Updater&, const QString& target) {
        testing_support::writeHostFile(f.tp.hostPath(target), f.answer);
        // The drive goes away before the removal has been handled.
        f.tp.prefix().unmapDrive(QLatin1Char('E'));
        return true;
    };

    RunUpdate(f.updater);

    ASSERT_EQ(f.tp.boxes().shown.size(), 1u);
    const auto& box = f.tp.boxes().shown[0];
    EXPECT_EQ(box.text, QStringLiteral("An Error has occured while trying to copy the data to the "
                                       "Tovrin: \r\n76 Path not found"));
    // Language 1 has a title of its own for download errors, see TextsInEveryLanguage. The box for
    // a failed copy does not use it.
    EXPECT_EQ(box.title, QStringLiteral("Tovrin Updater Error")) << "the same in every language";
    EXPECT_EQ(box.icon, platform::MsgIcon::Critical);
    EXPECT_FALSE(f.updater.state.unitReady);
    EXPECT_EQ(f.calls, QStringList({"BuildRequestQuery", "BuildOptionsQuery", "DownloadDataFile",
                                    "UpdateDownloadOptions", "CompleteUpdate"}));
    EXPECT_TRUE(f.unitFiles().isEmpty());
    const QStringList log = f.log();
    const int error = log.indexOf(QStringLiteral(
        " File copied to Device Error: C:\\Temp\\temptovuz.qd -> E:\\warn.db : 76 Path not found "
        ":: LogFN 1"));
    ASSERT_GE(error, 0) << log.join(QLatin1Char('\n')).toStdString();
    // The "Closed Files" line stands between these two. The usual line about the copy still
    // follows the error and reports NO FILE, as nothing can be found at the target.
    EXPECT_EQ(log.value(error - 2),
              QStringLiteral(" Set Attributes: E:\\warn.db : NO FILELogFN 1"));
    EXPECT_EQ(log.value(error + 1),
              QStringLiteral(" File copied to Tovrin: C:\\Temp\\temptovuz.qd -> E:\\warn.db : "
                             "NO FILELogFN 1"));
    // Stops at 80, the value set before the copy. None of the steps from 87 on belong to a run
    // whose copy failed.
    EXPECT_EQ(f.progress(), std::vector<int>({5, 75, 80}));
}

// Events run while the database is copied: a unit pulled out meanwhile gets nothing more
// written, keeps its old pair, and the request to reconnect it stays what the window says.
TEST(RunUpdate, UnitPulledOutDuringTheCopy) {
    RunFixture f;
    testing_support::writeHostFile(f.unit + QStringLiteral("/warn.db"), "old\r\n");
    testing_support::writeHostFile(f.unit + QStringLiteral("/warn.inf"), "old inf\r\n");
    // 2 << 20 is 2,097,152 bytes, enough for the clock to pass while the copy is still under way.
    // A few bytes could be copied between two passes, and the hook would never see the temporary
    // file.
    f.answer = "*\r\n" + QByteArray(2 << 20, 'c') + "\r\n";
    const QString reconnect = QStringLiteral("Update failed, Reconnect Tovrin");
    bool pulled = false;
    f.tp.clock().addPassHook([&] {
        // The copy is written to warndb.tmp beside the database, so the presence of that name
        // shows that it is under way. The flag makes the hook act once.
        if (pulled || !QFile::exists(f.unit + QStringLiteral("/warndb.tmp")))
            return;
        pulled = true; // what the removal handling does
        f.updater.state.unitReady = false;
        f.updater.state.unitConnected = false;
        f.updater.main.lblStatus.setCaption(reconnect);
    });

    RunUpdate(f.updater);

    ASSERT_TRUE(pulled);
    ASSERT_EQ(f.tp.boxes().shown.size(), 1u);
    EXPECT_EQ(f.tp.boxes().shown[0].text,
              QStringLiteral("An Error has occured while trying to copy the data to the Tovrin: "
                             "\r\n71 Disk not ready"));
    // The general text for a failed download must not replace what the removal handling has put in
    // the window.
    EXPECT_EQ(f.statusAtList, reconnect);
    EXPECT_EQ(testing_support::readHostFile(f.unit + QStringLiteral("/warn.db")), "old\r\n");
    EXPECT_EQ(testing_support::readHostFile(f.unit + QStringLiteral("/warn.inf")), "old inf\r\n");
    // The temporary copy has to be gone as well, which the contents of the old pair alone would
    // not show.
    EXPECT_EQ(f.unitFiles(), QStringList({"warn.db", "warn.inf"}));
    EXPECT_EQ(f.calls, QStringList({"BuildRequestQuery", "BuildOptionsQuery", "DownloadDataFile",
                                    "UpdateDownloadOptions", "CompleteUpdate"}));
}

// A unit that gives back something else than it was given (a failing or counterfeit stick) has
// had a failed copy: the copy's box, no information file, the old pair as it was.
TEST(RunUpdate, ACopyTheUnitGivesBackOtherwiseIsAFailedCopy) {
    RunFixture f;
    testing_support::writeHostFile(f.unit + QStringLiteral("/warn.db"), "old\r\n");
    testing_support::writeHostFile(f.unit + QStringLiteral("/warn.inf"), "old inf\r\n");
    f.answer = "*\r\n" + QByteArray(2 << 20, 'c') + "\r\n";
    bool corrupted = false;
    f.tp.clock().addPassHook([&] {
        const QString copy = f.unit + QStringLiteral("/warndb.tmp");
        if (corrupted || !QFile::exists(copy))
            return;
        QFile file(copy);
        // ReadWrite does not truncate, so the leading "*" becomes "X" and the length stays the
        // same: a comparison of sizes would find nothing. The flag is set when the write has
        // succeeded, so a failed attempt is repeated at the next pass.
        corrupted = file.open(QIODevice::ReadWrite) && file.write("X", 1) == 1;
    });

    RunUpdate(f.updater);

    ASSERT_TRUE(corrupted);
    expectFailedCopyKeptTheOldPair(f);
    EXPECT_EQ(f.unitFiles(), QStringList({"warn.db", "warn.inf"}));
    EXPECT_EQ(f.calls, QStringList({"BuildRequestQuery", "BuildOptionsQuery", "DownloadDataFile",
                                    "UpdateDownloadOptions", "CompleteUpdate"}));
}

TEST(RunUpdate, LogFileNumberQuotesTheNumberOfThatWrite) {
    RunFixture f;
    f.answer = "*\r\n";
    // A file the program still holds from elsewhere: the log is opened under 2 until cleaning
    // the answer closes every file.
    f.updater.steps.BuildOptionsQuery = [&f](Updater&) {
        // The file is left open on purpose and takes number 1, which pushes the log to 2.
        f.tp.files().open(QStringLiteral("C:\\Temp\\held.qd"), platform::OpenMode::Output);
        return QStringLiteral("&c");
    };
    RunUpdate(f.updater);
    const QString log = f.log().join(QLatin1Char('|'));
    // The separator after the 1 belongs to the search, so that a number such as 10 would not
    // match.
    EXPECT_TRUE(log.contains(QStringLiteral(":: LogFN 1|")))
        << "cleaning the answer closed every file";
    EXPECT_EQ(f.updater.state.logFileNumber, 1);
}

// The timer fires after 4000 ms: nothing at 3999, one run at the next millisecond. It is off
// afterwards, so a further 20 seconds bring no second run.
TEST(RunUpdate, TmrGoStartsOneRunPerArming) {
    RunFixture f;
    f.answer = "*\r\n";
    f.updater.main.tmrGo.setEnabled(true);
    f.tp.clock().advance(3999);
    EXPECT_TRUE(f.calls.isEmpty());
    f.tp.clock().advance(1);
    EXPECT_EQ(f.calls.count(QStringLiteral("DownloadDataFile")), 1);
    EXPECT_FALSE(f.updater.main.tmrGo.enabled());
    f.tp.clock().advance(20000);
    EXPECT_EQ(f.calls.count(QStringLiteral("DownloadDataFile")), 1);
}

TEST(RunUpdate, LargeAnswerIsCleanedInOnePass) {
    RunFixture f;
    f.updater.main.mnuMainLogFile.setChecked(false);
    QByteArray answer = "*\r\n";
    QByteArray expected = "*\r\n";
    // Each line has a tab and a space to lose at either end. For i = 7, "\t 12345;7;Camera \t" has
    // to become "12345;7;Camera".
    for (int i = 0; i < 200000; ++i) {
        answer += "\t 12345;" + QByteArray::number(i) + ";Camera \t\r\n";
        expected += "12345;" + QByteArray::number(i) + ";Camera\r\n";
    }
    f.answer = answer;
    RunUpdate(f.updater);
    EXPECT_EQ(testing_support::readHostFile(f.unit + QStringLiteral("/warn.db")), expected);
}

// Logging is on, but nothing has been logged yet. With no file to digest, the call neither creates
// one nor shows a box.
TEST(RunUpdate, LogCompletionCodeWithoutALog) {
    RunFixture f;
    LogCompletionCode(f.updater);
    EXPECT_FALSE(QFile::exists(f.logHost()));
    EXPECT_TRUE(f.tp.boxes().shown.empty());
}

// Failing to open the processed file is handled like a failed download, with the same title,
// status and timer, though the download went well. The answer opened for cleaning has to be closed
// on this way out too, hence the count of open files.
TEST(RunUpdate, ATemporaryFileThatCannotBeWrittenEndsTheUnitsPart) {
    RunFixture f;
    f.answer = "*\r\nabc\r\n";
    // A folder where the processed file should go.
    QDir().mkpath(f.tp.hostPath(kProcessed));

    RunUpdate(f.updater);

    ASSERT_EQ(f.tp.boxes().shown.size(), 1u);
    EXPECT_EQ(f.tp.boxes().shown[0].text, QStringLiteral("75 Path/File access error"));
    EXPECT_EQ(f.tp.boxes().shown[0].title, QStringLiteral("Tovrin Updater Error"));
    EXPECT_FALSE(f.updater.state.unitReady);
    EXPECT_EQ(f.statusAtList, QStringLiteral("*** Download failed ***"));
    EXPECT_TRUE(f.endWaitAtList);
    EXPECT_TRUE(f.unitFiles().isEmpty());
    EXPECT_EQ(f.tp.files().openCount(), 0);
    EXPECT_EQ(f.calls.back(), QStringLiteral("CompleteUpdate"));
    EXPECT_EQ(f.progress().back(), 75) << "where the failure left it";
}

// The run asks its download to clean the answer into the processed file as it arrives, and
// only while the download is under way.
TEST(RunUpdate, TheDownloadIsAskedToCleanIntoTheProcessedFile) {
    RunFixture f;
    f.answer = "*\r\n";
    QString asked;
    f.onDownload = [&f, &asked](Updater& u, const QString& target) {
        // Copied during the download because the run clears the request before it returns.
        asked = u.state.cleanAnswerInto;
        testing_support::writeHostFile(f.tp.hostPath(target), f.answer);
        return true;
    };
    RunUpdate(f.updater);
    EXPECT_EQ(asked, kProcessed);
    EXPECT_TRUE(f.updater.state.cleanAnswerInto.isEmpty());
    // This download stored the raw answer and ignored the request. The unit gets its database all
    // the same, as the run then does the cleaning itself.
    EXPECT_TRUE(f.unitHas("warn.db"));
}

// A download that cleaned the answer as it arrived, as the real one does when asked: the
// cleaning step reads nothing again (a stored answer beside it is never looked at), and the
// log, the texts, the bar and the unit are those of a run that cleaned the stored answer.
TEST(RunUpdate, AnAnswerCleanedAsItArrivedIsNotReadAgain) {
    const QByteArray answer = "*\r\n  abc\t\r\n\t\t\r\nfoo\tbar\r\nlast";
    const QByteArray cleaned = "*\r\nabc\r\nfoobar\r\nlast\r\n";

    // The reference: an identical answer, stored raw and cleaned by the run. The second run is
    // compared with it.
    RunFixture afterwards;
    afterwards.answer = answer;
    RunUpdate(afterwards.updater);

    RunFixture asItArrived;
    asItArrived.onDownload = [&](Updater& u, const QString& target) {
        testing_support::writeHostFile(asItArrived.tp.hostPath(u.state.cleanAnswerInto), cleaned);
        // If the run did read this file, its first line is longer than one character and would
        // turn the run into an error answer.
        testing_support::writeHostFile(asItArrived.tp.hostPath(target), "never read\r\n");
        // A path in this record tells the run that the cleaning is done. The byte count is that of
        // the raw answer, not of the cleaned file, and the last digest covers the cleaned bytes
        // followed by the serial number.
        u.state.cleanedAnswer = {u.state.cleanAnswerInto, answer.size(),
                                 testing_support::copyCheckText(cleaned), u.state.serialNumber,
                                 testing_support::unitDigestText(cleaned + "TV0001")};
        return true;
    };
    RunUpdate(asItArrived.updater);

    EXPECT_EQ(testing_support::readHostFile(asItArrived.unit + QStringLiteral("/warn.db")),
              cleaned);
    EXPECT_TRUE(asItArrived.tp.boxes().shown.empty());
    EXPECT_FALSE(asItArrived.tp.files().exists(kDownload)) << "the run leaves nothing in Temp";
    EXPECT_FALSE(asItArrived.tp.files().exists(kProcessed));
    EXPECT_TRUE(asItArrived.processedExistedForInf);
    EXPECT_EQ(asItArrived.calls, afterwards.calls);
    EXPECT_EQ(asItArrived.progress(), afterwards.progress());
    EXPECT_EQ(asItArrived.updater.main.lblStatus.caption(),
              afterwards.updater.main.lblStatus.caption());
    // The completion code digests the log with its times: all but that line.
    QStringList log = asItArrived.log();
    QStringList expected = afterwards.log();
    ASSERT_FALSE(log.isEmpty());
    ASSERT_FALSE(expected.isEmpty());
    log.removeLast();
    expected.removeLast();
    EXPECT_EQ(log, expected);
    // The log quotes the 28 bytes that arrived, neither the 22 of the cleaned file nor the 12 of
    // the file planted beside it.
    EXPECT_TRUE(log.contains(
        " Downloaded File: C:\\Temp\\temptovu.qd : " + QString::number(answer.size()) + " bytes"));
}

// The cleaning step leaves the digests of what it wrote for the copy's check and the
// information file, taken on the way; the run forgets them when it ends.
TEST(RunUpdate, TheCleaningStepLeavesTheDigestsOfWhatItWrote) {
    RunFixture f;
    f.answer = "*\r\n\tabc \r\n\r\n  x\ty\r\nlast";
    CleanedAnswer atInf;
    QByteArray processedAtInf;
    // Replaces the fixture's double to copy the record and the processed file while both still
    // exist. At the end of the run the record is cleared and the file deleted.
    f.updater.steps.CreateInf = [&](Updater& u) {
        atInf = u.state.cleanedAnswer;
        processedAtInf = testing_support::readHostFile(f.tp.hostPath(kProcessed));
    };
    RunUpdate(f.updater);
    EXPECT_EQ(processedAtInf, QByteArray("*\r\nabc\r\nxy\r\nlast\r\n"));
    EXPECT_EQ(atInf.path, kProcessed);
    // 23 bytes came in and 18 were written: the blank line, two tabs and three spaces went, and
    // "last" gained its CR LF.
    EXPECT_EQ(atInf.answerBytes, f.answer.size());
    EXPECT_EQ(atInf.copyCheck, testing_support::copyCheckText(processedAtInf));
    EXPECT_EQ(atInf.serialNumber, QStringLiteral("TV0001"));
    // The serial number is digested directly after the file's last CR LF, with no separator.
    EXPECT_EQ(atInf.digestWithSerial, testing_support::unitDigestText(processedAtInf + "TV0001"));
    EXPECT_TRUE(f.updater.state.cleanedAnswer.path.isEmpty());
    EXPECT_TRUE(f.updater.state.cleanedAnswer.copyCheck.isEmpty());
}

// The copy is checked against the digest taken while the processed file was written: a
// processed file changed after that (here by a byte, the length unchanged) does not reach the
// unit as its database.
TEST(RunUpdate, AProcessedFileChangedAfterItWasWrittenIsAFailedCopy) {
    RunFixture f;
    testing_support::writeHostFile(f.unit + QStringLiteral("/warn.db"), "old\r\n");
    testing_support::writeHostFile(f.unit + QStringLiteral("/warn.inf"), "old inf\r\n");
    f.answer = "*\r\nabc\r\n";
    bool changed = false;
    f.tp.clock().addPassHook([&] {
        // The status text is the cue: it begins like this once the download is over, and the flag
        // limits the change to one pass. The comparison relies on the English text of the
        // fixture's default language.
        if (changed || !f.updater.main.lblStatus.caption().startsWith(QStringLiteral("Data Down")))
            return;
        changed = true;
        testing_support::writeHostFile(f.tp.hostPath(kProcessed), "*\r\nabd\r\n");
    });

    RunUpdate(f.updater);

    ASSERT_TRUE(changed);
    expectFailedCopyKeptTheOldPair(f);
    // The information file may be written only after the copy has passed its check. Otherwise it
    // would describe a database that the unit does not hold.
    EXPECT_FALSE(f.calls.contains(QStringLiteral("CreateInf")));
}
