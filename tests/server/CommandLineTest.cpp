/*
 * Checks how arguments become a command, its positional arguments and the options. parse() starts
 * from defaults and throws std::invalid_argument for what it cannot accept, whereas parseListen()
 * reports a bad address by returning false and passes host and port back through references.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

using updateserver::CommandLine;

TEST(ServerCommandLine, CommandsAndOptions) {
    auto cl = CommandLine::parse({});
    EXPECT_EQ(cl.command, "serve");
    EXPECT_EQ(cl.listenHost, "127.0.0.1");
    EXPECT_EQ(cl.listenPort, 8642);
    EXPECT_FALSE(cl.databasePath || cl.dataDir || cl.configPath);

    // Options may stand before or after the command, with the value as the next argument or after
    // "=". A lone "-" is an ordinary argument.
    cl = CommandLine::parse({"--database", "/tmp/a.db", "import-region", "3", "Corsica Island", "-",
                             "--config=/etc/x.conf", "--listen", "0.0.0.0:0"});
    EXPECT_EQ(cl.command, "import-region");
    EXPECT_EQ(cl.arguments, (std::vector<std::string>{"3", "Corsica Island", "-"}));
    EXPECT_EQ(cl.databasePath.value_or(""), "/tmp/a.db");
    EXPECT_EQ(cl.configPath.value_or(""), "/etc/x.conf");
    EXPECT_EQ(cl.listenHost, "0.0.0.0");
    EXPECT_EQ(cl.listenPort, 0);

    // "--" ends the options, which is the way to pass a serial that begins with a dash.
    cl = CommandLine::parse({"--data-dir", "d", "add-unit", "--", "-odd-serial"});
    EXPECT_EQ(cl.command, "add-unit");
    EXPECT_EQ(cl.arguments, std::vector<std::string>{"-odd-serial"});
    EXPECT_EQ(cl.dataDir.value_or(""), "d");

    EXPECT_TRUE(CommandLine::parse({"list-requests", "5"}).arguments.size() == 1);
    EXPECT_TRUE(CommandLine::parse({"--help"}).help);
    EXPECT_TRUE(CommandLine::parse({"--version"}).version);
}

TEST(ServerCommandLine, MistakesAreRefused) {
    // Covers too few and too many arguments, an option without a value or with an empty one, and
    // unknown words.
    const std::vector<std::vector<std::string>> bad = {
        {"frobnicate"},
        {"add-unit"},
        {"add-unit", "A", "B"},
        {"import-region", "1", "Caption"},
        {"list-requests", "1", "2"},
        {"serve", "extra"},
        {"--listen"},
        {"--listen", "8642"},
        {"--database="},
        {"--verbose"},
    };
    for (const auto& args : bad) {
        EXPECT_THROW(CommandLine::parse(args), std::invalid_argument) << args.front();
    }
}

TEST(ServerCommandLine, ListenAddresses) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    // An IPv6 address needs brackets, which are stripped from the host; without them the colon
    // before the port would be ambiguous. Port 0 is accepted, 65535 is the highest.
    const Case cases[] = {
        {"127.0.0.1:8642", true, "127.0.0.1", 8642},
        {"localhost:0", true, "localhost", 0},
        {"[::1]:9000", true, "::1", 9000},
        {"0.0.0.0:65535", true, "0.0.0.0", 65535},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {":8642", false, "", 0},
        {"::1:8642", false, "", 0},
        {"[::1]8642", false, "", 0},
        {"host:80a", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        int port = -1;
        EXPECT_EQ(CommandLine::parseListen(c.text, host, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}
