#pragma once

#include <any>
#include <cstdint>
#include <functional>

namespace kerrow {

// Windows' own widths and values, so that the tool's logic reads as it did against setupapi.dll
// and the registry.
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using DEVINST = std::uint32_t;
using CONFIGRET = std::uint32_t;
using PNP_VETO_TYPE = std::uint32_t;
using HMODULE = std::uintptr_t; // 0: none
using HKEY = std::uintptr_t;    // 0: none

constexpr CONFIGRET CR_SUCCESS = 0x00;
constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
constexpr CONFIGRET CR_FAILURE = 0x13;
constexpr CONFIGRET CR_REMOVE_VETOED = 0x17;
constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
constexpr CONFIGRET CR_DEVICE_NOT_THERE = 0x24;
constexpr CONFIGRET CR_NOT_DISABLEABLE = 0x28;
constexpr CONFIGRET CR_REMOTE_COMM_FAILURE = 0x30;
constexpr CONFIGRET CR_ACCESS_DENIED = 0x33;
constexpr CONFIGRET CR_CALL_NOT_IMPLEMENTED = 0x34;

constexpr ULONG DN_ROOT_ENUMERATED = 0x00000001;
constexpr ULONG DN_DRIVER_LOADED = 0x00000002;
constexpr ULONG DN_STARTED = 0x00000008;
constexpr ULONG DN_HAS_PROBLEM = 0x00000400;
constexpr ULONG DN_REMOVABLE = 0x00004000;

// "The drivers for this device are not installed."
constexpr ULONG CM_PROB_FAILED_INSTALL = 28;

constexpr PNP_VETO_TYPE PNP_VetoTypeUnknown = 0;
constexpr PNP_VETO_TYPE PNP_VetoOutstandingOpen = 5;

constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;
constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_MORE_DATA = 234;

// The Configuration Manager's entry points as GetProcAddress hands them out.
using CM_Locate_DevNodeA_Fn =
    std::function<CONFIGRET(DEVINST* devInst, const char* deviceId, ULONG flags)>;
using CM_Get_Child_Fn = std::function<CONFIGRET(DEVINST* child, DEVINST devInst, ULONG flags)>;
using CM_Get_Sibling_Fn = std::function<CONFIGRET(DEVINST* sibling, DEVINST devInst, ULONG flags)>;
using CM_Get_DevNode_Status_Fn =
    std::function<CONFIGRET(ULONG* status, ULONG* problem, DEVINST devInst, ULONG flags)>;
using CM_Get_Device_ID_Size_Fn =
    std::function<CONFIGRET(ULONG* length, DEVINST devInst, ULONG flags)>;
using CM_Get_Device_IDA_Fn =
    std::function<CONFIGRET(DEVINST devInst, char* buffer, ULONG bufferLength, ULONG flags)>;
using CM_Request_Device_EjectA_Fn = std::function<CONFIGRET(
    DEVINST devInst, PNP_VETO_TYPE* vetoType, char* vetoName, ULONG nameLength, ULONG flags)>;

// The few operations of the system the tool calls, with the semantics it relies on. The real
// one sits on sysfs (linux/LinuxDeviceLayer); tests put their own in its place.
class DeviceLayer {
public:
    virtual ~DeviceLayer() = default;

    // Low byte the major version, next byte the minor; top bit set on the 9x family.
    virtual DWORD GetVersion() = 0;

    virtual HMODULE GetModuleHandleA(const char* name) = 0;
    virtual HMODULE LoadLibraryA(const char* name) = 0;
    virtual bool FreeLibrary(HMODULE module) = 0;
    virtual DWORD GetLastError() = 0;
    // The export of that exact name, holding one of the *_Fn types above; empty when missing.
    virtual std::any GetProcAddress(HMODULE module, const char* name) = 0;

    virtual LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, DWORD access,
                               HKEY* key) = 0;
    // As Windows does it: ERROR_MORE_DATA with the needed size in *size when data is too small.
    virtual LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* type, std::uint8_t* data,
                                  DWORD* size) = 0;
    virtual LONG RegCloseKey(HKEY key) = 0;
};

// The layer the tool's operations call. main installs the real one.
DeviceLayer& CurrentDeviceLayer();
// Returns the previous layer; the caller keeps ownership.
DeviceLayer* InstallDeviceLayer(DeviceLayer* layer);

} // namespace kerrow
