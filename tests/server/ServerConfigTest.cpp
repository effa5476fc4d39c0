#include "ServerConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using updateserver::ServerConfig;

TEST(ServerConfigFile, TokenTextFromTheServerSection) {
    struct Case {
        const char* text;
        const char* token;
    };
    const Case cases[] = {
        {"", ServerConfig::kDefaultTokenText},
        {"[Server]\nTokenText=abc123\n", "abc123"},
        {"; comment\n[server]\r\n  tokentext = \"Quoted1\"  \r\n", "Quoted1"},
        {"[Other]\nTokenText=nope\n[Server]\nListen=1\n", ServerConfig::kDefaultTokenText},
        {"TokenText=outside\n[Server]\n# TokenText=commented\n", ServerConfig::kDefaultTokenText},
        {"\xEF\xBB\xBF[Server]\nTokenText=AfterBom\n", "AfterBom"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(ServerConfig::parse(in).tokenText, c.token) << c.text;
    }
    std::istringstream empty("[Server]\nTokenText=\n");
    EXPECT_THROW(ServerConfig::parse(empty), std::runtime_error);
    EXPECT_THROW(ServerConfig::load("/nonexistent/TovrinUpdateServer.conf"), std::runtime_error);
}

TEST(ServerConfigFile, DefaultPathsFollowXdg) {
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const char* oldData = std::getenv("XDG_DATA_HOME");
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

    oldConfig ? setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    oldData ? setenv("XDG_DATA_HOME", savedData.c_str(), 1) : unsetenv("XDG_DATA_HOME");
}
