/*
 * Starts programs for the tests with posix_spawn and hands back what they print. Both ways of
 * running one go through Spawn, which builds the pipes, the argument list and the environment and
 * returns the read ends with the process id. RunProcess drains both pipes before it reaps the
 * child. BackgroundProcess keeps the pid and the standard output end as its state, and its
 * destructor ends a child that still runs. A failed start shows up as pid -1, not as an exception.
 */
#include "Process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kerrow::testing {

namespace {
struct Spawned {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

std::string Path() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

// The child inherits no variable but PATH, and emplace adds that only when the caller gave none.
// With captureErr false, its standard error stays that of the test process.
Spawned Spawn(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& environment, bool captureErr) {
    Spawned spawned;
    int out[2];
    int err[2];
    // Close-on-exec keeps the pipe ends themselves out of the child; the copies that dup2 puts on
    // the standard descriptors lose the flag and survive the exec.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return spawned;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (captureErr)
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> environ_;
    std::map<std::string, std::string> merged = environment;
    merged.emplace("PATH", Path());
    for (const auto& [key, value] : merged)
        environ_.push_back(key + "=" + value);
    // Pointers are taken only once all the strings are in place, since a growing vector could move
    // them and leave the pointers dangling.
    std::vector<char*> envp;
    for (std::string& entry : environ_)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args)
        argp.push_back(arg.data());
    argp.push_back(nullptr);

    const int failed =
        posix_spawnp(&spawned.pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write ends, or read would not report the end of output after the
    // child exits.
    close(out[1]);
    close(err[1]);
    if (failed != 0) {
        spawned.pid = -1;
        close(out[0]);
        close(err[0]);
        return spawned;
    }
    spawned.out = out[0];
    spawned.err = err[0];
    return spawned;
}
} // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment) {
    ProcessResult result;
    Spawned spawned = Spawn(argv, environment, true);
    if (spawned.pid < 0)
        return result;
    // Both pipes are watched together: reading one to its end first could leave the child blocked
    // on the other once that is full.
    pollfd fds[2] = {{spawned.out, POLLIN, 0}, {spawned.err, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips a negative descriptor, so a finished pipe takes no further part.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(spawned.pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& environment) {
    Spawned spawned = Spawn(argv, environment, false);
    pid_ = spawned.pid;
    out_ = spawned.out;
    if (spawned.err >= 0)
        close(spawned.err);
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Up to 200 waits of 10 ms, about 2 seconds, before SIGKILL.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (out_ >= 0)
        close(out_);
}

bool BackgroundProcess::Running() {
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

std::string BackgroundProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Kept bytes come first: if "ab", a newline and "cd" arrive in one read, this call returns
        // "ab" and "cd" waits in pending_ for the next.
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0)
            return {};
        pollfd fd{out_, POLLIN, 0};
        // A timeout or an interrupted wait goes back to the deadline check above, which decides
        // whether to give up.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string FindProgram(const std::string& name) {
    std::stringstream path(Path());
    std::string dir;
    while (std::getline(path, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

} // namespace kerrow::testing
