#pragma once

#include "UpdateServer.h"

#include <istream>
#include <optional>
#include <string>

namespace updateserver {

// The server's own settings file: INI, section [Server].
class ServerConfig {
public:
    // Shared with the updater's default; a deployment changes both.
    static constexpr const char* kDefaultTokenText = "whFrGHOvIO7iWo1eJqfIscpTJXgPHLZWA";

    std::string tokenText = kDefaultTokenText;
    // A file path or a postgresql:// address; --database overrides it.
    std::optional<std::string> database;
    HttpLimits limits;

    // Throws std::runtime_error when the file cannot be read or a value is unusable.
    static ServerConfig load(const std::string& path);
    static ServerConfig parse(std::istream& in);

    // $XDG_CONFIG_HOME/TovrinUpdateServer/TovrinUpdateServer.conf (~/.config by default).
    static std::string defaultConfigPath();
    // $XDG_DATA_HOME/TovrinUpdateServer (~/.local/share by default).
    static std::string defaultDataDir();
};

} // namespace updateserver
