#pragma once

#include "../DeviceLayer.h"
#include "LinuxRoots.h"
#include "MountedDevices.h"
#include "SysfsConfigManager.h"
#include "SysfsTree.h"

#include <map>
#include <memory>
#include <string>

namespace kerrow {

// The device layer on Linux: the Configuration Manager ("setupapi.dll") over sysfs, the two
// registry keys the tool reads made from sysfs and the prefix, the Windows version from the
// prefix's configuration file.
class LinuxDeviceLayer : public DeviceLayer {
public:
    enum class Backend { Automatic, Udisks2, Sysfs };

    explicit LinuxDeviceLayer(LinuxRoots roots, Backend backend = Backend::Automatic);
    // TOVRIN_EJECT_BACKEND: "udisks2", "sysfs"; anything else (or unset) is automatic.
    static Backend BackendFromEnvironment();

    DWORD GetVersion() override;
    HMODULE GetModuleHandleA(const char* name) override;
    HMODULE LoadLibraryA(const char* name) override;
    bool FreeLibrary(HMODULE module) override;
    DWORD GetLastError() override { return lastError_; }
    std::any GetProcAddress(HMODULE module, const char* name) override;

    LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, DWORD access,
                       HKEY* key) override;
    LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* type, std::uint8_t* data,
                          DWORD* size) override;
    LONG RegCloseKey(HKEY key) override;

private:
    static constexpr HMODULE kConfigManagerModule = 1;

    struct OpenKey {
        bool mountedDevices = false;
        std::string rel; // the node of an Enum key
    };

    std::unique_ptr<Ejector> MakeEjector() const;

    LinuxRoots roots_;
    Backend backend_;
    SysfsTree tree_;
    MountedDevices mountedDevices_;
    SysfsConfigManager configManager_;
    int libraryReferences_ = 0;
    DWORD lastError_ = 0;
    std::map<HKEY, OpenKey> keys_;
    HKEY nextKey_ = 1;
};

} // namespace kerrow
