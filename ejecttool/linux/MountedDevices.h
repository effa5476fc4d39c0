#pragma once

#include "LinuxRoots.h"
#include "SysfsTree.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kerrow {

// The registry's SYSTEM\MountedDevices value of a drive letter, made from the prefix's
// dosdevices link, the mount holding its folder and that mount's block device in sysfs.
class MountedDevices {
public:
    // The interface class Windows appends to a volume's device name.
    static constexpr const char* kVolumeClass = "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";

    MountedDevices(const LinuxRoots& roots, const SysfsTree& tree) : roots_(roots), tree_(tree) {}

    // REG_BINARY data: "\??\" + identifier ("#" for "\") + "#" + kVolumeClass in 16-bit
    // characters on a removable device (or one that is gone from the tree); the 12-byte disk
    // signature form on a fixed disk. Nothing without a link or on a mount of no block device.
    std::optional<std::vector<std::uint8_t>> ValueFor(char letter) const;

    // The node of the block device holding the drive's folder, as a path below /sys/devices.
    std::optional<std::string> NodeOf(char letter) const;

    static std::vector<std::uint8_t> DeviceForm(const std::string& identifier);
    static std::vector<std::uint8_t> SignatureForm(std::uint32_t signature, std::uint64_t offset);

private:
    const LinuxRoots& roots_;
    const SysfsTree& tree_;
};

} // namespace kerrow
