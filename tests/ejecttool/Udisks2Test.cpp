// The built KerrowRmv ejecting through udisks2: a mock of it (python3-dbusmock) on a private bus
// that stands in for the system bus.
#include "MachineFixture.h"
#include "Process.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kerrow::testing {
namespace {

const std::string kStickVolume =
    MachineFixture::Id(std::string(MachineFixture::kStickDisk) + "/sdb1");
const std::string kDiskVolume =
    MachineFixture::Id(std::string(MachineFixture::kDiskScsi) + "/block/sdc/sdc1");
// Object paths as the mock records them. A recorded call is the path, a space and the method name,
// for example this prefix followed by "sdb1 Unmount".
const std::string kBlocks = "/org/freedesktop/UDisks2/block_devices/";
const std::string kStickDrive = "/org/freedesktop/UDisks2/drives/SanDisk_Cruzer_Blade_4C530001";
const std::string kDiskDrive = "/org/freedesktop/UDisks2/drives/Seagate_Expansion_Desk_NA8F";

// Escapes just the quote and the backslash, so the text must hold no control characters such as a
// newline. The text a\b comes out as "a\\b", with its quotes.
std::string Json(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A Python that has dbusmock, or empty.
std::string PythonWithDbusmock() {
    // The import is really tried, since a Python without the module could not run the mock. An
    // empty result from FindProgram is passed over.
    for (const std::string& python : {std::string("/usr/bin/python3"), FindProgram("python3")}) {
        if (!python.empty() && RunProcess({python, "-c", "import dbusmock"}, {}).exitCode == 0)
            return python;
    }
    return {};
}

// One private bus serves the whole suite, while each test starts its own mock on it with the
// devices and errors it needs. Tests call StartMock or StartUsualMock first, then RunTool, then
// compare the output and the recorded calls.
class EjectToolUdisks2 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        daemon_ = FindProgram("dbus-daemon");
        python_ = PythonWithDbusmock();
        // Leaves address_ empty without an error; SetUp then skips each test with the reason.
        if (daemon_.empty() || python_.empty() || FindProgram("dbus-send").empty())
            return;
        // With --nofork the process started here stays the daemon itself, so ending the object
        // ends the bus. The address goes to standard output, where ReadLine picks it up.
        bus_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{daemon_, "--session", "--print-address", "--nofork"},
            std::map<std::string, std::string>{});
        address_ = bus_->ReadLine(std::chrono::seconds(10));
    }
    static void TearDownTestSuite() { bus_.reset(); }

    void SetUp() override {
        if (daemon_.empty() || FindProgram("dbus-send").empty())
            GTEST_SKIP() << "dbus-daemon is not installed (package dbus)";
        if (python_.empty())
            GTEST_SKIP() << "python3-dbusmock is not installed";
        // Reached only when the needed programs are there, so a missing address is a failure and
        // not a reason to skip.
        ASSERT_FALSE(address_.empty()) << "the private bus did not start";
    }

    // The mock with these blocks and drives; every call lands in machine's "calls" file.
    void StartMock(const MachineFixture& machine, const std::string& drives,
                   const std::string& blocks, const std::string& errors = "{}") {
        // The parameters are one JSON object. The drives, blocks and errors arguments are pasted
        // in as they are and must already be valid JSON; plain strings go through Json first.
        const std::string parameters = "{\"calls\": " + Json(machine.Root() + "/calls") +
                                       ", \"drives\": " + drives + ", \"blocks\": " + blocks +
                                       ", \"errors\": " + errors + "}";
        // The mock takes the private bus for its system bus, the same address RunTool gives the
        // tool, and that is how the two meet.
        mock_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{python_, "-m", "dbusmock", "--template", UDISKS2_MOCK_TEMPLATE,
                                     "-p", parameters},
            std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", address_}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Waits until the mock owns its bus name, since a tool started earlier would not find
        // udisks2. The loop also ends as soon as the mock exits, without using up the 20 seconds.
        while (std::chrono::steady_clock::now() < deadline && mock_->Running()) {
            // The question goes to the bus daemon itself, so it gets an answer before the mock is
            // ready and adds nothing to the mock's record of calls.
            const ProcessResult owner =
                RunProcess({"dbus-send", "--bus=" + address_, "--print-reply",
                            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.UDisks2"},
                           {});
            if (owner.out.find("boolean true") != std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // FAIL() returns from the function without a value, so this helper has to stay void.
        FAIL() << "the udisks2 mock did not come up";
    }

    // The usual machine's devices: each drive powers off, both volumes mounted.
    void StartUsualMock(const MachineFixture& machine, const std::string& errors = "{}",
                        bool stickPowersOff = true) {
        // Each block names its drive by object path, which is how a partition leads to the drive
        // to power off. Only sdb1 and sdc1 have mount points; the whole disks have none.
        StartMock(machine,
                  "[{\"path\": " + Json(kStickDrive) +
                      ", \"can_power_off\": " + (stickPowersOff ? "true" : "false") +
                      "}, {\"path\": " + Json(kDiskDrive) + ", \"can_power_off\": true}]",
                  "[{\"name\": \"sdb\", \"drive\": " + Json(kStickDrive) +
                      "}, {\"name\": \"sdb1\", \"drive\": " + Json(kStickDrive) +
                      ", \"mount_points\": [" + Json(machine.Media() + "/STICK") +
                      "]}, {\"name\": \"sdc\", \"drive\": " + Json(kDiskDrive) +
                      "}, {\"name\": \"sdc1\", \"drive\": " + Json(kDiskDrive) +
                      ", \"mount_points\": [" + Json(machine.Media() + "/BACKUP DISK") + "]}]",
                  errors);
    }

    ProcessResult RunTool(const MachineFixture& machine, const std::vector<std::string>& arguments,
                          const std::string& backend) {
        std::map<std::string, std::string> environment = machine.Environment();
        environment["DBUS_SYSTEM_BUS_ADDRESS"] = address_;
        environment["HOME"] = machine.Root();
        // An empty backend leaves the variable unset, so a test can check the tool's own choice.
        if (!backend.empty())
            environment["TOVRIN_EJECT_BACKEND"] = backend;
        std::vector<std::string> argv = {KERROWRMV_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunProcess(argv, environment);
    }

    // Gives the recorded calls in order, one per line. If there is no such file the list is empty,
    // which is how a test sees that nothing was called.
    static std::vector<std::string> Calls(const MachineFixture& machine) {
        std::vector<std::string> calls;
        std::ifstream in(machine.Root() + "/calls");
        std::string line;
        while (std::getline(in, line))
            calls.push_back(line);
        return calls;
    }

    // Covers the remove attributes of both USB devices, to show that the tool did not use sysfs in
    // addition to, or in place of, udisks2.
    static void ExpectNothingWrittenToSysfs(const MachineFixture& machine) {
        EXPECT_EQ(machine.Read("sys/devices/" + std::string(MachineFixture::kStick) + "/remove"),
                  "");
        EXPECT_EQ(machine.Read("sys/devices/" + std::string(MachineFixture::kDisk) + "/remove"),
                  "");
    }

    // The static members belong to the suite and live until TearDownTestSuite or later; mock_
    // belongs to one test and ends with it.
    static inline std::string daemon_;
    static inline std::string python_;
    static inline std::string address_;
    static inline std::unique_ptr<BackgroundProcess> bus_;
    std::unique_ptr<BackgroundProcess> mock_;
};

TEST_F(EjectToolUdisks2, ABusyVolumeIsAVetoWithAnOpenHandle) {
    MachineFixture machine;
    // The errors object maps a recorded call, path and method, to the D-Bus error the mock should
    // answer with.
    StartUsualMock(machine, "{" + Json(kBlocks + "sdb1 Unmount") + ": " +
                                Json("org.freedesktop.UDisks2.Error.DeviceBusy") + "}");
    const ProcessResult result = RunTool(machine, {"-Eject:E:"}, "udisks2");
    EXPECT_EQ(result.out, "Ejecting  'SanDisk Cruzer Blade' [" + kStickVolume +
                              "]...FAILED (23,5)\nError ejecting device " + kStickVolume +
                              ", vetoed (15,5)!\n");
    EXPECT_EQ(result.exitCode, 13);
    // The refused Unmount is the only call: the tool must not go on to power off a drive whose
    // volume is still in use.
    EXPECT_EQ(Calls(machine), std::vector<std::string>{kBlocks + "sdb1 Unmount"});
    ExpectNothingWrittenToSysfs(machine);
}

TEST_F(EjectToolUdisks2, UnmountsThenPowersOffTheDriveOfTheUsbDevice) {
    MachineFixture machine;
    StartUsualMock(machine);
    // Unset backend: udisks2 answers on the bus, so it is chosen.
    const ProcessResult result = RunTool(machine, {"-Eject:F:"}, "");
    EXPECT_EQ(result.out, "Ejecting  'Seagate Expansion Desk' [" + kDiskVolume +
                              "]...ok.\n1 device(s) ejected.\n");
    EXPECT_EQ(result.exitCode, 0);
    // The order matters here: the volume is unmounted before its drive loses power. The path also
    // shows that the Seagate's drive was chosen and not the stick's.
    EXPECT_EQ(Calls(machine),
              (std::vector<std::string>{kBlocks + "sdc1 Unmount", kDiskDrive + " PowerOff"}));
    ExpectNothingWrittenToSysfs(machine);
}

TEST_F(EjectToolUdisks2, ADriveThatCannotPowerOffEjectsItsMedium) {
    MachineFixture machine;
    // Only the stick's can_power_off turns false, so the tool has to end with Eject on the drive
    // in place of PowerOff, after the same Unmount.
    StartUsualMock(machine, "{}", false);
    const ProcessResult result = RunTool(machine, {"-Eject:E:"}, "udisks2");
    EXPECT_EQ(result.out, "Ejecting  'SanDisk Cruzer Blade' [" + kStickVolume +
                              "]...ok.\n1 device(s) ejected.\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(Calls(machine),
              (std::vector<std::string>{kBlocks + "sdb1 Unmount", kStickDrive + " Eject"}));
}

TEST_F(EjectToolUdisks2, NothingMountedIsOnlyPoweredOff) {
    MachineFixture machine;
    // sdc1 has an empty list of mount points, so no Unmount may come before the PowerOff.
    StartMock(machine, "[{\"path\": " + Json(kDiskDrive) + ", \"can_power_off\": true}]",
              "[{\"name\": \"sdc\", \"drive\": " + Json(kDiskDrive) +
                  "}, {\"name\": \"sdc1\", \"drive\": " + Json(kDiskDrive) +
                  ", \"mount_points\": []}]");
    const ProcessResult result = RunTool(machine, {"-Eject:F:"}, "udisks2");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(Calls(machine), std::vector<std::string>{kDiskDrive + " PowerOff"});
}

// Here the Unmount succeeds and the PowerOff is refused. The code shows up twice in the output,
// for example 51 in "FAILED (51,0)" and again in "error code 14,51", and no veto is reported.
TEST_F(EjectToolUdisks2, RefusalsOtherThanBusyAreFailuresWithTheirOwnCodes) {
    struct Case {
        const char* error;
        unsigned code;
    };
    const Case cases[] = {
        {"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", 51},
        {"org.freedesktop.UDisks2.Error.Failed", 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        MachineFixture machine;
        StartUsualMock(machine, "{" + Json(kDiskDrive + " PowerOff") + ": " + Json(c.error) + "}");
        const ProcessResult result = RunTool(machine, {"-Eject:F:"}, "udisks2");
        const std::string code = std::to_string(c.code);
        EXPECT_EQ(result.out, "Ejecting  'Seagate Expansion Desk' [" + kDiskVolume +
                                  "]...FAILED (" + code + ",0)\nError ejecting device " +
                                  kDiskVolume + ", error code 14," + code + "!\n");
        EXPECT_EQ(result.exitCode, 13);
        // Ends this mock before the next round. StartMock creates the new process before its
        // assignment destroys the old one, so without this both would want the same bus name at
        // once.
        mock_.reset();
    }
}

TEST_F(EjectToolUdisks2, ADeviceUdisks2DoesNotKnowIsNotThere) {
    MachineFixture machine;
    // The stick is present in the fixture's sysfs tree, so the tool gets as far as "Ejecting", but
    // udisks2 has no object for it. It must fail without calling a method and without trying
    // another device.
    StartMock(machine, "[]", "[]");
    const ProcessResult result = RunTool(machine, {"-Eject:E:"}, "udisks2");
    EXPECT_EQ(result.out, "Ejecting  'SanDisk Cruzer Blade' [" + kStickVolume +
                              "]...FAILED (36,0)\nError ejecting device " + kStickVolume +
                              ", error code 14,36!\n");
    EXPECT_EQ(result.exitCode, 13);
    EXPECT_TRUE(Calls(machine).empty());
}

} // namespace
} // namespace kerrow::testing
