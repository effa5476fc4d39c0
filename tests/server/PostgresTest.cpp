// The server on a real PostgreSQL server that the test starts itself: a cluster in a
// temporary folder, reached over its Unix socket only, run by an unprivileged user.
#include "AnswerStream.h"
#include "Database.h"
#include "ErrorTexts.h"
#include "ServerConfig.h"
#include "ServerTestSupport.h"
#include "UpdateServer.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <glob.h>
#include <pwd.h>

using namespace updateserver;
using namespace servertest;

namespace {

const std::string kToken = ServerConfig::kDefaultTokenText;
const std::string kSerial = "TVR0000001";

// Runs a program to its end, its output in `logFile`; the exit status, or -1.
int runProgram(std::vector<std::string> args, const std::string& directory,
               const std::string& logFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A PostgreSQL cluster of its own for the tests of this file.
class PostgresCluster {
public:
    PostgresCluster() {
        glob_t found{};
        if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) != 0 ||
            found.gl_pathc == 0) {
            why_ = "PostgreSQL is not installed (Debian package postgresql)";
            globfree(&found);
            return;
        }
        bin_ = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
        globfree(&found);
        std::string pattern = "/tmp/tovrin-pg-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            why_ = "no temporary folder";
            return;
        }
        dir_ = pattern;
        chmod(dir_.c_str(), 0755);
        // PostgreSQL refuses to run as root: CI runs as root, so the cluster belongs to the
        // postgres account the package creates.
        if (getuid() == 0) {
            const passwd* account = getpwnam("postgres");
            if (account == nullptr) {
                why_ = "running as root and there is no postgres account to run the server";
                return;
            }
            if (chown(dir_.c_str(), account->pw_uid, account->pw_gid) != 0) {
                why_ = "cannot hand the temporary folder to the postgres account";
                return;
            }
            asUser_ = {"runuser", "-u", "postgres", "--"};
        }
        const std::string data = dir_ + "/data";
        if (run({bin_ + "/initdb", "-D", data, "-A", "trust", "-U", "tovrin", "-E", "UTF8",
                 "--locale=C", "--no-sync"}) != 0) {
            why_ = "initdb failed: " + readFile(log());
            return;
        }
        if (run({bin_ + "/pg_ctl", "-D", data, "-l", dir_ + "/server.log", "-w", "-t", "60", "-o",
                 "-k " + dir_ + " -p 5432 -c listen_addresses='' -c fsync=off", "start"}) != 0) {
            why_ = "the server did not start: " + readFile(log()) + readFile(dir_ + "/server.log");
            return;
        }
        running_ = true;
    }
    ~PostgresCluster() {
        if (running_) {
            run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"});
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

    bool running() const { return running_; }
    const std::string& why() const { return why_; }

    // A new, empty database of the cluster.
    std::string freshDatabase() {
        const std::string name = "t" + std::to_string(++databases_);
        openPostgres(uri("postgres"))->execute("CREATE DATABASE " + name);
        return uri(name);
    }

private:
    std::string uri(const std::string& database) const {
        return "postgresql:///" + database + "?host=" + dir_ + "&port=5432&user=tovrin";
    }
    std::string log() const { return dir_ + "/commands.log"; }
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), asUser_.begin(), asUser_.end());
        return runProgram(args, dir_, log());
    }

    std::string bin_;
    std::string dir_;
    std::vector<std::string> asUser_;
    std::string why_;
    bool running_ = false;
    int databases_ = 0;
};

PostgresCluster* cluster = nullptr;

// The same regions and units in any database.
void fill(Database& db) {
    std::istringstream alpha("a0 first\na0 second\n"), gamma("g2 caf\xc3\xa9\n");
    db.importRegion(0, "Alpha Region", alpha);
    std::int64_t lines = 0;
    db.importRegion(1, "Large R\xc3\xa9gion", [&lines](std::string& line) {
        line = std::to_string(100000 + lines) + std::string(90, 'y');
        return lines++ < 3000; // about 290 KiB: several pieces, streamed
    });
    db.importRegion(2, "Gamma Region", gamma);
    for (const char* serial : {kSerial.c_str(), "A&s=B C"}) {
        db.addUnit(serial);
    }
}

