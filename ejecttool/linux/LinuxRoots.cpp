#include "LinuxRoots.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace kerrow {

namespace {
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string HomeFolder() {
    std::string home = Environment("HOME");
    if (home.empty()) {
        if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
            home = entry->pw_dir;
    }
    return home;
}
} // namespace

LinuxRoots LinuxRoots::FromEnvironment() {
    LinuxRoots roots;
    if (std::string v = Environment("TOVRIN_SYSFS_ROOT"); !v.empty())
        roots.sysfs = v;
    if (std::string v = Environment("TOVRIN_PROC_ROOT"); !v.empty())
        roots.proc = v;
    if (std::string v = Environment("TOVRIN_RUN_ROOT"); !v.empty())
        roots.run = v;
    roots.prefix = Environment("TOVRIN_PREFIX");
    if (roots.prefix.empty()) {
        std::string data = Environment("XDG_DATA_HOME");
        if (data.empty() || data[0] != '/')
            data = HomeFolder() + "/.local/share";
        roots.prefix = data + "/TovrinUpdater";
    }
    return roots;
}

} // namespace kerrow
