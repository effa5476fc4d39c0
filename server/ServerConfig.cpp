#include "ServerConfig.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace updateserver {

namespace {

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A ";" or "#" at the start of the value or after a space or TAB begins a comment; inside a
// word ("a;b") it is part of the value. A value in double quotes is taken as it stands.
std::string valueOf(const std::string& text) {
    std::string value = trim(text);
    if (value.size() >= 2 && value.front() == '"') {
        const auto close = value.find('"', 1);
        if (close != std::string::npos) {
            return value.substr(1, close - 1);
        }
    }
    for (size_t i = 0; i < value.size(); ++i) {
        if ((value[i] == ';' || value[i] == '#') &&
            (i == 0 || value[i - 1] == ' ' || value[i - 1] == '\t')) {
            return trim(value.substr(0, i));
        }
    }
    return value;
}

unsigned number(const std::string& key, const std::string& value, unsigned low, unsigned high) {
    if (value.empty() || value.size() > 9 ||
        value.find_first_not_of("0123456789") != std::string::npos || std::stoul(value) < low ||
        std::stoul(value) > high) {
        throw std::runtime_error(key + " in [Server] must be a whole number from " +
                                 std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<unsigned>(std::stoul(value));
}

std::string xdgDir(const char* variable, const char* fallbackUnderHome) {
    const char* value = std::getenv(variable);
    // The XDG rules ignore relative paths.
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/" + fallbackUnderHome;
}

} // namespace

ServerConfig ServerConfig::parse(std::istream& in) {
    ServerConfig config;
    std::string section;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        // Editors on Windows like to start a UTF-8 file with a byte order mark.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3);
        }
        first = false;
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            section = lower(trim(line.substr(1, line.size() - 2)));
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos || section != "server") {
            continue;
        }
        const std::string key = lower(trim(line.substr(0, equals)));
        const std::string value = valueOf(line.substr(equals + 1));
        if (key == "tokentext") {
            if (value.empty()) {
                throw std::runtime_error("TokenText in [Server] is empty");
            }
            config.tokenText = value;
        } else if (key == "database") {
            if (value.empty()) {
                throw std::runtime_error("Database in [Server] is empty");
            }
            config.database = value;
        } else if (key == "maxconnections") {
            config.limits.maxConnections = number("MaxConnections", value, 1, 100000);
        } else if (key == "maxconnectionsperclient") {
            config.limits.maxConnectionsPerClient =
                number("MaxConnectionsPerClient", value, 0, 100000);
        } else if (key == "idletimeout") {
            config.limits.idleTimeoutSeconds = number("IdleTimeout", value, 1, 3600);
        } else if (key == "requestheadtimeout") {
            config.limits.headTimeoutSeconds = number("RequestHeadTimeout", value, 1, 3600);
        } else if (key == "minimumsendrate") {
            config.limits.minimumBytesPerSecond = number("MinimumSendRate", value, 1, 1u << 30);
        } else if (key == "sendbuffer") {
            config.limits.sendBufferBytes =
                static_cast<int>(number("SendBuffer", value, 0, 64u << 20));
        } else if (key == "databaseconnections") {
            config.limits.databaseConnections = number("DatabaseConnections", value, 2, 10000);
        } else if (key == "answercachemegabytes") {
            config.limits.answerCacheBytes =
                std::uint64_t{number("AnswerCacheMegabytes", value, 0, 1u << 20)} << 20;
        } else if (key == "requestlogrows") {
            config.limits.requestLogRows = number("RequestLogRows", value, 0, 999999999);
        } else if (key == "threads") {
            config.limits.threads = number("Threads", value, 0, 256);
        }
    }
    return config;
}

ServerConfig ServerConfig::load(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read configuration file " + path);
    }
    return parse(in);
}

std::string ServerConfig::defaultConfigPath() {
    return xdgDir("XDG_CONFIG_HOME", ".config") + "/TovrinUpdateServer/TovrinUpdateServer.conf";
}

std::string ServerConfig::defaultDataDir() {
    return xdgDir("XDG_DATA_HOME", ".local/share") + "/TovrinUpdateServer";
}

} // namespace updateserver
