/*
 * Turns the program's arguments into a CommandLine. parse() takes options wherever they stand,
 * collects everything else, and only at the end splits that into a command and its arguments and
 * checks their number against kCommands. Any mistake ends in an exception whose message names the
 * option or command at fault.
 */
#include "CommandLine.h"

#include <stdexcept>

namespace updateserver {

namespace {

struct CommandSpec {
    const char* name;
    size_t minArgs;
    size_t maxArgs;
};

// Smallest and largest number of arguments after the command's name. Only the count is checked
// here, not what the arguments hold.
const CommandSpec kCommands[] = {
    {"serve", 0, 0},         {"add-unit", 1, 1},     {"remove-unit", 1, 1},   {"list-units", 0, 0},
    {"import-region", 3, 3}, {"list-regions", 0, 0}, {"list-requests", 0, 1},
};

} // namespace

bool CommandLine::parseListen(std::string_view text, std::string& host, int& port) {
    size_t colon;
    std::string_view hostPart;
    if (!text.empty() && text.front() == '[') {
        // For "[::1]:8642" the bracket closes at 4, so the host is the three characters from 1,
        // "::1", and the colon is at 5.
        const size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return false;
        }
        hostPart = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        hostPart = text.substr(0, colon);
        // An IPv6 address must be bracketed, since in "::1:80" the port could as well be the
        // address's last group.
        if (hostPart.find(':') != std::string_view::npos) {
            return false;
        }
    }
    const std::string_view portPart = text.substr(colon + 1);
    // Digits only, and five at most, keep std::stoi below from throwing: the largest value it can
    // meet is 99999. An empty host, as in "[]:80", is refused here too.
    if (hostPart.empty() || portPart.empty() || portPart.size() > 5 ||
        portPart.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    const int value = std::stoi(std::string(portPart));
    if (value > 65535) {
        return false;
    }
    // Written only after every check has passed, so a refused text leaves the caller's host and
    // port as they were.
    host = std::string(hostPart);
    port = value;
    return true;
}

CommandLine CommandLine::parse(const std::vector<std::string>& args) {
    CommandLine cl;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" counts as an argument, which lets import-region receive it as its FILE. After
        // "--" even words starting with a dash are arguments.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            cl.help = true;
            continue;
        }
        if (arg == "--version") {
            cl.version = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // Splits at the first equals sign only, so a value may hold more of them, as a database
        // address with parameters does.
        const auto equals = arg.find('=');
        if (equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        if (name != "--config" && name != "--database" && name != "--data-dir" &&
            name != "--listen") {
            throw std::invalid_argument("unknown option " + name);
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                throw std::invalid_argument(name + " needs a value");
            }
            // The next word is taken whatever it looks like: "--config --listen" sets the path to
            // "--listen". Advancing i keeps it from being read again as an option.
            value = args[++i];
        }
        if (value->empty()) {
            throw std::invalid_argument(name + " needs a value");
        }
        // An option given twice keeps its last value.
        if (name == "--config") {
            cl.configPath = *value;
        } else if (name == "--database") {
            cl.databasePath = *value;
        } else if (name == "--data-dir") {
            cl.dataDir = *value;
        } else if (!parseListen(*value, cl.listenHost, cl.listenPort)) {
            throw std::invalid_argument("--listen wants HOST:PORT, not " + *value);
        }
    }
    // Returns before the command is looked at, so help works beside an unknown command. A bad
    // option has already thrown by now.
    if (cl.help || cl.version) {
        return cl;
    }
    // With no words left, command keeps its initial "serve".
    if (!positional.empty()) {
        cl.command = positional.front();
        cl.arguments.assign(positional.begin() + 1, positional.end());
    }
    for (const CommandSpec& spec : kCommands) {
        if (cl.command == spec.name) {
            if (cl.arguments.size() < spec.minArgs || cl.arguments.size() > spec.maxArgs) {
                throw std::invalid_argument("wrong number of arguments for " + cl.command);
            }
            return cl;
        }
    }
    throw std::invalid_argument("unknown command " + cl.command);
}

// The commands and the default address are written out by hand here; a change to kCommands or to
// the header's initial values has to be repeated in this text.
std::string CommandLine::usage() {
    return "Usage: TovrinUpdateServer [OPTIONS] [COMMAND [ARGUMENTS]]\n"
           "\n"
           "Commands:\n"
           "  serve                          answer the updater's requests (the default)\n"
           "  add-unit SERIAL                register a unit's serial number\n"
           "  remove-unit SERIAL             withdraw a unit's registration\n"
           "  list-units                     show the registered serial numbers\n"
           "  import-region INDEX CAPTION FILE\n"
           "                                 replace region INDEX, or add the next one, with\n"
           "                                 the lines of FILE (\"-\" reads standard input)\n"
           "  list-regions                   show the regions as the list script offers them\n"
           "  list-requests [N]              show the N most recent requests (default 20)\n"
           "\n"
           "Options:\n"
           "  --config FILE      settings file (default "
           "$XDG_CONFIG_HOME/TovrinUpdateServer/TovrinUpdateServer.conf)\n"
           "  --database FILE|postgresql://...\n"
           "                     database to use; a file is created empty when missing\n"
           "  --data-dir DIR     folder of the default database server.db (default\n"
           "                     $XDG_DATA_HOME/TovrinUpdateServer); created with demo data\n"
           "  --listen HOST:PORT address to serve on (default 127.0.0.1:8642; port 0 picks a\n"
           "                     free port)\n"
           "  --help, --version\n";
}

} // namespace updateserver
