#include "run/RegionListRefresh.h"
#include "core/TempFolder.h"
#include "core/Updater.h"
#include "core/frmDownloadSettings.h"
#include "platform/Ansi.h"
#include "platform/Clock.h"
#include "platform/Config.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "run/ServerRequest.h"
#include "settings/DownloadSettings.h"
#include "settings/FrmLanguage.h"
#include "support/LocalHttpServer.h"
#include "support/LogTestSupport.h"
#include "support/TestPlatform.h"

#ifdef TOVRIN_WITH_UPDATE_SERVER
#include "Database.h"
#include "DemoData.h"
#include "UpdateServer.h"
#include "support/WiredUpdater.h"
#endif

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>

using platform::RegValue;
using testing_support::LocalHttpServer;
using testing_support::LogReader;
using testing_support::TestPlatform;

namespace {

constexpr int kOptions = frmDownloadSettings::kOptionCount;

// Lists compared as one text, so that a failure shows them readably.
std::string str(const QStringList& l) {
    return ("\"" + l.join(QStringLiteral("\" \"")) + "\"").toStdString();
}
const QString kListFile = QStringLiteral("C:\\Temp\\temptovu.qd");
const QString kDesign[kOptions] = {
    QStringLiteral("UK Cameras, Eire"),
    QStringLiteral("UK Schools"),
    QStringLiteral("France, Spain, Portugal, Italy"),
    QStringLiteral("Holland, Belgium, Luxembourg"),
    QStringLiteral("Germany, Austria, Switzerland"),
    QStringLiteral("Finland, Denmark, Sweden, Norway"),
    QStringLiteral("South Africa"),
};
const char* kDesignSizes[kOptions] = {"400", "1400", "100", "250", "250", "100",
                                      "0",   "0",    "0",   "0",   "0",   "0"};

// An English updater after a normal start (nothing stored yet, option 0 greyed, option 3
// ticked), logging on, asking a local server whose list answer the test sets.
struct RefreshFixture : ::testing::Test {
    RefreshFixture() : updater(tp.platform()) {
        const QString desktop = tp.dir() + QStringLiteral("/Desktop");
        QDir().mkpath(desktop);
        tp.system().desktop = desktop;
        logHost = desktop + QStringLiteral("/TovrinUSBLog.txt");
        InitTempFolder(updater);
        updater.main.mnuMainLogFile.setChecked(true);
        updater.state.serialNumber = QStringLiteral("TVR0000001");
        hive().deleteValue(kTovrinKey, kFirstRunValue);
        LoadDownloadSettings(updater);
        form().chkOptions[3].click();

        server.server().Get("/KerrowList.cfm",
                            [this](const httplib::Request& request, httplib::Response& response) {
                                std::lock_guard<std::mutex> lock(mutex);
                                queries.push_back(request.target);
                                if (handler)
                                    handler(request, response);
                                else
                                    response.set_content(answer, "text/plain");
                            });
    }
    void useServer(const QString& base) {
        tp.platform().config().set(QStringLiteral("Server"), QStringLiteral("BaseAddress"), base);
    }
    void serve(const QByteArray& body) {
        std::lock_guard<std::mutex> lock(mutex);
        answer = body.toStdString();
        // Started only by a test that asks it something, so that it never stops before it runs.
        if (!server.port()) {
            server.start();
            useServer(server.url(QStringLiteral("/")));
        }
    }
    platform::RegistryHive& hive() { return tp.platform().registry(); }
    frmDownloadSettings& form() { return updater.downloadSettings(); }
    QStringList captions() {
        QStringList out;
        for (const auto& c : form().chkOptions)
            out << c.caption();
        return out;
    }
    QStringList sizes() {
        QStringList out;
        for (const auto& l : form().lblSize)
            out << l.caption();
        return out;
    }
    std::vector<bool> shown() {
        std::vector<bool> out;
        for (const auto& c : form().chkOptions)
            out.push_back(c.visible());
        return out;
    }
    std::vector<int> ticks() {
        std::vector<int> out;
        for (const auto& c : form().chkOptions)
            out.push_back(c.value());
        return out;
    }
    QStringList storedNames() { return hive().valueNames(kDownloadsKey); }
    QStringList log() { return reader.texts(logHost); }
    bool listFileExists() { return tp.files().exists(kListFile); }

