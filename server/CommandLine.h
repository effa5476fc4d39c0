#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updateserver {

// Options may stand before or after the command: TovrinUpdateServer [OPTIONS] [COMMAND ARGS].
class CommandLine {
public:
    std::string command = "serve";
    std::vector<std::string> arguments;
    std::optional<std::string> configPath;
    std::optional<std::string> databasePath;
    std::optional<std::string> dataDir;
    std::string listenHost = "127.0.0.1";
    int listenPort = 8642;
    bool help = false;
    bool version = false;

    // Throws std::invalid_argument with a message for the user.
    static CommandLine parse(const std::vector<std::string>& args);

    // "HOST:PORT" or "[IPv6]:PORT"; port 0 lets the system choose.
    static bool parseListen(std::string_view text, std::string& host, int& port);

    static std::string usage();
};

} // namespace updateserver
