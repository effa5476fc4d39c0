#pragma once

#include "Ejector.h"
#include "LinuxRoots.h"
#include "SysfsTree.h"

namespace kerrow {

// Ejects through the kernel (root only): flushes and unmounts the device's mounted filesystems,
// then writes "1" to its USB device's "remove" attribute, or else its SCSI device's "delete".
class SysfsEjector : public Ejector {
public:
    SysfsEjector(const LinuxRoots& roots, const SysfsTree& tree) : roots_(roots), tree_(tree) {}
    EjectOutcome Eject(const std::string& rel) override;

private:
    const LinuxRoots& roots_;
    const SysfsTree& tree_;
};

} // namespace kerrow
