#include "run/DataDownload.h"
#include "core/Updater.h"
#include "platform/Error.h"
#include "platform/Internet.h"
#include "platform/WaitWithEvents.h"
#include "platform/linux/CurlInternet.h"
#include "support/AnswerReference.h"
#include "support/LocalHttpServer.h"
#include "support/LogTestSupport.h"
#include "support/TestPlatform.h"
#include "support/UnitDigest.h"
#include "support/WiredUpdater.h"

#include <QFile>
#include <QObject>
#include <QRegularExpression>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

using testing_support::LocalHttpServer;
using testing_support::patternBytes;
using testing_support::RefusedPort;
using testing_support::TestPlatform;

namespace {

const QString kTarget = QStringLiteral("C:\\Temp\\temptovu.qd");
const QString kLog = QStringLiteral("C:\\TovrinUSBLog.txt");
const QString kStars = QStringLiteral(" ******************************* ");
const QString kZeroBytes = QStringLiteral(" Download Error, 0 byte file detected!!!");

// The messages, as the user reads them.
const QString kConnectFailedEnglish = QStringLiteral(
    "An error has occurred whilst trying to connect to the Internet. You may not have established "
    "an Internet connection or there may be a problem with your Internet Browser. Please check "
    "your internet connection and browser settings before attempting another download. ");
const QString kConnectFailedFrench =
    QStringLiteral("Une erreur est survenue pendant le téléchargement des données.");
const QString kConnectFailedDutch =
    QStringLiteral("Er heeft zich een fout voorgedaan tijdens het downloaden van de data ");
const QString kDownloadFailedEnglish = QStringLiteral(
    "An error has occurred whilst downloading the data from the Quillmoor Devices Server. This "
    "error may occur if you are not connected to the internet, your firewall software has blocked "
    "the download process or the Corvane server is offline due to essential maintenance. Please "
    "check your internet connection and your firewall settings.");
const QString kDownloadFailedFrench =
    QStringLiteral("Une erreur est survenue pendant le téléchargement des données..");
const QString kDownloadFailedGerman =
    QStringLiteral("Es ist ein Fehler beim Herunterladen der Daten vom Quillmoor Devices-Server "
                   "aufgetreten. Dieser Fehler kann auftreten, wenn keine Verbindung zum Internet "
                   "vorliegt, eine Firewall-Software den Download-Vorgang geblockt hat oder der "
                   "Corvane-Server auf Grund wichtiger Wartungen offline ist. Bitte überprüfen Sie "
                   "Ihre Internetverbindung und Firewall-Einstellungen.");
const QString kEmptyAnswerEnglish = QStringLiteral(
    "An error has occurred whilst downloading the data from the Quillmoor Devices Server. This "
    "error may occur if your firewall software has blocked the download process or the Corvane "
    "server is offline due to essential maintenance. Please check your internet connection and "
    "your firewall settings.");
const QString kEmptyAnswerSwedish = QStringLiteral(
    "Fel uppståd vid nedladdning av data från Quillmoor Devices server. Det kan bero på att "
    "uppkopplingen bröds, brandmuren stoppar trafiken eller att server uppdateras. Var god och "
    "kontrollera inställningar för brandmur och uppkopplingen.");

// What the window showed: the status text and the bar after every change of either.
struct Shown {
    QString caption;
    int bar;
    std::uint64_t at; // virtual milliseconds
};

// An Internet that can never make a session, as on a machine without the network stack.
class NoSessionInternet : public platform::CurlInternet {
public:
    using CurlInternet::CurlInternet;
    Handle openSession(const QString&) override { return 0; }
};

class DataDownloadTest : public ::testing::Test {
protected:
    DataDownloadTest() : u(tp.platform()) {
        tp.files().makeFolder(QStringLiteral("C:\\Temp"));
        u.state.logFilePath = kLog;
        u.main.mnuMainLogFile.setChecked(true);
        u.state.unitReady = true;
        u.state.expectedDownloadBytes = 921600;
        u.main.prgb1.setValue(5); // where recognising the unit left it

        http.server().Get(
            "/KerrowCheck.cfm", [this](const httplib::Request& req, httplib::Response& res) {
                ++hits;
                const int bytes = std::stoi(req.get_param_value("bytes"));
                const int emptyTimes =
                    req.has_param("empty") ? std::stoi(req.get_param_value("empty")) : 0;
                res.set_content(hits <= emptyTimes ? std::string() : body(bytes).toStdString(),
                                "text/plain");
            });
        http.server().Get("/given", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(given, "text/plain");
        });
        http.server().Get("/broken", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(300000, "text/plain",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset >= 100000)
                                             return false;
                                         sink.write(body(100000).constData(), 100000);
                                         return true;
                                     });
        });
        http.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            testing_support::endlessAnswer(res);
        });
        http.server().Get("/emptyThenEndless",
                          [this](const httplib::Request&, httplib::Response& res) {
                              if (++hits == 1)
                                  res.set_content("", "text/plain");
                              else
                                  testing_support::endlessAnswer(res);
                          });
        http.start();

        QObject::connect(&u.main.lblStatus, &platform::Control::changed, [this] { note(); });
        QObject::connect(&u.main.prgb1, &platform::Control::changed, [this] { note(); });
    }

    static QByteArray body(int bytes) { return patternBytes(bytes); }

    QString address(int bytes, int emptyTimes = 0) {
        return http.url(
            QStringLiteral("/KerrowCheck.cfm?bytes=%1&empty=%2").arg(bytes).arg(emptyTimes));
    }

    void note() {
        shown.push_back({u.main.lblStatus.caption(), u.main.prgb1.value(), tp.clock().elapsed()});
    }
    // The loop sets the bar, then the text: the text's first appearance has its bar. The
    // closing animation sets the text, then the bar: the text's last appearance has it.
    const Shown* firstShown(const QString& caption) const {
        for (const Shown& s : shown)
            if (s.caption == caption)
                return &s;
        return nullptr;
    }
    const Shown* lastShown(const QString& caption) const {
        const Shown* found = nullptr;
        for (const Shown& s : shown)
            if (s.caption == caption)
                found = &s;
        return found;
    }

    // The texts of the log's lines: each line is the date and time followed by the text.
    void expectLog(const std::vector<QString>& texts) {
        QStringList lines = QString::fromLatin1(testing_support::readHostFile(tp.hostPath(kLog)))
                                .split(QStringLiteral("\r\n"));
        ASSERT_EQ(lines.takeLast(), QString());
        ASSERT_EQ(lines.size(), static_cast<qsizetype>(texts.size()))
            << lines.join('\n').toStdString();
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_TRUE(lines[i].endsWith(texts[i]) && lines[i].size() > texts[i].size())
                << "line " << i << ": " << lines[i].toStdString() << "\n expected the text "
                << texts[i].toStdString();
    }

    // The log of a first read that brought nothing and a second fetch that brought 1234 bytes.
    void expectSecondFetchLog() {
        std::vector<QString> log = {QStringLiteral(" InternetOpen: 1"),
                                    QStringLiteral(" InternetOpenURL: 2"), readLines({0})[0]};
        for (const char* line :
             {" End or Error: 0", " ******************************* ",
              " Download Error, 0 byte file detected!!!",
              " Download To File Alternative :: 1234 bytes ", " ******************************* "})
            log.push_back(QString::fromLatin1(line));
        expectLog(log);
    }

    // When the text first showed in a list of what was shown.
    static std::uint64_t firstShownAt(const std::vector<Shown>& list, const QString& caption) {
        for (const Shown& s : list)
            if (s.caption == caption)
                return s.at;
        ADD_FAILURE() << "never shown: " << caption.toStdString();
        return 0;
    }

    static std::vector<QString> readLines(std::initializer_list<int> sizes) {
        std::vector<QString> out;
        for (int n : sizes)
            out.push_back(QStringLiteral(" Read from page: True : %1 : 4096 :: LogFN 2").arg(n));
        return out;
    }

    int openHandles() {
        return dynamic_cast<platform::CurlInternet&>(u.platform.internet()).openHandleCount();
    }

    // What letting events run once and then waiting ms milliseconds takes on the virtual clock.
    static std::uint64_t animationStep(int ms) {
        platform::VirtualClock clock;
        clock.letEventsRun();
        WaitWithEvents(clock, ms);
        return clock.elapsed();
    }

    platform::Error downloadFails(const QString& from) {
        try {
            DownloadDataFile(u, from, kTarget);
        } catch (const platform::Error& e) {
            return e;
        }
        ADD_FAILURE() << "the download did not fail";
        return platform::Error(0, QString());
    }

    TestPlatform tp;
    WiredUpdater u;
    LocalHttpServer http;
    std::atomic<int> hits{0};
    std::vector<Shown> shown;
    std::string given; // what /given answers
};