    TestPlatform tp;
    WiredUpdater updater;
    LocalHttpServer server;
    std::mutex mutex;
    std::string answer;
    std::function<void(const httplib::Request&, httplib::Response&)> handler;
    std::vector<std::string> queries;
    QString logHost;
    LogReader reader;
};

QStringList designCaptions() {
    QStringList out;
    for (const QString& c : kDesign)
        out << c;
    return out;
}
QStringList designSizes() {
    QStringList out;
    for (const char* s : kDesignSizes)
        out << QString::fromLatin1(s);
    return out;
}
const std::vector<int> kTicks = {2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};

TEST_F(RefreshFixture, ThreeEntriesFillThreeOptionsHideTheRestAndAreStored) {
    serve("UK Cameras**400**\r\nUK Schools**1400**\r\nIreland**150\r\n");
    UpdateDownloadOptions(updater);

    QStringList expected = {QStringLiteral("UK Cameras"), QStringLiteral("UK Schools"),
                            QStringLiteral("Ireland")};
    while (expected.size() < kOptions)
        expected << QString();
    EXPECT_EQ(str(captions()), str(expected));
    QStringList expectedSizes = designSizes();
    expectedSizes[0] = QStringLiteral("400");
    expectedSizes[1] = QStringLiteral("1400");
    expectedSizes[2] = QStringLiteral("150");
    EXPECT_EQ(str(sizes()), str(expectedSizes));
    std::vector<bool> expectedShown(kOptions, false);
    expectedShown[0] = expectedShown[1] = expectedShown[2] = true;
    EXPECT_EQ(shown(), expectedShown);
    EXPECT_EQ(ticks(), kTicks); // ticks are never touched here, hidden ones included

    EXPECT_EQ(hive().value(kDownloadsKey, QStringLiteral("Option0")),
              RegValue::sz(QStringLiteral("UK Cameras")));
    EXPECT_EQ(hive().value(kDownloadsKey, QStringLiteral("Size1")), RegValue::dword(1400));
    EXPECT_EQ(hive().value(kDownloadsKey, QStringLiteral("Check0")), RegValue::dword(1));
    EXPECT_EQ(hive().value(kDownloadsKey, QStringLiteral("Size2")), RegValue::dword(150));
    EXPECT_EQ(storedNames().size(), 9);
    EXPECT_FALSE(listFileExists());

    // What went to the server and what the log says about it.
    ASSERT_EQ(queries.size(), 1u);
    const QString target = QString::fromStdString(queries[0]);
    EXPECT_TRUE(target.startsWith(QStringLiteral("/KerrowList.cfm?z="))) << target.toStdString();
    EXPECT_FALSE(target.contains(QStringLiteral("&c"))) << target.toStdString();
    EXPECT_TRUE(target.contains(QStringLiteral("&s=TVR0000001&v=204&b="))) << target.toStdString();
    EXPECT_TRUE(target.endsWith(QStringLiteral("&o=0"))) << target.toStdString();
    const QStringList lines = log();
    ASSERT_EQ(lines.size(), 7) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral(" ") + listScriptAddress(updater));
    EXPECT_EQ(lines[1], QStringLiteral(" URL Params ") + target.mid(target.indexOf('?') + 1));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral(" List InternetOpen: ")));
    EXPECT_NE(lines[2], QStringLiteral(" List InternetOpen: 0"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral(" List InternetOpenURL: ")));
    EXPECT_NE(lines[3], QStringLiteral(" List InternetOpenURL: 0"));
    EXPECT_EQ(lines[4], QStringLiteral(" Download List: (ok) True : (read) 53"));
    EXPECT_EQ(lines[5], QStringLiteral(" Download List: (ok) True : (read) 0"));
    EXPECT_EQ(lines[6], QStringLiteral(" End or Error: 0"));
}

