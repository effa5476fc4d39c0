// The server's log lines go out from a thread of their own, many in one write: none may be
// lost, reordered within a thread, or held back past a flush or the end.
#include "LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace updateserver;

namespace {

// Counts the writes the log makes (each batch ends with one flush).
class CountingBuffer : public std::stringbuf {
public:
    int flushes = 0;

protected:
    int sync() override {
        ++flushes;
        return std::stringbuf::sync();
    }
};

std::string numbered(int thread, int line) {
    return "thread " + std::to_string(thread) + " line " + std::to_string(line) + "\n";
}

} // namespace

TEST(LogLines, EveryLineFromEveryThreadIsWrittenInItsThreadsOrder) {
    std::ostringstream out;
    LogLines log(out);
    constexpr int kThreads = 4, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) {
                log.add(numbered(t, i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    log.flush();
    const std::string text = out.str();
    for (int t = 0; t < kThreads; ++t) {
        size_t at = 0;
        for (int i = 0; i < kLines; ++i) {
            const auto found = text.find(numbered(t, i), at);
            ASSERT_NE(found, std::string::npos) << numbered(t, i);
            at = found + 1;
        }
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kThreads * kLines);
}

TEST(LogLines, WhatIsLeftIsWrittenAtTheEndWithoutAFlush) {
    std::ostringstream out;
    {
        LogLines log(out);
        for (int i = 0; i < 100; ++i) {
            log.add(numbered(0, i));
        }
    }
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        expected += numbered(0, i);
    }
    EXPECT_EQ(out.str(), expected);
}

TEST(LogLines, LinesThatComeTogetherGoOutTogether) {
    CountingBuffer buffer;
    std::ostream out(&buffer);
    LogLines log(out);
    for (int i = 0; i < 200; ++i) {
        log.add(numbered(0, i));
    }
    log.flush();
    const std::string text = buffer.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 200);
    // One write each before; a burst now takes a few at most (the writer may take the first
    // line alone).
    EXPECT_LE(buffer.flushes, 20);
    // A flush with nothing waiting returns at once and writes nothing.
    const int before = buffer.flushes;
    log.flush();
    EXPECT_EQ(buffer.flushes, before);
}
