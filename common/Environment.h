#pragma once

#include <string>

namespace common {

// An unset variable and an empty one both give the fallback.
std::string environmentValue(const char* name, const std::string& fallback = {});
// $HOME, else the user's entry in the password database.
std::string homeFolder();
// $<variable> when it is an absolute path, else ~/<fallbackUnderHome>: the XDG rules ignore a
// relative value.
std::string xdgFolder(const char* variable, const char* fallbackUnderHome);
// The folder of the updater's machine state, read by the updater and by the eject tool it
// starts, so both find the same one: $TOVRIN_PREFIX, else $XDG_DATA_HOME/TovrinUpdater.
std::string prefixRoot();

} // namespace common