struct AnimationCase {
    const char* language; // the test's name
    std::int16_t languageId;
    const char* receiving;
    const char* closing;
};

class ClosingAnimation : public DataDownloadTest,
                         public ::testing::WithParamInterface<AnimationCase> {};

// 300000 bytes against an estimate of 921600: 73 full blocks and one of 992 bytes.
TEST_P(ClosingAnimation, CountsUpFromWhereTheDownloadEnded) {
    const AnimationCase c = GetParam();
    u.state.languageId = c.languageId;
    const QString receiving = QString::fromUtf8(c.receiving);
    const QString closing = QString::fromUtf8(c.closing);

    ASSERT_TRUE(DownloadDataFile(u, address(300000), kTarget));
    EXPECT_EQ(testing_support::readHostFile(tp.hostPath(kTarget)), body(300000));

    // The first block of 4096 bytes: 0 percent, bar 5.
    ASSERT_NE(firstShown(receiving + QStringLiteral("0%")), nullptr);
    EXPECT_EQ(firstShown(receiving + QStringLiteral("0%"))->bar, 5);
    // All of it: 300000 / 921600 = 32.55 percent, bar 22.78 + 5.
    ASSERT_NE(firstShown(receiving + QStringLiteral("32%")), nullptr);
    EXPECT_EQ(firstShown(receiving + QStringLiteral("32%"))->bar, 27);
    EXPECT_EQ(firstShown(receiving + QStringLiteral("33%")) == nullptr, receiving != closing);

    // Then 33 to 100 percent, 1000 / 68 = 14 ms apart, the bar following.
    const std::uint64_t step = animationStep(14);
    for (int p = 33; p <= 100; ++p) {
        const QString text = closing + QString::number(p) + QStringLiteral("%");
        const Shown* last = lastShown(text);
        ASSERT_NE(last, nullptr) << text.toStdString();
        EXPECT_EQ(last->bar, p * 70 / 100 + 5) << text.toStdString();
        if (p > 33) {
            EXPECT_EQ(firstShown(text)->at - firstShown(closing + QString::number(p - 1) + "%")->at,
                      step)
                << text.toStdString();
        }
    }
    EXPECT_EQ(u.main.prgb1.value(), 75);
    EXPECT_EQ(u.main.lblStatus.caption(), closing + QStringLiteral("100%"));

    std::vector<QString> log = {QStringLiteral(" InternetOpen: 1"),
                                QStringLiteral(" InternetOpenURL: 2")};
    for (int i = 0; i < 73; ++i)
        log.push_back(readLines({4096})[0]);
    for (const QString& line : readLines({992, 0}))
        log.push_back(line);
    log.push_back(QStringLiteral(" End or Error: 0"));
    log.push_back(kStars);
    log.push_back(kStars);
    expectLog(log);
    EXPECT_EQ(openHandles(), 0);
    EXPECT_EQ(tp.files().openCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ClosingAnimation,
    ::testing::Values(AnimationCase{"English", 0, "Downloading ", "Downloading "},
                      AnimationCase{"Finnish", 3, "Ladataan ", "Lataus "},
                      AnimationCase{"Swedish", 4, "Nedladdas ", "Nedladdning "},
                      AnimationCase{"EnglishWithItsOwnRegion", 6, "Downloading ", "Downloading "},
                      AnimationCase{"French", 1, "Téléchargement ", "Téléchargement "},
                      AnimationCase{"Spanish", 5, "Descargado el ", "Descargado el "}),
    [](const ::testing::TestParamInfo<AnimationCase>& info) {
        return std::string(info.param.language);
    });

// The progress against the estimate, from the first block to the end of the download, and
// whether the closing animation then runs (always ending with the bar at 75).
TEST_F(DataDownloadTest, ProgressAgainstTheEstimate) {
    struct Case {
        std::int32_t expected;
        int bytes;
        int firstPercent, firstBar; // after the first block
        int lastPercent, lastBar;   // after the last block
        bool animated;
    };
    const Case cases[] = {
        {921600, 1500, 100, 75, 100, 75, false}, // one block: a total of 2000 or less is 100%
        {921600, 2000, 100, 75, 100, 75, false},
        {921600, 50000, 0, 5, 5, 8, false}, // not larger than 50000: the bar stays where it was
        {921600, 50001, 0, 5, 5, 8, true},
        // Larger than the estimate: from the block that reaches it on, 100% and bar 75; the
        // bar never goes beyond, so there is nothing to animate.
        {500000, 600000, 0, 5, 100, 75, false},
        {3000, 300000, 100, 75, 100, 75, false},
        {0, 60000, 100, 75, 100, 75, false}, // no estimate at all: never a division by 0
        {2147483647, 60000, 0, 5, 0, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "estimate " << c.expected << ", answer " << c.bytes);
        u.main.lblStatus.setCaption(QStringLiteral("Tovrin"));
        u.main.prgb1.setValue(5);
        shown.clear();
        u.state.expectedDownloadBytes = c.expected;

        ASSERT_TRUE(DownloadDataFile(u, address(c.bytes), kTarget));
        EXPECT_EQ(tp.files().fileLength(kTarget), c.bytes);
        const QString first = QStringLiteral("Downloading %1%").arg(c.firstPercent);
        ASSERT_NE(firstShown(first), nullptr) << first.toStdString();
        EXPECT_EQ(firstShown(first)->bar, c.firstBar);
        const QString last = QStringLiteral("Downloading %1%").arg(c.lastPercent);
        ASSERT_NE(firstShown(last), nullptr) << last.toStdString();
        EXPECT_EQ(firstShown(last)->bar, c.lastBar);
        for (const Shown& s : shown)
            EXPECT_LE(s.bar, 75);
        EXPECT_EQ(u.main.prgb1.value(), c.animated || c.lastBar == 75 ? 75 : c.lastBar);
        const bool countedUp =
            firstShown(QStringLiteral("Downloading 100%")) != nullptr && c.lastPercent != 100;
        EXPECT_EQ(countedUp, c.animated);
    }
}

// The unit pulled out during the download: no closing animation.
// Once the unit is gone the rest of the answer is still stored, but neither the closing
// animation nor the percentages cover what the removal told the user.
TEST_F(DataDownloadTest, NoProgressShownOnceTheUnitIsGone) {
    int passes = 0;
    int barAtRemoval = -1;
    tp.clock().addPassHook([&] {
        if (++passes == 20) {
            u.state.unitReady = false;
            u.main.lblStatus.setCaption(QStringLiteral("Update failed, Reconnect Tovrin"));
            barAtRemoval = u.main.prgb1.value();
        }
    });
    ASSERT_TRUE(DownloadDataFile(u, address(300000), kTarget));
    EXPECT_GT(passes, 74); // events ran after every read
    EXPECT_EQ(tp.files().fileLength(kTarget), 300000);
    EXPECT_EQ(u.main.lblStatus.caption(), QStringLiteral("Update failed, Reconnect Tovrin"));
    EXPECT_EQ(u.main.prgb1.value(), barAtRemoval);
}

TEST_F(DataDownloadTest, AnEmptyAnswerInALanguageOfItsOwnGivesItsDownloadFailedMessage) {
    u.state.languageId = 8;
    const platform::Error e = downloadFails(address(0));
    EXPECT_EQ(e.number, 522);
    EXPECT_TRUE(e.description.startsWith(
        QString::fromUtf8("Es ist ein Fehler beim Herunterladen der Daten vom Quillmoor")));
    EXPECT_TRUE(e.description.endsWith(QString::fromUtf8("Firewall-Einstellungen.")));
}

TEST_F(DataDownloadTest, AnEmptyAnswerIsFetchedOnceMoreThenFails) {
    const platform::Error e = downloadFails(address(0));
    EXPECT_EQ(e.number, 522);
    EXPECT_EQ(e.description, kEmptyAnswerEnglish);
    EXPECT_EQ(hits.load(), 2);
    EXPECT_TRUE(tp.files().exists(kTarget));
    EXPECT_EQ(tp.files().fileLength(kTarget), 0);
    std::vector<QString> log = {QStringLiteral(" InternetOpen: 1"),
                                QStringLiteral(" InternetOpenURL: 2")};
    log.push_back(readLines({0})[0]);
    for (const char* line :
         {" End or Error: 0", " ******************************* ",
          " Download Error, 0 byte file detected!!!", " Download To File Alternative :: 0 bytes ",
          " ******************************* ", " Download Error, 0 byte file detected!!!"})
        log.push_back(QString::fromLatin1(line));
    expectLog(log);
    EXPECT_EQ(openHandles(), 0);
    EXPECT_EQ(tp.files().openCount(), 0);

    u.state.languageId = 4;
    EXPECT_EQ(downloadFails(address(0)).description, kEmptyAnswerSwedish);
}

TEST_F(DataDownloadTest, TheSecondFetchCanBringTheAnswer) {
    ASSERT_TRUE(DownloadDataFile(u, address(1234, 1), kTarget));
    EXPECT_EQ(hits.load(), 2);
    EXPECT_EQ(testing_support::readHostFile(tp.hostPath(kTarget)), body(1234));
    expectSecondFetchLog();
}

// Nothing came through the reads, so the closing animation counts the whole way from 0.
TEST_F(DataDownloadTest, AnAnswerOnlyTheSecondFetchBroughtCountsUpFromZero) {
    ASSERT_TRUE(DownloadDataFile(u, address(60000, 1), kTarget));
    EXPECT_EQ(tp.files().fileLength(kTarget), 60000);
    EXPECT_EQ(firstShown(QStringLiteral("Downloading 0%")), nullptr);
    const std::uint64_t step = animationStep(10); // 1000 / 100
    for (int p = 1; p <= 100; ++p) {
        const Shown* shownNow = firstShown(QStringLiteral("Downloading %1%").arg(p));
        ASSERT_NE(shownNow, nullptr) << p;
        if (p > 1) {
            EXPECT_EQ(shownNow->at - firstShown(QStringLiteral("Downloading %1%").arg(p - 1))->at,
                      step);
        }
    }
    EXPECT_EQ(u.main.prgb1.value(), 75);
}

TEST_F(DataDownloadTest, ConnectionFailuresByLanguage) {
    RefusedPort refused;
    struct Case {
        bool session; // else the address
        std::int16_t languageId;
        int number;
        QString description;
    };
    const Case cases[] = {
        {true, 0, 520, kConnectFailedEnglish},   {true, 1, -2147220504, kConnectFailedFrench},
        {true, 2, 520, kConnectFailedDutch},     {true, 3, 520, kConnectFailedEnglish},
        {false, 0, 521, kDownloadFailedEnglish}, {false, 1, -2147220504, kDownloadFailedFrench},
        {false, 3, 521, kDownloadFailedEnglish}, {false, 6, 521, kDownloadFailedEnglish},
        {false, 8, 521, kDownloadFailedGerman},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.session ? "session" : "address") << ", language " << c.languageId);
        if (c.session)
            tp.platform().setInternet(
                std::make_unique<NoSessionInternet>(tp.platform().clock(), tp.prefix()));
        else
            tp.platform().setInternet(
                std::make_unique<platform::CurlInternet>(tp.platform().clock(), tp.prefix()));
        u.state.languageId = c.languageId;
        if (c.session) {
            if (tp.files().exists(kTarget))
                tp.files().remove(kTarget);
        } else {
            testing_support::writeHostFile(tp.hostPath(kTarget), "earlier");
        }

        const platform::Error e = downloadFails(refused.url(QStringLiteral("/KerrowCheck.cfm?z")));
        EXPECT_EQ(e.number, c.number);
        EXPECT_EQ(e.description, c.description);
        // Not created when there is no session; not touched when the address fails.
        if (c.session)
            EXPECT_FALSE(tp.files().exists(kTarget));
        else
            EXPECT_EQ(testing_support::readHostFile(tp.hostPath(kTarget)), QByteArray("earlier"));
        EXPECT_EQ(openHandles(), 0);
    }
}