TEST_F(RefreshFixture, HowAnEntryLineIsRead) {
    const struct {
        const char* line;
        QString caption;
        const char* size; // option 0's size before is "400"
        bool stored;
    } cases[] = {
        {"Malta", QStringLiteral("Malta"), "400", true},
        {"Corsica **90** and more", QStringLiteral("Corsica "), "90", true},
        {"**50**", QString(), "50", false},
        {"UK", QStringLiteral("UK"), "400", false},
        {"<", QStringLiteral("<"), "400", false},
        {"serial numbers**5**", QStringLiteral("serial numbers"), "5", true},
        {"\t  Sardinia**12**", QStringLiteral("  Sardinia"), "12", true},
        {"   Sardinia**12**  ", QStringLiteral("Sardinia"), "12", true},
        {"Sar\tdinia**1\t2**", QStringLiteral("Sardinia"), "12", true},
        {"Iceland**  77  **rest**more", QStringLiteral("Iceland"), "77", true},
        {"Iceland**77", QStringLiteral("Iceland"), "77", true},
        {"Iceland**", QStringLiteral("Iceland"), "", true},
        {"Iceland****", QStringLiteral("Iceland"), "", true},
        {"Iceland***9", QStringLiteral("Iceland"), "*9", true},
        {"Iceland**lots**", QStringLiteral("Iceland"), "lots", true},
        {"Espa\xf1"
         "a**3**",
         QString::fromUtf8("España"), "3", true},
    };
    for (const auto& c : cases) {
        form().lblSize[0].setCaption(QStringLiteral("400"));
        for (const char* name : {"Option0", "Check0", "Size0"})
            hive().deleteValue(kDownloadsKey, QString::fromLatin1(name));
        serve(QByteArray(c.line) + "\r\n");
        UpdateDownloadOptions(updater);
        EXPECT_EQ(form().chkOptions[0].caption(), c.caption) << c.line;
        EXPECT_EQ(form().chkOptions[0].visible(), true) << c.line;
        EXPECT_FALSE(form().chkOptions[1].visible()) << c.line;
        EXPECT_EQ(form().chkOptions[0].value(), 2) << c.line;
        // Saving makes a size that is not a number "100".
        const QString size = QString::fromLatin1(c.size);
        EXPECT_EQ(form().lblSize[0].caption(), SizeTextIsNumeric(size) ? size : "100") << c.line;
        EXPECT_EQ(hive().value(kDownloadsKey, QStringLiteral("Option0")).has_value(), c.stored)
            << c.line;
    }
}

TEST_F(RefreshFixture, ListLinesAreClearedOfSpacesThenTabs) {
    EXPECT_EQ(ClearListLine(QStringLiteral("\t  A")), QStringLiteral("  A"));
    EXPECT_EQ(ClearListLine(QStringLiteral("  \tA\t  ")), QStringLiteral("A"));
    EXPECT_EQ(ClearListLine(QStringLiteral(" \t ")), QString());
}

TEST_F(RefreshFixture, AnErrorTextOrAWebPageStopsTheRefreshAndStoresNothing) {
    const struct {
        const char* body;
        int taken; // entries before the rejected line
    } cases[] = {
        {"Error: this serial number is not registered\r\nUK Cameras**400**\r\n", 0},
        {"<html><body>Not found</body></html>\r\n", 0},
        {"<!DOCTYPE html>\r\n<html>\r\n", 0},
        {"Unknown Serial\r\n", 0},
        {"NoError**4**\r\n", 0},
        {"Malta**3**\r\nGozo**4**\r\nError\r\nCrete**5**\r\n", 2},
        {"Malta**3**\r\n\r\n   \r\n<b>\r\n", 1},
        {"Malta**3**\r\na<\r\n", 1},
    };
    for (const auto& c : cases) {
        updater.unloadDownloadSettings(); // a fresh dialog for each case
        hive().deleteValue(kDownloadsKey, QStringLiteral("Option0"));
        LoadDownloadSettings(updater);
        hive().setValue(kDownloadsKey, QStringLiteral("Option0"),
                        RegValue::sz(QStringLiteral("Kept")));
        serve(c.body);
        UpdateDownloadOptions(updater);
        QStringList expected = designCaptions();
        const QStringList names = {QStringLiteral("Malta"), QStringLiteral("Gozo")};
        for (int i = 0; i < c.taken; ++i)
            expected[i] = names[i];
        EXPECT_EQ(str(captions()), str(expected)) << c.body;
        for (int i = 0; i < kOptions; ++i)
            EXPECT_EQ(form().chkOptions[i].visible(), i <= 6) << c.body << " option " << i;
        EXPECT_EQ(str(storedNames()), str(QStringList{QStringLiteral("Option0")})) << c.body;
        EXPECT_TRUE(listFileExists()) << c.body;
        EXPECT_FALSE(log().contains(QStringLiteral(" Download Options Unchanged"))) << c.body;
    }
    EXPECT_TRUE(IsRejectionLine(QStringLiteral("Serial")));
    EXPECT_FALSE(IsRejectionLine(QStringLiteral("serial")));
    EXPECT_FALSE(IsRejectionLine(QStringLiteral("error")));
    EXPECT_FALSE(IsRejectionLine(QStringLiteral("<")));
    EXPECT_TRUE(IsRejectionLine(QStringLiteral("<<")));
}

