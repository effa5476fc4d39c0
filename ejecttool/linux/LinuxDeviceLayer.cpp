/*
 * Answers the Windows-style calls of DeviceLayer from a sysfs tree and a settings file.
 * LoadLibraryA checks that the device directory opens and counts a reference; while one is held,
 * GetProcAddress wraps methods of configManager_ in function objects. The registry calls know two
 * kinds of key: MountedDevices, which yields drive values, and Enum, which yields a node's name
 * texts. A key must be opened before it is queried, and its entry stays in keys_ until RegCloseKey
 * erases it.
 */
#include "LinuxDeviceLayer.h"

#include "ConfigFile.h"
#include "SysfsEjector.h"
#include "Udisks2Ejector.h"
#include "common/Text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <vector>

namespace kerrow {

namespace {
bool SameText(const char* a, const char* b) {
    return a != nullptr && b != nullptr && common::sameText(a, b);
}

// Only the length of prefix is compared, so text may go on after it; a shorter text fails at its
// terminating zero.
bool StartsWithText(const char* text, const char* prefix) {
    return text != nullptr && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// "major.minor" or "major"; anything after a second dot (a build number) is ignored, as the
// updater does. False when malformed.
bool ParseVersion(const std::string& text, unsigned& major, unsigned& minor) {
    const std::size_t dot = text.find('.');
    // With "10.0.19041" dot is 2 and second is 4, so the minor part is substr(3, 1), "0". Without
    // a second dot the npos length takes the rest.
    const std::size_t second = dot == std::string::npos ? dot : text.find('.', dot + 1);
    auto number = [](const std::string& part, unsigned& value) {
        // At most three digits reach stoul, so it can neither throw nor overflow; the limit of 255
        // makes the number fit one byte of GetVersion's result.
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            }))
            return false;
        value = static_cast<unsigned>(std::stoul(part));
        return value <= 255;
    };
    minor = 0;
    if (dot == std::string::npos)
        return number(text, major);
    return number(text.substr(0, dot), major) &&
           number(text.substr(dot + 1, second == std::string::npos ? second : second - dot - 1),
                  minor);
}

// Without a buffer only type and size are reported. A value of 20 bytes asked for with *size 8
// sets it to 20, copies nothing and returns ERROR_MORE_DATA, so the caller can retry with enough
// room.
LONG Answer(const std::vector<std::uint8_t>& value, DWORD valueType, DWORD* type,
            std::uint8_t* data, DWORD* size) {
    const DWORD needed = static_cast<DWORD>(value.size());
    if (type != nullptr)
        *type = valueType;
    if (data == nullptr) {
        if (size != nullptr)
            *size = needed;
        return ERROR_SUCCESS;
    }
    if (size == nullptr)
        return ERROR_INVALID_HANDLE;
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::copy(value.begin(), value.end(), data);
    *size = needed;
    return ERROR_SUCCESS;
}

std::vector<std::uint8_t> StringValue(const std::string& text) {
    std::vector<std::uint8_t> value(text.begin(), text.end());
    // A registry string counts its terminating zero in the size: "Disk" takes 5 bytes.
    value.push_back(0);
    return value;
}

constexpr const char* kMountedDevicesKey = "SYSTEM\\MountedDevices";
constexpr const char* kEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\";
constexpr const char* kDosDevicesValue = "\\DosDevices\\";
} // namespace

// The factory lambda captures this, so it works only while this object stays alive at the same
// address.
LinuxDeviceLayer::LinuxDeviceLayer(LinuxRoots roots, Backend backend)
    : roots_(std::move(roots)), backend_(backend), tree_(roots_.sysfs, roots_.run),
      mountedDevices_(roots_, tree_), configManager_(tree_, [this] { return MakeEjector(); }) {}

