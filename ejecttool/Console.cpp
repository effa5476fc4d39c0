/*
 * Sends formatted output to one process-wide stream; a null console pointer means stdout, so
 * passing null to RedirectConsole restores the default.
 */
#include "Console.h"

#include <cstdarg>

namespace kerrow {

namespace {
std::FILE* console = nullptr;
std::FILE* Stream() {
    return console ? console : stdout;
}
} // namespace

void ConsolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(Stream(), format, args);
    va_end(args);
}

void ConsoleFlush() {
    std::fflush(Stream());
}

std::FILE* RedirectConsole(std::FILE* stream) {
    std::FILE* previous = console;
    console = stream;
    return previous;
}

} // namespace kerrow