TEST_F(RefreshFixture, OnlyTwelveEntriesAreTakenAndTheRestIsIgnored) {
    QByteArray body;
    for (int i = 0; i < 12; ++i)
        body += "Region " + QByteArray::number(i) + "**" + QByteArray::number(i + 1) + "**\r\n";
    body += "Error in line thirteen\r\n<html>\r\n";
    serve(body);
    UpdateDownloadOptions(updater);
    for (int i = 0; i < kOptions; ++i) {
        EXPECT_EQ(form().chkOptions[i].caption(), QStringLiteral("Region %1").arg(i));
        EXPECT_EQ(form().lblSize[i].caption(), QString::number(i + 1));
        EXPECT_TRUE(form().chkOptions[i].visible());
    }
    EXPECT_EQ(hive().value(kDownloadsKey, QStringLiteral("Option11")),
              RegValue::sz(QStringLiteral("Region 11")));
    EXPECT_FALSE(listFileExists());
}

TEST_F(RefreshFixture, AListWithoutEntriesChangesNothing) {
    hive().setValue(kDownloadsKey, QStringLiteral("Option0"), RegValue::sz(QStringLiteral("Kept")));
    for (const char* body : {"", "\r\n", "  \t \r\n\r\n\t\r\n"}) {
        serve(body);
        UpdateDownloadOptions(updater);
        EXPECT_EQ(str(captions()), str(designCaptions())) << body;
        EXPECT_EQ(str(sizes()), str(designSizes())) << body;
        EXPECT_EQ(shown(), std::vector<bool>({true, true, true, true, true, true, true, false,
                                              false, false, false, false}))
            << body;
        EXPECT_EQ(ticks(), kTicks);
        EXPECT_EQ(str(storedNames()), str(QStringList{QStringLiteral("Option0")})) << body;
        EXPECT_EQ(log().back(), QStringLiteral(" Download Options Unchanged")) << body;
    }
    EXPECT_TRUE(tp.boxes().shown.empty());
}

TEST_F(RefreshFixture, AnUnreachableServerChangesNothing) {
    testing_support::RefusedPort refused;
    useServer(refused.url(QStringLiteral("/")));
    UpdateDownloadOptions(updater);
    EXPECT_EQ(str(captions()), str(designCaptions()));
    EXPECT_TRUE(storedNames().isEmpty());
    EXPECT_TRUE(tp.boxes().shown.empty());
    const QStringList lines = log();
    EXPECT_TRUE(lines.contains(QStringLiteral(" List InternetOpenURL: 0")))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral(" Download List: (ok) False : (read) 0")));
    EXPECT_EQ(lines.back(), QStringLiteral(" Download Options Unchanged"));
}

TEST_F(RefreshFixture, AnAnswerCutShortChangesNothing) {
    handler = [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "text/plain",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0)
                                         return false; // the connection breaks off
                                     const std::string part = "Malta**3**\r\nGozo**4**\r\n";
                                     sink.write(part.data(), part.size());
                                     return true;
                                 });
    };
    serve("");
    UpdateDownloadOptions(updater);
    EXPECT_EQ(str(captions()), str(designCaptions()));
    EXPECT_TRUE(storedNames().isEmpty());
    EXPECT_EQ(log().back(), QStringLiteral(" Download Options Unchanged"));
}

TEST_F(RefreshFixture, AListFileThatCannotBeWrittenIsReportedAndChangesNothing) {
    serve("Malta**3**\r\n");
    QDir(tp.hostPath(QStringLiteral("C:\\Temp"))).removeRecursively();
    UpdateDownloadOptions(updater);
    ASSERT_EQ(tp.boxes().shown.size(), 1u);
    EXPECT_EQ(tp.boxes().shown[0].text, QStringLiteral("76 Path not found"));
    EXPECT_EQ(tp.boxes().shown[0].title, QStringLiteral("Tovrin Updater Error"));
    EXPECT_EQ(tp.boxes().shown[0].icon, platform::MsgIcon::Critical);
    EXPECT_EQ(str(captions()), str(designCaptions()));
    EXPECT_TRUE(storedNames().isEmpty());
}

TEST_F(RefreshFixture, TheDialogClosedDuringTheRefreshIsOnlyHiddenAndFilledOn) {
    serve("Malta**3**\r\nGozo**4**\r\nCrete**5**\r\n");
    ShowDownloadSettings(updater);
    // The user closes the dialog with its close box once the first line is in.
    platform::Timer userCloses(updater.platform.clock(), 1);
    int closes = 0;
    userCloses.onTick = [&] {
        if (updater.downloadSettingsLoaded() &&
            updater.downloadSettings().chkOptions[0].caption() == QStringLiteral("Malta")) {
            ++closes;
            DownloadSettingsCloseBox(updater);
            userCloses.setEnabled(false);
        }
    };
    userCloses.setEnabled(true);
    UpdateDownloadOptions(updater);
    EXPECT_EQ(closes, 1);
    ASSERT_TRUE(updater.downloadSettingsLoaded());
    EXPECT_FALSE(form().visible());
    EXPECT_EQ(form().chkOptions[0].caption(), QStringLiteral("Malta"));
    EXPECT_EQ(form().chkOptions[1].caption(), QStringLiteral("Gozo"));
    EXPECT_EQ(form().chkOptions[2].caption(), QStringLiteral("Crete"));
    EXPECT_FALSE(form().chkOptions[3].visible());
    EXPECT_EQ(hive().value(kDownloadsKey, QStringLiteral("Option2")),
              RegValue::sz(QStringLiteral("Crete")));
}

