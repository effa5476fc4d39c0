#pragma once

#include <string>

namespace kerrow {

// Where the Linux device layer reads the machine. Tests point every root at a fixture tree.
struct LinuxRoots {
    std::string sysfs = "/sys"; // TOVRIN_SYSFS_ROOT
    std::string proc = "/proc"; // TOVRIN_PROC_ROOT
    std::string run = "/run";   // TOVRIN_RUN_ROOT: the udev database is in <run>/udev/data
    std::string prefix;         // TOVRIN_PREFIX: dosdevices/ and TovrinUpdater.conf

    static LinuxRoots FromEnvironment();
};

} // namespace kerrow
