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
        std::string value = trim(line.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (key == "tokentext") {
            if (value.empty()) {
                throw std::runtime_error("TokenText in [Server] is empty");
            }
            config.tokenText = value;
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
