/*
 * Runs the server program as a separate process and judges it from outside: by its HTTP answers,
 * its standard error, its exit status, the files it leaves and the figures the kernel gives in
 * /proc. A test that serves requests starts a ServerProcess on port 0, waits for the port it was
 * given, talks to it through httplib or plain sockets, then sends a signal and waits for the exit
 * status. Administration commands go through runCommand and share state with the server through
 * the database file. Logs meant to be complete are read after the exit, and memory is compared
 * with a baseline taken after warm-up requests.
 */
#include "Database.h"
#include "DemoData.h"
#include "ServerConfig.h"
#include "ServerTestSupport.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace updateserver;
using namespace servertest;

namespace {

const std::string kDefaultToken = ServerConfig::kDefaultTokenText;
const std::string kDemo = DemoData::kDemoSerial;

} // namespace

TEST(ServerProcess, ServesOnAFreePortAndStopsCleanlyOnSignals) {
    TempDir dir;
    // This folder is not created, so settings of the account that runs the tests cannot replace
    // the defaults, such as the token, that the requests rely on.
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.file("no-config")};
    // Both passes use the same folder, so the SIGINT pass also covers a start on the data that the
    // SIGTERM pass left behind.
    for (int sig : {SIGTERM, SIGINT}) {
        ServerProcess server(dir, {"--data-dir", dir.file("data"), "--listen", "127.0.0.1:0"}, env);
        const int port = server.waitForPort();
        ASSERT_GT(port, 0);
        httplib::Client client("127.0.0.1", port);
        auto list = client.Get(listPath(kDemo, kDefaultToken, 0));
        ASSERT_TRUE(list);
        EXPECT_EQ(firstLine(list->body), "UK Cameras**400**");
        // One line for each region, the last one ended too: the 9 here has to agree with the "9
        // regions" in the log line below.
        EXPECT_EQ(std::count(list->body.begin(), list->body.end(), '\n'), 9);

        kill(server.pid(), sig);
        // Status 0 means that the program handled the signal and returned; a process killed by the
        // signal has no exit code of its own. The log is read after this wait, when nothing more
        // can be added to it.
        EXPECT_EQ(server.exitStatus(std::chrono::seconds(20)), 0) << server.err();
        const std::string err = server.err();
        EXPECT_NE(err.find("KerrowList.cfm s=TVR0000001 v=204 o=0 -> 200 list (9 regions)"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(sig == SIGTERM ? "stopping on SIGTERM" : "stopping on SIGINT"),
                  std::string::npos);
    }
}

