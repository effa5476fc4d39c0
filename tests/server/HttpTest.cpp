/*
 * Runs the update server on loopback over a temporary three-region database and compares its
 * answers byte for byte. Regions go in as UTF-8 with bare newlines, and the expected bodies are
 * Windows-1252 with CRLF. Well-formed requests come mostly from checkPath and listPath; bad ones
 * start from validCheck, are altered by with and without, and are turned into a path by render.
 * Tests that change the units open their own Database on the file the running server uses. Tests
 * that read the request table flush or stop the server first, because rows are written apart from
 * the answers.
 */
#include "Codepage.h"
#include "Database.h"
#include "ErrorTexts.h"
#include "ServerTestSupport.h"
#include "UpdateServer.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

using namespace updateserver;
using namespace servertest;

namespace {

// 33 letters and digits, like the real one, but not the default.
const std::string kToken = "TestTokenText0123456789abcdefghij";
const std::string kSerial = "TVR0000001";

// The fixture is rebuilt for each test, so a unit added in one is unknown again in the next;
// several tests rely on TVR0000099 starting out unregistered.
class ServerHttp : public ::testing::Test {
protected:
    void SetUp() override {
        databasePath_ = dir_.file("server.db");
        Database db(databasePath_);
        // The \xc3\xa9 here is a two-byte UTF-8 é; the answers below must carry it as the single
        // byte \xe9.
        std::istringstream alpha("a0 first\na0 second\n"), beta("b1 only\n"),
            gamma("g2 caf\xc3\xa9\n");
        db.importRegion(0, "Alpha Region", alpha);
        db.importRegion(1, "Beta Region", beta);
        db.importRegion(2, "Gamma R\xc3\xa9gion", gamma);
        // "123" is registered so that the request with two s keys names two known units and can be
        // refused only for the repetition. The third serial contains query separators and a space.
        for (const char* serial : {kSerial.c_str(), "123", "A&s=B C"}) {
            db.addUnit(serial);
        }
        server_ = std::make_unique<RunningServer>(databasePath_, kToken);
        port_ = server_->port();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // server that has no port.
        ASSERT_GT(port_, 0);
    }

    // Call this before reading the whole table and log of a test; the server cannot be asked
    // anything afterwards.
    void stopServer() { server_->stop(); }

    // Opens a new client for each call, so no connection is carried over between requests. The
    // result is false only when no HTTP answer arrived; an error status still counts as a result.
    httplib::Result get(const std::string& path) {
        httplib::Client client("127.0.0.1", port_);
        // The paths here are already encoded the way the updater encodes them.
        client.set_url_encode(false);
        return client.Get(path);
    }

    // Does not look at the status. The check is EXPECT because gtest's fatal assertions need a
    // void function; on failure the empty string returned lets the caller's comparison run without
    // dereferencing a missing answer.
    std::string body(const std::string& path) {
        auto result = get(path);
        EXPECT_TRUE(result) << path;
        return result ? result->body : std::string();
    }

    TempDir dir_;
    std::string databasePath_;
    // Members are destroyed in reverse order, so the server goes before dir_, which supplied its
    // database path.
    std::unique_ptr<RunningServer> server_;
    int port_ = 0;
};

using Params = std::vector<std::pair<std::string, std::string>>;

// A request with the given keys in the given order, values percent-encoded.
std::string render(const std::string& script, const Params& params) {
    std::string query;
    for (const auto& [key, value] : params) {
        // Only the value is encoded. An empty value still leaves "key=", so c with "" gives "c="
        // here, while checkPath ends in a bare "&c".
        query += (query.empty() ? "" : "&") + key + "=" + percentEncode(value);
    }
    return script + "?" + query;
}

// The base for the altered requests: with a single change, a refusal can be put down to that
// change. The token belongs to kSerial, so replacing s alone also makes z wrong.
Params validCheck() {
    return {{"z", Digest::requestToken(kSerial, kToken)},
            {"s", kSerial},
            {"v", "204"},
            {"b", "0.7055475"},
            {"o", "0"},
            {"c", "0"}};
}

// Works on its own copy and keeps the order of the remaining keys; a key that is absent changes
// nothing.
Params without(Params params, const std::string& key) {
    params.erase(
        std::remove_if(params.begin(), params.end(), [&](const auto& p) { return p.first == key; }),
        params.end());
    return params;
}

// Replaces the value where the key stands and cannot add one: an absent key gives back the
// parameters unchanged.
Params with(Params params, const std::string& key, const std::string& value) {
    for (auto& p : params) {
        if (p.first == key) {
            p.second = value;
        }
    }
    return params;
}

} // namespace

