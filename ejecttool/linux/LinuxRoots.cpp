#include "LinuxRoots.h"

#include "common/Environment.h"

namespace kerrow {

LinuxRoots LinuxRoots::FromEnvironment() {
    LinuxRoots roots;
    roots.sysfs = common::environmentValue("TOVRIN_SYSFS_ROOT", roots.sysfs);
    roots.proc = common::environmentValue("TOVRIN_PROC_ROOT", roots.proc);
    roots.run = common::environmentValue("TOVRIN_RUN_ROOT", roots.run);
    // The updater that starts the tool finds its prefix by the same function.
    roots.prefix = common::prefixRoot();
    return roots;
}

} // namespace kerrow
