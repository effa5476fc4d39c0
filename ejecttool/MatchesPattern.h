#pragma once

namespace kerrow {

// ASCII case-insensitive; a "*" in the pattern matches the whole rest of the text.
bool MatchesPattern(const char* text, const char* pattern);

} // namespace kerrow