// An unset variable or an unknown word ends as Automatic; SameText accepts the null that getenv
// returns.
LinuxDeviceLayer::Backend LinuxDeviceLayer::BackendFromEnvironment() {
    const char* chosen = std::getenv("TOVRIN_EJECT_BACKEND");
    if (SameText(chosen, "udisks2"))
        return Backend::Udisks2;
    if (SameText(chosen, "sysfs"))
        return Backend::Sysfs;
    return Backend::Automatic;
}

// Automatic is settled anew on each call and backend_ stays unchanged, so the choice follows
// whether the udisks2 service answers at that moment.
std::unique_ptr<Ejector> LinuxDeviceLayer::MakeEjector() const {
    Backend backend = backend_;
    if (backend == Backend::Automatic)
        backend = Udisks2Ejector::ServiceAnswers() ? Backend::Udisks2 : Backend::Sysfs;
    if (backend == Backend::Udisks2)
        return std::make_unique<Udisks2Ejector>(tree_);
    return std::make_unique<SysfsEjector>(roots_, tree_);
}

DWORD LinuxDeviceLayer::GetVersion() {
    // Shared with the updater: [System] WindowsVersion=major.minor, WindowsPlatform=NT or 9x.
    const std::string file = roots_.prefix + "/TovrinUpdater.conf";
    // Version 5.0 stands when the setting is missing or malformed; the version check in
    // DeviceEjector accepts it.
    unsigned major = 5;
    unsigned minor = 0;
    if (const auto text = ReadConfigValue(file, "System", "WindowsVersion")) {
        unsigned parsedMajor = 0;
        unsigned parsedMinor = 0;
        // Parsed into separate variables because ParseVersion may already have written major when
        // it rejects the minor part.
        if (ParseVersion(*text, parsedMajor, parsedMinor)) {
            major = parsedMajor;
            minor = parsedMinor;
        }
    }
    const auto platform = ReadConfigValue(file, "System", "WindowsPlatform");
    const bool family9x = platform && SameText(platform->c_str(), "9x");
    // 5.1 gives 5 | (1 << 8) = 0x0105, and 0x80000105 with the 9x flag.
    return major | (minor << 8) | (family9x ? 0x80000000u : 0u);
}

// Finds the module only while a reference from LoadLibraryA is held, and adds none itself.
HMODULE LinuxDeviceLayer::GetModuleHandleA(const char* name) {
    return SameText(name, "setupapi.dll") && libraryReferences_ > 0 ? kConfigManagerModule : 0;
}

HMODULE LinuxDeviceLayer::LoadLibraryA(const char* name) {
    if (!SameText(name, "setupapi.dll")) {
        lastError_ = ENOENT;
        return 0;
    }
    // Loading stands for opening the device tree.
    DIR* devices = opendir(tree_.DevicesDir().c_str());
    if (devices == nullptr) {
        lastError_ = static_cast<DWORD>(errno);
        return 0;
    }
    closedir(devices);
    ++libraryReferences_;
    return kConfigManagerModule;
}

bool LinuxDeviceLayer::FreeLibrary(HMODULE module) {
    if (module != kConfigManagerModule || libraryReferences_ == 0)
        return false;
    --libraryReferences_;
    return true;
}

