/*
 * Compares text and pattern in step until a mismatch, an end or a star decides.
 */
#include "MatchesPattern.h"

namespace kerrow {

namespace {
char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

bool MatchesPattern(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr)
        return false;
    for (;; ++text, ++pattern) {
        // Tested before the ends, so "USB*" also matches plain "USB".
        if (*pattern == '*')
            return true;
        if (*text == '\0' || *pattern == '\0')
            return *text == *pattern;
        if (Fold(*text) != Fold(*pattern))
            return false;
    }
}

} // namespace kerrow
