#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace updateserver {

// The lines of a file an administrator imports, read in blocks with every read checked: a
// read error stops the import instead of passing for the end of the file, and a line is
// refused before an endless one fills memory.
class LineReader {
public:
    // Takes over `fd`; `name` is for messages.
    LineReader(int fd, std::string name, size_t maxLineBytes);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Opens a file to import. Throws std::runtime_error for a missing or unreadable file and
    // for a folder.
    static int openFile(const std::string& path);

    // The next line without its LF; false at the end. Throws InputRefused for a line that is
    // too long, std::runtime_error when reading fails.
    bool next(std::string& line);

private:
    bool refill();

    int fd_;
    std::string name_;
    size_t maxLineBytes_;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool atEnd_ = false;
    std::int64_t lineNumber_ = 0;
};

} // namespace updateserver
