// The tool's logic on a scripted device layer: matching, the MountedDevices decoding, device
// names, the walk with its results, and the run's messages and exit codes.
#include "CapturedConsole.h"
#include "DeviceEjector.h"
#include "DeviceLookup.h"
#include "ExpectedOutput.h"
#include "FakeDeviceLayer.h"
#include "KerrowRmv.h"
#include "MatchesPattern.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kerrow::testing {
namespace {

// Without a star both strings must end together: "1234" against "123" fails in either direction. A
// star in the pattern accepts whatever is left of the text, even nothing, so "USB\VID_0781"
// matches "USB\VID_0781*". A null on either side is no match, even against another null, while two
// empty strings do match.
TEST(EjectToolMatchesPattern, Table) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"USB\\VID_0781&PID_5567\\1234", "USB\\VID_0781&PID_5567\\1234", true},
        {"usb\\vid_0781&pid_5567\\1234", "USB\\VID_0781&PID_5567\\1234", true},
        {"USB\\VID_0781&PID_5567\\1234", "USB\\VID_0781&PID_5567\\123", false},
        {"USB\\VID_0781&PID_5567\\123", "USB\\VID_0781&PID_5567\\1234", false},
        {"USB\\VID_0781&PID_5567\\1234", "USB\\*", true},
        {"USB\\VID_0781", "USB\\VID_0781*", true}, // "*" reached at the text's end
        {"USB\\VID_0781", "*", true},
        {"", "*", true},
        {"", "", true},
        {"USB", "", false},
        {"", "USB", false},
        {"USB\\X", "USB\\Y*", false},
        {"USB*", "USBX", false}, // a "*" in the text is an ordinary character
        {"A[", "a{", false},     // only letters are folded
        {nullptr, "USB", false},
        {"USB", nullptr, false},
        {nullptr, nullptr, false},
    };
    // The failure message swaps a null pointer for "(null)", because the table holds null rows and
    // a null must not reach the stream as a C string.
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesPattern(c.text, c.pattern), c.matches)
            << (c.text ? c.text : "(null)") << " vs " << (c.pattern ? c.pattern : "(null)");
    }
}

