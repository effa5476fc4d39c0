/*
 * Turns INI text into the server's settings, starting from the defaults in ServerConfig and
 * overwriting those that the [Server] section names. Reading from a path and reading from a stream
 * both end in fromFile, which compares keys in lower case and checks the values. An unusable value
 * throws, so the caller gets either a complete configuration or none. Other sections and unknown
 * keys are skipped without a message.
 */
#include "ServerConfig.h"

#include "common/Environment.h"
#include "common/Text.h"

#include <stdexcept>

namespace updateserver {

namespace {

// Takes decimal digits only, so a sign, a space or a unit is refused, while leading zeros pass
// ("0012" is 12). The length test has to come before the conversions: with at most nine digits,
// std::stoul can neither overflow nor throw, and the result fits a 32-bit unsigned.
unsigned number(const std::string& key, const std::string& value, unsigned low, unsigned high) {
    if (value.empty() || value.size() > 9 ||
        value.find_first_not_of("0123456789") != std::string::npos || std::stoul(value) < low ||
        std::stoul(value) > high) {
        throw std::runtime_error(key + " in [Server] must be a whole number from " +
                                 std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<unsigned>(std::stoul(value));
}

} // namespace

ServerConfig ServerConfig::parse(std::istream& in) {
    // Asks for one byte more than the limit: text of exactly kMaxBytes passes, and longer input
    // betrays itself by the extra byte without being read to its end.
    std::string text(common::IniFile::kMaxBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > common::IniFile::kMaxBytes) {
        throw std::runtime_error("the configuration is larger than " +
                                 std::to_string(common::IniFile::kMaxBytes) + " bytes");
    }
    return fromFile(common::IniFile::parse(text));
}

ServerConfig ServerConfig::fromFile(const common::IniFile& file) {
    ServerConfig config;
    // A later entry for the same key overwrites an earlier one, but each has to pass its check.
    for (const common::IniFile::Entry& entry : file.entries()) {
        if (!common::sameText(entry.section, "Server"))
            continue;
        const std::string key = common::toLowerAscii(entry.key);
        const std::string& value = entry.value;
        if (key == "tokentext") {
            // An empty value is an error and does not fall back to the default.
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
            // The upper bound is 67108864, which an int holds, so the cast keeps the value.
            config.limits.sendBufferBytes =
                static_cast<int>(number("SendBuffer", value, 0, 64u << 20));
        } else if (key == "databaseconnections") {
            config.limits.databaseConnections = number("DatabaseConnections", value, 2, 10000);
        } else if (key == "answercachemegabytes") {
            // Widened to 64 bits before megabytes are shifted to bytes: 4096 gives 4294967296,
            // which would wrap to 0 in 32 bits.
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
    std::string error;
    const std::optional<common::IniFile> file = common::IniFile::read(path, &error);
    // An unreadable file stops the load instead of yielding the defaults; the reader's reason is
    // added if it gave one.
    if (!file) {
        throw std::runtime_error("cannot read configuration file " + path +
                                 (error.empty() ? std::string() : ": " + error));
    }
    return fromFile(*file);
}

std::string ServerConfig::defaultConfigPath() {
    return common::xdgFolder("XDG_CONFIG_HOME", ".config") +
           "/TovrinUpdateServer/TovrinUpdateServer.conf";
}

std::string ServerConfig::defaultDataDir() {
    return common::xdgFolder("XDG_DATA_HOME", ".local/share") + "/TovrinUpdateServer";
}

} // namespace updateserver
