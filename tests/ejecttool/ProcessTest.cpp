// The built KerrowRmv run as a process on fixture machines, ejecting through sysfs: standard
// output compared exactly, exit codes, and which device's attribute got the "1".
#include "Process.h"
#include "ExpectedOutput.h"
#include "MachineFixture.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kerrow::testing {
namespace {

// The tool names the volume in its messages, not the disk, so the expected identifiers go down to
// the partition: sdb1 for E: and sdc1 for F:.
const std::string kStickVolume =
    MachineFixture::Id(std::string(MachineFixture::kStickDisk) + "/sdb1");
const std::string kDiskVolume =
    MachineFixture::Id(std::string(MachineFixture::kDiskScsi) + "/block/sdc/sdc1");
// Spelled out by hand because the fixture has no node for port 2-3; only the mount of G: still
// leads there. Each doubled backslash is a single one in the identifier.
const std::string kGoneVolume = "pci0000:00\\0000:00:14.0\\usb2\\2-3\\2-3:1.0\\host8\\"
                                "target8:0:0\\8:0:0:0\\block\\sdd\\sdd1";
// The four attributes an eject through sysfs could write, relative to the fixture's root. A remove
// belongs to the USB device, a delete to the SCSI device below it.
const std::string kStickRemove = "sys/devices/" + std::string(MachineFixture::kStick) + "/remove";
const std::string kDiskRemove = "sys/devices/" + std::string(MachineFixture::kDisk) + "/remove";
const std::string kStickDelete =
    "sys/devices/" + std::string(MachineFixture::kStickScsi) + "/delete";
const std::string kDiskDelete = "sys/devices/" + std::string(MachineFixture::kDiskScsi) + "/delete";

// The stick appears twice, as a USB device and as its removable disk sdb. The Seagate appears
// once, since its disk sdc is fixed and only the USB device counts as removable. The order is part
// of the expectation, as the output is compared as one string.
const std::string kListing = "'SanDisk Cruzer Blade' '" +
                             MachineFixture::Id(MachineFixture::kStick) +
                             "' [REMOVEABLE]\n"
                             "'SanDisk Cruzer Blade' '" +
                             MachineFixture::Id(MachineFixture::kStickDisk) +
                             "' [REMOVEABLE]\n"
                             "'Seagate Expansion Desk' '" +
                             MachineFixture::Id(MachineFixture::kDisk) + "' [REMOVEABLE]\n";

// The tool on this machine, never near a real bus or device.
ProcessResult RunTool(const MachineFixture& machine, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& extra = {
                          {"TOVRIN_EJECT_BACKEND", "sysfs"}}) {
    std::map<std::string, std::string> environment = machine.Environment();
    // Points the system bus at a path inside the fixture's folder, so the tool cannot reach the
    // bus of the host running the tests.
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + machine.Root() + "/no-bus";
    environment["HOME"] = machine.Root();
    // Applied last, so an entry here wins over the ones above. Passing an empty map drops the
    // default argument and leaves TOVRIN_EJECT_BACKEND to whatever the machine's own environment
    // says.
    for (const auto& [key, value] : extra)
        environment[key] = value;
    std::vector<std::string> argv = {KERROWRMV_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProcess(argv, environment);
}

// Each row changes a fresh machine, runs the tool once and states the whole visible result. The
// exit codes fall into groups: 10 for arguments or drives that are refused, 12 for an unsupported
// system or a missing device tree, 13 for an eject that was tried or looked up and failed, and 0
// for success.
TEST(EjectToolProcess, Table) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::function<void(MachineFixture&)> setup;
        std::string out;
        int exitCode;
        std::string written; // the attribute that got "1"
    };
    const auto none = [](MachineFixture&) {};
    // Used with and without a drive argument: the version is refused for the listing as well as
    // for an eject.
    const auto nt4 = [](MachineFixture& m) { m.Config("[System]\nWindowsVersion=4.0\n"); };
    const std::vector<Case> cases = {
        {"no argument lists the removable devices", {}, none, kListing, 0, ""},
        {"lower-case option", {"-eject:E:"}, none, "Unknown argument '-eject:E:'!\n", 10, ""},
        {"no option at all", {"E:"}, none, "Unknown argument 'E:'!\n", 10, ""},
        {"drive without its colon", {"-Eject:E"}, none, InvalidDrive("E"), 10, ""},
        {"a drive on the internal disk", {"-Eject:C:"}, none, InvalidDrive("C:"), 10, ""},
        {"the host's root", {"-Eject:Z:"}, none, InvalidDrive("Z:"), 10, ""},
        {"a drive on a tmpfs", {"-Eject:R:"}, none, InvalidDrive("R:"), 10, ""},
        {"a letter without a link", {"-Eject:Q:"}, none, InvalidDrive("Q:"), 10, ""},
        {"no drive text", {"-Eject:"}, none, InvalidDrive(""), 10, ""},
        {"the stick goes through its removable disk",
         {"-Eject:E:"},
         none,
         "Ejecting  'SanDisk Cruzer Blade' [" + kStickVolume + "]...ok.\n1 device(s) ejected.\n",
         0,
         kStickRemove},
        {"the stick after the updater dismounted it: its device link still names it",
         {"-Eject:E:"},
         [](MachineFixture& m) {
             // Only the root mount on 259:2 stays listed, so the folder that e: links to no longer
             // leads to the stick.
             m.MountInfo({"22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw"});
             // Block device 8:17 is sdb1: SCSI disks have major 8 and 16 minors each, so sdb
             // starts at 16 and its first partition is 17. This link is what lets the tool still
             // find the stick.
             m.Link("prefix/dosdevices/e::", "/dev/block/8:17");
         },
         "Ejecting  'SanDisk Cruzer Blade' [" + kStickVolume + "]...ok.\n1 device(s) ejected.\n",
         0,
         kStickRemove},
        {"a dismounted stick without its device link is not looked for on the system disk",
         {"-Eject:E:"},
         [](MachineFixture& m) {
             // The same mount table without the e:: link. The folder behind e: now lies on the
             // root filesystem, and the tool must refuse the drive instead of taking the NVMe disk
             // for it.
             m.MountInfo({"22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw"});
         },
         InvalidDrive("E:"),
         10,
         ""},
        {"the drive letter in lower case",
         {"-Eject:e:"},
         none,
         "Ejecting  'SanDisk Cruzer Blade' [" + kStickVolume + "]...ok.\n1 device(s) ejected.\n",
         0,
         kStickRemove},
        {"the USB disk goes through its USB device",
         {"-Eject:F:"},
         none,
         "Ejecting  'Seagate Expansion Desk' [" + kDiskVolume + "]...ok.\n1 device(s) ejected.\n",
         0,
         kDiskRemove},
        {"the USB disk's eject target is above its SCSI device",
         {"-Eject:F:"},
         [](MachineFixture& m) { m.Remove(kDiskRemove); },
         "Ejecting  'Seagate Expansion Desk' [" + kDiskVolume +
             "]...FAILED (40,0)\nError ejecting device " + kDiskVolume + ", error code 14,40!\n",
         13,
         ""},
        {"the stick without a USB remove attribute goes through its SCSI device",
         {"-Eject:E:"},
         [](MachineFixture& m) { m.Remove(kStickRemove); },
         "Ejecting  'SanDisk Cruzer Blade' [" + kStickVolume + "]...ok.\n1 device(s) ejected.\n",
         0,
         kStickDelete},
        {"the USB device without its driver",
         {"-Eject:F:"},
         [](MachineFixture& m) {
             // The drive is still recognised, but the tool reports a problem with the device and
             // stops before it prints an "Ejecting" line or writes an attribute.
             m.Remove("sys/devices/" + std::string(MachineFixture::kDisk) + "/driver");
         },
         "Error ejecting device " + kDiskVolume + ", has problem (6,28)!\n",
         13,
         ""},
        {"a USB disk its hub calls fixed is a fixed disk",
         {"-Eject:F:"},
         [](MachineFixture& m) {
             // The disk itself is fixed, so this attribute of the USB device is what makes F:
             // ejectable. With "fixed" here nothing removable is left above the volume and the
             // drive is invalid.
             m.File("sys/devices/" + std::string(MachineFixture::kDisk) + "/removable", "fixed\n");
         },
         InvalidDrive("F:"),
         10,
         ""},
        {"a USB disk on a port the firmware does not describe",
         {"-Eject:F:"},
         [](MachineFixture& m) {
             // Unlike "fixed", the text "unknown" does not rule the device out, and the eject goes
             // ahead as usual.
             m.File("sys/devices/" + std::string(MachineFixture::kDisk) + "/removable",
                    "unknown\n");
         },
         "Ejecting  'Seagate Expansion Desk' [" + kDiskVolume + "]...ok.\n1 device(s) ejected.\n",
         0,
         kDiskRemove},
        {"the device is gone from the tree",
         {"-Eject:G:"},
         none,
         "Error ejecting device " + kGoneVolume + ", not found (4,0)!\n",
         13,
         ""},
        {"NT 4.0", {"-Eject:E:"}, nt4, "Operating system not supported!\n", 12, ""},
        {"NT 4.0, listing", {}, nt4, "Operating system not supported!\n", 12, ""},
        {"Windows 98",
         {"-Eject:E:"},
         [](MachineFixture& m) { m.Config("[System]\nWindowsVersion=4.10\nWindowsPlatform=9x\n"); },
         "Operating system not supported!\n",
         12,
         ""},
        {"Windows XP",
         {"-Eject:F:"},
         [](MachineFixture& m) { m.Config("[System]\nWindowsVersion=5.1\n"); },
         "Ejecting  'Seagate Expansion Desk' [" + kDiskVolume + "]...ok.\n1 device(s) ejected.\n",
         0,
         kDiskRemove},
        {"no device tree",
         {},
         [](MachineFixture& m) { m.Remove("sys/devices"); },
         "Error in device eject, error code 2,2!\n",
         12,
         ""},
        {"two drives: only the last is ejected",
         {"-Eject:E:", "-Eject:F:"},
         none,
         "Ejecting  'Seagate Expansion Desk' [" + kDiskVolume + "]...ok.\n1 device(s) ejected.\n",
         0,
         kDiskRemove},
        {"two drives: both are checked",
         {"-Eject:E:", "-Eject:Q:"},
         none,
         InvalidDrive("Q:"),
         10,
         ""},
        {"two drives: the first is checked",
         {"-Eject:C:", "-Eject:E:"},
         none,
         InvalidDrive("C:"),
         10,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, because a setup deletes or rewrites nodes and an eject leaves a
        // "1" behind.
        MachineFixture machine;
        c.setup(machine);
        const ProcessResult result = RunTool(machine, c.arguments);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, "");
        // All four attributes are read, so a write to the wrong device fails the row even if the
        // output is right. Rows that remove an attribute rely on Read giving an empty string for
        // it.
        for (const std::string& attribute : {kStickRemove, kDiskRemove, kStickDelete, kDiskDelete})
            EXPECT_EQ(machine.Read(attribute), attribute == c.written ? "1" : "") << attribute;
    }
}