std::any LinuxDeviceLayer::GetProcAddress(HMODULE module, const char* name) {
    if (module != kConfigManagerModule || libraryReferences_ == 0 || name == nullptr)
        return {};
    // The function objects keep a plain pointer into this layer, so they must not outlive it;
    // FreeLibrary does not disable them.
    SysfsConfigManager* cm = &configManager_;
    const std::string export_ = name;
    if (export_ == "CM_Locate_DevNodeA")
        return CM_Locate_DevNodeA_Fn(
            [cm](DEVINST* d, const char* id, ULONG f) { return cm->LocateDevNode(d, id, f); });
    if (export_ == "CM_Get_Child")
        return CM_Get_Child_Fn(
            [cm](DEVINST* c, DEVINST d, ULONG f) { return cm->GetChild(c, d, f); });
    if (export_ == "CM_Get_Sibling")
        return CM_Get_Sibling_Fn(
            [cm](DEVINST* s, DEVINST d, ULONG f) { return cm->GetSibling(s, d, f); });
    if (export_ == "CM_Get_DevNode_Status")
        return CM_Get_DevNode_Status_Fn([cm](ULONG* s, ULONG* p, DEVINST d, ULONG f) {
            return cm->GetDevNodeStatus(s, p, d, f);
        });
    if (export_ == "CM_Get_Device_ID_Size")
        return CM_Get_Device_ID_Size_Fn(
            [cm](ULONG* l, DEVINST d, ULONG f) { return cm->GetDeviceIdSize(l, d, f); });
    if (export_ == "CM_Get_Device_IDA")
        return CM_Get_Device_IDA_Fn(
            [cm](DEVINST d, char* b, ULONG l, ULONG f) { return cm->GetDeviceId(d, b, l, f); });
    if (export_ == "CM_Request_Device_EjectA")
        return CM_Request_Device_EjectA_Fn(
            [cm](DEVINST d, PNP_VETO_TYPE* v, char* n, ULONG l, ULONG f) {
                return cm->RequestDeviceEject(d, v, n, l, f);
            });
    return {};
}

LONG LinuxDeviceLayer::RegOpenKeyExA(HKEY root, const char* subKey, DWORD, DWORD, HKEY* key) {
    if (key == nullptr || root != HKEY_LOCAL_MACHINE || subKey == nullptr)
        return ERROR_INVALID_HANDLE;
    *key = 0;
    OpenKey open;
    if (SameText(subKey, kMountedDevicesKey)) {
        open.mountedDevices = true;
    } else if (StartsWithText(subKey, kEnumKey)) {
        // The rest of the key path is the device identifier; the key opens only if that maps to an
        // existing node.
        const auto rel = SysfsTree::RelPathOf(subKey + std::strlen(kEnumKey));
        if (!rel || !tree_.IsNode(*rel))
            return ERROR_FILE_NOT_FOUND;
        open.rel = *rel;
    } else {
        return ERROR_FILE_NOT_FOUND;
    }
    *key = nextKey_++;
    // Handle numbers count upward, so a closed handle stays invalid instead of reaching a key
    // opened later.
    keys_[*key] = open;
    return ERROR_SUCCESS;
}

LONG LinuxDeviceLayer::RegQueryValueExA(HKEY key, const char* valueName, DWORD* type,
                                        std::uint8_t* data, DWORD* size) {
    const auto open = keys_.find(key);
    if (open == keys_.end() || valueName == nullptr)
        return ERROR_INVALID_HANDLE;
    if (open->second.mountedDevices) {
        // "\DosDevices\E:" and nothing else.
        if (!StartsWithText(valueName, kDosDevicesValue))
            return ERROR_FILE_NOT_FOUND;
        const char* drive = valueName + std::strlen(kDosDevicesValue);
        // The order matters: each character is read only after the one before it proved not to be
        // the terminator, so a short drive text is not overrun.
        if (!std::isalpha(static_cast<unsigned char>(drive[0])) || drive[1] != ':' ||
            drive[2] != '\0')
            return ERROR_FILE_NOT_FOUND;
        const auto value = mountedDevices_.ValueFor(drive[0]);
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        return Answer(*value, REG_BINARY, type, data, size);
    }
    std::string text;
    if (SameText(valueName, "FriendlyName"))
        text = tree_.FriendlyName(open->second.rel);
    else if (SameText(valueName, "DeviceDesc"))
        text = tree_.DeviceDesc(open->second.rel);
    // An empty text counts as a missing value, which makes GetDeviceName go on from FriendlyName
    // to DeviceDesc.
    if (text.empty())
        return ERROR_FILE_NOT_FOUND;
    return Answer(StringValue(text), REG_SZ, type, data, size);
}

LONG LinuxDeviceLayer::RegCloseKey(HKEY key) {
    return keys_.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

} // namespace kerrow
