#pragma once

#include <string>
#include <string_view>

namespace common {

// Spaces, tabs, CR and LF at either end.
std::string_view trim(std::string_view text);
// ASCII letters compare without regard to case; every other byte as itself.
bool sameText(std::string_view a, std::string_view b);
std::string toLowerAscii(std::string_view text);

} // namespace common