TEST_F(DataDownloadTest, TheLogShowsHowFarAFailureGot) {
    RefusedPort refused;
    downloadFails(refused.url(QStringLiteral("/KerrowCheck.cfm?z")));
    expectLog({QStringLiteral(" InternetOpen: 1")});
}

// A transfer that breaks off is not an answer: stored as one it would become the unit's
// database.
TEST_F(DataDownloadTest, AnAnswerThatBreaksOffFailsTheDownload) {
    const platform::Error e = downloadFails(http.url(QStringLiteral("/broken")));
    EXPECT_EQ(e.number, 521);
    EXPECT_EQ(e.description, kDownloadFailedEnglish);
    const QStringList lines =
        QString::fromLatin1(testing_support::readHostFile(tp.hostPath(kLog))).split("\r\n");
    EXPECT_TRUE(
        lines.filter(QStringLiteral(" Read from page: False : 0 : 4096 :: LogFN 2")).size() == 1);
    EXPECT_TRUE(
        lines.filter(QRegularExpression(QStringLiteral(" End or Error: 1203[01]$"))).size() == 1);
    EXPECT_TRUE(lines.filter(kStars).isEmpty());
    EXPECT_EQ(openHandles(), 0);
    EXPECT_EQ(tp.files().openCount(), 0);
}

