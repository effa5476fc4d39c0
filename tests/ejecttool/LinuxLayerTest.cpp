// The Linux device layer on fixture trees: the device tree and its order, status and problem,
// the MountedDevices values, device names, the version, and the sysfs ejector.
#include "DeviceLookup.h"
#include "FakeDeviceLayer.h"
#include "MachineFixture.h"
#include "linux/ConfigFile.h"
#include "linux/LinuxDeviceLayer.h"
#include "linux/MountInfo.h"
#include "linux/MountedDevices.h"
#include "linux/SysfsEjector.h"
#include "linux/Udisks2Ejector.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kerrow::testing {
namespace {

// Points the four roots into the fixture, so a layer built on them reads the fixture's files and
// not the running system's. The layer looks at those files when it is called, as later tests
// change them after building it, so the fixture has to outlive the layer.
LinuxRoots RootsOf(const MachineFixture& machine) {
    LinuxRoots roots;
    roots.sysfs = machine.Sysfs();
    roots.proc = machine.Proc();
    roots.run = machine.Run();
    roots.prefix = machine.Prefix();
    return roots;
}

// The pointer form of any_cast answers null when the any is empty or holds another type, so both
// an unknown export and a signature mismatch give an empty Fn instead of an exception. The match
// is exact: Fn must be the very type the layer stored under that name.
template <typename Fn> Fn Export(DeviceLayer& layer, HMODULE module, const char* name) {
    const std::any found = layer.GetProcAddress(module, name);
    const Fn* fn = std::any_cast<Fn>(&found);
    return fn != nullptr ? *fn : Fn();
}

// The seven calls of a loaded layer.
struct Cm {
    // Nothing is asserted here, so a load that fails shows up as module 0, which a test can check
    // before it calls through the members.
    explicit Cm(DeviceLayer& layer) {
        module = layer.LoadLibraryA("setupapi.dll");
        locate = Export<CM_Locate_DevNodeA_Fn>(layer, module, "CM_Locate_DevNodeA");
        child = Export<CM_Get_Child_Fn>(layer, module, "CM_Get_Child");
        sibling = Export<CM_Get_Sibling_Fn>(layer, module, "CM_Get_Sibling");
        status = Export<CM_Get_DevNode_Status_Fn>(layer, module, "CM_Get_DevNode_Status");
        idSize = Export<CM_Get_Device_ID_Size_Fn>(layer, module, "CM_Get_Device_ID_Size");
        id = Export<CM_Get_Device_IDA_Fn>(layer, module, "CM_Get_Device_IDA");
        eject = Export<CM_Request_Device_EjectA_Fn>(layer, module, "CM_Request_Device_EjectA");
    }
    // Asks for the length first and then for the text. The length leaves out the terminator, hence
    // the extra character in the buffer and in the size passed: "pci0000:00" reports 10 and is
    // fetched with 11. The resize drops the terminator again, so results compare equal to plain
    // strings. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::string Id(DEVINST node) {
        ULONG length = 0;
        EXPECT_EQ(idSize(&length, node, 0), CR_SUCCESS);
        std::string text(length + 1, '\0');
        EXPECT_EQ(id(node, text.data(), length + 1, 0), CR_SUCCESS);
        text.resize(length);
        return text;
    }
    // Pre-order walk: a node is listed before its children, and they before its next sibling.
    // Siblings are handled by the loop and only children by recursion, so the call depth is that
    // of the tree and not the number of nodes. Each result other than CR_SUCCESS counts as the end
    // of that list, so a failing call shows as absent lines in out.
    void Walk(DEVINST node, int depth, std::vector<std::string>& out) {
        for (;;) {
            out.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + Id(node));
            DEVINST first = 0;
            if (child(&first, node, 0) == CR_SUCCESS)
                Walk(first, depth + 1, out);
            DEVINST next = 0;
            if (sibling(&next, node, 0) != CR_SUCCESS)
                return;
            node = next;
        }
    }
    // Takes a path relative to sys/devices, with forward slashes, and lets the fixture turn it
    // into an identifier. A failed lookup is recorded with the path, and the test carries on.
    DEVINST Locate(const std::string& rel) {
        DEVINST node = 0;
        EXPECT_EQ(locate(&node, MachineFixture::Id(rel).c_str(), 0), CR_SUCCESS) << rel;
        return node;
    }
    // The seven function members below have no initial value of their own; the constructor body
    // has to assign each of them.
    HMODULE module = 0;
    CM_Locate_DevNodeA_Fn locate;
    CM_Get_Child_Fn child;
    CM_Get_Sibling_Fn sibling;
    CM_Get_DevNode_Status_Fn status;
    CM_Get_Device_ID_Size_Fn idSize;
    CM_Get_Device_IDA_Fn id;
    CM_Request_Device_EjectA_Fn eject;
};

