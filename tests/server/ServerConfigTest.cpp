/*
 * Checks how ServerConfig turns configuration text into settings and where it looks for its files
 * by default. The first two tests feed text through string streams to parse(), so no file is
 * needed, and compare the resulting fields or expect a std::runtime_error. The last test changes
 * the process environment, which all tests in this program share, and puts it back before it ends.
 */
#include "ServerConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using updateserver::HttpLimits;
using updateserver::ServerConfig;

TEST(ServerConfigFile, TokenTextFromTheServerSection) {
    struct Case {
        const char* text;
        const char* token;
    };
    // Outside quotes, a ; or # after the value starts a comment only when a blank precedes it. So
    // "=abc123;not a comment" is kept whole and "=#abc" gives "#abc", while "=   ; only a comment"
    // leaves nothing and belongs to the throwing texts below. Section and key names match in any
    // case, and keys outside [Server] are ignored.
    const Case cases[] = {
        {"", ServerConfig::kDefaultTokenText},
        {"[Server]\nTokenText=abc123\n", "abc123"},
        {"; comment\n[server]\r\n  tokentext = \"Quoted1\"  \r\n", "Quoted1"},
        {"[Other]\nTokenText=nope\n[Server]\nListen=1\n", ServerConfig::kDefaultTokenText},
        {"TokenText=outside\n[Server]\n# TokenText=commented\n", ServerConfig::kDefaultTokenText},
        {"\xEF\xBB\xBF[Server]\nTokenText=AfterBom\n", "AfterBom"},
        // A comment after the value.
        {"[Server]\nTokenText=abc123      ; the shared text\n", "abc123"},
        {"[Server]\nTokenText=abc123\t# the shared text\n", "abc123"},
        {"[Server]\nTokenText=abc123;not a comment\n", "abc123;not a comment"},
        {"[Server]\nTokenText=\"with ; inside\"  ; comment\n", "with ; inside"},
        // The file the updater and the eject tool read too, by the same rules.
        {"[System] ; note\nWindowsVersion=4.0\n[Server] ; note\nTokenText=#abc\n", "#abc"},
        {"[Server]\nTokenText=;abc\n", ";abc"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(ServerConfig::parse(in).tokenText, c.token) << c.text;
    }
    // A key that is present but empty is an error, whereas an absent key falls back to the
    // default, as the first case above shows.
    for (const char* bad :
         {"[Server]\nTokenText=\n", "[Server]\nTokenText=   ; only a comment\n"}) {
        std::istringstream in(bad);
        EXPECT_THROW(ServerConfig::parse(in), std::runtime_error) << bad;
    }
    // A missing file throws when it is named to load(); it is not treated like empty text.
    EXPECT_THROW(ServerConfig::load("/nonexistent/TovrinUpdateServer.conf"), std::runtime_error);
}

TEST(ServerConfigFile, DatabaseAndLimits) {
    std::istringstream in("[Server]\n"
                          "Database = postgresql:///tovrin?host=/run/postgresql ; shared\n"
                          "MaxConnections=500\n"
                          "MaxConnectionsPerClient = 0   # behind nginx\n"
                          "IdleTimeout=30\n"
                          "Threads=4\n"
                          "RequestHeadTimeout=5\n"
                          "MinimumSendRate=1024\n"
                          "SendBuffer=0\n"
                          "DatabaseConnections=40\n"
                          "AnswerCacheMegabytes=0\n"
                          "RequestLogRows=0\n");
    // Zero is accepted for the per-client limit, the send buffer, the answer cache and the request
    // log, but not for the settings in the bad list below.
    const ServerConfig config = ServerConfig::parse(in);
    EXPECT_EQ(config.database.value_or(""), "postgresql:///tovrin?host=/run/postgresql");
    EXPECT_EQ(config.limits.maxConnections, 500u);
    EXPECT_EQ(config.limits.maxConnectionsPerClient, 0u);
    EXPECT_EQ(config.limits.idleTimeoutSeconds, 30u);
    EXPECT_EQ(config.limits.threads, 4u);
    EXPECT_EQ(config.limits.headTimeoutSeconds, 5u);
    EXPECT_EQ(config.limits.minimumBytesPerSecond, 1024u);
    EXPECT_EQ(config.limits.sendBufferBytes, 0);
    EXPECT_EQ(config.limits.databaseConnections, 40u);
    EXPECT_EQ(config.limits.answerCacheBytes, 0u);
    EXPECT_EQ(config.limits.requestLogRows, 0);
    // Both parses below share this stream. It holds no text from the start, so the second one also
    // sees an empty configuration.
    std::istringstream none("");
    EXPECT_FALSE(ServerConfig::parse(none).database.has_value());
    EXPECT_EQ(ServerConfig::parse(none).limits.maxConnections, HttpLimits().maxConnections);

    for (const char* bad :
         {"MaxConnections=0", "MaxConnections=many", "IdleTimeout=-1", "Threads=99999999999",
          "Database=", "RequestHeadTimeout=0", "MinimumSendRate=0", "SendBuffer=999999999"}) {
        // One setting per text, so that a throw can only come from that line.
        std::istringstream text(std::string("[Server]\n") + bad + "\n");
        EXPECT_THROW(ServerConfig::parse(text), std::runtime_error) << bad;
    }
}

TEST(ServerConfigFile, DefaultPathsFollowXdg) {
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const char* oldData = std::getenv("XDG_DATA_HOME");
    // Copied at once, because setenv may invalidate the pointers from getenv. Later only their
    // being null or not is used.
    const std::string savedConfig = oldConfig ? oldConfig : "";
    const std::string savedData = oldData ? oldData : "";

    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(ServerConfig::defaultConfigPath(), "/cfg/TovrinUpdateServer/TovrinUpdateServer.conf");
    EXPECT_EQ(ServerConfig::defaultDataDir(), "/data/TovrinUpdateServer");

    setenv("XDG_DATA_HOME", "relative", 1); // ignored, as the XDG rules say
    unsetenv("XDG_CONFIG_HOME");
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : ".";
    EXPECT_EQ(ServerConfig::defaultDataDir(), home + "/.local/share/TovrinUpdateServer");
    EXPECT_EQ(ServerConfig::defaultConfigPath(),
              home + "/.config/TovrinUpdateServer/TovrinUpdateServer.conf");

    // A variable that was unset is removed again instead of being left empty. The EXPECT checks
    // above do not leave the test on failure, so these lines still run.
    oldConfig ? setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    oldData ? setenv("XDG_DATA_HOME", savedData.c_str(), 1) : unsetenv("XDG_DATA_HOME");
}