// The empty map leaves the backend unset. With no bus to connect to, the tool has to fall back to
// sysfs by itself, which the "1" in the stick's attribute proves.
TEST(EjectToolProcess, WithoutUdisks2OnTheBusTheAutomaticChoiceIsSysfs) {
    MachineFixture machine;
    const ProcessResult result = RunTool(machine, {"-Eject:E:"}, {});
    EXPECT_EQ(result.out, "Ejecting  'SanDisk Cruzer Blade' [" + kStickVolume +
                              "]...ok.\n1 device(s) ejected.\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(machine.Read(kStickRemove), "1");
}

// The environment is put together here and not by RunTool, because TOVRIN_PREFIX has to be absent
// for the default to apply.
TEST(EjectToolProcess, ThePrefixDefaultsToTheUsersDataFolder) {
    MachineFixture machine;
    std::map<std::string, std::string> environment = machine.Environment();
    environment.erase("TOVRIN_PREFIX");
    environment["XDG_DATA_HOME"] = machine.Root() + "/data";
    environment["TOVRIN_EJECT_BACKEND"] = "sysfs";
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + machine.Root() + "/no-bus";
    machine.Dir("data/TovrinUpdater/dosdevices");
    // K: exists in this prefix only, not in the fixture's own, so a successful eject of the
    // Seagate shows which prefix was read.
    machine.Link("data/TovrinUpdater/dosdevices/k:", machine.Media() + "/BACKUP DISK");
    machine.File("data/TovrinUpdater/TovrinUpdater.conf", "[System]\nWindowsVersion=5.0\n");
    ProcessResult result = RunProcess({KERROWRMV_PATH, "-Eject:K:"}, environment);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(machine.Read(kDiskRemove), "1");

    // Without XDG_DATA_HOME: ~/.local/share.
    environment.erase("XDG_DATA_HOME");
    // The data folder with its k: link is still there, but nothing points to it any more. The new
    // prefix has no drives and asks for version 4.0.
    environment["HOME"] = machine.Root() + "/home";
    machine.Dir("home/.local/share/TovrinUpdater/dosdevices");
    machine.File("home/.local/share/TovrinUpdater/TovrinUpdater.conf",
                 "[System]\nWindowsVersion=4.0\n");
    // An invalid K: shows the old folder is no longer used. It also shows that the drive is
    // checked before the version, since 4.0 alone would give the other message.
    result = RunProcess({KERROWRMV_PATH, "-Eject:K:"}, environment);
    EXPECT_EQ(result.out, InvalidDrive("K:"));
    // Without a drive to check, the version from the new configuration file decides, which proves
    // that file was read.
    result = RunProcess({KERROWRMV_PATH}, environment);
    EXPECT_EQ(result.out, "Operating system not supported!\n");
}

} // namespace
} // namespace kerrow::testing