TEST_F(ServerHttp, DataForARegisteredUnitFollowsTheOrderOfC) {
    struct Case {
        std::string c;
        std::string body;
    };
    // Regions follow the order of c, not of their index, and a repeated index counts once, at its
    // first place: "1,0,1" gives Beta, then Alpha, and the last 1 adds nothing.
    const Case cases[] = {
        {"0", "*\r\na0 first\r\na0 second\r\n"},
        {"2,0", "*\r\ng2 caf\xe9\r\na0 first\r\na0 second\r\n"},
        {"1,0,1", "*\r\nb1 only\r\na0 first\r\na0 second\r\n"},
        {"0,9", "*\r\na0 first\r\na0 second\r\n"}, // a region the server no longer has
        {"", "*\r\n"},                             // no option ticked: the query ends "&c"
    };
    for (const Case& c : cases) {
        auto result = get(checkPath(kSerial, kToken, 0, c.c));
        ASSERT_TRUE(result) << c.c;
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->body, c.body) << "c=" << c.c;
        EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain; charset=windows-1252");
    }
    // "&c=" with nothing after it is the same empty list.
    const std::string path = checkPath(kSerial, kToken, 0, "");
    // Checks the helper's own output first; if the path did not end in "&c", appending "=" would
    // test some other query.
    EXPECT_EQ(path.substr(path.size() - 2), "&c");
    EXPECT_EQ(body(path + "="), "*\r\n");
    // Keys the updater does not send are no reason to refuse.
    EXPECT_EQ(body(checkPath(kSerial, kToken, 0, "1") + "&extra=1"), "*\r\nb1 only\r\n");
}

TEST_F(ServerHttp, ScriptNamesIgnoreCase) {
    std::string path = checkPath(kSerial, kToken, 0, "1");
    // "/KerrowCheck.cfm" is 16 characters long, so only the script name changes and the query
    // stays as it was.
    path.replace(0, 16, "/kerrowcheck.CFM");
    EXPECT_EQ(body(path), "*\r\nb1 only\r\n");
}

TEST_F(ServerHttp, ASerialWithQueryCharactersArrivesAsItself) {
    // Encoded as the updater encodes it, "&s=" cannot pose as another key.
    EXPECT_EQ(body(checkPath("A&s=B C", kToken, 0, "1")), "*\r\nb1 only\r\n");
    EXPECT_EQ(firstLine(body(listPath("A&s=B C", kToken, 0))), "Alpha Region**1**");
}

TEST_F(ServerHttp, TokensThatDoNotMatchAreRefused) {
    // A registered serial whose token has the odd form's upper-case letter in it.
    std::string serial;
    // Looks for a serial whose token contains an upper-case hex letter. Without one, the
    // lower-cased copy below would equal the real token and be accepted. The search depends only
    // on kToken, so it finds the same serial on each run.
    for (int i = 0; serial.empty(); ++i) {
        const std::string candidate = "U" + std::to_string(i);
        const std::string token = Digest::requestToken(candidate, kToken);
        if (token.find_first_of("ABCDEF") != std::string::npos) {
            serial = candidate;
        }
    }
    Database(databasePath_).addUnit(serial);
    const std::string token = Digest::requestToken(serial, kToken);
    // The control: the serial is registered and its true token works, so the refusals that follow
    // can come only from z.
    ASSERT_EQ(body(checkPath(serial, kToken, 0, "1")), "*\r\nb1 only\r\n");

    std::string lower = token, upper = token;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // These must be well formed enough to reach the comparison, since the expected answer is
    // TokenRefused and not BadRequest.
    const std::string refused[] = {
        lower, // plain lower-case hex is not the form
        upper,
        Digest::requestToken(serial, "OtherText"),  // another token text
        Digest::requestToken("TVR0000001", kToken), // another unit's token
        Digest::digestText(serial + kToken),        // no reversed serial
    };
    const std::string expected = ErrorTexts::checkBody(ServerError::TokenRefused, 0);
    for (const std::string& z : refused) {
        EXPECT_EQ(body(render("/KerrowCheck.cfm", with(with(validCheck(), "s", serial), "z", z))),
                  expected)
            << z;
        EXPECT_EQ(body(render("/KerrowList.cfm",
                              without(with(with(validCheck(), "s", serial), "z", z), "c"))),
                  ErrorTexts::listBody(ServerError::TokenRefused, 0));
    }
    // The updater takes a first line longer than one character for an error text.
    EXPECT_GT(firstLine(expected).size(), 1u);
}