TEST(DataAnswerLimit, AMultipleOfTheAnnouncedSizeNeverBelowTheFloor) {
    const struct {
        std::int64_t expected;
        std::int64_t limit;
    } cases[] = {
        {0, kDataAnswerLimitFloor},
        {500000, kDataAnswerLimitFloor},
        {kDataAnswerLimitFloor / kDataAnswerLimitFactor, kDataAnswerLimitFloor},
        {kDataAnswerLimitFloor, kDataAnswerLimitFactor * kDataAnswerLimitFloor},
        {2147483647, kDataAnswerLimitFactor * 2147483647LL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DataAnswerLimit(c.expected), c.limit) << c.expected;
}

// An answer without end fails as one that broke off once it passes its bound, whichever of
// the two fetches brings it; the file never holds more than the bound.
TEST_F(DataDownloadTest, AnEndlessAnswerFailsAtItsBound) {
    u.state.expectedDownloadBytes = 100000;
    const std::int64_t limit = DataAnswerLimit(100000);
    const platform::Error e = downloadFails(http.url(QStringLiteral("/endless")));
    EXPECT_EQ(e.number, 521);
    EXPECT_EQ(e.description, kDownloadFailedEnglish);
    EXPECT_LE(tp.files().fileLength(kTarget), limit);
    const QStringList lines =
        QString::fromLatin1(testing_support::readHostFile(tp.hostPath(kLog))).split("\r\n");
    EXPECT_EQ(
        lines.filter(QStringLiteral(" Answer beyond its bound of %1 bytes").arg(limit)).size(), 1);
    EXPECT_TRUE(lines.filter(kStars).isEmpty());
    EXPECT_EQ(openHandles(), 0);
    EXPECT_EQ(tp.files().openCount(), 0);

    hits = 0;
    const platform::Error second = downloadFails(http.url(QStringLiteral("/emptyThenEndless")));
    EXPECT_EQ(second.number, 522) << "the second fetch, beyond its bound, brought nothing";
    EXPECT_EQ(hits.load(), 2);
    EXPECT_EQ(tp.files().fileLength(kTarget), 0);
    EXPECT_EQ(openHandles(), 0);
}

// Without room for the answer and its cleaned copy the server is not even asked.
TEST_F(DataDownloadTest, TooLittleRoomInTheTemporaryFolderFailsBeforeTheRequest) {
    const struct {
        std::int64_t available;
        bool fails;
    } cases[] = {
        {0, true},
        {921600, true},
        {2 * 921600 - 1, true},
        {2 * 921600, false},
    };
    for (const auto& c : cases) {
        tp.files().setSpaceQuery([&c](const QString&) {
            return std::optional<platform::Files::Space>({c.available, 4096});
        });
        hits = 0;
        if (tp.files().exists(kTarget))
            tp.files().remove(kTarget);
        if (c.fails) {
            const platform::Error e = downloadFails(address(1500));
            EXPECT_EQ(e.number, platform::err::DiskFull) << c.available;
            EXPECT_EQ(hits.load(), 0) << c.available;
            EXPECT_FALSE(tp.files().exists(kTarget)) << c.available;
        } else {
            EXPECT_TRUE(DownloadDataFile(u, address(1500), kTarget)) << c.available;
            EXPECT_EQ(hits.load(), 1);
        }
        EXPECT_EQ(openHandles(), 0);
    }
}

TEST_F(DataDownloadTest, FileFailuresKeepTheirOwnNumbers) {
    tp.files().makeFolder(QStringLiteral("C:\\Locked"));
    testing_support::writeHostFile(tp.hostPath(QStringLiteral("C:\\Locked\\temptovu.qd")), "x");
    tp.files().setAttributes(QStringLiteral("C:\\Locked\\temptovu.qd"), platform::attr::ReadOnly);
    const struct {
        QString target;
        int number;
    } cases[] = {
        {QStringLiteral("C:\\Missing\\temptovu.qd"), platform::err::PathNotFound},
        {QStringLiteral("C:\\Locked\\temptovu.qd"), platform::err::PathFileAccess},
    };
    for (const auto& c : cases) {
        try {
            DownloadDataFile(u, address(1500), c.target);
            ADD_FAILURE() << "no failure for " << c.target.toStdString();
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.number, c.number) << c.target.toStdString();
        }
        EXPECT_EQ(openHandles(), 0);
        EXPECT_EQ(tp.files().openCount(), 0);
    }
}

