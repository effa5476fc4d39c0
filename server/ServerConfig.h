#pragma once

#include "UpdateServer.h"
#include "common/Digest.h"
#include "common/IniFile.h"

#include <istream>
#include <optional>
#include <string>

namespace updateserver {

// The server's own settings file, section [Server], read by the same rules as the updater's
// (common::IniFile); the values are checked here.
class ServerConfig {
public:
    // Shared with the updater's default; a deployment changes both.
    static constexpr const char* kDefaultTokenText = common::kDefaultTokenText;

    std::string tokenText = kDefaultTokenText;
    // A file path or a postgresql:// address; --database overrides it.
    std::optional<std::string> database;
    HttpLimits limits;

    // Throws std::runtime_error when the file cannot be read or a value is unusable.
    static ServerConfig load(const std::string& path);
    static ServerConfig parse(std::istream& in);
    static ServerConfig fromFile(const common::IniFile& file);

    // $XDG_CONFIG_HOME/TovrinUpdateServer/TovrinUpdateServer.conf (~/.config by default).
    static std::string defaultConfigPath();
    // $XDG_DATA_HOME/TovrinUpdateServer (~/.local/share by default).
    static std::string defaultDataDir();
};

} // namespace updateserver
