/*
 * Sends the tool's console output into memory while an object lives, so tests can compare the
 * printed text. The destructor puts the previous stream back before it closes its own and frees
 * the buffer.
 */
#pragma once

#include "Console.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kerrow::testing {

// Collects what the tool prints while it lives.
class CapturedConsole {
public:
    CapturedConsole() : stream_(open_memstream(&buffer_, &size_)) {
        previous_ = RedirectConsole(stream_);
    }
    ~CapturedConsole() {
        RedirectConsole(previous_);
        std::fclose(stream_);
        std::free(buffer_);
    }
    std::string Text() {
        // The buffer pointer and the size are only brought up to date by a flush, so both are read
        // after it.
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

private:
    // Declared before stream_, so that these initialisers run before open_memstream gets the
    // addresses.
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
    std::FILE* previous_ = nullptr;
};

} // namespace kerrow::testing