// Folders such as block, nvme, scsi_host and virtual get no line of their own but stay part of the
// identifiers below them: the child of 6:0:0:0 is directly ...\6:0:0:0\block\sdb, one level
// deeper. Siblings come in sorted order, so 0000:00:14.0 precedes 0000:00:1d.0, and
// scsi_host\host6 precedes target6:0:0.
TEST(EjectToolLinuxTree, WalksSysfsDepthFirstInSortedOrderThroughDirectoriesThatAreNotNodes) {
    MachineFixture machine;
    // A node's power folder holds the kernel's power attributes and is never looked into.
    machine.Node(std::string(MachineFixture::kStick) + "/power/not-a-device", {"DEVTYPE=x"});
    LinuxDeviceLayer layer(RootsOf(machine), LinuxDeviceLayer::Backend::Sysfs);
    Cm cm(layer);
    ASSERT_NE(cm.module, 0u);
    DEVINST root = 0;
    // A null identifier asks for the root, which the walk lists as HTREE\ROOT\0.
    ASSERT_EQ(cm.locate(&root, nullptr, 0), CR_SUCCESS);
    std::vector<std::string> walked;
    cm.Walk(root, 0, walked);
    const std::string usb = "pci0000:00\\0000:00:14.0\\usb2";
    const std::vector<std::string> expected = {
        "HTREE\\ROOT\\0",
        "  pci0000:00",
        "    pci0000:00\\0000:00:14.0",
        "      " + usb,
        "        " + usb + "\\2-0:1.0",
        "        " + usb + "\\2-1",
        "          " + usb + "\\2-1\\2-1:1.0",
        "            " + usb + "\\2-1\\2-1:1.0\\host6",
        "              " + usb + "\\2-1\\2-1:1.0\\host6\\scsi_host\\host6",
        "              " + usb + "\\2-1\\2-1:1.0\\host6\\target6:0:0",
        "                " + usb + "\\2-1\\2-1:1.0\\host6\\target6:0:0\\6:0:0:0",
        "                  " + usb + "\\2-1\\2-1:1.0\\host6\\target6:0:0\\6:0:0:0\\block\\sdb",
        "                    " + usb +
            "\\2-1\\2-1:1.0\\host6\\target6:0:0\\6:0:0:0\\block\\sdb\\sdb1",
        "        " + usb + "\\2-2",
        "          " + usb + "\\2-2\\2-2:1.0",
        "            " + usb + "\\2-2\\2-2:1.0\\host7",
        "              " + usb + "\\2-2\\2-2:1.0\\host7\\scsi_host\\host7",
        "              " + usb + "\\2-2\\2-2:1.0\\host7\\target7:0:0",
        "                " + usb + "\\2-2\\2-2:1.0\\host7\\target7:0:0\\7:0:0:0",
        "                  " + usb + "\\2-2\\2-2:1.0\\host7\\target7:0:0\\7:0:0:0\\block\\sdc",
        "                    " + usb +
            "\\2-2\\2-2:1.0\\host7\\target7:0:0\\7:0:0:0\\block\\sdc\\sdc1",
        "    pci0000:00\\0000:00:1d.0",
        "      pci0000:00\\0000:00:1d.0\\nvme\\nvme0",
        "        pci0000:00\\0000:00:1d.0\\nvme\\nvme0\\nvme0n1",
        "          pci0000:00\\0000:00:1d.0\\nvme\\nvme0\\nvme0n1\\nvme0n1p2",
        "  virtual\\block\\loop0",
    };
    // Comparing the whole list catches an extra node, a lost one, a wrong depth and a wrong order
    // alike.
    EXPECT_EQ(walked, expected);
}