TEST(ServerProcess, FirstStartCreatesTheDemoDatabaseAndReadsTheXdgConfig) {
    TempDir dir;
    const std::string token = "Custom0token0text0for0this0test01";
    // An ofstream does not create folders, so this must come first. The unnamed stream below is
    // destroyed at the end of its statement, which writes out and closes the file before a process
    // reads it.
    std::filesystem::create_directories(dir.path() / "cfg" / "TovrinUpdateServer");
    std::ofstream(dir.file("cfg/TovrinUpdateServer/TovrinUpdateServer.conf"))
        << "[Server]\nTokenText=" << token << "\n";
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.file("cfg"),
                                          "XDG_DATA_HOME=" + dir.file("share")};

    // No database is named here, so the command has to find its place through XDG_DATA_HOME and
    // fill it by itself. The server started further down gets the same environment and so serves
    // this same database.
    const CommandResult regions = runCommand(dir, {"list-regions"}, env);
    ASSERT_EQ(regions.status, 0) << regions.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("share/TovrinUpdateServer/server.db")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("share/TovrinUpdateServer/server.db.new")));
    EXPECT_EQ(std::count(regions.out.begin(), regions.out.end(), '\n'), 9) << regions.out;
    EXPECT_NE(regions.out.find(" 1    1400 kB  UK Schools\n"), std::string::npos) << regions.out;
    EXPECT_NE(regions.out.find(" 8     150 kB  Ireland\n"), std::string::npos);
    // Only the first start creates it.
    EXPECT_NE(regions.err.find("created"), std::string::npos);
    EXPECT_EQ(runCommand(dir, {"list-regions"}, env).err, "");

    ServerProcess server(dir, {"--listen", "127.0.0.1:0"}, env);
    const int port = server.waitForPort();
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    auto data = client.Get(checkPath(kDemo, token, 0, "2"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->body.substr(0, 3), "*\r\n");
    // Region 2 is listed with 100 kB, so the body must lie within 1 KiB of 102400 bytes, that is
    // from 101376 to 103424, the "*" line included.
    EXPECT_NEAR(static_cast<double>(data->body.size()), 100 * 1024.0, 1024.0);
    // The configured token takes the place of the default one and is not accepted beside it. A
    // refusal is still an HTTP answer, so the result tests true and the body has to be looked at.
    auto refused = client.Get(checkPath(kDemo, kDefaultToken, 0, "2"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(firstLine(refused->body), "The update server could not verify the update request.");
    kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.exitStatus(std::chrono::seconds(20)), 0);
    // The accepted request carried the token, so a log of the raw request would show it here. Both
    // streams are searched after the exit to cover what was written while stopping.
    EXPECT_EQ(server.err().find(token), std::string::npos);
    EXPECT_EQ(server.out().find(token), std::string::npos);
}

TEST(ServerProcess, ItsFolderAndFilesAreItsOwnWhateverTheUmask) {
    TempDir dir;
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.file("cfg"),
                                          "XDG_DATA_HOME=" + dir.file("share")};
    // The umask belongs to the whole process and is inherited by the commands started below. It is
    // put back before the first assertion, because a failing ASSERT returns at once and would
    // leave later tests running with umask 0.
    const mode_t callers = umask(0); // the most open a caller could leave
    const CommandResult created = runCommand(dir, {"list-regions"}, env);
    const CommandResult named =
        runCommand(dir, {"--database", dir.file("named.db"), "add-unit", "TVR0000042"}, env);
    umask(callers);
    ASSERT_EQ(created.status, 0) << created.err;
    ASSERT_EQ(named.status, 0) << named.err;
    // Gives the permission bits, or -1 when the path cannot be read. A missing file cannot pass
    // for a private one: -1 differs from 0600 and 0700, and -1 & 077 is 077, not 0.
    auto mode = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    EXPECT_EQ(mode(dir.file("share/TovrinUpdateServer")), 0700);
    for (const char* file : {"share/TovrinUpdateServer/server.db", "named.db"}) {
        EXPECT_EQ(mode(dir.file(file)), 0600) << file;
    }
    // Goes through the folder instead of a list of names, so that files SQLite or the program puts
    // beside the database are covered too. The mask 077 keeps the bits of group and others: 0600
    // gives 0, while 0640 gives 040 and fails.
    for (const auto& entry :
         std::filesystem::directory_iterator(dir.file("share/TovrinUpdateServer"))) {
        EXPECT_EQ(mode(entry.path().string()) & 077, 0) << entry.path();
    }
}

TEST(ServerProcess, UnderSystemdTheSettingsComeFromItsCredential) {
    TempDir dir;
    const std::string token = "Credential0token0text0for0tests01";
    std::filesystem::create_directories(dir.path() / "credentials");
    std::ofstream(dir.file("credentials/TovrinUpdateServer.conf"))
        << "[Server]\nTokenText=" << token << "\n";
    // A second settings file with another token lies where the program would look without the
    // credential. The request below can succeed only if the credential's file wins over it.
    std::filesystem::create_directories(dir.path() / "cfg" / "TovrinUpdateServer");
    std::ofstream(dir.file("cfg/TovrinUpdateServer/TovrinUpdateServer.conf"))
        << "[Server]\nTokenText=NotThisOne\n";
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.file("cfg"),
                                          "XDG_DATA_HOME=" + dir.file("share"),
                                          "CREDENTIALS_DIRECTORY=" + dir.file("credentials")};
    ServerProcess server(dir, {"--listen", "127.0.0.1:0"}, env);
    const int port = server.waitForPort();
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    auto data = client.Get(checkPath(kDemo, token, 0, "2"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->body.substr(0, 3), "*\r\n");
    kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.exitStatus(std::chrono::seconds(20)), 0);
}

