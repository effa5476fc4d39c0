// The eject tool's reading of the configuration file it shares with the updater: the value
// reader and the Windows version made from [System].
#include "FuzzCheck.h"

#include "linux/ConfigFile.h"
#include "linux/LinuxDeviceLayer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string makePrefix() {
    char pattern[] = "/tmp/kerrowrmv-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir != nullptr ? dir : "/tmp";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string prefix = makePrefix();
    const std::string file = prefix + "/TovrinUpdater.conf";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (const char* key : {"WindowsVersion", "WindowsPlatform", "BaseAddress"}) {
        for (const char* section : {"System", "Server"}) {
            const auto value = kerrow::ReadConfigValue(file, section, key);
            if (value)
                FUZZ_CHECK(value->find('\n') == std::string::npos);
        }
    }
    kerrow::LinuxRoots roots;
    roots.prefix = prefix;
    roots.sysfs = prefix + "/no-sysfs";
    roots.proc = prefix + "/no-proc";
    roots.run = prefix + "/no-run";
    kerrow::LinuxDeviceLayer layer(roots, kerrow::LinuxDeviceLayer::Backend::Sysfs);
    // major | minor << 8 | the 9x bit: nothing else may be set.
    FUZZ_CHECK((layer.GetVersion() & 0x7fff0000u) == 0);
    return 0;
}