// What a server answers to `path`.
std::string body(RunningServer& server, const std::string& path) {
    httplib::Client client("127.0.0.1", server.port());
    client.set_url_encode(false);
    auto result = client.Get(path);
    return result ? result->body : "(no answer)";
}

class ServerOnPostgres : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster = new PostgresCluster; }
    static void TearDownTestSuite() {
        delete cluster;
        cluster = nullptr;
    }
    void SetUp() override {
        if (!cluster->running()) {
            GTEST_SKIP() << "No PostgreSQL server could be started, so the PostgreSQL tests did "
                            "not run: "
                         << cluster->why();
        }
        location_ = cluster->freshDatabase();
    }
    std::string location_;
};

} // namespace

TEST_F(ServerOnPostgres, AnswersAreTheSameBytesAsFromSqlite) {
    TempDir dir;
    const std::string sqlite = dir.file("server.db");
    {
        Database lite(sqlite);
        Database pg(location_);
        fill(lite);
        fill(pg);
        EXPECT_EQ(pg.regions().size(), 3u);
        EXPECT_EQ(pg.regionBytes(1), lite.regionBytes(1));
    }
    RunningServer fromSqlite(sqlite, kToken);
    RunningServer fromPostgres(location_, kToken);
    const std::vector<std::string> paths = {
        checkPath(kSerial, kToken, 0, "0"),
        checkPath(kSerial, kToken, 0, "2,1,0"),
        checkPath("A&s=B C", kToken, 0, "1"),
        checkPath(kSerial, kToken, 0, ""),
        checkPath("TVR0000099", kToken, 1, "0"),
        checkPath(kSerial, "WrongToken", 0, "0"),
        listPath(kSerial, kToken, 0),
        "/KerrowCheck.cfm?z=1",
        "/other",
    };
    for (const std::string& path : paths) {
        const std::string expected = body(fromSqlite, path);
        EXPECT_EQ(body(fromPostgres, path), expected) << path;
    }
    EXPECT_GT(body(fromPostgres, checkPath(kSerial, kToken, 0, "1")).size(), 280000u);

    fromPostgres.server().flushRequestLog();
    const auto requests = Database(location_, Database::Open::Existing).recentRequests(100);
    ASSERT_EQ(requests.size(), paths.size() + 1);
    EXPECT_EQ(requests[0].serial, kSerial);
    EXPECT_EQ(requests[0].regions, "0");
    EXPECT_EQ(requests[0].outcome, "data");
    EXPECT_EQ(requests[0].language.value_or(-1), 0);
}

TEST_F(ServerOnPostgres, ImportsAreWholeOrNothingAndAnswersKeepTheirSnapshot) {
    Database db(location_);
    fill(db);
    // Refused input leaves everything as it was.
    std::istringstream nul(std::string("new\n\0\n", 6));
    EXPECT_THROW(db.importRegion(0, "New Caption", nul), InputRefused);
    std::istringstream gap("x\n");
    EXPECT_THROW(db.importRegion(4, "Gap Region", gap), InputRefused);
    EXPECT_THROW(db.addUnit("TVR\n1"), InputRefused);
    EXPECT_EQ(db.regions()[0].caption, "Alpha Region");
    EXPECT_EQ(db.regionCount(), 3);

    AnswerStream stream(location_, {1, 0});
    std::string out;
    ASSERT_TRUE(stream.fill(out, 10));
    // Replaced from another connection while the answer is under way.
    std::istringstream replacement("new 1\n");
    Database(location_).importRegion(1, "Replaced Region", replacement);
    while (stream.fill(out, 100000)) {
    }
    EXPECT_EQ(out.size(), stream.size());
    const std::string tail = "y\r\na0 first\r\na0 second\r\n";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(AnswerStream(location_, {1}).size(), 3u + 7u);

    EXPECT_TRUE(db.removeUnit("A&s=B C"));
    EXPECT_EQ(db.units(), std::vector<std::string>{kSerial});
}