TEST_F(ServerHttp, AnUnknownSerialIsRefusedEvenWithAGoodToken) {
    // The token is computed for this very serial, so only the missing registration can cause the
    // refusal.
    const std::string check = body(checkPath("TVR0000099", kToken, 0, "0"));
    EXPECT_EQ(check, ErrorTexts::checkBody(ServerError::UnknownSerial, 0));
    EXPECT_EQ(firstLine(check), "This unit is not registered with the update server.");
    const std::string list = body(listPath("TVR0000099", kToken, 0));
    EXPECT_EQ(firstLine(list), "Error 3: This unit is not registered with the update server.");

    // Registered while the server runs: the next request is served.
    Database(databasePath_).addUnit("TVR0000099");
    // The same serial was refused twice just before, so the server must not remember an earlier
    // refusal.
    EXPECT_EQ(body(checkPath("TVR0000099", kToken, 0, "1")), "*\r\nb1 only\r\n");
}

TEST_F(ServerHttp, ErrorTextsComeInTheRequestsLanguage) {
    struct Case {
        int language;
        std::string sentence; // Windows-1252
    };
    const std::string english = "This unit is not registered with the update server.";
    // 9 and -1 name no language but are still usable numbers: the request is judged as usual and
    // answered in English, whereas "o=99999" further down is a bad request. One text is split
    // after \xf5 because a hex escape takes in all hex digits that follow, and the e of "es" is
    // one.
    const Case cases[] = {
        {0, english},
        {1, "Cet appareil n'est pas enregistr\xe9 aupr\xe8s du serveur de mise \xe0 jour."},
        {2, "Dit apparaat is niet geregistreerd bij de updateserver."},
        {3, "T\xe4t\xe4 laitetta ei ole rekister\xf6ity p\xe4ivityspalvelimelle."},
        {4, "Den h\xe4r enheten \xe4r inte registrerad hos uppdateringsservern."},
        {5, "Esta unidad no est\xe1 registrada en el servidor de actualizaciones."},
        {6, english}, // English texts with a region option of its own
        {7, "Esta unidade n\xe3o est\xe1 registada no servidor de atualiza\xe7\xf5"
            "es."},
        {8, "Dieses Ger\xe4t ist beim Aktualisierungsserver nicht registriert."},
        {9, english},
        {-1, english},
    };
    for (const Case& c : cases) {
        const std::string check = body(checkPath("TVR0000099", kToken, c.language, "0"));
        EXPECT_EQ(check, c.sentence + "\r\n(Error 3)\r\n") << "o=" << c.language;
        const std::string list = body(listPath("TVR0000099", kToken, c.language));
        EXPECT_EQ(list, "Error 3: " + c.sentence + "\r\n") << "o=" << c.language;
    }
    // Every text of every language has its Windows-1252 form and none upsets the list reader.
    for (int language = 0; language <= 8; ++language) {
        // The bounds are literals, so a language above 8 or an error above 5 is not covered until
        // they are raised.
        for (int error = 1; error <= 5; ++error) {
            const std::string text =
                ErrorTexts::checkBody(static_cast<ServerError>(error), language);
            // ASCII text is valid UTF-8 too, so only text that is both valid UTF-8 and not ASCII
            // shows a missed conversion. In Windows-1252, "\xe9 " fails as UTF-8 because E9 must
            // be followed by two continuation bytes.
            EXPECT_FALSE(Codepage::isValidUtf8(text) && !Codepage::isAscii(text))
                << "still UTF-8: " << text;
            EXPECT_GT(firstLine(text).size(), 20u);
        }
    }
    // A language the request did not give in a usable form falls back to English.
    EXPECT_EQ(firstLine(body(render("/KerrowCheck.cfm", with(validCheck(), "o", "x")))),
              ErrorTexts::sentence(ServerError::BadRequest, 0));
}