TEST(ServerProcess, AdministrationCommands) {
    TempDir dir;
    const std::string db = dir.file("admin.db");
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.file("no-config")};
    // Mixes CR LF, an empty line and a bare LF. The import has to count 2 lines, and the server
    // later sends both with CR LF and without the empty one. With their line ends they take 26 +
    // 27 = 53 bytes, reported as 1 kB.
    std::ofstream(dir.file("corsica.txt")) << "9.10000,42.10000,1,50,90\r\n\r\n"
                                           << "8.90000,41.90000,2,70,180\n";
    // The length is given because a plain literal would end at its first NUL. The 8 counts seven
    // characters and the literal's own final NUL, so the second line holds a NUL in the middle and
    // one at its end. The first line is valid, so the refusal comes after a good line has been
    // read.
    std::ofstream(dir.file("nul.txt")) << "9.1,42.1,1,50,90\n"
                                       << std::string("9.2\0,42", 8) << "\n";
    struct Step {
        std::vector<std::string> args;
        int status;
        std::string out; // expected exactly when the status is 0
    };
    // The order matters, as the steps build on one database. Region 2 is refused while region 1
    // does not exist, and the second list-regions proves that the failed imports in between left
    // region 0 with its old name and size. Status 2 stands for refused arguments or contents,
    // status 1 for something that is missing or cannot be read.
    const Step steps[] = {
        {{"list-regions"}, 0, ""}, // an explicit database starts empty
        {{"import-region", "0", "Corsica Island", dir.file("corsica.txt")},
         0,
         "region 0 \"Corsica Island\": 2 lines, 1 kB\n"},
        {{"import-region", "2", "Gap Region", dir.file("corsica.txt")}, 2, ""},
        {{"import-region", "1", "Error Region", dir.file("corsica.txt")}, 2, ""},
        {{"import-region", "1", "Missing File", dir.file("nothing.txt")}, 1, ""},
        // None of these may touch region 0: a folder, a read error, refused contents.
        {{"import-region", "0", "From A Folder", dir.path().string()}, 1, ""},
        {{"import-region", "0", "Unreadable File", "/proc/self/mem"}, 1, ""},
        {{"import-region", "0", "Nul Bytes", dir.file("nul.txt")}, 2, ""},
        {{"import-region", "0", std::string(100000, 'C'), dir.file("corsica.txt")}, 2, ""},
        {{"add-unit", ""}, 2, ""},
        {{"add-unit", std::string(65, 'S')}, 2, ""},
        {{"add-unit", "TVR\n0000042"}, 2, ""},
        {{"import-region", "x", "Bad Index", dir.file("corsica.txt")}, 2, ""},
        {{"list-regions"}, 0, " 0       1 kB  Corsica Island\n"},
        {{"add-unit", "TVR0000042"}, 0, "TVR0000042 registered\n"},
        {{"add-unit", "TVR0000042"}, 0, "TVR0000042 was already registered\n"},
        {{"add-unit", "TVR0000043"}, 0, "TVR0000043 registered\n"},
        {{"remove-unit", "TVR0000043"}, 0, "TVR0000043 removed\n"},
        {{"remove-unit", "TVR0000043"}, 1, ""},
        {{"list-units"}, 0, "TVR0000042\n"},
        {{"list-requests", "x"}, 2, ""},
        {{"frobnicate"}, 2, ""},
    };
    for (const Step& step : steps) {
        // Each step is a new process, so what one step leaves for the next has gone through the
        // database file.
        std::vector<std::string> args = {"--database", db};
        args.insert(args.end(), step.args.begin(), step.args.end());
        const CommandResult result = runCommand(dir, args, env);
        EXPECT_EQ(result.status, step.status) << step.args[0] << ": " << result.err;
        // For a failing step the wording is left open: it must say something on standard error,
        // and its standard output is not compared.
        if (step.status == 0) {
            EXPECT_EQ(result.out, step.out) << step.args[0];
        } else {
            EXPECT_FALSE(result.err.empty()) << step.args[0];
        }
    }
    // A settings file named on the command line must exist, whereas the absent folder in
    // XDG_CONFIG_HOME above is accepted and leaves the defaults in force.
    EXPECT_EQ(
        runCommand(dir, {"--config", dir.file("missing.conf"), "--database", db, "list-units"})
            .status,
        1);

    ServerProcess server(dir, {"--database", db, "--listen", "127.0.0.1:0"}, env);
    const int port = server.waitForPort();
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    auto data = client.Get(checkPath("TVR0000042", kDefaultToken, 3, "0"));
    ASSERT_TRUE(data);
    // The imported lines in their stored form: the empty line is gone and the line that ended in a
    // bare LF now ends in CR LF.
    EXPECT_EQ(data->body, "*\r\n9.10000,42.10000,1,50,90\r\n8.90000,41.90000,2,70,180\r\n");
    kill(server.pid(), SIGTERM);
    ASSERT_EQ(server.exitStatus(std::chrono::seconds(20)), 0);

    // Asked once the server has exited, so the request must have been recorded in the database and
    // not just in the server's memory.
    const CommandResult requests = runCommand(dir, {"--database", db, "list-requests", "1"}, env);
    EXPECT_EQ(requests.status, 0);
    EXPECT_NE(requests.out.find("KerrowCheck.cfm  s=TVR0000042 v=204 o=3 c=0  data\n"),
              std::string::npos)
        << requests.out;
}