TEST_F(RefreshFixture, TheRunCallsTheRefresh) {
    serve("Malta**3**\r\n");
    WiredUpdater fresh(tp.platform());
    fresh.state = updater.state;
    fresh.steps.UpdateDownloadOptions(fresh);
    EXPECT_EQ(fresh.downloadSettings().chkOptions[0].caption(), QStringLiteral("Malta"));
    EXPECT_EQ(queries.size(), 1u);
}

#ifdef TOVRIN_WITH_UPDATE_SERVER
// The stand-in server with its demo database, in this process.
struct DemoServer {
    DemoServer() {
        const QString path = dir.path() + QStringLiteral("/server.db");
        {
            updateserver::Database db(path.toStdString());
            updateserver::DemoData::seed(db);
        }
        server = std::make_unique<updateserver::UpdateServer>(
            path.toStdString(), "whFrGHOvIO7iWo1eJqfIscpTJXgPHLZWA", log);
        port = server->bind("127.0.0.1", 0);
        thread = std::thread([this] { server->run(); });
    }
    ~DemoServer() {
        server->stop();
        thread.join();
    }
    QTemporaryDir dir;
    std::ostringstream log;
    std::unique_ptr<updateserver::UpdateServer> server;
    std::thread thread;
    int port = 0;
};

TEST_F(RefreshFixture, TheStandInServersListFillsTheOptionsWithItsRegions) {
    DemoServer demo;
    ASSERT_GT(demo.port, 0);
    useServer(QStringLiteral("http://127.0.0.1:%1/").arg(demo.port));
    UpdateDownloadOptions(updater);

    // What the list script answers, read on its own.
    httplib::Client client("127.0.0.1", demo.port);
    client.set_url_encode(false);
    const QString query = BuildRequestQuery(updater);
    auto answer = client.Get(("/KerrowList.cfm?" + query).toStdString());
    ASSERT_TRUE(answer);
    const QStringList lines = platform::fromAnsi(QByteArray::fromStdString(answer->body))
                                  .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    ASSERT_LE(lines.size(), kOptions);
    for (int i = 0; i < kOptions; ++i) {
        if (i < lines.size()) {
            const QStringList parts = lines[i].split(QStringLiteral("**"));
            EXPECT_EQ(form().chkOptions[i].caption(), parts[0]) << i;
            EXPECT_EQ(form().lblSize[i].caption(), parts[1]) << i;
            EXPECT_TRUE(form().chkOptions[i].visible()) << i;
            EXPECT_EQ(hive().value(kDownloadsKey, QStringLiteral("Option%1").arg(i)),
                      RegValue::sz(parts[0]))
                << i;
        } else {
            EXPECT_FALSE(form().chkOptions[i].visible()) << i;
            EXPECT_EQ(form().chkOptions[i].caption(), QString()) << i;
        }
    }
    EXPECT_EQ(form().chkOptions[0].caption(), QStringLiteral("UK Cameras"));
    EXPECT_TRUE(tp.boxes().shown.empty());
}
#endif

} // namespace

// An address with credentials: the server gets them, the log shows the password masked.
TEST_F(RefreshFixture, CredentialsInTheAddressReachTheServerButNotTheLog) {
    std::string authorization;
    handler = [&](const httplib::Request& request, httplib::Response& response) {
        authorization = request.get_header_value("Authorization");
        response.set_content(answer, "text/plain");
    };
    serve("UK Cameras, Eire|400\r\n");
    useServer(QStringLiteral("http://tovrin:s3cr%40t@127.0.0.1:%1/").arg(server.port()));
    UpdateDownloadOptions(updater);
    // "tovrin:s3cr@t" in Basic form: the password travels decoded, as curl sends it.
    EXPECT_EQ(authorization, "Basic " + QByteArray("tovrin:s3cr@t").toBase64().toStdString());
    const QStringList lines = log();
    EXPECT_TRUE(lines.contains(
        QStringLiteral(" http://tovrin:****@127.0.0.1:%1/KerrowList.cfm?").arg(server.port())))
        << str(lines);
    EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("s3cr")));
}