// The run's way: the answer cleaned into the processed file as the blocks arrive.
const QString kProcessed = QStringLiteral("C:\\Temp\\temptovuz.qd");

// An answer as the server writes one: a TAB and spaces around the content of each line, now
// and then a blank line.
QByteArray linesAnswer(int lines) {
    QByteArray answer = "*\r\n";
    for (int i = 0; i < lines; ++i) {
        answer += "\t GB," + QByteArray::number(51000 + i) + ",-0.1419\t,30  \r\n";
        if (i % 7 == 0)
            answer += " \t \r\n";
    }
    return answer;
}

// Handle numbers count on from one download to the next: the log lines compared without them.
QStringList withoutHandleNumbers(QStringList texts) {
    static const QRegularExpression handle(QStringLiteral("^( InternetOpen(URL)?: )\\d+$"));
    for (QString& text : texts)
        text.replace(handle, QStringLiteral("\\1#"));
    return texts;
}

// Cleaning while the answer arrives changes nothing the user sees: the same texts with the
// same bars, the closing animation's steps as far apart, the same log lines; the processed file
// is what the cleaning step would have made, and its digests are those of its bytes.
TEST_F(DataDownloadTest, CleanedWhileItArrivesTheUserSeesTheSame) {
    u.state.serialNumber = QStringLiteral("TV0001");
    u.state.expectedDownloadBytes = 4000000;
    // One block; a few blocks, no closing animation; a closing animation from 40 percent and
    // several of the cleaner's flushes.
    for (const int lines : {10, 1500, 60000}) {
        SCOPED_TRACE(lines);
        given = linesAnswer(lines).toStdString();
        struct Seen {
            std::vector<Shown> shown;
            QStringList log;
        };
        auto download = [this](const QString& cleanInto) {
            QFile::remove(tp.hostPath(kLog));
            testing_support::LogReader reader;
            u.main.lblStatus.setCaption(QStringLiteral("Tovrin"));
            u.main.prgb1.setValue(5);
            shown.clear();
            const std::uint64_t start = tp.clock().elapsed();
            u.state.cleanAnswerInto = cleanInto;
            EXPECT_TRUE(DownloadDataFile(u, http.url(QStringLiteral("/given")), kTarget));
            u.state.cleanAnswerInto.clear();
            for (Shown& s : shown)
                s.at -= start;
            return Seen{shown, withoutHandleNumbers(reader.texts(tp.hostPath(kLog)))};
        };

        const Seen stored = download(QString());
        EXPECT_EQ(testing_support::readHostFile(tp.hostPath(kTarget)),
                  QByteArray::fromStdString(given));
        EXPECT_TRUE(u.state.cleanedAnswer.path.isEmpty()) << "only the run asks for cleaning";
        tp.files().remove(kTarget);

        const Seen cleaning = download(kProcessed);
        EXPECT_FALSE(tp.files().exists(kTarget)) << "the answer itself is never stored";
        const QByteArray processed = testing_support::readHostFile(tp.hostPath(kProcessed));
        EXPECT_EQ(processed, testing_support::cleanedPlainly(QByteArray::fromStdString(given)));
        const CleanedAnswer& cleaned = u.state.cleanedAnswer;
        EXPECT_EQ(cleaned.path, kProcessed);
        EXPECT_EQ(cleaned.answerBytes, static_cast<std::int64_t>(given.size()));
        EXPECT_EQ(cleaned.copyCheck, testing_support::copyCheckText(processed));
        EXPECT_EQ(cleaned.serialNumber, QStringLiteral("TV0001"));
        EXPECT_EQ(cleaned.digestWithSerial, testing_support::unitDigestText(processed + "TV0001"));

        EXPECT_EQ(cleaning.log, stored.log);
        ASSERT_EQ(cleaning.shown.size(), stored.shown.size());
        for (std::size_t i = 0; i < stored.shown.size(); ++i) {
            EXPECT_EQ(cleaning.shown[i].caption, stored.shown[i].caption) << i;
            EXPECT_EQ(cleaning.shown[i].bar, stored.shown[i].bar) << i;
        }
        // How long the blocks take to come depends on the server's thread; the closing
        // animation's pauses do not.
        const QString counted = QStringLiteral("Downloading 50%");
        if (lines == 60000) {
            EXPECT_EQ(cleaning.shown.back().at - firstShownAt(cleaning.shown, counted),
                      stored.shown.back().at - firstShownAt(stored.shown, counted));
        }
        EXPECT_EQ(tp.files().openCount(), 0);
        EXPECT_EQ(openHandles(), 0);
        tp.files().remove(kProcessed);
        u.state.cleanedAnswer = CleanedAnswer();
    }
}