// The first vector is taken by value, so the append works on a copy and the caller's bytes stay as
// they were. This lets raw byte pairs be joined to the output of Utf16.
std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(EjectToolDriveToDeviceId, Table) {
    const std::string volume = "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
    struct Case {
        const char* name;
        const char* drive;
        bool present;
        DWORD type;
        std::vector<std::uint8_t> data;
        // The capacity passed to DriveToDeviceId, not the length of the stored data. It counts the
        // terminator: with 8, "STORAGE\Volume" comes back as the seven characters "STORAGE", still
        // reported as success.
        std::size_t size;
        bool result;
        std::string identifier;
    };
    // The last two rows bracket the largest value accepted. Prefix, "USB#" and 504 letters make
    // 512 UTF-16 units, exactly 1024 bytes, and succeed; with 600 letters it is 1216 bytes and the
    // lookup fails instead of cutting the text. Success with an empty identifier, as for the bare
    // prefix, is a result distinct from failure.
    const std::vector<Case> cases = {
        {"a removable-media volume", "E:", true, REG_BINARY,
         Utf16("\\??\\STORAGE#RemovableMedia#7&1f2e3d&0&RM#" + volume), 1024, true,
         "STORAGE\\RemovableMedia\\7&1f2e3d&0&RM"},
        {"only the prefix", "E:", true, REG_BINARY, Utf16("\\??\\"), 1024, true, ""},
        {"a brace ends it without a hash", "E:", true, REG_BINARY, Utf16("\\??\\USB#A{B}C"), 1024,
         true, "USB\\A"},
        {"a hash at the end stays", "E:", true, REG_BINARY, Utf16("\\??\\USB#A#"), 1024, true,
         "USB\\A\\"},
        {"cut to the buffer", "E:", true, REG_BINARY, Utf16("\\??\\STORAGE#Volume"), 8, true,
         "STORAGE"},
        {"lower-case drive finds the value", "e:", true, REG_BINARY, Utf16("\\??\\USB#A"), 1024,
         true, "USB\\A"},
        {"a basic disk's signature",
         "C:",
         true,
         REG_BINARY,
         {0x12, 0x34, 0x56, 0x78, 0, 0, 0x10, 0, 0, 0, 0, 0},
         1024,
         false,
         ""},
        {"not binary", "E:", true, REG_SZ, Utf16("\\??\\USB#A"), 1024, false, ""},
        {"shorter than the prefix", "E:", true, REG_BINARY, Utf16("\\??"), 1024, false, ""},
        {"no value", "E:", false, REG_BINARY, {}, 1024, false, ""},
        {"drive without its colon", "E", true, REG_BINARY, Utf16("\\??\\USB#A"), 1024, false, ""},
        {"empty drive", "", true, REG_BINARY, Utf16("\\??\\USB#A"), 1024, false, ""},
        {"no drive", nullptr, true, REG_BINARY, Utf16("\\??\\USB#A"), 1024, false, ""},
        {"no room", "E:", true, REG_BINARY, Utf16("\\??\\USB#A"), 0, false, ""},
        {"larger than 1024 bytes", "E:", true, REG_BINARY,
         Utf16("\\??\\USB#" + std::string(600, 'A')), 1024, false, ""},
        {"exactly 1024 bytes", "E:", true, REG_BINARY, Utf16("\\??\\USB#" + std::string(504, 'A')),
         1024, true, "USB\\" + std::string(504, 'A')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceLayer layer;
        ScopedDeviceLayer installed(layer);
        // Rows that are not "present" leave E: without a value, so the lookup itself has to fail.
        // The row's data also goes to C:, which the signature row reads.
        if (c.present)
            layer.SetMountedDevice("\\DosDevices\\E:", c.type, c.data);
        layer.SetMountedDevice("\\DosDevices\\C:", c.type, c.data);
        // The starting text shows that a failing call clears the buffer: failing rows with room
        // expect "". With a size of 0 nothing may be written, so the text is not compared there.
        char out[1024] = "untouched";
        EXPECT_EQ(DriveToDeviceId(c.drive, out, c.size), c.result);
        if (c.size > 0) {
            EXPECT_EQ(std::string(out), c.identifier);
        }
        // Each key opened for the lookup must be closed again on the failing paths too, such as a
        // wrong type or a value that is too large.
        EXPECT_EQ(layer.openKeys, 0);
    }
}

TEST(EjectToolDriveToDeviceId, QueriesTheDosDevicesValueWithWideCharactersDecodedByLowByte) {
    FakeDeviceLayer layer;
    ScopedDeviceLayer installed(layer);
    // U+0123 is no "#", but its low byte is; U+237B is no "{".
    std::vector<std::uint8_t> data = Concat(Utf16("\\??\\A"), {0x23, 0x01, 0x7B, 0x23});
    // The test for "#" and "{" looks at the whole 16-bit unit, and the narrowing to the low byte
    // comes afterwards. U+0123 therefore arrives as a plain "#", not as "\", and U+237B as "{"
    // without ending the text. The real "#{" after B does end it, which gives "A#{B".
    layer.SetMountedDevice("\\DosDevices\\F:", REG_BINARY, Concat(data, Utf16("B#{x}")));
    char out[64];
    ASSERT_TRUE(DriveToDeviceId("F:", out, sizeof out));
    EXPECT_EQ(std::string(out), "A#{B");
    EXPECT_EQ(layer.queriedValues, std::vector<std::string>{"\\DosDevices\\F:"});
    // The query offers 1024 bytes although the caller's buffer holds 64: the value is read whole
    // first and cut to the caller's size later.
    EXPECT_EQ(layer.querySizes, std::vector<DWORD>{1024});
}

// FriendlyName is tried before DeviceDesc, and a failed lookup must still leave an empty string.
// The setup lambdas capture id by reference, which holds because they run inside this test.
TEST(EjectToolGetDeviceName, Table) {
    const std::string id = "USB\\VID_0781&PID_5567\\1234";
    struct Case {
        const char* name;
        std::function<void(FakeDeviceLayer&)> setup;
        bool result;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"friendly name first",
         [&](FakeDeviceLayer& l) {
             l.SetDeviceName(id, "FriendlyName", "SanDisk Cruzer Blade");
             l.SetDeviceName(id, "DeviceDesc", "USB Mass Storage Device");
         },
         true, "SanDisk Cruzer Blade"},
        {"description without a friendly name",
         [&](FakeDeviceLayer& l) { l.SetDeviceName(id, "DeviceDesc", "USB Mass Storage Device"); },
         true, "USB Mass Storage Device"},
        {"a friendly name that is not text ends the search",
         [&](FakeDeviceLayer& l) {
             // A value that is present but of the wrong type is final: the description set on the
             // next line is not used, and the call fails. A missing FriendlyName, by contrast,
             // lets the search go on.
             l.SetDeviceValue(id, "FriendlyName", REG_BINARY, {1, 2, 3});
             l.SetDeviceName(id, "DeviceDesc", "USB Mass Storage Device");
         },
         false, ""},
        {"neither value",
         [&](FakeDeviceLayer& l) {
             // Stores an unrelated value, so that this row differs from "no key", where nothing is
             // stored for the device.
             l.SetDeviceValue(id, "Service", REG_SZ, {'u', 0});
         },
         false, ""},
        {"no key", [](FakeDeviceLayer&) {}, false, ""},
        {"cut at 511 characters",
         [&](FakeDeviceLayer& l) { l.SetDeviceName(id, "FriendlyName", std::string(700, 'N')); },
         true, std::string(511, 'N')},
        {"text without its terminator",
         [&](FakeDeviceLayer& l) {
             // The stored text is two bytes with no zero after them, so the terminator has to come
             // from GetDeviceName. Registry strings are not guaranteed to carry one.
             l.SetDeviceValue(id, "FriendlyName", REG_SZ, {'A', 'B'});
         },
         true, "AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceLayer layer;
        ScopedDeviceLayer installed(layer);
        c.setup(layer);
        char out[kDeviceNameSize];
        // Filling the whole array leaves no zero byte in it. If GetDeviceName forgot the
        // terminator, on success or on failure, the string built below would run on past the
        // expected text.
        std::fill(out, out + sizeof out, 'x');
        EXPECT_EQ(GetDeviceName(id.c_str(), out), c.result);
        EXPECT_EQ(std::string(out), c.text);
        EXPECT_EQ(layer.openKeys, 0);
    }
}

// There are two limits. A name of 700 characters fits the 1024-byte query and is cut to 511, as in
// the table above. One of 2000 does not fit, so that query fails and the search moves on to the
// description.
TEST(EjectToolGetDeviceName, AFriendlyNameTooLongForTheBufferLeavesTheDescriptionInsideIt) {
    const std::string id = "USB\\A";
    FakeDeviceLayer layer;
    ScopedDeviceLayer installed(layer);
    layer.SetDeviceName(id, "FriendlyName", std::string(2000, 'F'));
    layer.SetDeviceName(id, "DeviceDesc", "USB Mass Storage Device");
    char out[kDeviceNameSize];
    ASSERT_TRUE(GetDeviceName(id.c_str(), out));
    EXPECT_EQ(std::string(out), "USB Mass Storage Device");
    // A registry query that finds its buffer too small reports the size it needs through the same
    // variable that held the capacity. The second query must offer 1024 again; passing on the
    // larger number would let it write past the buffer.
    EXPECT_EQ(layer.querySizes, (std::vector<DWORD>{1024, 1024}));
}

// An empty identifier fails before the registry is asked, and the "x" already in the buffer is
// still cleared.
TEST(EjectToolGetDeviceName, EmptyIdentifierAsksNothing) {
    FakeDeviceLayer layer;
    ScopedDeviceLayer installed(layer);
    char out[kDeviceNameSize] = "x";
    EXPECT_FALSE(GetDeviceName("", out));
    EXPECT_EQ(std::string(out), "");
    EXPECT_TRUE(layer.queriedValues.empty());
}

// A machine: a USB stick whose disk is not removable, a card reader whose medium is, a
// fixed disk.
//   ROOT
//     PCI\A
//       USB\STICK            removable, "Cruzer"
//         USBSTOR\DISK       "Cruzer Disk"
//           STORAGE\VOL1
//       USB\READER           removable
//         STORAGE\CARD       removable
//     ACPI\FIXED             "Fixed Disk"
struct Machine {
    // Add takes the parent's handle and returns the new node's, so a parent has to be added before
    // its children; 1 is the root. The reader, its card and VOL1 get no name, which is why their
    // output lines show the identifier without a quoted name.
    Machine() {
        const DEVINST pci = layer.Add(1, "PCI\\A");
        const DEVINST stick = layer.Add(pci, "USB\\STICK", DN_STARTED | DN_REMOVABLE);
        const DEVINST disk = layer.Add(stick, "USBSTOR\\DISK");
        layer.Add(disk, "STORAGE\\VOL1");
        const DEVINST reader = layer.Add(pci, "USB\\READER", DN_STARTED | DN_REMOVABLE);
        layer.Add(reader, "STORAGE\\CARD", DN_STARTED | DN_REMOVABLE);
        layer.Add(1, "ACPI\\FIXED");
        layer.SetDeviceName("USB\\STICK", "FriendlyName", "Cruzer");
        layer.SetDeviceName("USBSTOR\\DISK", "FriendlyName", "Cruzer Disk");
        layer.SetDeviceName("ACPI\\FIXED", "DeviceDesc", "Fixed Disk");
    }
    FakeDeviceLayer layer;
};

// EjectMatching goes through the tree depth first, children before siblings. For a node that
// matches, it looks from that node upwards for the nearest removable one and ejects that. VOL1
// climbs past USBSTOR\DISK to USB\STICK, while STORAGE\CARD is removable itself. An empty
// identifier lists the removable nodes and ejects nothing.
TEST(EjectToolWalk, Table) {
    struct Case {
        const char* name;
        const char* identifier;
        std::function<void(FakeDeviceLayer&)> setup;
        DWORD result;
        // What the number means depends on the result: the device's problem code for
        // kWalkHasProblem, the veto type for kWalkVetoed, the CM_ error for a failed call, and
        // otherwise 0.
        DWORD detail;
        // Counts nodes that matched, not ejects that worked: it is 1 for a vetoed, failed or
        // refused eject as well, and 0 when listing.
        DWORD count;
        std::vector<std::string> ejected;
        std::string output;
    };
    const auto none = [](FakeDeviceLayer&) {};
    const std::vector<Case> cases = {
        {"listing names each removable node",
         "",
         none,
         kWalkOk,
         0,
         0,
         {},
         "'Cruzer' 'USB\\STICK' [REMOVEABLE]\n'USB\\READER' [REMOVEABLE]\n"
         "'STORAGE\\CARD' [REMOVEABLE]\n"},
        {"a node that is not removable ejects its removable ancestor",
         "STORAGE\\VOL1",
         none,
         kWalkOk,
         0,
         1,
         {"USB\\STICK"},
         "Ejecting  [STORAGE\\VOL1]...ok.\n"},
        {"the printed name is the matched node's",
         "USBSTOR\\DISK",
         none,
         kWalkOk,
         0,
         1,
         {"USB\\STICK"},
         "Ejecting  'Cruzer Disk' [USBSTOR\\DISK]...ok.\n"},
        {"a removable node ejects itself",
         "STORAGE\\CARD",
         none,
         kWalkOk,
         0,
         1,
         {"STORAGE\\CARD"},
         "Ejecting  [STORAGE\\CARD]...ok.\n"},
        {"letter case does not matter",
         "storage\\vol1",
         none,
         kWalkOk,
         0,
         1,
         {"USB\\STICK"},
         "Ejecting  [STORAGE\\VOL1]...ok.\n"},
        {"a pattern ejects every match and goes on",
         "STORAGE\\*",
         none,
         kWalkOk,
         0,
         2,
         {"USB\\STICK", "STORAGE\\CARD"},
         "Ejecting  [STORAGE\\VOL1]...ok.\nEjecting  [STORAGE\\CARD]...ok.\n"},
        {"not removable anywhere up",
         "ACPI\\FIXED",
         none,
         kWalkNotRemovable,
         0,
         1,
         {},
         "Device 'Fixed Disk' [ACPI\\FIXED] not removable!\n"},
        {"not removable and unnamed",
         "PCI\\A",
         none,
         kWalkNotRemovable,
         0,
         1,
         {},
         "Device [PCI\\A] not removable!\n"},
        {"not in the tree", "USB\\GONE", none, kWalkNotFound, 0, 0, {}, ""},
        {"the target has a problem",
         "STORAGE\\VOL1",
         [](FakeDeviceLayer& l) {
             // CM_PROB_FAILED_INSTALL is 28, the expected detail. The problem is found on the
             // ejection target, not on the matched VOL1, and before "Ejecting" is printed, so
             // there is neither output nor an eject request.
             l.SetStatus("USB\\STICK", DN_REMOVABLE | DN_HAS_PROBLEM, CM_PROB_FAILED_INSTALL);
         },
         kWalkHasProblem,
         28,
         1,
         {},
         ""},
        {"vetoed",
         "STORAGE\\VOL1",
         [](FakeDeviceLayer& l) {
             // CR_REMOVE_VETOED is 23 and PNP_VetoOutstandingOpen is 5, hence "(23,5)" in the
             // text. The result code already says that it was a veto, so the detail carries the 5.
             l.ejectResult = CR_REMOVE_VETOED;
             l.vetoType = PNP_VetoOutstandingOpen;
         },
         kWalkVetoed,
         5,
         1,
         {"USB\\STICK"},
         "Ejecting  [STORAGE\\VOL1]...FAILED (23,5)\n"},
        {"the eject fails",
         "STORAGE\\CARD",
         [](FakeDeviceLayer& l) {
             // For other errors the detail is the CM_ error, here 51, and not the veto type. The 7
             // appears in the printed text alone.
             l.ejectResult = CR_ACCESS_DENIED;
             l.vetoType = 7;
         },
         kWalkEjectFailed,
         CR_ACCESS_DENIED,
         1,
         {"STORAGE\\CARD"},
         "Ejecting  [STORAGE\\CARD]...FAILED (51,7)\n"},
        {"a vanished node has no status of its own",
         "STORAGE\\CARD",
         [](FakeDeviceLayer& l) {
             // CR_NO_SUCH_DEVNODE on a status query does not end the walk. The card then has no
             // removable flag of its own, so the search climbs and ejects USB\READER instead.
             l.failures[{"CM_Get_DevNode_Status", "STORAGE\\CARD"}] = CR_NO_SUCH_DEVNODE;
         },
         kWalkOk,
         0,
         1,
         {"USB\\READER"},
         "Ejecting  [STORAGE\\CARD]...ok.\n"},
        {"a vanished child counts as no children",
         "ACPI\\FIXED",
         [](FakeDeviceLayer& l) {
             // With the children of PCI\A unavailable, the walk skips that branch and still
             // reaches its sibling ACPI\FIXED.
             l.failures[{"CM_Get_Child", "PCI\\A"}] = CR_NO_SUCH_DEVNODE;
         },
         kWalkNotRemovable,
         0,
         1,
         {},
         "Device 'Fixed Disk' [ACPI\\FIXED] not removable!\n"},
        {"the root cannot be located",
         "STORAGE\\VOL1",
         [](FakeDeviceLayer& l) { l.locateResult = CR_FAILURE; },
         kWalkLocateFailed,
         CR_FAILURE,
         0,
         {},
         ""},
        {"a status query fails",
         "STORAGE\\CARD",
         [](FakeDeviceLayer& l) {
             // Unlike a vanished node, any other status error used here ends the walk. READER
             // comes before its child CARD, so the match is never reached and the count stays 0.
             l.failures[{"CM_Get_DevNode_Status", "USB\\READER"}] = CR_INVALID_DEVNODE;
         },
         kWalkStatusFailed,
         CR_INVALID_DEVNODE,
         0,
         {},
         ""},
        {"an identifier size query fails",
         "STORAGE\\CARD",
         [](FakeDeviceLayer& l) {
             l.failures[{"CM_Get_Device_ID_Size", "PCI\\A"}] = CR_FAILURE;
         },
         kWalkIdSizeFailed,
         CR_FAILURE,
         0,
         {},
         ""},
        {"an identifier query fails",
         "STORAGE\\CARD",
         [](FakeDeviceLayer& l) {
             l.failures[{"CM_Get_Device_IDA", "USB\\STICK"}] = CR_BUFFER_SMALL;
         },
         kWalkIdFailed,
         CR_BUFFER_SMALL,
         0,
         {},
         ""},
        {"a child query fails",
         "STORAGE\\CARD",
         [](FakeDeviceLayer& l) {
             l.failures[{"CM_Get_Child", "USB\\STICK"}] = CR_FAILURE;
         },
         kWalkChildFailed,
         CR_FAILURE,
         0,
         {},
         ""},
        {"a sibling query fails",
         "STORAGE\\CARD",
         [](FakeDeviceLayer& l) {
             // The sibling of STICK is asked for once its subtree is done. The failure hides
             // READER and with it CARD, so nothing has matched by then.
             l.failures[{"CM_Get_Sibling", "USB\\STICK"}] = CR_FAILURE;
         },
         kWalkSiblingFailed,
         CR_FAILURE,
         0,
         {},
         ""},
        {"the walk stops at the first failure after an eject",
         "STORAGE\\*",
         [](FakeDeviceLayer& l) {
             // The same failure as above, but the pattern also matches VOL1, which lies below
             // STICK and is visited first. Its eject and the count of 1 stand although the walk as
             // a whole reports an error.
             l.failures[{"CM_Get_Sibling", "USB\\STICK"}] = CR_FAILURE;
         },
         kWalkSiblingFailed,
         CR_FAILURE,
         1,
         {"USB\\STICK"},
         "Ejecting  [STORAGE\\VOL1]...ok.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each row, because the layer records ejects and the setups change its
        // state.
        Machine machine;
        c.setup(machine.layer);
        ScopedDeviceLayer installed(machine.layer);
        CapturedConsole console;
        // Declared after the layer is installed, so it is destroyed first: giving back the library
        // is a call on that layer.
        DeviceEjector ejector;
        ASSERT_EQ(ejector.status, DeviceEjector::kReady);
        // Start values that no row expects, so the checks show that both outputs are written even
        // when the walk fails at its first step.
        DWORD detail = 99;
        DWORD count = 99;
        EXPECT_EQ(ejector.EjectMatching(c.identifier, detail, count), c.result);
        EXPECT_EQ(detail, c.detail);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(machine.layer.ejected, c.ejected);
        EXPECT_EQ(console.Text(), c.output);
    }
}

TEST(EjectToolWalk, AMatchedNodeHandsItsTargetsStatusToTheNodesBelowIt) {
    // PORT matches and ejects HUB; its record carries HUB's status, so DEV, matching too,
    // takes PORT itself as its removable ancestor.
    FakeDeviceLayer layer;
    // Of the three nodes HUB alone is flagged removable. The pattern "USB\HUB\*" does not match
    // HUB itself, as its identifier lacks the second backslash.
    const DEVINST hub = layer.Add(1, "USB\\HUB", DN_STARTED | DN_REMOVABLE);
    const DEVINST port = layer.Add(hub, "USB\\HUB\\PORT");
    layer.Add(port, "USB\\HUB\\PORT\\DEV");
    ScopedDeviceLayer installed(layer);
    CapturedConsole console;
    DeviceEjector ejector;
    DWORD detail = 0;
    DWORD count = 0;
    EXPECT_EQ(ejector.EjectMatching("USB\\HUB\\*", detail, count), kWalkOk);
    EXPECT_EQ(count, 2u);
    // The order follows the walk: PORT's match ejects HUB, then DEV's match ejects PORT. If the
    // record kept PORT's own status, DEV would climb on and HUB would appear twice.
    EXPECT_EQ(layer.ejected, (std::vector<std::string>{"USB\\HUB", "USB\\HUB\\PORT"}));
}

TEST(EjectToolWalk, EveryEntryPointMustBeThere) {
    for (const char* name :
         {"CM_Locate_DevNodeA", "CM_Get_Child", "CM_Get_Sibling", "CM_Get_DevNode_Status",
          "CM_Get_Device_ID_Size", "CM_Get_Device_IDA", "CM_Request_Device_EjectA"}) {
        SCOPED_TRACE(name);
        Machine machine;
        machine.layer.missingExports.insert(name);
        ScopedDeviceLayer installed(machine.layer);
        DeviceEjector ejector;
        // A missing export does not show in the constructor; it surfaces in EjectMatching.
        EXPECT_EQ(ejector.status, DeviceEjector::kReady);
        DWORD detail = 99;
        DWORD count = 99;
        // The empty identifier asks for a listing, which ejects nothing, yet a missing
        // CM_Request_Device_EjectA fails it too: the entry points are checked together, before any
        // work.
        EXPECT_EQ(ejector.EjectMatching("", detail, count), kWalkEntryPointMissing);
        EXPECT_EQ(detail, 0u);
        EXPECT_EQ(count, 0u);
    }
}

// The constructor accepts the system by its version, then uses the library if it is already loaded
// or loads it. The destructor frees it just when this object loaded it, as the loads and frees
// columns show.
TEST(EjectToolDeviceEjector, VersionAndLibrary) {
    struct Case {
        const char* name;
        // Laid out as GetVersion returns it: major version in the lowest byte, minor in the next,
        // and the top bit set for the 9x family. 0x0A280105 is 5.1; 0x80000005 has major version 5
        // but is refused for its top bit.
        DWORD version;
        bool alreadyLoaded;
        bool loadFails;
        std::uint32_t status;
        std::uint32_t loadError;
        int loads;
        int frees;
    };
    const Case cases[] = {
        {"Windows 2000", 0x08930005, false, false, DeviceEjector::kReady, 0, 1, 1},
        {"Windows XP", 0x0A280105, false, false, DeviceEjector::kReady, 0, 1, 1},
        {"Windows 6.x", 0x1DB10106, false, false, DeviceEjector::kReady, 0, 1, 1},
        {"NT 4.0", 0x05650004, false, false, DeviceEjector::kNotSupported, 0, 0, 0},
        {"Windows 98", 0xC0000A04, false, false, DeviceEjector::kNotSupported, 0, 0, 0},
        {"a 9x family that says 5", 0x80000005, false, false, DeviceEjector::kNotSupported, 0, 0,
         0},
        {"loaded by someone else: not freed here", 5, true, false, DeviceEjector::kReady, 0, 0, 0},
        {"not loadable", 5, false, true, DeviceEjector::kLoadFailed, 126, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceLayer layer;
        layer.version = c.version;
        layer.alreadyLoaded = c.alreadyLoaded;
        layer.loadFails = c.loadFails;
        // Set for each row, though rows whose load does not fail expect a loadError of 0. The last
        // error may be taken over after a failed load alone.
        layer.lastError = 126;
        ScopedDeviceLayer installed(layer);
        {
            // The inner scope ends the ejector's life before the loads and frees are compared;
            // outside it the frees would still be 0.
            DeviceEjector ejector;
            EXPECT_EQ(ejector.status, c.status);
            EXPECT_EQ(ejector.loadError, c.loadError);
        }
        EXPECT_EQ(layer.loads, c.loads);
        EXPECT_EQ(layer.frees, c.frees);
    }
}

// Runs the whole program against the same machine. Drives are checked before anything is ejected,
// and of several good ones the last is used. The final error line shows the walk's result and its
// detail, so a veto ends in "(15,5)" while the walk's own line above it says "(23,5)".
TEST(EjectToolMain, MessagesAndExitCodes) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::function<void(FakeDeviceLayer&)> setup;
        int exitCode;
        std::string output;
        std::vector<std::string> ejected;
    };
    // Here the "#" before the brace is part of the constant, so "STORAGE#VOL1" plus this text
    // decodes to "STORAGE\VOL1".
    const std::string volume = "#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
    const auto none = [](FakeDeviceLayer&) {};
    const std::vector<Case> cases = {
        {"listing",
         {},
         none,
         kExitOk,
         "'Cruzer' 'USB\\STICK' [REMOVEABLE]\n'USB\\READER' [REMOVEABLE]\n"
         "'STORAGE\\CARD' [REMOVEABLE]\n",
         {}},
        {"eject",
         {"-Eject:E:"},
         none,
         kExitOk,
         "Ejecting  [STORAGE\\VOL1]...ok.\n1 device(s) ejected.\n",
         {"USB\\STICK"}},
        {"a value that is only the prefix lists",
         {"-Eject:P:"},
         none,
         kExitOk,
         "'Cruzer' 'USB\\STICK' [REMOVEABLE]\n'USB\\READER' [REMOVEABLE]\n"
         "'STORAGE\\CARD' [REMOVEABLE]\n",
         {}},
        {"the last drive counts",
         {"-Eject:E:", "-Eject:K:"},
         none,
         kExitOk,
         "Ejecting  [STORAGE\\CARD]...ok.\n1 device(s) ejected.\n",
         {"STORAGE\\CARD"}},
        {"every drive is checked first",
         {"-Eject:E:", "-Eject:Q:"},
         none,
         kExitBadDrive,
         InvalidDrive("Q:"),
         {}},
        {"an unknown argument after a good one",
         {"-Eject:E:", "/Eject:E:"},
         none,
         kExitBadDrive,
         "Unknown argument '/Eject:E:'!\n",
         {}},
        {"the drive text is cut at 79 characters",
         {"-Eject:" + std::string(100, 'D')},
         none,
         kExitBadDrive,
         InvalidDrive(std::string(79, 'D')),
         {}},
        {"not supported",
         {"-Eject:E:"},
         [](FakeDeviceLayer& l) { l.version = 0xC0000A04; },
         kExitNotSupported,
         "Operating system not supported!\n",
         {}},
        {"not loadable",
         {},
         [](FakeDeviceLayer& l) {
             // Error 126 comes back as the second number of the message, behind the ejector's own
             // status.
             l.loadFails = true;
             l.lastError = 126;
         },
         kExitNotSupported,
         "Error in device eject, error code 2,126!\n",
         {}},
        {"an entry point missing",
         {"-Eject:E:"},
         [](FakeDeviceLayer& l) { l.missingExports.insert("CM_Get_Sibling"); },
         kExitEjectFailed,
         "Error ejecting device STORAGE\\VOL1, error code 3,0!\n",
         {}},
        {"not found",
         {"-Eject:G:"},
         none,
         kExitEjectFailed,
         "Error ejecting device USB\\GONE, not found (4,0)!\n",
         {}},
        {"not removable",
         {"-Eject:C:"},
         none,
         kExitEjectFailed,
         "Device 'Fixed Disk' [ACPI\\FIXED] not removable!\n"
         "Error ejecting device ACPI\\FIXED, not removable (5,0)!\n",
         {}},
        {"has a problem",
         {"-Eject:E:"},
         [](FakeDeviceLayer& l) {
             l.SetStatus("USB\\STICK", DN_REMOVABLE | DN_HAS_PROBLEM, CM_PROB_FAILED_INSTALL);
         },
         kExitEjectFailed,
         "Error ejecting device STORAGE\\VOL1, has problem (6,28)!\n",
         {}},
        {"vetoed",
         {"-Eject:E:"},
         [](FakeDeviceLayer& l) {
             l.ejectResult = CR_REMOVE_VETOED;
             l.vetoType = PNP_VetoOutstandingOpen;
         },
         kExitEjectFailed,
         "Ejecting  [STORAGE\\VOL1]...FAILED (23,5)\n"
         "Error ejecting device STORAGE\\VOL1, vetoed (15,5)!\n",
         {"USB\\STICK"}},
        {"the root cannot be located",
         {"-Eject:E:"},
         [](FakeDeviceLayer& l) { l.locateResult = CR_FAILURE; },
         kExitEjectFailed,
         "Error ejecting device STORAGE\\VOL1, error code 13,19!\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        // E:, K: and C: lead to nodes of the machine, while G: decodes to USB\GONE, which is not
        // in the tree: a good drive whose device is not found. Q: has no value at all and is
        // rejected as a drive. P: decodes to an empty identifier, which turns the eject into a
        // listing.
        machine.layer.SetMountedDevice("\\DosDevices\\E:", REG_BINARY,
                                       Utf16("\\??\\STORAGE#VOL1" + volume));
        machine.layer.SetMountedDevice("\\DosDevices\\K:", REG_BINARY,
                                       Utf16("\\??\\STORAGE#CARD" + volume));
        machine.layer.SetMountedDevice("\\DosDevices\\G:", REG_BINARY,
                                       Utf16("\\??\\USB#GONE" + volume));
        machine.layer.SetMountedDevice("\\DosDevices\\C:", REG_BINARY,
                                       Utf16("\\??\\ACPI#FIXED" + volume));
        machine.layer.SetMountedDevice("\\DosDevices\\P:", REG_BINARY, Utf16("\\??\\"));
        c.setup(machine.layer);
        ScopedDeviceLayer installed(machine.layer);
        CapturedConsole console;
        // A copy, because argv needs writable characters and the row is const.
        std::vector<std::string> arguments = c.arguments;
        // The program name has to go in before any pointer is taken: inserting at the front moves
        // the strings and could leave earlier pointers dangling.
        arguments.insert(arguments.begin(), "KerrowRmv");
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        // C programs may rely on argv[argc] being null. The count passed below comes from
        // arguments and so leaves this entry out.
        argv.push_back(nullptr);
        EXPECT_EQ(KerrowRmvMain(static_cast<int>(arguments.size()), argv.data()), c.exitCode);
        EXPECT_EQ(console.Text(), c.output);
        EXPECT_EQ(machine.layer.ejected, c.ejected);
    }
}

} // namespace
} // namespace kerrow::testing
