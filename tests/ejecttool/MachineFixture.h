#pragma once

#include <map>
#include <string>
#include <vector>

namespace kerrow::testing {

// A machine in a temporary folder, as the tool's Linux layer reads it: a sysfs tree, a proc
// root with mountinfo, a run root with udev's database, and the prefix with its dosdevices
// links and configuration file. Built at run time; removed with the object.
//
//   pci0000:00/0000:00:14.0/usb2            USB controller and its root hub
//     2-1  SanDisk Cruzer Blade             stick: removable USB device and removable disk sdb
//       2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1     mounted at media/STICK, E:
//     2-2  Seagate Expansion Desk           disk: removable USB device, fixed disk sdc
//       2-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc/sdc1     mounted at "media/BACKUP DISK", F:
//   pci0000:00/0000:00:1d.0/nvme/nvme0      internal NVMe disk nvme0n1, partition nvme0n1p2 at /
//   virtual/block/loop0
// C: is the prefix's drive_c and Z: is "/", both on the NVMe disk; R: is a tmpfs; G: is a
// stick that is gone from the tree while its mount is still listed.
class MachineFixture {
public:
    MachineFixture();
    ~MachineFixture();
    MachineFixture(const MachineFixture&) = delete;
    MachineFixture& operator=(const MachineFixture&) = delete;

    static constexpr const char* kStick = "pci0000:00/0000:00:14.0/usb2/2-1";
    static constexpr const char* kStickDisk =
        "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
    static constexpr const char* kStickScsi =
        "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
    static constexpr const char* kDisk = "pci0000:00/0000:00:14.0/usb2/2-2";
    static constexpr const char* kDiskScsi =
        "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0";
    static constexpr const char* kNvme = "pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1";

    // "\"-separated identifier of a path below /sys/devices.
    static std::string Id(const std::string& rel);

    const std::string& Root() const { return root_; }
    std::string Sysfs() const { return root_ + "/sys"; }
    std::string Devices() const { return root_ + "/sys/devices"; }
    std::string Proc() const { return root_ + "/proc"; }
    std::string Run() const { return root_ + "/run"; }
    std::string Prefix() const { return root_ + "/prefix"; }
    std::string Media() const { return root_ + "/media"; }

    // The TOVRIN_* variables that point the tool at this machine.
    std::map<std::string, std::string> Environment() const;

    // Building blocks, paths relative to the fixture's root.
    void Dir(const std::string& path) const;
    void File(const std::string& path, const std::string& text) const;
    void Link(const std::string& path, const std::string& target) const;
    void Remove(const std::string& path) const;
    std::string Read(const std::string& path) const;

    // A node below sys/devices with its uevent lines.
    void Node(const std::string& rel, const std::vector<std::string>& uevent) const;
    void Drive(char letter, const std::string& target) const;
    void Config(const std::string& text) const;
    void MountInfo(const std::vector<std::string>& lines) const;

private:
    void BuildUsb() const;
    void BuildNvme() const;

    std::string root_;
};

} // namespace kerrow::testing