// The download's blocks are 4096 bytes: a line end, a run of spaces or TABs split between two
// blocks at any place cleans as if whole, at the first boundary and at a later one.
TEST_F(DataDownloadTest, WhatTheCleanerLooksForSplitAtEveryPlaceBetweenBlocks) {
    u.main.mnuMainLogFile.setChecked(false);
    const QByteArray markers[] = {"\r\n",   "\r\r\n", " \t \r\n", "x \t y",
                                  "\t\t\t", "   \r",  "\r\n\r\n", "\n\r\n"};
    const char fillers[] = {'a', ' ', '\t'};
    for (const QByteArray& marker : markers) {
        for (const char filler : fillers) {
            for (qsizetype before = 0; before <= marker.size(); ++before) {
                // `before` bytes of the marker end a block, the rest begins the next.
                QByteArray answer = "*\r\n";
                for (const qsizetype boundary : {4096, 3 * 4096}) {
                    answer += QByteArray(boundary - before - answer.size(), filler);
                    answer += marker;
                    answer += " tail\t\r\n";
                }
                answer += "last";
                SCOPED_TRACE(testing::Message()
                             << "marker " << QByteArray(marker).toPercentEncoding().toStdString()
                             << ", filler " << int(filler) << ", " << before
                             << " before the boundary");
                given = answer.toStdString();
                u.state.cleanAnswerInto = kProcessed;
                ASSERT_TRUE(DownloadDataFile(u, http.url(QStringLiteral("/given")), kTarget));
                u.state.cleanAnswerInto.clear();
                const QByteArray processed = testing_support::readHostFile(tp.hostPath(kProcessed));
                EXPECT_EQ(processed, testing_support::cleanedPlainly(answer));
                EXPECT_EQ(u.state.cleanedAnswer.copyCheck,
                          testing_support::copyCheckText(processed));
            }
        }
    }
}

