/*
 * Exercises the building of the data request, from address text to what a server receives. The
 * address is three texts joined in order: the script address, the request query with its token,
 * serial and language, and the options query, which also writes the expected download size into
 * the updater's state. Fixture tests share a pattern: set the serial, language, configuration or
 * form, call a builder, then compare the text and state. Two tests send the joined address to a
 * local HTTP server and to the update server, to check that encoding and token survive the trip.
 */
#include "run/ServerRequest.h"
#include "core/Updater.h"
#include "core/frmDownloadSettings.h"
#include "install/MD5Driver.h"
#include "platform/Config.h"
#include "run/DataDownload.h"
#include "run/RunUpdate.h"
#include "support/LocalHttpServer.h"
#include "support/TestPlatform.h"

#include <QRegularExpression>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <limits>
#include <map>

#ifdef TOVRIN_WITH_UPDATE_SERVER
#include "Database.h"
#include "UpdateServer.h"
#include "support/WiredUpdater.h"

#include <sstream>
#include <thread>
#endif

using testing_support::LocalHttpServer;
using testing_support::TestPlatform;

namespace {

// Expected whenever the configuration has no token text or an empty one. The update server test
// starts its server with this same text, so client and server agree on the token.
const QString kDefaultTokenText = QStringLiteral("whFrGHOvIO7iWo1eJqfIscpTJXgPHLZWA");

class ServerRequestTest : public ::testing::Test {
protected:
    ServerRequestTest() : u(tp.platform()) {}

    // The first call loads the form, and loading can tick an option by itself, so a test that
    // needs exact ticks has to clear them first.
    frmDownloadSettings& form() { return u.downloadSettings(); }

    // The query's keys and values, in order, as a server decodes them.
    static std::vector<std::pair<QString, QString>> keys(const QString& query) {
        std::vector<std::pair<QString, QString>> out;
        // Empty parts are kept, so a stray & would show up as an extra entry and fail the size
        // checks.
        for (const QString& part : query.split(QLatin1Char('&'))) {
            // The split is at the first equals sign; a later one stays in the value. A part
            // without one, such as "c", gets an empty value.
            const int eq = part.indexOf(QLatin1Char('='));
            const QString key = eq < 0 ? part : part.left(eq);
            const QString value = eq < 0 ? QString() : part.mid(eq + 1);
            // Each decoded byte becomes one Latin-1 character, so %E9 reads as one accented
            // letter. A plus sign is left as it is, not turned into a space.
            out.emplace_back(
                key, QString::fromLatin1(QByteArray::fromPercentEncoding(value.toLatin1())));
        }
        return out;
    }

