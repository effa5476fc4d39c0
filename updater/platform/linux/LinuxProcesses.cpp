/*
 * Finds processes by walking the numeric folders under procRoot_, and starts programs through a
 * short-lived forked process that reports over a pipe whether the spawn worked. Both queries, the
 * names and the open-file check, go through pids() and see no fixed snapshot, since processes come
 * and go while they run.
 */
#include "platform/linux/LinuxProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

LinuxProcesses::LinuxProcesses(QString procRoot) : procRoot_(std::move(procRoot)) {}

namespace {

// Entries that do not parse as a number, such as "self", are skipped. The sort is numeric, so 9
// comes before 10, where a sort by name would put "10" first.
std::vector<long> pids(const QString& procRoot) {
    std::vector<long> out;
    for (const QString& name : QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const long pid = name.toLong(&ok);
        if (ok)
            out.push_back(pid);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

QStringList LinuxProcesses::runningNames() {
    QStringList names;
    for (long pid : pids(procRoot_)) {
        QFile comm(procRoot_ + QStringLiteral("/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly))
            continue; // gone in the meantime
        QByteArray name = comm.readAll();
        while (name.endsWith('\n'))
            name.chop(1);
        names << QString::fromLocal8Bit(name);
    }
    return names;
}

bool LinuxProcesses::start(const QString& program, const QStringList& arguments, bool) {
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString& a : arguments)
        storage.push_back(a.toLocal8Bit());
    // The pointers in argv lead into storage's buffers, so storage must stay alive and unchanged
    // until posix_spawn has run.
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // The child of an intermediate process is adopted by init, so no zombie is left behind
    // for a program that never waits.
    int pipeFds[2];
    // Close-on-exec keeps the started program from inheriting the write end, which would hold the
    // pipe open for as long as that program runs.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    if (middle == 0) {
        ::close(pipeFds[0]);
        pid_t child = 0;
        const int rc = ::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ);
        const char ok = rc == 0 ? 1 : 0;
        (void)!::write(pipeFds[1], &ok, 1);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char ok = 0;
    // If the middle process ends without writing, read meets the end of the pipe and returns 0,
    // which counts as a failed start.
    const bool got = ::read(pipeFds[0], &ok, 1) == 1;
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(middle, &status, 0);
    return got && ok == 1;
}

bool LinuxProcesses::openElsewhere(const QString& hostPath) const {
    struct stat target {};
    if (::stat(QFile::encodeName(hostPath).constData(), &target) != 0)
        return false;
    const long self = static_cast<long>(::getpid());
    for (long pid : pids(procRoot_)) {
        if (pid == self)
            continue;
        const QString fdDir = procRoot_ + QStringLiteral("/%1/fd").arg(pid);
        for (const QString& fd : QDir(fdDir).entryList(QDir::AllEntries | QDir::System |
                                                       QDir::Hidden | QDir::NoDotAndDotDot)) {
            // stat follows the fd link to the open file itself. Device plus inode identify it, so
            // a file opened through another hard link matches too.
            struct stat st {};
            if (::stat(QFile::encodeName(fdDir + QLatin1Char('/') + fd).constData(), &st) == 0 &&
                st.st_dev == target.st_dev && st.st_ino == target.st_ino)
                return true;
        }
    }
    return false;
}

} // namespace platform
