// The updater starts the eject tool with its own environment: both must find the same prefix,
// whatever XDG_DATA_HOME holds. A relative XDG_DATA_HOME is ignored by both (the XDG rule), so
// neither follows it to a folder that depends on the working directory.
#include "MachineFixture.h"
#include "Process.h"

#include "platform/Prefix.h"
#include "support/ScopedVariable.h"

#include <QString>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace kerrow::testing {
namespace {

using testing_support::ScopedVariable;

TEST(SharedPrefix, TheToolStartedFromTheUpdatersEnvironmentUsesItsPrefix) {
    const MachineFixture machine;
    // The prefix where the XDG rules put it, and a decoy where a relative XDG_DATA_HOME would
    // lead from the fixture's root: same letter, another folder.
    machine.Dir("home/.local/share");
    machine.Link("home/.local/share/TovrinUpdater", machine.Prefix());
    machine.Dir("data/TovrinUpdater/dosdevices");
    machine.Dir("decoy");
    machine.Link("data/TovrinUpdater/dosdevices/e:", machine.Root() + "/decoy");

    std::map<std::string, std::string> environment = machine.Environment();
    environment.erase("TOVRIN_PREFIX");
    environment["HOME"] = machine.Root() + "/home";
    environment["XDG_DATA_HOME"] = "data";
    environment["TOVRIN_EJECT_BACKEND"] = "sysfs";
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + machine.Root() + "/no-bus";

    // The updater, in that environment.
    const ScopedVariable home("HOME", environment["HOME"]);
    const ScopedVariable data("XDG_DATA_HOME", environment["XDG_DATA_HOME"]);
    const ScopedVariable prefix("TOVRIN_PREFIX", "");
    const QString updaterRoot = platform::Prefix::defaultRoot();
    EXPECT_EQ(updaterRoot.toStdString(), machine.Root() + "/home/.local/share/TovrinUpdater");
    const platform::Prefix updaterPrefix(updaterRoot);
    EXPECT_EQ(updaterPrefix.driveTarget('E').value_or(QString()).toStdString(),
              machine.Media() + "/STICK");

    // The tool it starts, in the same environment and from the folder where "data" would
    // resolve to the decoy.
    const std::string cwd = machine.Root();
    const ProcessResult result = RunProcess(
        {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" -Eject:E:", cwd, KERROWRMV_PATH}, environment);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.out,
              "Ejecting  'SanDisk Cruzer Blade' [" +
                  MachineFixture::Id(std::string(MachineFixture::kStickDisk) + "/sdb1") +
                  "]...ok.\n1 device(s) ejected.\n");
    EXPECT_EQ(machine.Read("sys/devices/" + std::string(MachineFixture::kStick) + "/remove"), "1");
}

} // namespace
} // namespace kerrow::testing
