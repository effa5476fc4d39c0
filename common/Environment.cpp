/*
 * Finds folders from environment variables with fallbacks; an empty value counts as unset
 * throughout, since every lookup goes through environmentValue.
 */
#include "common/Environment.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace common {

std::string environmentValue(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? std::string(value) : fallback;
}

std::string homeFolder() {
    std::string home = environmentValue("HOME");
    if (home.empty()) {
        // getpwuid returns storage that a later call may overwrite, so the path is copied into the
        // string at once.
        if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
            home = entry->pw_dir;
    }
    return home;
}

std::string xdgFolder(const char* variable, const char* fallbackUnderHome) {
    const std::string value = environmentValue(variable);
    if (!value.empty() && value[0] == '/')
        return value;
    return homeFolder() + "/" + fallbackUnderHome;
}

std::string prefixRoot() {
    const std::string prefix = environmentValue("TOVRIN_PREFIX");
    // Taken as it stands, even when relative, unlike the XDG variable.
    if (!prefix.empty())
        return prefix;
    return xdgFolder("XDG_DATA_HOME", ".local/share") + "/TovrinUpdater";
}

} // namespace common
