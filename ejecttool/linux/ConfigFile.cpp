/*
 * Calls IniFile::read for each lookup and returns one value; a failed read gives nothing, just as
 * a missing value would.
 */
#include "ConfigFile.h"

#include "common/IniFile.h"

namespace kerrow {

std::optional<std::string> ReadConfigValue(const std::string& file, const std::string& section,
                                           const std::string& key) {
    const std::optional<common::IniFile> ini = common::IniFile::read(file);
    if (!ini)
        return std::nullopt;
    return ini->value(section, key);
}

} // namespace kerrow
