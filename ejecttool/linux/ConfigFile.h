#pragma once

#include <optional>
#include <string>

namespace kerrow {

// One value of the settings file the updater reads, by the same rules (common::IniFile).
std::optional<std::string> ReadConfigValue(const std::string& file, const std::string& section,
                                           const std::string& key);

} // namespace kerrow
