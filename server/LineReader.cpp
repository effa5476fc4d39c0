/*
 * Cuts a file into lines through one sliding buffer. The unread bytes lie between begin_ and end_;
 * next() searches them for an LF and calls refill() when there is none, and refill() moves them to
 * the front and reads more behind them. The buffer grows only when a single unfinished line fills
 * it.
 */
#include "LineReader.h"

#include "Database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace updateserver {

LineReader::LineReader(int fd, std::string name, size_t maxLineBytes)
    : fd_(fd), name_(std::move(name)), maxLineBytes_(maxLineBytes), buffer_(64 * 1024) {}

LineReader::~LineReader() {
    // Descriptors 0 to 2 are the standard streams and stay open, so a reader can be set on
    // standard input.
    if (fd_ > 2) {
        close(fd_);
    }
}

int LineReader::openFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    // Opening a folder for reading succeeds; without this check the failure would show only at the
    // first read.
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        throw std::runtime_error("cannot read " + path + ": it is a folder, not a file");
    }
    return fd;
}

bool LineReader::refill() {
    if (atEnd_) {
        return false;
    }
    // The move changes begin_ but not the distance from it, so the count next() keeps in
    // `searched` stays right.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    while (true) {
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n > 0) {
            end_ += static_cast<size_t>(n);
            return true;
        }
        if (n == 0) {
            atEnd_ = true;
            return false;
        }
        if (errno != EINTR) {
            throw std::runtime_error("cannot read " + name_ + ": " + std::strerror(errno));
        }
    }
}

bool LineReader::next(std::string& line) {
    ++lineNumber_;
    const auto tooLong = [this] {
        return InputRefused("line " + std::to_string(lineNumber_) + " is longer than " +
                            std::to_string(maxLineBytes_) + " bytes");
    };
    size_t searched = 0; // bytes after begin_ known to hold no LF
    while (true) {
        const char* from = buffer_.data() + begin_ + searched;
        const void* lf = std::memchr(from, '\n', end_ - begin_ - searched);
        if (lf != nullptr) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(lf) - buffer_.data());
            line.assign(buffer_.data() + begin_, at - begin_);
            begin_ = at + 1;
            break;
        }
        searched = end_ - begin_;
        // One byte more for the CR of a CR LF file.
        if (searched > maxLineBytes_ + 1) {
            throw tooLong();
        }
        // With no room left, read() would be asked for zero bytes and its 0 would pass for the end
        // of the file. If begin_ is above 0, refill() makes room by moving.
        if (begin_ == 0 && end_ == buffer_.size()) {
            buffer_.resize(buffer_.size() * 2);
        }
        if (!refill()) {
            // A last line without an LF still counts; a file that ends in LF gives no extra empty
            // line.
            if (end_ == begin_) {
                return false;
            }
            line.assign(buffer_.data() + begin_, end_ - begin_);
            begin_ = end_;
            break;
        }
    }
    // The check in the loop runs only when no LF was found, so a long line that was already
    // complete in the buffer is caught here.
    if (line.size() > maxLineBytes_ + 1) {
        throw tooLong();
    }
    return true;
}

} // namespace updateserver
