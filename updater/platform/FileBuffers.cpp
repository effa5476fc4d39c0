/*
 * Buffered reading and writing on open file numbers. Reads take bytes from rbuf at rpos and call
 * fill() first, which fetches the next block once the buffer is used up; small writes gather in
 * wbuf and go out when a block has built up. Operations that depend on the file's real size empty
 * the write buffer first.
 */
#include "platform/FileDescriptors.h"

#include <algorithm>
#include <cerrno>

namespace platform {

using namespace fileio;

bool Files::OpenFile::fill() {
    if (rpos < rbuf.size())
        return true;
    // Once a read has returned nothing the end is remembered, and later calls do not ask the file
    // again even if it has grown.
    if (eof)
        return false;
    rbuf.resize(static_cast<int>(kBlock));
    ssize_t n;
    do {
        n = ::read(fd, rbuf.data(), kBlock);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // errno is kept first, since the calls before the throw could change it. Emptying the
        // buffer leaves no stale bytes for the next call.
        const int e = errno;
        rbuf.clear();
        rpos = 0;
        throw errnoError(e);
    }
    rbuf.resize(static_cast<int>(n));
    rpos = 0;
    if (n == 0)
        eof = true;
    return n > 0;
}

void Files::OpenFile::flushWrites() {
    if (wbuf.isEmpty())
        return;
    try {
        writeAll(fd, wbuf.constData(), static_cast<std::size_t>(wbuf.size()));
    } catch (...) {
        wbuf.resize(0);
        throw;
    }
    wbuf.resize(0);
}

// A line ends at CR or CR LF, which is not returned; an LF alone is an ordinary byte. For a, CR,
// LF, b the calls give a, then b, then false.
bool Files::readLine(int number, QByteArray& line) {
    OpenFile& f = get(number);
    line.resize(0); // keeps its room for the next line
    if (!f.fill())
        return false;
    for (;;) {
        const int cr = f.rbuf.indexOf('\r', f.rpos);
        if (cr >= 0) {
            line.append(f.rbuf.constData() + f.rpos, cr - f.rpos);
            f.rpos = cr + 1;
            // The LF may be the first byte of the next block, so fill() runs before the look at
            // it. At the end of the file the CR alone closes the line.
            if (f.fill() && f.rbuf[f.rpos] == '\n')
                ++f.rpos;
            return true;
        }
        line.append(f.rbuf.constData() + f.rpos, f.rbuf.size() - f.rpos);
        f.rpos = f.rbuf.size();
        if (!f.fill())
            return true; // the last line may lack its end
    }
}

bool Files::atEnd(int number) {
    return !get(number).fill();
}

QByteArray Files::read(int number, std::int64_t max) {
    OpenFile& f = get(number);
    QByteArray out;
    while (out.size() < max && f.fill()) {
        const int take =
            static_cast<int>(std::min<std::int64_t>(max - out.size(), f.rbuf.size() - f.rpos));
        out.append(f.rbuf.constData() + f.rpos, take);
        f.rpos += take;
    }
    return out;
}

QByteArrayView Files::readBlock(int number) {
    OpenFile& f = get(number);
    if (!f.fill())
        return {};
    // The view points into rbuf: it holds only until the next read on this number refills the
    // buffer or the file is closed.
    const QByteArrayView block(f.rbuf.constData() + f.rpos, f.rbuf.size() - f.rpos);
    f.rpos = f.rbuf.size();
    return block;
}

void Files::write(int number, QByteArrayView bytes) {
    OpenFile& f = get(number);
    if (f.mode == OpenMode::Input || f.mode == OpenMode::BinaryRead)
        throw makeError(err::BadFileName);
    // A large block goes straight out only while nothing is buffered; otherwise it would overtake
    // earlier bytes.
    if (f.wbuf.isEmpty() && static_cast<std::size_t>(bytes.size()) >= kBlock) {
        writeAll(f.fd, bytes.data(), static_cast<std::size_t>(bytes.size()));
        return;
    }
    f.wbuf.append(bytes);
    if (static_cast<std::size_t>(f.wbuf.size()) >= kBlock)
        f.flushWrites();
}

void Files::writeLine(int number, QByteArrayView bytes) {
    OpenFile& f = get(number);
    if (f.mode == OpenMode::Input || f.mode == OpenMode::BinaryRead)
        throw makeError(err::BadFileName);
    f.wbuf.append(bytes);
    f.wbuf.append("\r\n", 2);
    if (static_cast<std::size_t>(f.wbuf.size()) >= kBlock)
        f.flushWrites();
}

void Files::truncate(int number, std::int64_t length) {
    OpenFile& f = get(number);
    if (f.mode == OpenMode::Input || f.mode == OpenMode::BinaryRead)
        throw makeError(err::BadFileName);
    // Buffered bytes were written before the cut, so they go out first. The position then moves to
    // the new end, where the next write goes on.
    f.flushWrites();
    if (::ftruncate(f.fd, length) != 0 || ::lseek(f.fd, length, SEEK_SET) < 0)
        throw errnoError(errno);
}

std::int64_t Files::lengthOf(int number) {
    OpenFile& f = get(number);
    // Without this the size would miss the bytes still in wbuf.
    f.flushWrites();
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        throw errnoError(errno);
    return st.st_size;
}

} // namespace platform
