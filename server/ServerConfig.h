#pragma once

#include <istream>
#include <string>

namespace updateserver {

// The server's own settings file: INI, section [Server], key TokenText.
class ServerConfig {
public:
    // Shared with the updater's default; a deployment changes both.
    static constexpr const char* kDefaultTokenText = "whFrGHOvIO7iWo1eJqfIscpTJXgPHLZWA";

    std::string tokenText = kDefaultTokenText;

    // Throws std::runtime_error when the file cannot be read or the token text is empty.
    static ServerConfig load(const std::string& path);
    static ServerConfig parse(std::istream& in);

    // $XDG_CONFIG_HOME/TovrinUpdateServer/TovrinUpdateServer.conf (~/.config by default).
    static std::string defaultConfigPath();
    // $XDG_DATA_HOME/TovrinUpdateServer (~/.local/share by default).
    static std::string defaultDataDir();
};

} // namespace updateserver