// Checks how the removable and driver state of a node becomes status bits and a problem code.
// Removability belongs to the node itself and is not inherited: the stick and its disk are
// removable, yet the partition sdb1 below them is not. A driver that is gone counts as a problem
// for a USB device or interface, while a SCSI host without one is normal.
TEST(EjectToolLinuxTree, StatusAndProblem) {
    struct Case {
        const char* name;
        std::string rel;
        std::string unbind; // a driver link taken away first
        // Whether DN_REMOVABLE is expected in the status.
        bool removable;
        // The expected problem code; a nonzero one also requires DN_HAS_PROBLEM in the status.
        ULONG problem;
        // Null leaves the fixture's attribute as it is. The text "unknown" still makes a USB
        // device on a port removable, while "fixed" does not; for the disk the text is "1".
        const char* removableText = nullptr; // the node's "removable" attribute, rewritten
    };
    const std::string usb = "pci0000:00/0000:00:14.0/usb2";
    const std::vector<Case> cases = {
        {"a USB device the hub says is removable", MachineFixture::kStick, "", true, 0},
        {"a disk with the removable flag", MachineFixture::kStickDisk, "", true, 0},
        {"a disk without it", std::string(MachineFixture::kDiskScsi) + "/block/sdc", "", false, 0},
        {"a root hub of unknown removability", usb, "", false, 0},
        {"a partition", std::string(MachineFixture::kStickDisk) + "/sdb1", "", false, 0},
        {"a SCSI host never has a driver", usb + "/2-1/2-1:1.0/host6", "", false, 0},
        {"an internal disk", MachineFixture::kNvme, "", false, 0},
        {"a USB device without its driver", MachineFixture::kDisk, MachineFixture::kDisk, true,
         CM_PROB_FAILED_INSTALL},
        {"a USB interface without its driver", usb + "/2-2/2-2:1.0", usb + "/2-2/2-2:1.0", false,
         CM_PROB_FAILED_INSTALL},
        {"a USB device on a port the firmware does not describe", MachineFixture::kDisk, "", true,
         0, "unknown"},
        {"a USB device on a fixed port", MachineFixture::kDisk, "", false, 0, "fixed"},
        {"a removable disk", MachineFixture::kNvme, "", true, 0, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh fixture, because a driver link removed or an attribute rewritten
        // for one case would otherwise carry over into the next.
        MachineFixture machine;
        if (!c.unbind.empty())
            machine.Remove("sys/devices/" + c.unbind + "/driver");
        if (c.removableText != nullptr)
            machine.File("sys/devices/" + c.rel + "/removable", c.removableText);
        LinuxDeviceLayer layer(RootsOf(machine), LinuxDeviceLayer::Backend::Sysfs);
        Cm cm(layer);
        const DEVINST node = cm.Locate(c.rel);
        ULONG status = 0;
        // Starts at a value no case expects, so an expected 0 proves that the call wrote the
        // problem code.
        ULONG problem = 99;
        ASSERT_EQ(cm.status(&status, &problem, node, 0), CR_SUCCESS);
        EXPECT_EQ((status & DN_REMOVABLE) != 0, c.removable);
        EXPECT_EQ(problem, c.problem);
        // The flag and the code have to agree: DN_HAS_PROBLEM is set exactly when the problem is
        // not 0.
        EXPECT_EQ((status & DN_HAS_PROBLEM) != 0, c.problem != 0);
    }
}

// A handle outlives its folder. Calls that need the device itself report it gone, while the
// identifier and the step to the next sibling still work, so a walk under way can continue past a
// device that was pulled out.
TEST(EjectToolLinuxTree, AVanishedNodeAnswersNoSuchDevnodeButKeepsItsIdentifierAndPlace) {
    MachineFixture machine;
    LinuxDeviceLayer layer(RootsOf(machine), LinuxDeviceLayer::Backend::Sysfs);
    Cm cm(layer);
    DEVINST root = 0;
    ASSERT_EQ(cm.locate(&root, nullptr, 0), CR_SUCCESS);
    std::vector<std::string> walked;
    cm.Walk(root, 0, walked); // every handle given out
    const DEVINST stick = cm.Locate(MachineFixture::kStick);
    // The removal comes after the full walk, so the layer has already handed out the stick's
    // handle and that of its sibling.
    machine.Remove("sys/devices/" + std::string(MachineFixture::kStick));

    ULONG status = 0;
    ULONG problem = 0;
    EXPECT_EQ(cm.status(&status, &problem, stick, 0), CR_NO_SUCH_DEVNODE);
    DEVINST node = 0;
    EXPECT_EQ(cm.child(&node, stick, 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(cm.Id(stick), MachineFixture::Id(MachineFixture::kStick));
    ASSERT_EQ(cm.sibling(&node, stick, 0), CR_SUCCESS);
    EXPECT_EQ(cm.Id(node), MachineFixture::Id(MachineFixture::kDisk));
    // Looking the identifier up again fails, unlike asking the old handle for it: locate checks
    // the tree as it is now.
    EXPECT_EQ(cm.locate(&node, MachineFixture::Id(MachineFixture::kStick).c_str(), 0),
              CR_NO_SUCH_DEVNODE);
    // A number that is not a handle gets a different answer from a handle whose device has
    // vanished.
    EXPECT_EQ(cm.status(&status, &problem, 4711, 0), CR_INVALID_DEVNODE);
}

// No walk comes first here, so the layer cannot rely on the parent having been listed through
// CM_Get_Child before it is asked for a sibling.
TEST(EjectToolLinuxTree, ANodeReachedByItsIdentifierFindsItsSiblings) {
    MachineFixture machine;
    LinuxDeviceLayer layer(RootsOf(machine), LinuxDeviceLayer::Backend::Sysfs);
    Cm cm(layer);
    DEVINST node = cm.Locate("pci0000:00/0000:00:14.0/usb2/2-0:1.0");
    // The same variable serves as input and output; this works because the node is passed by value
    // and is read before the result is stored.
    ASSERT_EQ(cm.sibling(&node, node, 0), CR_SUCCESS);
    EXPECT_EQ(cm.Id(node), MachineFixture::Id(MachineFixture::kStick));
    char small[8];
    // The identifier with its terminator does not fit into 8 bytes, and the call must say so
    // instead of cutting it short.
    EXPECT_EQ(cm.id(node, small, sizeof small, 0), CR_BUFFER_SMALL);
    // Identifiers that must not resolve: one climbing up through "..", one with an empty
    // component, one naming an existing folder but with forward slashes, and one that does not
    // exist. Accepting the first three would let a lookup leave the tree or give one node several
    // spellings.
    for (const char* bad :
         {"pci0000:00\\..\\..", "pci0000:00\\\\x", "pci0000:00/0000:00:14.0", "no\\such\\node"}) {
        EXPECT_EQ(cm.locate(&node, bad, 0), CR_NO_SUCH_DEVNODE) << bad;
    }
}

// The library name is matched without regard to case, export names with it. One FreeLibrary
// balances the one load, after which GetModuleHandleA answers 0 again. A library of another name
// is refused.
TEST(EjectToolLinuxLibrary, LoadingNeedsTheDeviceTree) {
    MachineFixture machine;
    LinuxDeviceLayer layer(RootsOf(machine));
    EXPECT_EQ(layer.GetModuleHandleA("setupapi.dll"), 0u);
    const HMODULE module = layer.LoadLibraryA("SETUPAPI.DLL");
    ASSERT_NE(module, 0u);
    EXPECT_EQ(layer.GetModuleHandleA("setupapi.dll"), module);
    EXPECT_TRUE(layer.GetProcAddress(module, "CM_Get_Child").has_value());
    EXPECT_FALSE(layer.GetProcAddress(module, "cm_get_child").has_value());
    EXPECT_FALSE(layer.GetProcAddress(module, "CM_Get_Parent").has_value());
    EXPECT_TRUE(layer.FreeLibrary(module));
    EXPECT_EQ(layer.GetModuleHandleA("setupapi.dll"), 0u);
    EXPECT_EQ(layer.LoadLibraryA("cfgmgr32.dll"), 0u);

    // The module was freed above, so this load has to look for the device tree anew, and the
    // reason for its failure comes back through GetLastError as an errno value.
    machine.Remove("sys/devices");
    EXPECT_EQ(layer.LoadLibraryA("setupapi.dll"), 0u);
    EXPECT_EQ(layer.GetLastError(), static_cast<DWORD>(ENOENT));
}

// The result is laid out as GetVersion does it: the major version in the low byte, the minor in
// the next one, and the top bit set for the 9x family. So 4.10 with 9x gives 4, then 10 as 0x0A,
// then 0x80000000: 0x80000A04. Build numbers are dropped. A value that cannot be read, or a major
// such as 256 that does not fit a byte, falls back to 5.0.
TEST(EjectToolLinuxVersion, FromTheConfigurationFile) {
    struct Case {
        const char* config;
        DWORD version;
    };
    const Case cases[] = {
        {nullptr, 0x00000005},
        {"", 0x00000005},
        {"[System]\nWindowsVersion=5.0\n", 0x00000005},
        {"[System]\nWindowsVersion=5.1\n", 0x00000105},
        {"[System]\nWindowsVersion=5.0.2195\n", 0x00000005},
        {"[System]\nWindowsVersion=4.0.1381\n", 0x00000004},
        {"[System]\nWindowsVersion=5.\n", 0x00000005},
        {"[System]\nWindowsVersion=256.0\n", 0x00000005},
        {"[System]\nWindowsVersion=6\n", 0x00000006},
        {"[System]\nWindowsVersion=4.0\n", 0x00000004},
        {"[system]\r\nwindowsversion = \"4.0\"\r\n", 0x00000004},
        {"[System]\nWindowsVersion=4.10\nWindowsPlatform=9x\n", 0x80000A04},
        {"[System]\nWindowsPlatform=9X\n", 0x80000005},
        {"[System]\nWindowsPlatform=NT\n", 0x00000005},
        {"[System]\nWindowsVersion=five\n", 0x00000005},
        {"[System]\nWindowsVersion=5.x\n", 0x00000005},
        {"[Server]\nWindowsVersion=4.0\n", 0x00000005},
        {"[System]\n; WindowsVersion=4.0\n# WindowsVersion=4.0\n", 0x00000005},
        {"[System]\nWindowsVersion=4.0\n[Server]\nBaseAddress=x\n", 0x00000004},
        {"\xEF\xBB\xBF[System]\r\nWindowsVersion=4.0\r\n", 0x00000004},
        // A comment after the value, as docs/ejecttool.md shows it.
        {"[System]\nWindowsVersion=4.0      ; major.minor\n", 0x00000004},
        {"[System]\nWindowsVersion=4.10\t# Windows 98\nWindowsPlatform=9x ; family\n", 0x80000A04},
        {"[System]\nWindowsVersion=\"4.0\" ; quoted\n", 0x00000004},
        {"[System]\nWindowsVersion=4.0;no space before it\n", 0x00000005},
        // The file the updater and the server read too, by the same rules.
        {"[System] ; note\nWindowsVersion=4.0\n[Server]\nTokenText=#abc\n", 0x00000004},
        {"[System]\t# note\nWindowsVersion=4.10\nWindowsPlatform=9x\n", 0x80000A04},
        {"[System\nWindowsVersion=4.0\n", 0x00000005},
    };
    MachineFixture machine;
    LinuxDeviceLayer layer(RootsOf(machine));
    // One layer serves all the cases while the file changes beneath it, so GetVersion has to read
    // the configuration on each call; a remembered version would fail from the first case that
    // differs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config ? c.config : "(no file)");
        if (c.config != nullptr)
            machine.Config(c.config);
        else
            machine.Remove("prefix/TovrinUpdater.conf");
        EXPECT_EQ(layer.GetVersion(), c.version);
    }
}

// Covers which device a drive letter's value names: letters on removable volumes give the volume's
// identifier, fixed disks the 12-byte form, and letters without a suitable device, like malformed
// value names, give nothing.
TEST(EjectToolLinuxMountedDevices, ValuesOfTheDriveLetters) {
    MachineFixture machine;
    // A folder below a mount point is held by that mount.
    machine.Dir("media/STICK/sub");
    // H: points below the stick's mount point rather than at it, and is expected to answer with
    // the same volume as E:.
    machine.Drive('h', "../../media/STICK/sub");
    LinuxDeviceLayer layer(RootsOf(machine));
    const std::string stickVolume = std::string(MachineFixture::kStickDisk) + "/sdb1";
    const std::string diskVolume = std::string(MachineFixture::kDiskScsi) + "/block/sdc/sdc1";
    // This volume is not in the fixture's device tree, yet G: is still expected to answer with its
    // identifier: the value does not depend on the device being present.
    const std::string goneVolume =
        "pci0000:00/0000:00:14.0/usb2/2-3/2-3:1.0/host8/target8:0:0/8:0:0:0/block/sdd/sdd1";
    // Empty data: no value; 12 bytes: the disk-signature form.
    struct Case {
        const char* valueName;
        std::vector<std::uint8_t> data;
    };
    // The expected bytes come from the same DeviceForm function the library offers, so this test
    // proves which device is chosen, not how it is encoded. The encoding is checked by decoding it
    // through DriveToDeviceId further down.
    const auto device = [](const std::string& rel) {
        return MountedDevices::DeviceForm(MachineFixture::Id(rel));
    };
    const std::vector<Case> cases = {
        {"\\DosDevices\\E:", device(stickVolume)},
        {"\\dosdevices\\e:", device(stickVolume)},
        {"\\DosDevices\\H:", device(stickVolume)},
        {"\\DosDevices\\F:", device(diskVolume)},
        {"\\DosDevices\\G:", device(goneVolume)},
        {"\\DosDevices\\C:", std::vector<std::uint8_t>(12)},
        {"\\DosDevices\\Z:", std::vector<std::uint8_t>(12)},
        {"\\DosDevices\\R:", {}},
        {"\\DosDevices\\Q:", {}},
        {"\\DosDevices\\E", {}},
        {"\\DosDevices\\EE:", {}},
        {"\\DosDevices\\1:", {}},
        {"\\??\\Volume{x}", {}},
    };
    HKEY key = 0;
    ASSERT_EQ(
        layer.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices", 0, KEY_QUERY_VALUE, &key),
        ERROR_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueName);
        std::uint8_t data[1024];
        // In: the room in data; out: the bytes stored. The call overwrites it, so it is set again
        // for each value.
        DWORD size = sizeof data;
        DWORD type = 0;
        const LONG r = layer.RegQueryValueExA(key, c.valueName, &type, data, &size);
        if (c.data.empty()) {
            EXPECT_EQ(r, ERROR_FILE_NOT_FOUND);
            continue;
        }
        ASSERT_EQ(r, ERROR_SUCCESS);
        EXPECT_EQ(type, REG_BINARY);
        // Only the length is compared here; what the 12 bytes hold is checked in the next test.
        if (c.data.size() == 12)
            EXPECT_EQ(size, 12u);
        else
            EXPECT_EQ(std::vector<std::uint8_t>(data, data + size), c.data);
    }
    EXPECT_EQ(layer.RegCloseKey(key), ERROR_SUCCESS);
}

// The 12 bytes are a 4-byte disk signature followed by the partition's start as a 64-bit byte
// offset, lowest byte first. The key path is given in lower case here, as it is matched without
// regard to case.
TEST(EjectToolLinuxMountedDevices, FixedDisksGetTheSignatureFormAndOthersNone) {
    MachineFixture machine;
    LinuxDeviceLayer layer(RootsOf(machine));
    HKEY key = 0;
    ASSERT_EQ(
        layer.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "system\\mounteddevices", 0, KEY_QUERY_VALUE, &key),
        ERROR_SUCCESS);
    // Leaves out untouched when the query fails, so the letters without a value can share one
    // unused buffer.
    auto query = [&](const char* name, std::vector<std::uint8_t>* out) {
        std::uint8_t data[1024];
        DWORD size = sizeof data;
        DWORD type = 0;
        const LONG r = layer.RegQueryValueExA(key, name, &type, data, &size);
        if (r == ERROR_SUCCESS)
            *out = std::vector<std::uint8_t>(data, data + size);
        return r;
    };
    std::vector<std::uint8_t> c;
    std::vector<std::uint8_t> z;
    std::vector<std::uint8_t> unused;
    ASSERT_EQ(query("\\DosDevices\\C:", &c), ERROR_SUCCESS);
    ASSERT_EQ(query("\\DosDevices\\Z:", &z), ERROR_SUCCESS);
    // Both letters have to give the same signature and offset, so either one identifies the same
    // partition.
    EXPECT_EQ(c, z);
    ASSERT_EQ(c.size(), 12u);
    // The start in 512-byte sectors turned into bytes: 1050624 * 512 = 537919488, or 0x20100000.
    // Bytes 4 to 11 are therefore 00 00 10 20 00 00 00 00.
    const std::uint64_t offset = 1050624ull * 512;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(c[4 + i], static_cast<std::uint8_t>(offset >> (8 * i)));
    EXPECT_EQ(query("\\DosDevices\\R:", &unused), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(query("\\DosDevices\\Q:", &unused), ERROR_FILE_NOT_FOUND);

    // Too small a buffer: the size it needs.
    std::uint8_t data[8];
    DWORD size = sizeof data;
    DWORD type = 0;
    // On ERROR_MORE_DATA size holds the full length of the value, so a caller can allocate that
    // much and ask again.
    EXPECT_EQ(layer.RegQueryValueExA(key, "\\DosDevices\\E:", &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, MountedDevices::DeviceForm(
                        MachineFixture::Id(std::string(MachineFixture::kStickDisk) + "/sdb1"))
                        .size());
    layer.RegCloseKey(key);
}

TEST(EjectToolLinuxMountedDevices, TheDecodedValueIsTheNodesIdentifier) {
    MachineFixture machine;
    LinuxDeviceLayer layer(RootsOf(machine));
    // DriveToDeviceId takes no layer argument and uses the installed one. Declared after the
    // layer, this object is destroyed first and puts the previous layer back while this one still
    // exists.
    ScopedDeviceLayer installed(layer);
    char id[1024];
    ASSERT_TRUE(DriveToDeviceId("F:", id, sizeof id));
    EXPECT_EQ(std::string(id),
              MachineFixture::Id(std::string(MachineFixture::kDiskScsi) + "/block/sdc/sdc1"));
    // C: has a value, but the signature form holds no identifier to decode; R: has no value at
    // all. Both have to end in false.
    EXPECT_FALSE(DriveToDeviceId("C:", id, sizeof id));
    EXPECT_FALSE(DriveToDeviceId("R:", id, sizeof id));
}

// Names are found for the stick, its SCSI device, its disk and its partition alike, so a lookup at
// each of these levels gives the same text. A USB interface, the PCI root and an unknown
// identifier have none.
TEST(EjectToolLinuxNames, FriendlyNameAndDescription) {
    MachineFixture machine;
    LinuxDeviceLayer layer(RootsOf(machine));
    ScopedDeviceLayer installed(layer);
    const std::string nvme = MachineFixture::kNvme;
    struct Case {
        std::string rel;
        bool found;
        std::string name;
    };
    const std::vector<Case> cases = {
        {MachineFixture::kStick, true, "SanDisk Cruzer Blade"},
        {MachineFixture::kStickScsi, true, "SanDisk Cruzer Blade"},
        {MachineFixture::kStickDisk, true, "SanDisk Cruzer Blade"},
        {std::string(MachineFixture::kStickDisk) + "/sdb1", true, "SanDisk Cruzer Blade"},
        {MachineFixture::kDisk, true, "Seagate Expansion Desk"},
        {nvme, true, "Samsung SSD 980 1TB"},
        {"pci0000:00/0000:00:1d.0", true, "NVMe SSD Controller 980"},
        {"pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0", false, ""},
        {"pci0000:00", false, ""},
        {"no/such/node", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        char name[kDeviceNameSize];
        EXPECT_EQ(GetDeviceName(MachineFixture::Id(c.rel).c_str(), name), c.found);
        // Also checked when no name was found: the buffer must then hold an empty string, not
        // whatever was in it before.
        EXPECT_EQ(std::string(name), c.name);
    }
    char name[kDeviceNameSize];
    EXPECT_FALSE(GetDeviceName("HTREE\\ROOT\\0", name));

    // Without a name of its own, the udev database's model.
    machine.Remove("sys/devices/" + nvme + "/device");
    EXPECT_TRUE(GetDeviceName(MachineFixture::Id(nvme + "/nvme0n1p2").c_str(), name));
    EXPECT_EQ(std::string(name), "Samsung SSD 980 1TB");

    // A record that is a pipe is not waited on; a huge one is read only in part, its first
    // model line still counting.
    const std::string record = "run/udev/data/b259:2";
    machine.Remove(record);
    ASSERT_EQ(mkfifo((machine.Root() + "/" + record).c_str(), 0600), 0);
    EXPECT_FALSE(GetDeviceName(MachineFixture::Id(nvme + "/nvme0n1p2").c_str(), name));
    machine.Remove(record);
    // The filler is 8 << 20 = 8388608 characters long. The name has to come from the model line in
    // front of it and not from the one behind it.
    machine.File(record, "E:ID_MODEL_ENC=Huge\x20Record\n" + std::string(8 << 20, 'x') +
                             "\nE:ID_MODEL_ENC=Never\x20Read\n");
    EXPECT_TRUE(GetDeviceName(MachineFixture::Id(nvme + "/nvme0n1p2").c_str(), name));
    EXPECT_EQ(std::string(name), "Huge Record");
}

// Between the mount options and the lone "-" a line may carry any number of optional fields, here
// none, one or two, so the file system type is found from the separator and not by position. Octal
// escapes in the mount point are decoded: a\040b\134c becomes "a b\c". A device number without
// both halves, or a line without the separator, is rejected.
TEST(EjectToolLinuxHelpers, MountInfoLines) {
    struct Case {
        const char* line;
        bool valid;
        unsigned major, minor;
        const char* mountPoint;
        const char* fsType;
    };
    const Case cases[] = {
        {"36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw", true, 98, 0,
         "/mnt/parent", "ext3"},
        {"40 22 8:17 / /media/a\\040b\\134c rw shared:40 - vfat /dev/sdb1 rw", true, 8, 17,
         "/media/a b\\c", "vfat"},
        {"41 22 0:52 / /run rw - tmpfs tmpfs rw", true, 0, 52, "/run", "tmpfs"},
        {"41 22 0:52 / /run rw shared:1 master:2 - tmpfs tmpfs rw", true, 0, 52, "/run", "tmpfs"},
        {"41 22 8-17 / /run rw - tmpfs tmpfs rw", false, 0, 0, "", ""},
        {"41 22 8: / /run rw - tmpfs tmpfs rw", false, 0, 0, "", ""},
        {"41 22 8:17 / /run rw shared:1", false, 0, 0, "", ""},
        {"", false, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto parsed = ParseMountInfoLine(c.line);
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->major, c.major);
        EXPECT_EQ(parsed->minor, c.minor);
        EXPECT_EQ(parsed->mountPoint, c.mountPoint);
        EXPECT_EQ(parsed->fsType, c.fsType);
    }
}

// The search goes upward from the target: the USB device's remove attribute is preferred, and the
// SCSI device's delete is the fallback. In the last case the target is the USB device itself; the
// SCSI device's delete lies below it and must not be used.
TEST(EjectToolLinuxSysfsEjector, WritesToTheUsbDeviceOrElseTheScsiDevice) {
    struct Case {
        const char* name;
        std::string target;
        std::string removeFirst; // an attribute taken away before
        CONFIGRET result;
        std::string written; // the attribute that got "1"
    };
    const std::vector<Case> cases = {
        {"a disk goes through its USB device", MachineFixture::kStickDisk, "", CR_SUCCESS,
         std::string(MachineFixture::kStick) + "/remove"},
        {"a USB device itself", MachineFixture::kDisk, "", CR_SUCCESS,
         std::string(MachineFixture::kDisk) + "/remove"},
        {"no USB remove attribute: the SCSI device", MachineFixture::kStickDisk,
         std::string(MachineFixture::kStick) + "/remove", CR_SUCCESS,
         std::string(MachineFixture::kStickScsi) + "/delete"},
        {"nothing above can be removed", MachineFixture::kDisk,
         std::string(MachineFixture::kDisk) + "/remove", CR_NOT_DISABLEABLE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineFixture machine;
        if (!c.removeFirst.empty())
            machine.Remove("sys/devices/" + c.removeFirst);
        const LinuxRoots roots = RootsOf(machine);
        SysfsTree tree(roots.sysfs, roots.run);
        SysfsEjector ejector(roots, tree);
        const EjectOutcome outcome = ejector.Eject(c.target);
        EXPECT_EQ(outcome.result, c.result);
        // Reads all four attributes after each case, so a write to the wrong device or to two
        // places is caught too. A removed attribute reads as empty, the same as one that was never
        // written.
        for (const std::string& attribute : {std::string(MachineFixture::kStick) + "/remove",
                                             std::string(MachineFixture::kDisk) + "/remove",
                                             std::string(MachineFixture::kStickScsi) + "/delete",
                                             std::string(MachineFixture::kDiskScsi) + "/delete"}) {
            EXPECT_EQ(machine.Read("sys/devices/" + attribute), attribute == c.written ? "1" : "")
                << attribute;
        }
    }
}

// In an object path, characters other than letters, digits and the underscore become an underscore
// and two hex digits: "-" is 0x2d, so dm-0 becomes dm_2d0, and "." is 0x2e, so a_b.c becomes
// a_b_2ec. The error table maps names to result codes; only DeviceBusy is a veto, and a general
// failure ends as CR_FAILURE.
TEST(EjectToolUdisks2Names, ObjectPathsAndResultCodes) {
    const std::string blocks = "/org/freedesktop/UDisks2/block_devices/";
    EXPECT_EQ(Udisks2Ejector::BlockObjectPath("sdb1").toStdString(), blocks + "sdb1");
    EXPECT_EQ(Udisks2Ejector::BlockObjectPath("mmcblk0p1").toStdString(), blocks + "mmcblk0p1");
    EXPECT_EQ(Udisks2Ejector::BlockObjectPath("dm-0").toStdString(), blocks + "dm_2d0");
    EXPECT_EQ(Udisks2Ejector::BlockObjectPath("a_b.c").toStdString(), blocks + "a_b_2ec");

    struct Case {
        const char* error;
        CONFIGRET result;
        PNP_VETO_TYPE veto;
    };
    const Case cases[] = {
        {"org.freedesktop.UDisks2.Error.DeviceBusy", CR_REMOVE_VETOED, PNP_VetoOutstandingOpen},
        {"org.freedesktop.UDisks2.Error.NotAuthorized", CR_ACCESS_DENIED, 0},
        {"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", CR_ACCESS_DENIED, 0},
        {"org.freedesktop.UDisks2.Error.NotAuthorizedDismissed", CR_ACCESS_DENIED, 0},
        {"org.freedesktop.UDisks2.Error.NotSupported", CR_CALL_NOT_IMPLEMENTED, 0},
        {"org.freedesktop.DBus.Error.UnknownObject", CR_DEVICE_NOT_THERE, 0},
        {"org.freedesktop.DBus.Error.NoReply", CR_REMOTE_COMM_FAILURE, 0},
        {"org.freedesktop.DBus.Error.ServiceUnknown", CR_REMOTE_COMM_FAILURE, 0},
        {"org.freedesktop.DBus.Error.Disconnected", CR_REMOTE_COMM_FAILURE, 0},
        {"org.freedesktop.UDisks2.Error.Failed", CR_FAILURE, 0},
        {"", CR_FAILURE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Reset for each case, so the zeros in the table show that the other errors set no veto
        // type.
        PNP_VETO_TYPE veto = 0;
        EXPECT_EQ(Udisks2Ejector::ResultForError(QString::fromLatin1(c.error), &veto), c.result);
        EXPECT_EQ(veto, c.veto);
    }
}

// In a mount namespace of its own (and a user namespace when not root), with a real tmpfs on
// the stick's mount point: exit 0 when the ejector vetoes while a file is open there and
// unmounts and removes once it is closed; 77 when the namespace or mount is not allowed.
int BusyMountChild(const MachineFixture& machine) {
    // Both ids are read before unshare: inside a new user namespace that has no mapping yet,
    // getuid and getgid answer the overflow id instead of the real one.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    // A mount namespace alone needs privileges. Without them the second attempt adds a user
    // namespace, in which the process holds the capabilities that mounting takes.
    if (unshare(CLONE_NEWNS) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return 77;
        // The order matters: the kernel lets an unprivileged process write gid_map only after
        // setgroups has been denied. Each temporary stream is closed at the end of its statement,
        // so its text reaches the kernel before the next step. For uid 1000 the map reads "0 1000
        // 1": that user appears as root inside.
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    // Makes every mount private, so the tmpfs mounted next does not propagate back to the
    // namespace the test came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 77;
    const std::string stick = machine.Media() + "/STICK";
    if (mount("tmpfs", stick.c_str(), "tmpfs", 0, "size=64k") != 0)
        return 77;
    const LinuxRoots roots = RootsOf(machine);
    SysfsTree tree(roots.sysfs, roots.run);
    SysfsEjector ejector(roots, tree);
    const std::string remove = "sys/devices/" + std::string(MachineFixture::kStick) + "/remove";

    // The open descriptor keeps the tmpfs busy, which is what makes unmounting it fail.
    const int file = open((stick + "/warn.db").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (file < 0)
        return 10;
    // While the file is open the ejector has to name the mount point as the cause of the veto and
    // leave the remove attribute unwritten, so a busy device is not cut off.
    EjectOutcome outcome = ejector.Eject(MachineFixture::kStickDisk);
    if (outcome.result != CR_REMOVE_VETOED || outcome.vetoType != PNP_VetoOutstandingOpen ||
        outcome.vetoName != stick || machine.Read(remove) != "")
        return 11;
    // Only the descriptor changes between the two attempts; the same ejector is used again, so a
    // veto must not prevent a later eject.
    close(file);
    outcome = ejector.Eject(MachineFixture::kStickDisk);
    if (outcome.result != CR_SUCCESS || machine.Read(remove) != "1")
        return 12;
    // A mounted tmpfs has a device number of its own. Once it is unmounted, the folder reports the
    // same number as the media folder around it.
    struct stat folder {};
    struct stat media {};
    if (stat(stick.c_str(), &folder) != 0 || stat(machine.Media().c_str(), &media) != 0 ||
        folder.st_dev != media.st_dev)
        return 13; // still mounted
    return 0;
}

TEST(EjectToolLinuxSysfsEjector, ABusyMountIsAVetoAndAFreeOneIsUnmountedFirst) {
    MachineFixture machine;
    // The namespaces are entered in a child, so the test process keeps its own mounts and ids. A
    // forked child also has just one thread, which unshare requires for a new user namespace.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit skips destructors and exit handlers, so the child does not tear down the fixture it
    // shares with the parent or run the test framework's own ending.
    if (child == 0)
        _exit(BusyMountChild(machine));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read and fails here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace here for a real tmpfs mount";
    // 10: no file on the mount; 11: no veto while it was open; 12: no eject once closed;
    // 13: still mounted after the eject.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace kerrow::testing