// The number after a name is not a line count: Alpha has two lines and Beta one, yet both show 1.
TEST_F(ServerHttp, TheListHasOneLinePerRegionInIndexOrder) {
    auto result = get(listPath(kSerial, kToken, 0));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "Alpha Region**1**\r\nBeta Region**1**\r\nGamma R\xe9gion**1**\r\n");
    // A c key on the list is not the list's business.
    EXPECT_EQ(body(render("/KerrowList.cfm", validCheck())), result->body);
}

TEST_F(ServerHttp, BadRequestsGetAnErrorTextAndTheServerCarriesOn) {
    struct Case {
        std::string path;
        std::string why;
    };
    std::vector<Case> cases;
    for (const char* key : {"z", "s", "v", "b", "o", "c"}) {
        cases.push_back({render("/KerrowCheck.cfm", without(validCheck(), key)),
                         std::string("missing ") + key});
    }
    for (const char* key : {"z", "s", "v", "b", "o"}) {
        // c is dropped first because a list request does not carry it, leaving the tested key as
        // the only one missing.
        cases.push_back({render("/KerrowList.cfm", without(without(validCheck(), "c"), key)),
                         std::string("list missing ") + key});
    }
    // The two z values separate length from alphabet: the first is one character short, the second
    // has all 32 but starts with g. The s rows also invalidate the token, yet BadRequest is
    // expected, so form is judged before the token. "c=1000" is refused, while an unused index
    // such as 9 is merely skipped.
    const std::pair<std::string, std::string> malformed[] = {
        {"z", std::string(31, 'a')},
        {"z", "g123456789abcdef0123456789abcdef"},
        {"s", ""},
        {"s", std::string(65, 'S')},
        {"s", "TVR\n0000001"},
        {"v", "2.0"},
        {"v", ""},
        {"b", ""},
        {"b", "random"},
        {"o", "x"},
        {"o", "99999"},
        {"o", ""},
        {"c", "a"},
        {"c", "0,,1"},
        {"c", "1,"},
        {"c", ",1"},
        {"c", "-1"},
        {"c", "0;1"},
        {"c", "0 1"},
        {"c", "1000"},
    };
    for (const auto& [key, value] : malformed) {
        // render encodes the value, so the newline in the serial reaches the server as data and
        // does not break the request line.
        cases.push_back(
            {render("/KerrowCheck.cfm", with(validCheck(), key, value)), key + "=" + value});
    }
    // An unescaped serial that smuggles in a second s.
    cases.push_back({"/KerrowCheck.cfm?z=" + Digest::requestToken(kSerial, kToken) +
                         "&s=123&s=" + kSerial + "&v=204&b=0.5&o=0&c=0",
                     "s twice"});
    cases.push_back({"/KerrowCheck.cfm", "no query"});
    cases.push_back({"/KerrowCheck.cfm?%ZZ=&&&==", "rubble"});

    // English is expected throughout, including the cases where o is missing or unusable.
    const std::string checkError = ErrorTexts::checkBody(ServerError::BadRequest, 0);
    for (const Case& c : cases) {
        auto result = get(c.path);
        ASSERT_TRUE(result) << c.why;
        // rfind from position 0 can match only at the start, so this is a prefix test; it picks
        // the list form of the error for list requests.
        if (c.path.rfind("/KerrowList.cfm", 0) == 0) {
            EXPECT_EQ(result->body, ErrorTexts::listBody(ServerError::BadRequest, 0)) << c.why;
        } else {
            EXPECT_EQ(result->body, checkError) << c.why;
        }
    }
    EXPECT_EQ(body(checkPath(kSerial, kToken, 0, "1")), "*\r\nb1 only\r\n");
}

TEST_F(ServerHttp, OtherAddressesAndMethodsGetAnErrorText) {
    const std::string query = "?" + updaterQuery(kSerial, kToken, 1, nullptr);
    // Near misses on purpose: the whole path has to match, so a longer extension, a trailing
    // segment or a leading directory is not the script.
    for (const std::string path :
         {"/", "/index.html", "/KerrowCheck.cfm/extra", "/KerrowCheck.cfmx", "/x/KerrowList.cfm"}) {
        auto result = get(path + query);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 404) << path;
        // In French, as asked, and still with "Error" for the list reader.
        EXPECT_EQ(result->body, ErrorTexts::listBody(ServerError::UnknownScript, 1)) << path;
    }
    httplib::Client client("127.0.0.1", port_);
    std::vector<httplib::Result> results;
    results.push_back(client.Post("/KerrowCheck.cfm", "x", "text/plain"));
    results.push_back(client.Put("/KerrowList.cfm", "x", "text/plain"));
    results.push_back(client.Delete("/KerrowList.cfm"));
    // The exact status is left open; what is fixed is that it signals an error and that the body
    // opens with the word the list reader looks for.
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        EXPECT_GE(result->status, 400);
        EXPECT_EQ(firstLine(result->body).substr(0, 6), "Error ");
    }
    EXPECT_EQ(body(checkPath(kSerial, kToken, 0, "1")), "*\r\nb1 only\r\n");
}

