#pragma once

// What the parts of Files share: descriptors that close themselves, the open file's buffers, and
// the look at a name that never follows a link.

#include "platform/Error.h"
#include "platform/Files.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace fileio {

// Reads and writes go through buffers of this size.
constexpr std::size_t kBlock = 64 * 1024;

QByteArray enc(const QString& host);
// A missing file is "file not found" when its folder exists, "path not found" otherwise.
Error missingError(const QString& host);
bool isVfat(int fd);
bool lstatOf(const QString& host, struct stat& st);
void writeAll(int fd, const char* data, std::size_t size);
// A regular file opened for reading, never through a link: what the unit or Temp holds in place
// of a file (a link, a folder, a device) is refused.
int openRegularForReading(const QString& host);

int readOnlyByMode(const struct stat& st);
// Attributes of the name itself: a link is never followed, so what it points at is never read
// or changed through it.
int readAttributes(const QString& host);
// The attributes of a file this program has open (st is its fstat).
int attributesOf(int fd, const struct stat& st);

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

} // namespace fileio

struct Files::OpenFile {
    int fd = -1;
    OpenMode mode = OpenMode::Input;
    QString host;
    QByteArray rbuf;
    int rpos = 0;
    bool eof = false;
    QByteArray wbuf;

    // Makes sure at least one unread byte is buffered; false at the end of the file.
    bool fill();
    // Writes out what is buffered. The buffer keeps its room for the next writes; after a
    // failure what it held is dropped, so that closing does not try it again.
    void flushWrites();
};

} // namespace platform