// A cleaned answer that breaks off or outgrows its bound fails as a stored one does, and
// leaves neither the answer nor a part of its cleaned copy.
TEST_F(DataDownloadTest, ACleanedAnswerThatFailsLeavesNoFileBehind) {
    u.state.expectedDownloadBytes = 100000;
    u.state.cleanAnswerInto = kProcessed;
    for (const char* path : {"/broken", "/endless"}) {
        SCOPED_TRACE(path);
        const platform::Error e = downloadFails(http.url(QString::fromLatin1(path)));
        EXPECT_EQ(e.number, 521);
        EXPECT_EQ(e.description, kDownloadFailedEnglish);
        EXPECT_FALSE(tp.files().exists(kTarget));
        EXPECT_FALSE(tp.files().exists(kProcessed));
        EXPECT_TRUE(u.state.cleanedAnswer.path.isEmpty());
        EXPECT_EQ(openHandles(), 0);
        EXPECT_EQ(tp.files().openCount(), 0);
    }
}

// Nothing in the first answer: the second fetch stores what it brings whole, as it always
// did, and leaves the cleaning to the cleaning step; nothing again is the empty answer.
TEST_F(DataDownloadTest, AnAnswerOnlyTheSecondFetchBroughtIsLeftForTheCleaningStep) {
    u.state.cleanAnswerInto = kProcessed;
    ASSERT_TRUE(DownloadDataFile(u, address(1234, 1), kTarget));
    EXPECT_EQ(testing_support::readHostFile(tp.hostPath(kTarget)), body(1234));
    EXPECT_FALSE(tp.files().exists(kProcessed));
    EXPECT_TRUE(u.state.cleanedAnswer.path.isEmpty());
    expectSecondFetchLog();

    hits = 0;
    const platform::Error e = downloadFails(address(0));
    EXPECT_EQ(e.number, 522);
    EXPECT_EQ(hits.load(), 2);
    EXPECT_EQ(tp.files().fileLength(kTarget), 0);
    EXPECT_FALSE(tp.files().exists(kProcessed));
    EXPECT_EQ(openHandles(), 0);
    EXPECT_EQ(tp.files().openCount(), 0);
}