TEST_F(ServerHttp, ConcurrentRequestsEachGetTheirOwnAnswer) {
    const std::string data = "*\r\ng2 caf\xe9\r\na0 first\r\na0 second\r\n";
    const std::string list = "Alpha Region**1**\r\nBeta Region**1**\r\nGamma R\xe9gion**1**\r\n";
    const std::string refused = ErrorTexts::checkBody(ServerError::UnknownSerial, 4);
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop variable changes while the threads run; the rest
        // is captured by reference and outlives them thanks to the joins below.
        clients.emplace_back([&, t] {
            httplib::Client client("127.0.0.1", port_);
            client.set_url_encode(false);
            for (int i = 0; i < 25; ++i) {
                // Staggers the kinds: threads 0 to 3 begin with data, list, refusal and data, so
                // different answers are likely to be in progress together and a mix-up would show.
                const int kind = (t + i) % 3;
                const std::string path = kind == 0   ? checkPath(kSerial, kToken, 0, "2,0")
                                         : kind == 1 ? listPath(kSerial, kToken, 0)
                                                     : checkPath("TVR0000099", kToken, 4, "1");
                auto result = client.Get(path);
                const std::string& expected = kind == 0 ? data : kind == 1 ? list : refused;
                if (!result || result->body != expected) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(wrong, 0);
    // The table is written off the request path; flushing waits for what was answered.
    server_->server().flushRequestLog();
    // 4 threads with 25 requests each make 100 rows; the limit of 1000 leaves room for surplus
    // rows to be noticed.
    EXPECT_EQ(Database(databasePath_).recentRequests(1000).size(), 100u);
}

TEST_F(ServerHttp, RequestsAreRecordedAndLoggedWithoutTheTokenText) {
    body(checkPath(kSerial, kToken, 5, "2,0"));
    body(listPath(kSerial, kToken, 8));
    body(checkPath("TVR0000099", kToken, 0, ""));
    body(render("/KerrowCheck.cfm", without(validCheck(), "z")));
    stopServer();

    // Rows come back oldest first, so the indexes follow the order of the four requests above. The
    // limit of 10 would let a fifth row show.
    const auto requests = Database(databasePath_).recentRequests(10);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].script, "KerrowCheck.cfm");
    EXPECT_EQ(requests[0].serial, kSerial);
    EXPECT_EQ(requests[0].version, "204");
    // The language is optional in a row; -1 stands in for an absent one, so the check fails
    // without reading an empty value.
    EXPECT_EQ(requests[0].language.value_or(-1), 5);
    EXPECT_EQ(requests[0].regions, "2,0");
    EXPECT_EQ(requests[0].outcome, "data");
    EXPECT_EQ(requests[1].script, "KerrowList.cfm");
    EXPECT_EQ(requests[1].outcome, "list (3 regions)");
    // The recorded outcome gives the reason in more detail than the answer, down to the name of
    // the missing key.
    EXPECT_EQ(requests[2].outcome, "unknown serial: serial not registered");
    EXPECT_EQ(requests[3].outcome, "bad request: missing key z");
    EXPECT_FALSE(requests[0].time.empty());

    const std::string log = server_->log();
    // One line per request and nothing else: starting and stopping the server must not write to
    // this log.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
    EXPECT_NE(log.find("KerrowCheck.cfm s=TVR0000001 v=204 o=5 c=2,0 -> 200 data, "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(kToken), std::string::npos);
    // z depends only on the serial and the token text, so it is the same for each request of a
    // unit; a logged copy would be as usable as the original.
    EXPECT_EQ(log.find(Digest::requestToken(kSerial, kToken)), std::string::npos);
}
