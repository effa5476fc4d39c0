/*
 * Trims, compares and lowercases text byte by byte; folding changes only A to Z, so UTF-8
 * sequences stay intact.
 */
#include "common/Text.h"

namespace common {

namespace {
constexpr std::string_view kBlank = " \t\r\n";

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

std::string_view trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos)
        return {};
    // For " a b\r\n" first is 1 and the last kept byte is 3, so 3 - 1 + 1 = 3 bytes remain. The
    // view shares the caller's storage.
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

} // namespace common
