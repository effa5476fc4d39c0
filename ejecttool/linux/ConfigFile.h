#pragma once

#include <optional>
#include <string>

namespace kerrow {

// One value of an INI file ("[Section]", "Key=Value", ";" and "#" comments, also after a value
// when a space or tab stands before them). Section and key compare without regard to case; the
// value is trimmed, and surrounding double quotes removed.
std::optional<std::string> ReadConfigValue(const std::string& file, const std::string& section,
                                           const std::string& key);

} // namespace kerrow