TEST_F(ServerOnPostgres, TwoServersShareOneDatabaseAndTheCommandsWorkOnIt) {
    TempDir dir;
    std::ofstream(dir.file("corsica.txt")) << "9.10000,42.10000,1,50,90\n";
    // The address stays in the settings file, off the command line.
    std::ofstream(dir.file("server.conf"))
        << "[Server]\nDatabase=" << location_ << "   ; the shared database\n";
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.file("no-config")};
    const std::string conf = dir.file("server.conf");
    struct Step {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Step steps[] = {
        {{"--config", conf, "import-region", "0", "Corsica Island", dir.file("corsica.txt")},
         0,
         "region 0 \"Corsica Island\": 1 lines, 1 kB\n"},
        {{"--config", conf, "add-unit", "TVR0000042"}, 0, "TVR0000042 registered\n"},
        {{"--config", conf, "add-unit", ""}, 2, ""},
        {{"--database", location_, "list-regions"}, 0, " 0       1 kB  Corsica Island\n"},
        {{"--config", conf, "list-units"}, 0, "TVR0000042\n"},
    };
    for (const Step& step : steps) {
        const CommandResult result = runCommand(dir, step.args, env);
        EXPECT_EQ(result.status, step.status) << step.args[2] << ": " << result.err;
        if (step.status == 0) {
            EXPECT_EQ(result.out, step.out) << step.args[2];
        }
    }
    std::vector<std::unique_ptr<ServerProcess>> servers;
    std::vector<int> ports;
    for (int i = 0; i < 2; ++i) {
        servers.push_back(std::make_unique<ServerProcess>(
            dir, std::vector<std::string>{"--config", conf, "--listen", "127.0.0.1:0"}, env));
        ports.push_back(servers.back()->waitForPort());
        ASSERT_GT(ports.back(), 0);
    }
    const std::string expected = "*\r\n9.10000,42.10000,1,50,90\r\n";
    for (int port : ports) {
        httplib::Client client("127.0.0.1", port);
        auto data = client.Get(checkPath("TVR0000042", kToken, 0, "0"));
        ASSERT_TRUE(data);
        EXPECT_EQ(data->body, expected);
    }
    // A change made through the shared database reaches what both servers keep.
    std::ofstream(dir.file("corsica.txt"), std::ios::trunc) << "9.20000,42.20000,1,30,90\n";
    const CommandResult replaced = runCommand(
        dir, {"--config", conf, "import-region", "0", "Corsica Island", dir.file("corsica.txt")},
        env);
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    for (int port : ports) {
        httplib::Client client("127.0.0.1", port);
        auto data = client.Get(checkPath("TVR0000042", kToken, 0, "0"));
        ASSERT_TRUE(data);
        EXPECT_EQ(data->body, "*\r\n9.20000,42.20000,1,30,90\r\n") << port;
    }
    for (auto& server : servers) {
        kill(server->pid(), SIGTERM);
        EXPECT_EQ(server->exitStatus(std::chrono::seconds(20)), 0) << server->err();
    }
    const CommandResult requests = runCommand(dir, {"--config", conf, "list-requests"}, env);
    EXPECT_EQ(std::count(requests.out.begin(), requests.out.end(), '\n'), 4) << requests.out;
    // The address may hold a password: it is never printed.
    const CommandResult refused = runCommand(
        dir, {"--database", "postgresql://tovrin:secret@127.0.0.1:1/none", "list-units"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.find("secret"), std::string::npos) << refused.err;
}
