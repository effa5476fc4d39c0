#pragma once

#include "DeviceLayer.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kerrow::testing {

// A scriptable device layer: a device tree, registry values, a version, load outcomes and
// failures of single calls at single nodes.
class FakeDeviceLayer : public DeviceLayer {
public:
    FakeDeviceLayer();

    // Adds a node below parent (the root is 1) and returns its handle.
    DEVINST Add(DEVINST parent, const std::string& identifier, ULONG status = DN_STARTED,
                ULONG problem = 0);
    DEVINST Handle(const std::string& identifier) const;
    void SetStatus(const std::string& identifier, ULONG status, ULONG problem);

    void SetMountedDevice(const std::string& valueName, DWORD type, std::vector<std::uint8_t> data);
    void SetDeviceValue(const std::string& identifier, const std::string& valueName, DWORD type,
                        std::vector<std::uint8_t> data);
    void SetDeviceName(const std::string& identifier, const std::string& valueName,
                       const std::string& text);

    // Outcomes.
    DWORD version = 5;
    bool alreadyLoaded = false;
    bool loadFails = false;
    DWORD lastError = 0;
    std::set<std::string> missingExports;
    // A call ("CM_Get_Child", ...) at a node answers this result instead.
    std::map<std::pair<std::string, std::string>, CONFIGRET> failures;
    CONFIGRET locateResult = CR_SUCCESS;
    CONFIGRET ejectResult = CR_SUCCESS;
    PNP_VETO_TYPE vetoType = PNP_VetoTypeUnknown;

    // What happened.
    int loads = 0;
    int frees = 0;
    std::vector<std::string> ejected;
    std::vector<std::string> queriedValues;
    std::vector<DWORD> querySizes;
    int openKeys = 0;

    DWORD GetVersion() override { return version; }
    HMODULE GetModuleHandleA(const char* name) override;
    HMODULE LoadLibraryA(const char* name) override;
    bool FreeLibrary(HMODULE module) override;
    DWORD GetLastError() override { return lastError; }
    std::any GetProcAddress(HMODULE module, const char* name) override;
    LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, DWORD access,
                       HKEY* key) override;
    LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* type, std::uint8_t* data,
                          DWORD* size) override;
    LONG RegCloseKey(HKEY key) override;

private:
    struct Node {
        std::string identifier;
        ULONG status;
        ULONG problem;
        DEVINST parent;
        std::vector<DEVINST> children;
    };
    struct Value {
        DWORD type;
        std::vector<std::uint8_t> data;
    };

    bool Fails(const char* call, DEVINST node, CONFIGRET* result) const;

    std::vector<Node> nodes_;                                  // handle n is nodes_[n - 1]
    std::map<std::string, std::map<std::string, Value>> keys_; // folded key path -> values
    std::map<HKEY, std::string> open_;
    HKEY nextKey_ = 1;
};

// 16-bit characters of text, as REG_BINARY data holds them.
std::vector<std::uint8_t> Utf16(const std::string& text);

// Installs a layer for the lifetime of the object.
class ScopedDeviceLayer {
public:
    explicit ScopedDeviceLayer(DeviceLayer& layer) : previous_(InstallDeviceLayer(&layer)) {}
    ~ScopedDeviceLayer() { InstallDeviceLayer(previous_); }

private:
    DeviceLayer* previous_;
};

} // namespace kerrow::testing
