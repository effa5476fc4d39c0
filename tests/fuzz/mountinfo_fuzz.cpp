// The eject tool's mountinfo reader and the MountedDevices value it makes from it, on the
// fixture machine of its tests. "%R" in an input stands for the fixture's root, so that seeds
// can name its mount points.
#include "FuzzCheck.h"

#include "MachineFixture.h"
#include "linux/MountInfo.h"
#include "linux/MountedDevices.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool looksLikeAValue(const std::vector<std::uint8_t>& value) {
    static const std::string head = "\\??\\";
    if (value.size() == 12) // the disk signature and the partition's offset
        return true;
    if (value.size() % 2 != 0 || value.size() < head.size() * 2)
        return false;
    for (std::size_t i = 0; i < head.size(); ++i)
        if (value[2 * i] != static_cast<std::uint8_t>(head[i]) || value[2 * i + 1] != 0)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kerrow::testing::MachineFixture machine;
    std::string text(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = text.find("%R"); at != std::string::npos;
         at = text.find("%R", at + machine.Root().size()))
        text.replace(at, 2, machine.Root());
    machine.File("proc/self/mountinfo", text);

    std::size_t wellFormed = 0;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (const auto line =
                kerrow::ParseMountInfoLine(std::string_view(text).substr(start, end - start))) {
            FUZZ_CHECK(!line->fsType.empty());
            ++wellFormed;
        }
        start = end + 1;
    }
    FUZZ_CHECK(kerrow::ReadMountInfo(machine.Proc() + "/self/mountinfo").size() == wellFormed);

    kerrow::LinuxRoots roots;
    roots.sysfs = machine.Sysfs();
    roots.proc = machine.Proc();
    roots.run = machine.Run();
    roots.prefix = machine.Prefix();
    const kerrow::SysfsTree tree(roots.sysfs, roots.run);
    const kerrow::MountedDevices devices(roots, tree);
    for (const char letter : std::string("CEFGRZX")) {
        if (const auto value = devices.ValueFor(letter))
            FUZZ_CHECK(looksLikeAValue(*value));
    }
    return 0;
}
