// TovrinUpdateServer: a stand-in for the maker's update server, with its own database.
#include "CommandLine.h"
#include "Database.h"
#include "DemoData.h"
#include "LineReader.h"
#include "ServerConfig.h"
#include "UpdateServer.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <thread>

using namespace updateserver;
namespace fs = std::filesystem;

namespace {

// A new default database is filled under a temporary name, so that a start cut short never
// leaves a half-filled one behind.
std::string prepareDefaultDatabase(const std::string& dataDir) {
    fs::create_directories(dataDir);
    const std::string path = dataDir + "/server.db";
    if (fs::exists(path)) {
        return path;
    }
    const std::string building = path + ".new";
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::remove(building + suffix);
    }
    {
        Database db(building);
        DemoData::seed(db);
    }
    fs::rename(building, path);
    std::cerr << "created " << path << " with " << DemoData::regions().size()
              << " demo regions and the unit " << DemoData::kDemoSerial << "\n";
    return path;
}

// Every connection is a descriptor: the usual soft limit of 1024 would cap them before
// MaxConnections does, and a connection refused a descriptor for the database answers 500. The
// soft limit goes up as far as the hard one allows; beyond that MaxConnections comes down.
unsigned fitConnectionsToDescriptors(unsigned connections) {
    // The database connections, cached answers' files, the log and the listen socket.
    constexpr rlim_t kSpare = 256;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return connections;
    }
    const rlim_t wanted = connections + kSpare;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(limit.rlim_max, wanted);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur >= wanted) {
        return connections;
    }
    const auto fitted = static_cast<unsigned>(std::min<rlim_t>(
        connections, std::max<rlim_t>(1, limit.rlim_cur > 2 * kSpare ? limit.rlim_cur - kSpare
                                                                     : limit.rlim_cur / 2)));
    if (fitted == connections) {
        return connections;
    }
    std::cerr << "MaxConnections " << connections << " lowered to " << fitted << ": "
              << limit.rlim_cur << " descriptors allowed (LimitNOFILE)\n";
    return fitted;
}

int serve(const CommandLine& cl, const std::string& databasePath, const ServerConfig& config) {
    // Signals go to one thread that stops the server; every other thread keeps them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1); // our own wake-up when serving ends by itself
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    HttpLimits limits = config.limits;
    limits.maxConnections = fitConnectionsToDescriptors(limits.maxConnections);
    UpdateServer server(databasePath, config.tokenText, std::cerr, limits);
    const int port = server.bind(cl.listenHost, cl.listenPort);
    if (port < 0) {
        std::cerr << "TovrinUpdateServer: cannot listen on " << cl.listenHost << ":"
                  << cl.listenPort << "\n";
        return 1;
    }
    const bool v6 = cl.listenHost.find(':') != std::string::npos;
    std::cout << "listening on " << (v6 ? "[" : "") << cl.listenHost << (v6 ? "]" : "") << ":"
              << port << std::endl;

    std::thread watcher([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        if (received != SIGUSR1) {
            std::cerr << "stopping on " << (received == SIGINT ? "SIGINT" : "SIGTERM") << "\n";
        }
        server.stop();
    });
    const bool ok = server.run();
    pthread_kill(watcher.native_handle(), SIGUSR1);
    watcher.join();
    return ok ? 0 : 1;
}

int importRegion(Database& db, const CommandLine& cl) {
    const std::string& indexText = cl.arguments[0];
    if (indexText.empty() || indexText.size() > 3 ||
        indexText.find_first_not_of("0123456789") != std::string::npos) {
        std::cerr << "TovrinUpdateServer: the region index must be a number\n";
        return 2;
    }
    const int index = std::stoi(indexText);
    const std::string& file = cl.arguments[2];
    // Opened, and a folder refused, before the region is touched; a read error later rolls
    // the whole import back.
    LineReader lines(file == "-" ? STDIN_FILENO : LineReader::openFile(file),
                     file == "-" ? "standard input" : file, Database::kMaxLineBytes);
    const ImportResult result = db.importRegion(
        index, cl.arguments[1], [&lines](std::string& line) { return lines.next(line); });
    std::cout << "region " << index << " \"" << cl.arguments[1] << "\": " << result.lines
              << " lines, " << result.sizeKb << " kB\n";
    return 0;
}

