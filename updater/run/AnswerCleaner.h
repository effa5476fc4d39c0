#pragma once

#include <QByteArrayView>
#include <cstdint>
#include <functional>
#include <memory>

// The server's answer made fit for the unit while it streams past, in pieces of any size:
// every TAB removed, spaces trimmed at both ends of each line, empty lines dropped. A line ends
// at CR or CR LF (a lone LF is part of it) and is written with CR LF. Memory stays the same
// whatever the length of a line.
class AnswerCleaner {
public:
    // write receives the cleaned bytes in large pieces, in order.
    explicit AnswerCleaner(std::function<void(QByteArrayView)> write);
    ~AnswerCleaner();
    AnswerCleaner(const AnswerCleaner&) = delete;
    AnswerCleaner& operator=(const AnswerCleaner&) = delete;

    void feed(QByteArrayView bytes);
    // The end of the answer: a last line without its end is written too, then everything
    // still held.
    void finish();
    // Reading failed: the line under way is lost, every line read whole stays (a line is
    // whole once the byte after its CR was read, as a line reader peeks for the LF). Writes
    // out what is held and returns the length to cut the output to: the line under way may
    // have been written in part.
    std::int64_t endAtLastLine();

private:
    void segment(const char* p, const char* end);
    void spaces(std::int64_t count);
    void endLine();
    void flush();
    std::int64_t total() const { return written_ + used_; }

    std::function<void(QByteArrayView)> write_;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    std::int64_t written_ = 0;   // handed to write_
    std::int64_t committed_ = 0; // the output of every line read whole
    std::int64_t pending_ = 0;   // spaces after the line's last content, kept until more comes
    bool content_ = false;       // the line under way has something besides spaces and TABs
    bool afterCr_ = false;       // the last byte fed was a CR: an LF next belongs to it
};
