#pragma once

#include <cstdio>

namespace kerrow {

// Everything the tool reports goes here: standard output unless a test redirects it.
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConsoleFlush();
// Returns the previous stream.
std::FILE* RedirectConsole(std::FILE* stream);

} // namespace kerrow