// Files this process writes may grow to a bound, as on a volume that fills up; beyond it a
// write fails (EFBIG) instead of ending the process.
class FileSizeBound {
public:
    explicit FileSizeBound(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit bound = previous_;
        bound.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &bound);
    }
    ~FileSizeBound() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeBound(const FileSizeBound&) = delete;
    FileSizeBound& operator=(const FileSizeBound&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

// The cleaned copy cannot be written whole in the middle of the download: the download fails
// with the file's own error and leaves nothing behind.
TEST_F(DataDownloadTest, ACleanedCopyThatCannotBeWrittenEndsTheDownload) {
    u.state.expectedDownloadBytes = 0;
    u.state.cleanAnswerInto = kProcessed;
    given = linesAnswer(60000).toStdString(); // about 2 MiB, over 1 MiB cleaned
    int number = 0;
    {
        const FileSizeBound bound(256 * 1024);
        try {
            DownloadDataFile(u, http.url(QStringLiteral("/given")), kTarget);
        } catch (const platform::Error& e) {
            number = e.number;
        }
    }
    EXPECT_EQ(number, platform::err::DiskFull);
    EXPECT_FALSE(tp.files().exists(kTarget));
    EXPECT_FALSE(tp.files().exists(kProcessed));
    EXPECT_TRUE(u.state.cleanedAnswer.path.isEmpty());
    EXPECT_EQ(openHandles(), 0);
    EXPECT_EQ(tp.files().openCount(), 0);
    const QStringList lines =
        QString::fromLatin1(testing_support::readHostFile(tp.hostPath(kLog))).split("\r\n");
    EXPECT_TRUE(lines.filter(QStringLiteral(" End or Error: ")).isEmpty())
        << "it ended in the middle of the answer";
}

} // namespace