// 52428800 bytes, a multiple of the 256 bytes a line takes, so the region comes to this size
// exactly. The answer is 3 bytes longer for its "*" line.
constexpr std::int64_t kBigAnswerBytes = 50ll * 1024 * 1024;

// One region of 50 MiB (without the "*" line) and the demo unit.
void makeBigDatabase(const std::string& path) {
    // Opened in the test's own process and closed when the function returns, before the server is
    // started on the same file.
    Database database(path);
    // 254 characters + CR LF: 256 bytes a line.
    const std::string filler(230, 'x');
    std::int64_t lines = 0;
    database.importRegion(0, "Big Region", [&](std::string& line) {
        // Returning false ends the import. That happens after 204800 lines, as 204800 * 256 =
        // 52428800. Lines are made one at a time, so the test does not build the 50 MiB in memory
        // either.
        if (lines * 256 >= kBigAnswerBytes) {
            return false;
        }
        // 10 digits, a comma, 13 zeros and 230 filler characters make the 254. The number keeps
        // its ten digits up to the last line, 1000204799, so the line length is constant.
        line = std::to_string(1000000000 + lines++) + "," + std::string(13, '0') + filler;
        return true;
    });
    database.addUnit(kDemo);
}

TEST(ServerProcess, AFiftyMebibyteAnswerIsStreamedWithFlatMemory) {
    TempDir dir;
    const std::string db = dir.file("big.db");
    makeBigDatabase(db);
    std::vector<std::string> env{"XDG_CONFIG_HOME=" + dir.file("no-config")};
#ifdef TOVRIN_SANITIZED
    // AddressSanitizer keeps freed blocks in a quarantine (256 MiB): every chunk sent would stay
    // resident. Without it the figure is the program's own.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Added behind the caller's own options, which stay in force; of two settings for the same
    // option the later one counts.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                  ":quarantine_size_mb=0");
#endif
    ServerProcess server(dir, {"--database", db, "--listen", "127.0.0.1:0"}, env);
    const int port = server.waitForPort();
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    // Warm up the worker threads and SQLite before the baseline.
    ASSERT_TRUE(client.Get(checkPath(kDemo, kDefaultToken, 0, "")));
    ASSERT_TRUE(client.Get(listPath(kDemo, kDefaultToken, 0)));
    // VmRSS is what is resident now; VmHWM, read after the download, is the highest value since
    // the process began. The peak therefore needs no sampling during the transfer, but it also
    // includes any peak reached at start-up.
    const long before = server.memoryKb("VmRSS");
    ASSERT_GT(before, 0);

    std::int64_t received = 0;
    std::string head;
    auto result =
        client.Get(checkPath(kDemo, kDefaultToken, 0, "0"), [&](const char* data, size_t length) {
            // Chunks may be of any size, so up to 16 bytes of each are collected until at least 16
            // are there. The check below needs 14 of them: 3 for the "*" line, 10 digits and a
            // comma. With this receiver httplib hands the body over piece by piece; returning
            // false would abort the download.
            if (head.size() < 16) {
                head.append(data, std::min<size_t>(length, 16));
            }
            received += static_cast<std::int64_t>(length);
            return true;
        });
    ASSERT_TRUE(result);
    // The length is known from the stored sizes before the first byte goes out.
    EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(3 + kBigAnswerBytes));
    EXPECT_EQ(head.substr(0, 14), "*\r\n1000000000,");
    EXPECT_EQ(received, 3 + kBigAnswerBytes);

    // Peak resident memory while serving, against the baseline: the answer never sat in it.
    const long peak = server.memoryKb("VmHWM");
    // Both figures are in kB, so the allowance is 8 MiB against an answer of 50 MiB: holding even
    // a fifth of it in memory would fail.
    EXPECT_LT(peak - before, 8 * 1024) << "before " << before << " kB, peak " << peak << " kB";
    kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.exitStatus(std::chrono::seconds(20)), 0);
}