    // Must stay above u: members are constructed in declaration order, and u is built from
    // tp.platform().
    TestPlatform tp;
    WiredUpdater u;
};

// The form is constructed on its own, without an updater, so no load step has ticked anything and
// the bare design values show.
TEST(DownloadSettingsForm, TheDesignValues) {
    const char* captions[] = {"UK Cameras",
                              "UK Schools",
                              "France, Spain, Portugal",
                              "Holland, Belgium, Luxembourg",
                              "Germany, Austria, Switzerland",
                              "Finland, Denmark, Sweden, Norway",
                              "",
                              "",
                              "",
                              "",
                              "",
                              ""};
    const char* sizes[] = {"400", "1400", "100", "250", "250", "100", "0", "0", "0", "0", "0", "0"};
    const frmDownloadSettings f;
    EXPECT_EQ(f.caption(), QStringLiteral("Tovrin Safety Camera Download Settings"));
    EXPECT_FALSE(f.visible());
    EXPECT_EQ(f.lblFileSize.caption(), QStringLiteral("300 Kb"));
    // Both arrays are indexed up to kOptionCount, so they need a new entry if the count grows.
    for (int i = 0; i < frmDownloadSettings::kOptionCount; ++i) {
        EXPECT_EQ(f.chkOptions[i].caption(), QString::fromLatin1(captions[i])) << i;
        EXPECT_EQ(f.chkOptions[i].visible(), i < 6) << i;
        EXPECT_EQ(f.chkOptions[i].value(), 0) << i;
        EXPECT_EQ(f.lblSize[i].caption(), QString::fromLatin1(sizes[i])) << i;
        // The labels are hidden, yet their captions are the kB sizes that the download estimate
        // adds up.
        EXPECT_FALSE(f.lblSize[i].visible()) << i;
    }
}

// Unloaded (closed with its close box), the next use loads the form anew: the request then
// counts the design sizes and the load step's ticks, not what the unloaded form held.
TEST_F(ServerRequestTest, AnUnloadedFormIsLoadedAnewOnItsNextUse) {
    EXPECT_FALSE(u.downloadSettingsLoaded());
    form().chkOptions[3].setValue(1);
    form().lblSize[0].setCaption(QStringLiteral("999"));
    // Only option 3 was ticked by hand; the 0 comes from the load step that form() triggered. The
    // estimate is 999 + 250 = 1249 kB, times 1024.
    EXPECT_EQ(BuildOptionsQuery(u), QStringLiteral("&c=0,3"));
    EXPECT_EQ(u.state.expectedDownloadBytes, (999 + 250) * 1024);

    u.unloadDownloadSettings();
    EXPECT_FALSE(u.downloadSettingsLoaded());
    // The query itself reloads the form here. The tick on option 3 and the caption 999 are gone,
    // so the estimate falls back to the design size of 400 kB.
    EXPECT_EQ(BuildOptionsQuery(u), QStringLiteral("&c=0")); // English: option 0 is forced
    EXPECT_TRUE(u.downloadSettingsLoaded());
    EXPECT_EQ(u.state.expectedDownloadBytes, 400 * 1024);
}

TEST_F(ServerRequestTest, OptionsQueryAndEstimate) {
    struct Case {
        const char* what;
        // 0 is unticked, 1 ticked and 2 greyed; both nonzero states request the option.
        std::map<int, int> ticks;         // index -> tick state
        std::map<int, const char*> sizes; // index -> size caption, over the design values
        // With nothing ticked the key is sent bare, as "&c" without an equals sign.
        const char* text;
        std::int32_t expected;
    };
    // The size captions of the ticked options are summed in kB, rounding half to even after each
    // addition, and the sum is multiplied by 1024. Two sizes of 1.5 show the order: 1.5 becomes 2,
    // then 3.5 becomes 4, giving 4096 bytes, where one final rounding would give 3072. A sum of
    // zero or less yields 500000. 2097151 kB still fits in 32 bits; 2097152 kB would be
    // 2147483648, one too many, so the result stops at 2147483647.
    const Case cases[] = {
        {"0, 3 and 4 ticked", {{0, 1}, {3, 1}, {4, 1}}, {}, "&c=0,3,4", 921600},
        {"none ticked", {}, {}, "&c", 500000},
        {"a greyed option counts", {{2, 2}}, {}, "&c=2", 102400},
        {"greyed and ticked together", {{1, 1}, {5, 2}}, {}, "&c=1,5", 1536000},
        {"hidden but ticked is requested and counted", {{7, 1}}, {{7, "150"}}, "&c=7", 153600},
        {"every option",
         {{0, 1},
          {1, 1},
          {2, 1},
          {3, 1},
          {4, 1},
          {5, 1},
          {6, 1},
          {7, 1},
          {8, 1},
          {9, 1},
          {10, 1},
          {11, 1}},
         {},
         "&c=0,1,2,3,4,5,6,7,8,9,10,11",
         2560000},
        {"sizes of 0 only", {{6, 1}, {11, 1}}, {}, "&c=6,11", 500000},
        {"an empty size", {{0, 1}}, {{0, ""}}, "&c=0", 500000},
        {"a size that is not a number adds nothing",
         {{0, 1}, {1, 1}},
         {{0, "abc"}},
         "&c=0,1",
         1433600},
        {"spaces around a size", {{0, 1}}, {{0, " 90 "}}, "&c=0", 92160},
        {"halves round to even", {{0, 1}}, {{0, "2.5"}}, "&c=0", 2048},
        {"halves round to even, upwards", {{0, 1}}, {{0, "3.5"}}, "&c=0", 4096},
        {"half a kB rounds to nothing", {{0, 1}}, {{0, "0.5"}}, "&c=0", 500000},
        {"the sum is whole after every addition",
         {{0, 1}, {1, 1}},
         {{0, "1.5"}, {1, "1.5"}},
         "&c=0,1",
         4096},
        {"a negative sum gives the fallback",
         {{0, 1}, {1, 1}},
         {{0, "-500"}, {1, "400"}},
         "&c=0,1",
         500000},
        {"the largest sum that fits", {{0, 1}}, {{0, "2097151"}}, "&c=0", 2147482624},
        {"one kB more saturates", {{0, 1}}, {{0, "2097152"}}, "&c=0", 2147483647},
        {"far beyond saturates",
         {{0, 1}, {1, 1}},
         {{0, "3000000"}, {1, "1e300"}},
         "&c=0,1",
         std::numeric_limits<std::int32_t>::max()},
        {"an unticked option adds nothing", {{0, 0}, {1, 1}}, {}, "&c=1", 1433600},
    };
    for (const Case& c : cases) {
        // Unloading brings back the design sizes that an earlier case may have overwritten.
        u.unloadDownloadSettings();
        frmDownloadSettings& f = form();
        // Loading in English ticks option 0, which would otherwise turn "&c" into "&c=0" in the
        // case with none ticked.
        for (platform::CheckBox& box : f.chkOptions)
            box.setValue(0);
        for (const auto& [i, tick] : c.ticks)
            f.chkOptions[i].setValue(tick);
        for (const auto& [i, size] : c.sizes)
            f.lblSize[i].setCaption(QString::fromLatin1(size));
        // No case expects 1, so a call that failed to write the estimate would be noticed.
        u.state.expectedDownloadBytes = 1;
        EXPECT_EQ(BuildOptionsQuery(u), QString::fromLatin1(c.text)) << c.what;
        EXPECT_EQ(u.state.expectedDownloadBytes, c.expected) << c.what;
    }
}

TEST_F(ServerRequestTest, RequestQueryKeysInOrderEndingWithTheLanguage) {
    u.state.serialNumber = QStringLiteral("TVR0000001");
    for (std::int16_t language : {0, 1, 3, 8}) {
        u.state.languageId = language;
        const QString query = BuildRequestQuery(u);
        // Entries are checked by position. The fourth is random, so only its shape can be tested:
        // 0.7055475 and 1e-05 both match. The language has to come last because the options query
        // is appended straight after it.
        const auto k = keys(query);
        // Stops the test before k is indexed when keys are missing.
        ASSERT_EQ(k.size(), 5u) << query.toStdString();
        const char* names[] = {"z", "s", "v", "b", "o"};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(k[i].first, QString::fromLatin1(names[i]));
        EXPECT_EQ(k[1].second, QStringLiteral("TVR0000001"));
        EXPECT_EQ(k[2].second, QStringLiteral("204"));
        EXPECT_TRUE(query.endsWith(QStringLiteral("&o=") + QString::number(language)))
            << query.toStdString();
        // A fresh number between 0 and 1 in the general format (the test runs in the C locale).
        EXPECT_TRUE(QRegularExpression(
                        QStringLiteral("^0(\\.0*[1-9]\\d{0,6})?$|^[1-9](\\.\\d{1,6})?e-\\d+$"))
                        .match(k[3].second)
                        .hasMatch())
            << k[3].second.toStdString();
    }
}

TEST_F(ServerRequestTest, TheTokenComesFromTheSerialItsReverseAndTheTokenText) {
    struct Case {
        const char* serial;
        const char* configured; // [Server] TokenText, or null
        // The exact text whose MD5 digest is the token: serial, serial reversed, token text. For
        // 123 it starts with 123321.
        QString source;
    };
    const Case cases[] = {
        {"123", nullptr, QStringLiteral("123321") + kDefaultTokenText},
        {"TVR0000001", nullptr, QStringLiteral("TVR00000011000000RVT") + kDefaultTokenText},
        {"123", "OtherText", QStringLiteral("123321OtherText")},
        {"123", "", QStringLiteral("123321") + kDefaultTokenText}, // empty: the default
        {"", nullptr, kDefaultTokenText},
    };
    for (const Case& c : cases) {
        // A null leaves the setting as the previous case left it, so the order of the cases
        // matters: the last one runs with the empty text still set and gets the default.
        if (c.configured)
            u.platform.config().set(QStringLiteral("Server"), QStringLiteral("TokenText"),
                                    QString::fromLatin1(c.configured));
        u.state.serialNumber = QString::fromLatin1(c.serial);
        const auto k = keys(BuildRequestQuery(u));
        EXPECT_EQ(k[0].second, MD5Driver::DigestText(c.source)) << c.serial;
        // The expected value comes from the same digest routine, so the form of 32 hex digits is
        // checked separately.
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^[0-9a-fA-F]{32}$")).match(k[0].second).hasMatch());
    }
}

TEST_F(ServerRequestTest, ValuesArePercentEncoded) {
    // Letters, digits and - _ . ~ pass unchanged; every other byte here becomes a percent sign and
    // two upper-case hex digits. The comma is included because a random number can carry a decimal
    // comma.
    const struct {
        QString value;
        const char* sent;
    } cases[] = {
        {QStringLiteral("TVR0000001"), "TVR0000001"},
        {QStringLiteral("az-AZ_09.~"), "az-AZ_09.~"},
        {QStringLiteral("A&B 1"), "A%26B%201"},
        {QStringLiteral("x=1&c=0,1,2"), "x%3D1%26c%3D0%2C1%2C2"},
        {QStringLiteral("50%+#?/"), "50%25%2B%23%3F%2F"},
        {QString::fromUtf8("Caf\xc3\xa9"), "Caf%E9"}, // Windows-1252 bytes
        {QStringLiteral("0,7055475"), "0%2C7055475"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QueryValue(c.value), QString::fromLatin1(c.sent)) << c.sent;

    u.state.serialNumber = QStringLiteral("A&B 1");
    const QString query = BuildRequestQuery(u);
    EXPECT_TRUE(query.contains(QStringLiteral("&s=A%26B%201&v=204&"))) << query.toStdString();
    // Unencoded, the ampersand in the serial would split it into "s=A" and a sixth entry "B 1".
    EXPECT_EQ(keys(query).size(), 5u);
}

TEST_F(ServerRequestTest, TheRandomNumberInTheGeneralFormat) {
    // At most seven significant digits are kept and trailing zeros dropped, so 0.1234567891 gives
    // 0.1234568. 0.0001234567 is still written plainly, while 0.00001 switches to an exponent. The
    // second field replaces the decimal point.
    const struct {
        float value;
        const char* point;
        const char* text;
    } cases[] = {
        {0.7055475f, ".", "0.7055475"},
        {0.5f, ".", "0.5"},
        {0.0f, ".", "0"},
        {0.1f, ".", "0.1"},
        {0.1234567891f, ".", "0.1234568"},
        {0.25f, ",", "0,25"},
        {0.99999994f, ".", "0.9999999"},
        {0.0001234567f, ".", "0.0001234567"},
        {0.00001f, ".", "1e-05"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GeneralNumberText(c.value, QString::fromLatin1(c.point)),
                  QString::fromLatin1(c.text))
            << c.text;
}

TEST_F(ServerRequestTest, TheServerAddressIsASetting) {
    // A missing final slash is added before the script name, and a blank setting counts as not
    // set.
    const struct {
        const char* configured; // null: not set
        const char* check;
        const char* list;
    } cases[] = {
        {nullptr, "http://127.0.0.1:8642/KerrowCheck.cfm?",
         "http://127.0.0.1:8642/KerrowList.cfm?"},
        {"http://updates.example.org/", "http://updates.example.org/KerrowCheck.cfm?",
         "http://updates.example.org/KerrowList.cfm?"},
        {"https://updates.example.org/tovrin/",
         "https://updates.example.org/tovrin/KerrowCheck.cfm?",
         "https://updates.example.org/tovrin/KerrowList.cfm?"},
        {"https://updates.example.org", "https://updates.example.org/KerrowCheck.cfm?",
         "https://updates.example.org/KerrowList.cfm?"},
        {"  ", "http://127.0.0.1:8642/KerrowCheck.cfm?", "http://127.0.0.1:8642/KerrowList.cfm?"},
    };
    // The configuration carries over from case to case, so the null case has to come first.
    for (const auto& c : cases) {
        if (c.configured)
            u.platform.config().set(QStringLiteral("Server"), QStringLiteral("BaseAddress"),
                                    QString::fromLatin1(c.configured));
        EXPECT_EQ(checkScriptAddress(u), QString::fromLatin1(c.check));
        EXPECT_EQ(listScriptAddress(u), QString::fromLatin1(c.list));
    }
}

TEST_F(ServerRequestTest, TheSettingsComeFromTheConfigurationFile) {
    TestPlatform other;
    testing_support::writeHostFile(other.prefix().configFile(),
                                   "[Server]\nBaseAddress=http://10.0.0.7:9000/\n"
                                   "TokenText=FromTheFile\n");
    // The file is written before this Config is made from its path, and the updater is created
    // after it is in place.
    other.platform().config() = platform::Config(other.prefix().configFile());
    WiredUpdater v(other.platform());
    v.state.serialNumber = QStringLiteral("9");
    EXPECT_EQ(checkScriptAddress(v), QStringLiteral("http://10.0.0.7:9000/KerrowCheck.cfm?"));
    // The serial 9 reversed is again 9, hence 99 before the token text from the file.
    EXPECT_EQ(keys(BuildRequestQuery(v))[0].second, MD5Driver::DigestText("99FromTheFile"));
}

TEST_F(ServerRequestTest, TheRunUsesTheseOperations) {
    const RunSteps steps = defaultRunSteps();
    u.state.serialNumber = QStringLiteral("1");
    EXPECT_EQ(steps.CheckScriptAddress(u), checkScriptAddress(u));
    // Two calls draw different random numbers, so the whole query cannot be compared, just its
    // start.
    EXPECT_TRUE(steps.BuildRequestQuery(u).startsWith(QStringLiteral("z=")));
    form().chkOptions[4].setValue(1);
    EXPECT_EQ(steps.BuildOptionsQuery(u), BuildOptionsQuery(u));
}

// What a server receives: every key once, the serial exactly as the unit has it.
TEST_F(ServerRequestTest, AServerReceivesTheValuesAsTheyAre) {
    LocalHttpServer http;
    // A multimap keeps repeated keys, so a key sent twice gives a count of 2 instead of being
    // hidden.
    std::multimap<std::string, std::string> received;
    http.server().Get("/KerrowCheck.cfm", [&](const httplib::Request& req, httplib::Response& res) {
        received = {req.params.begin(), req.params.end()};
        res.set_content("*\r\n", "text/plain");
    });
    http.start();
    u.platform.config().set(QStringLiteral("Server"), QStringLiteral("BaseAddress"),
                            http.url(QStringLiteral("/")));
    // The download target lies in this folder, so it is made before the first request.
    tp.files().makeFolder(QStringLiteral("C:\\Temp"));
    form().chkOptions[0].setValue(1);
    form().chkOptions[3].setValue(1);
    for (const char* serial : {"TVR0000001", "A&B 1", "x=1&c=9", "50%+#?"}) {
        u.state.serialNumber = QString::fromLatin1(serial);
        u.state.languageId = 5;
        // The parts join without separators: the address ends in a question mark and the options
        // query brings its own ampersand.
        const QString address = checkScriptAddress(u) + BuildRequestQuery(u) + BuildOptionsQuery(u);
        ASSERT_TRUE(DownloadDataFile(u, address, QStringLiteral("C:\\Temp\\temptovu.qd")));
        // Five keys from the request query plus c. Unencoded, the serial "x=1&c=9" would add a
        // second c.
        EXPECT_EQ(received.size(), 6u) << serial;
        for (const char* key : {"z", "s", "v", "b", "o", "c"})
            EXPECT_EQ(received.count(key), 1u) << serial << " " << key;
        EXPECT_EQ(received.find("s")->second, serial);
        EXPECT_EQ(received.find("v")->second, "204");
        EXPECT_EQ(received.find("o")->second, "5");
        EXPECT_EQ(received.find("c")->second, "0,3");
    }
}

#ifdef TOVRIN_WITH_UPDATE_SERVER
// The real update server accepts the token and finds the unit only when the serial number
// arrives as itself.
TEST_F(ServerRequestTest, TheUpdateServerServesAUnitWhoseSerialHasAnAmpersand) {
    const QString databasePath = tp.dir() + QStringLiteral("/server.db");
    const std::vector<std::string> serials = {"TVR0000001", "A&B 1", "Unit #7 = 50%"};
    {
        // The block destroys this Database before the server is created on the same path.
        updateserver::Database db(databasePath.toStdString());
        for (const std::string& s : serials)
            db.addUnit(s);
        for (int region = 0; region < 4; ++region) {
            int left = 2;
            db.importRegion(region, "Region " + std::to_string(region), [&](std::string& line) {
                // The callback fills the line first and then returns true for left = 2 and 1, and
                // false on the third call. The first line for region 3 is 1.00003,51.50002,1,30,0.
                line = "1.0000" + std::to_string(region) + ",51.5000" + std::to_string(left) +
                       ",1,30,0";
                return left-- > 0;
            });
        }
    }
    std::ostringstream serverLog;
    updateserver::UpdateServer server(databasePath.toStdString(), kDefaultTokenText.toStdString(),
                                      serverLog);
    // Port 0 lets the system pick a free port. Binding comes before the thread starts, so the port
    // is known when the base address is set.
    const int port = server.bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.run(); });
    // Keeps HTTP clients that honour this variable from sending the loopback request through a
    // proxy.
    qputenv("no_proxy", "127.0.0.1");

    u.platform.config().set(QStringLiteral("Server"), QStringLiteral("BaseAddress"),
                            QStringLiteral("http://127.0.0.1:%1/").arg(port));
    tp.files().makeFolder(QStringLiteral("C:\\Temp"));
    const QString target = QStringLiteral("C:\\Temp\\temptovu.qd");
    form().chkOptions[3].setValue(1);
    // Greyed counts as ticked, and options are listed by index rather than by the order of
    // ticking, so the server should record 0,3.
    form().chkOptions[0].setValue(2);
    for (const std::string& serial : serials) {
        u.state.serialNumber = QString::fromStdString(serial);
        const QString address = checkScriptAddress(u) + BuildRequestQuery(u) + BuildOptionsQuery(u);
        ASSERT_TRUE(DownloadDataFile(u, address, target));
        const QByteArray answer = testing_support::readHostFile(tp.hostPath(target));
        EXPECT_TRUE(answer.startsWith("*\r\n")) << serial << ": " << answer.left(200).toStdString();
    }
    // An unknown serial is told so: the answer is an error text, not data.
    u.state.serialNumber = QStringLiteral("A");
    // The download still succeeds, because the error text is an ordinary answer. The first line of
    // the file tells data from an error.
    ASSERT_TRUE(DownloadDataFile(
        u, checkScriptAddress(u) + BuildRequestQuery(u) + BuildOptionsQuery(u), target));
    EXPECT_FALSE(testing_support::readHostFile(tp.hostPath(target)).startsWith("*\r\n"));

    server.stop();
    // Joined before the log is read, so the server thread can no longer be writing to it.
    serving.join();
    // Nothing of the token text reaches the server's log.
    EXPECT_EQ(serverLog.str().find(kDefaultTokenText.toStdString()), std::string::npos);
    updateserver::Database db(databasePath.toStdString(), updateserver::Database::Open::Existing);
    // Three known serials and the unknown one make four requests. The loop matches the first three
    // in sending order, so the list has to run from oldest to newest.
    const auto requests = db.recentRequests(4);
    ASSERT_EQ(requests.size(), 4u);
    for (size_t i = 0; i < serials.size(); ++i) {
        EXPECT_EQ(requests[i].serial, serials[i]);
        EXPECT_EQ(requests[i].outcome, "data");
        EXPECT_EQ(requests[i].regions, "0,3");
    }
}
#endif

} // namespace