int listRequests(Database& db, const CommandLine& cl) {
    int count = 20;
    if (!cl.arguments.empty()) {
        const std::string& text = cl.arguments[0];
        if (text.empty() || text.size() > 6 ||
            text.find_first_not_of("0123456789") != std::string::npos) {
            std::cerr << "TovrinUpdateServer: list-requests wants a number\n";
            return 2;
        }
        count = std::stoi(text);
    }
    for (const RequestRecord& r : db.recentRequests(count)) {
        std::cout << r.time << "  " << r.script << "  s=" << r.serial << " v=" << r.version
                  << " o=" << (r.language ? std::to_string(*r.language) : "")
                  << (r.script == "KerrowCheck.cfm" ? " c=" + r.regions : "") << "  " << r.outcome
                  << "\n";
    }
    return 0;
}

// Under systemd the settings come as a credential: a copy only the service can read, so the
// file in /etc may stay 0600 root while the service runs as a user of its own.
std::string settingsPath() {
    if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
        credentials != nullptr && credentials[0] == '/') {
        const std::string path = std::string(credentials) + "/TovrinUpdateServer.conf";
        if (fs::exists(path)) {
            return path;
        }
    }
    return ServerConfig::defaultConfigPath();
}

int run(const CommandLine& cl) {
    ServerConfig config;
    if (cl.configPath) {
        config = ServerConfig::load(*cl.configPath);
    } else if (const std::string path = settingsPath(); fs::exists(path)) {
        config = ServerConfig::load(path);
    }
    const std::string databasePath =
        cl.databasePath ? *cl.databasePath
        : config.database
            ? *config.database
            : prepareDefaultDatabase(cl.dataDir ? *cl.dataDir : ServerConfig::defaultDataDir());
    Database db(databasePath);
    if (cl.command == "serve") {
        return serve(cl, databasePath, config);
    }
    if (cl.command == "add-unit") {
        const bool added = db.addUnit(cl.arguments[0]);
        std::cout << cl.arguments[0] << (added ? " registered" : " was already registered") << "\n";
        return 0;
    }
    if (cl.command == "remove-unit") {
        if (!db.removeUnit(cl.arguments[0])) {
            std::cerr << "TovrinUpdateServer: " << cl.arguments[0] << " is not registered\n";
            return 1;
        }
        std::cout << cl.arguments[0] << " removed\n";
        return 0;
    }
    if (cl.command == "list-units") {
        for (const std::string& serial : db.units()) {
            std::cout << serial << "\n";
        }
        return 0;
    }
    if (cl.command == "import-region") {
        return importRegion(db, cl);
    }
    if (cl.command == "list-regions") {
        for (const RegionInfo& region : db.regions()) {
            std::cout << std::setw(2) << region.index << "  " << std::setw(6) << region.sizeKb
                      << " kB  " << region.caption << "\n";
        }
        return 0;
    }
    return listRequests(db, cl);
}

} // namespace

int main(int argc, char** argv) {
    // The database holds the units' serials and the request log: its folder 0700, its files
    // 0600, whatever umask the caller left.
    umask(0077);
    CommandLine cl;
    try {
        cl = CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << "TovrinUpdateServer: " << error.what() << "\n"
                  << "Try TovrinUpdateServer --help\n";
        return 2;
    }
    if (cl.help) {
        std::cout << CommandLine::usage();
        return 0;
    }
    if (cl.version) {
        std::cout << "TovrinUpdateServer " << TOVRIN_SERVER_VERSION << "\n";
        return 0;
    }
    try {
        return run(cl);
    } catch (const InputRefused& refused) {
        std::cerr << "TovrinUpdateServer: refused: " << refused.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "TovrinUpdateServer: " << error.what() << "\n";
        return 1;
    }
}