// 1000 clients (100 from each of 10 addresses) ask for a 3 MiB answer and never read it: the
// server's memory stays within its bound while they wait, and goes back to where it started
// once they have gone. The figures are documented in docs/server-admin.md.
TEST(ServerProcess, AThousandUnreadAnswersStayWithinTheirMemoryBoundAndGiveItBack) {
#ifdef TOVRIN_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocator keeps freed memory; measured in the plain build";
#endif
    // The test holds 1000 client sockets at once besides its own files. The limit is changed
    // before the server starts, because a child process inherits it and needs as many connections
    // on its side.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 1100) {
        GTEST_SKIP() << "needs 1100 descriptors, the hard limit is " << limit.rlim_max;
    }
    TempDir dir;
    const std::string db = dir.file("three.db");
    {
        // The block closes this database before the server opens the file.
        Database database(db);
        std::int64_t lines = 0;
        database.importRegion(0, "Three Mebibytes", [&lines](std::string& line) {
            // 10 digits, 1012 filler characters and CR LF make 1024 bytes. The counter is compared
            // before it is raised, so the calls that see 0 to 3071 return true and the region has
            // 3072 lines, 3145728 bytes.
            line = std::to_string(1000000000 + lines) + std::string(1012, 'x'); // 1 KiB with CR LF
            return lines++ < 3 * 1024;
        });
        database.addUnit(kDemo);
    }
    ServerProcess server(dir, {"--database", db, "--listen", "127.0.0.1:0"},
                         {"XDG_CONFIG_HOME=" + dir.file("no-config")});
    const int port = server.waitForPort();
    ASSERT_GT(port, 0);
    const std::string request =
        "GET " + checkPath(kDemo, kDefaultToken, 0, "0") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Connects from the given loopback address and sends the request without reading anything. The
    // caller owns the descriptor that comes back; on failure it is closed here and -1 is returned.
    auto startRequest = [port, &request](const std::string& source, int receiveBuffer) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect, since the receive window is agreed on from the handshake onwards.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &address.sin_addr);
        // The port is still 0 here, so the kernel picks a free one and only the source address is
        // fixed. The same structure is then filled again with the server's address.
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(request.size())) {
            close(fd);
            return -1;
        }
        return fd;
    };
    // Warm up: the answer made once, the threads and the database opened.
    {
        const int reader = startRequest("127.0.0.1", 1 << 20);
        ASSERT_GE(reader, 0);
        // The request does not ask for the connection to be closed. The loop ends when the server
        // closes it or when 10 seconds pass without data, as recv then returns -1; the size check
        // afterwards tells whether the answer came whole.
        timeval timeout{10, 0};
        setsockopt(reader, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[65536];
        size_t received = 0;
        ssize_t n;
        while ((n = recv(reader, buffer, sizeof buffer, 0)) > 0) {
            received += static_cast<size_t>(n);
        }
        close(reader);
        // The headers and the "*" line come on top of the region's 3 MiB, so a complete answer is
        // larger than that figure.
        ASSERT_GT(received, 3u * 1024 * 1024);
    }
    const long before = server.memoryKb("VmRSS");
    ASSERT_GT(before, 0);

    std::vector<int> clients;
    for (int address = 0; address < 10; ++address) {
        for (int i = 0; i < 100; ++i) {
            const int fd = startRequest("127.0.6." + std::to_string(address + 1), 1024);
            ASSERT_GE(fd, 0) << "client " << clients.size();
            clients.push_back(fd);
        }
    }
    // Every answer has begun once its first bytes have arrived.
    size_t begun = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<bool> seen(clients.size(), false);
    while (begun < clients.size() && std::chrono::steady_clock::now() < deadline) {
        for (size_t i = 0; i < clients.size(); ++i) {
            char head[16];
            // MSG_PEEK leaves the bytes in the buffer, so looking does not make room for more of
            // the answer. MSG_DONTWAIT keeps one silent client from holding up the round over the
            // others.
            if (!seen[i] && recv(clients[i], head, sizeof head, MSG_DONTWAIT | MSG_PEEK) > 0) {
                seen[i] = true;
                ++begun;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(begun, clients.size());
    // Must be read before the clients are closed, as it is the figure for all answers waiting at
    // once.
    const long during = server.memoryKb("VmRSS");
    for (const int fd : clients) {
        close(fd);
    }
    // Each connection costs the library's 32 KiB of head memory at most, and nothing else while
    // the kernel sends the answer from its file: 1000 of them stay within 48 MiB.
    EXPECT_LT(during - before, 48 * 1024) << "before " << before << " kB, during " << during;

    // Gone: every answer logged as not completed, and the memory given back.
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Counts the messages in the whole log so far, starting afresh on each call, so repeated
    // polling does not count one twice.
    auto notCompleted = [&server] {
        const std::string err = server.err();
        size_t count = 0;
        for (size_t at = err.find("not completed"); at != std::string::npos;
             at = err.find("not completed", at + 1)) {
            ++count;
        }
        return count;
    };
    while (notCompleted() < clients.size() && std::chrono::steady_clock::now() < gone) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(notCompleted(), clients.size());
    // The last log line can come before the memory is released, so the figure is polled as well.
    // Both waits share one deadline of 30 seconds.
    long after = server.memoryKb("VmRSS");
    while (after - before > 8 * 1024 && std::chrono::steady_clock::now() < gone) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        after = server.memoryKb("VmRSS");
    }
    EXPECT_LT(after - before, 8 * 1024)
        << "before " << before << " kB, during " << during << " kB, after " << after << " kB";
    kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.exitStatus(std::chrono::seconds(20)), 0);
}

// The soft descriptor limit of the service manager or shell: raised as far as the hard one lets
// it for MaxConnections and 256 more, and when it cannot be, MaxConnections lowered instead.
TEST(ServerProcess, ItsDescriptorsAreFittedToItsConnections) {
    const std::string prlimit = "/usr/bin/prlimit";
    if (access(prlimit.c_str(), X_OK) != 0) {
        GTEST_SKIP() << prlimit << " (util-linux) is missing: cannot start it under a lower limit";
    }
    struct Case {
        std::string why;
        std::string limits; // soft:hard
        unsigned maxConnections;
        long softAfter;
        std::string report; // on standard error, empty for none
    };
    // 1000 connections need 1000 + 256 = 1256 descriptors, which fits under 4096. Under 1100 they
    // come down to 1100 - 256 = 844. Under 300 the result is 150, half the limit, and not 300 -
    // 256 = 44; this is why 100 connections stay as they are there. A soft limit of 8192 is
    // already enough and must not be brought down to 1256.
    const Case cases[] = {
        {"raised within the hard limit", "1024:4096", 1000, 1256, ""},
        {"raised to the hard limit, connections lowered", "1024:1100", 1000, 1100,
         "MaxConnections 1000 lowered to 844: 1100 descriptors allowed (LimitNOFILE)"},
        {"a low hard limit", "300:300", 1000, 300,
         "MaxConnections 1000 lowered to 150: 300 descriptors allowed (LimitNOFILE)"},
        {"a few connections fit a low limit as they are", "300:300", 100, 300, ""},
        {"already enough", "8192:8192", 1000, 8192, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string config = dir.file("server.conf");
        std::ofstream(config) << "[Server]\nMaxConnections=" << c.maxConnections << "\n";
        // prlimit sets the limits on itself and then executes the server in its place, so the
        // process id stays the same and /proc shows the server's own limits.
        ServerProcess server(
            dir, {"--config", config, "--data-dir", dir.file("data"), "--listen", "127.0.0.1:0"},
            {}, {prlimit, "--nofile=" + c.limits, "--"});
        const int port = server.waitForPort();
        ASSERT_GT(port, 0) << c.why;
        // Stays -1 if the line is not found, which matches none of the cases.
        long soft = -1;
        std::istringstream limits(readFile("/proc/" + std::to_string(server.pid()) + "/limits"));
        for (std::string line; std::getline(limits, line);) {
            if (line.rfind("Max open files", 0) == 0) {
                // The soft limit is the first number after the label: stol skips the blanks before
                // it and stops at the blank that follows, ahead of the hard limit.
                soft = std::stol(line.substr(std::string("Max open files").size()));
            }
        }
        EXPECT_EQ(soft, c.softAfter) << c.why;
        const std::string err = server.err();
        if (c.report.empty()) {
            EXPECT_EQ(err.find("lowered"), std::string::npos) << c.why << ": " << err;
        } else {
            // The line break is part of the search, so the report has to end there with nothing
            // added.
            EXPECT_NE(err.find(c.report + "\n"), std::string::npos) << c.why << ": " << err;
        }
        httplib::Client client("127.0.0.1", port);
        const auto list = client.Get(listPath(kDemo, kDefaultToken, 0));
        ASSERT_TRUE(list) << c.why;
        EXPECT_NE(list->body.find("UK Cameras**"), std::string::npos) << c.why;
        kill(server.pid(), SIGTERM);
        EXPECT_EQ(server.exitStatus(std::chrono::seconds(20)), 0) << c.why;
    }
}

// Under 300 descriptors the server takes 150 connections; 290 clients that hold theirs get every
// answer whole, the last ones after waiting in the listen queue, and none a server fault.
TEST(ServerProcess, UnderALowDescriptorLimitClientsBeyondItWaitInsteadOfFailing) {
    const std::string prlimit = "/usr/bin/prlimit";
    if (access(prlimit.c_str(), X_OK) != 0) {
        GTEST_SKIP() << prlimit << " (util-linux) is missing: cannot start it under a lower limit";
    }
    TempDir dir;
    ServerProcess server(dir, {"--data-dir", dir.file("data"), "--listen", "127.0.0.1:0"},
                         {"XDG_CONFIG_HOME=" + dir.file("no-config")},
                         {prlimit, "--nofile=300:300", "--"});
    const int port = server.waitForPort();
    ASSERT_GT(port, 0);
    const std::string request =
        "GET " + checkPath(kDemo, kDefaultToken, 0, "0") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<int> clients;
    // The clients spread as 97, 97 and 96 over the three addresses. With 150 connections taken,
    // 140 are left in the listen queue; connect succeeds for them all the same, because the kernel
    // completes the handshake before the server accepts.
    for (int i = 0; i < 290; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // Applies to each recv. A client left without data for 20 seconds ends its loop with what
        // it has and is not counted as whole, so the test cannot hang.
        timeval timeout{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Three addresses: within the 100 connections allowed to one.
        inet_pton(AF_INET, ("127.0.7." + std::to_string(1 + i % 3)).c_str(), &address.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        clients.push_back(fd);
    }
    // Read in the order they came: each answer read frees a place for one that waits.
    int whole = 0;
    for (const int fd : clients) {
        std::string answer;
        char buffer[65536];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
            answer.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
        // An answer is whole if its status is 200 and the bytes after the blank line match the
        // announced length. With the blank line at 200 and 1204 bytes in all, the body has 1204 -
        // 200 - 4 = 1000. The npos test comes before the subtraction that uses the position.
        const auto body = answer.find("\r\n\r\n");
        whole += answer.rfind("HTTP/1.1 200 ", 0) == 0 && body != std::string::npos &&
                 answer.find("Content-Length: " + std::to_string(answer.size() - body - 4)) !=
                     std::string::npos;
    }
    EXPECT_EQ(whole, 290);
    kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.exitStatus(std::chrono::seconds(20)), 0);
    // No settings file is found here, so the 1000 in the message is the program's default.
    const std::string err = server.err();
    EXPECT_NE(err.find("MaxConnections 1000 lowered to 150"), std::string::npos) << err;
    EXPECT_EQ(err.find("-> 500 "), std::string::npos) << err;
}

TEST(ServerProcess, AStopEndsAnAnswerThatIsStillStreaming) {
    TempDir dir;
    const std::string db = dir.file("big.db");
    makeBigDatabase(db);
    ServerProcess server(dir, {"--database", db, "--listen", "127.0.0.1:0"},
                         {"XDG_CONFIG_HOME=" + dir.file("no-config")});
    const int port = server.waitForPort();
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    std::int64_t received = 0;
    bool signalled = false;
    // The signal goes out from within the first chunk. While this callback waits nothing is read,
    // so the socket buffers fill and the server cannot finish the answer before it notices the
    // signal. The result of Get is not checked, because the transfer is meant to break off.
    client.Get(checkPath(kDemo, kDefaultToken, 0, "0"), [&](const char*, size_t length) {
        if (!signalled) {
            kill(server.pid(), SIGTERM);
            signalled = true;
            // Read on only once the server has seen the signal, however busy the machine.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (server.err().find("stopping on SIGTERM") == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        received += static_cast<std::int64_t>(length);
        return true;
    });
    // Without this a request that failed before its first byte would also pass the size check
    // below.
    ASSERT_TRUE(signalled);
    // Socket buffers hold a few megabytes at most; the rest was never read from the database.
    EXPECT_LT(received, kBigAnswerBytes);
    EXPECT_EQ(server.exitStatus(std::chrono::seconds(20)), 0) << server.err();
    EXPECT_NE(server.err().find("cut short by the server stopping"), std::string::npos)
        << server.err();
}

// The administration commands are other processes: whatever they commit, the server's next
// request sees, though it reads the database's stamp only when something was committed.
TEST(ServerProcess, WhatAnotherProgramCommitsIsSeenByTheNextRequest) {
    TempDir dir;
    // The server and the commands get the same environment, so both arrive at the same database
    // without naming it.
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.file("no-config"),
                                          "XDG_DATA_HOME=" + dir.file("share")};
    ServerProcess server(dir, {"--listen", "127.0.0.1:0"}, env);
    const int port = server.waitForPort();
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    // A failed connection gives a text of its own, so it cannot be mistaken for data or for a
    // refusal.
    auto answer = [&client] {
        auto result = client.Get(checkPath(kDemo, kDefaultToken, 0, "8"));
        return result ? firstLine(result->body) : std::string("no answer");
    };
    const std::string data = answer();
    ASSERT_EQ(data, "*");
    const std::string unregistered = "This unit is not registered with the update server.";
    struct Step {
        std::vector<std::string> command;
        std::string expected;
    };
    // Each command undoes the one before it, so an answer from a stale cache differs from the
    // expected one at each step.
    const Step steps[] = {
        {{"remove-unit", kDemo}, unregistered},
        {{"add-unit", kDemo}, data},
        {{"remove-unit", kDemo}, unregistered},
        {{"add-unit", kDemo}, data},
    };
    for (const Step& step : steps) {
        // Asked twice before, so that the stamp is held and the registration cached.
        EXPECT_EQ(answer(), answer());
        const CommandResult done = runCommand(dir, step.command, env);
        ASSERT_EQ(done.status, 0) << done.err;
        EXPECT_EQ(answer(), step.expected) << step.command[0];
    }
}
