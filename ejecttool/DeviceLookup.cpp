/*
 * Looks up device identifiers and names in the registry of the current DeviceLayer.
 * DriveToDeviceId turns the 16-bit device path stored for a drive into an instance identifier;
 * GetDeviceName takes such an identifier and returns its display text. Both clear the output first
 * and close the key before judging the answer, so a rejected value does not leave it open.
 */
#include "DeviceLookup.h"

#include "DeviceLayer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kerrow {

namespace {
constexpr DWORD kValueBufferSize = 1024;
constexpr std::size_t kValueNameSize = 256;
constexpr std::size_t kKeyPathSize = 1024;
// "\??\" in 16-bit characters.
constexpr std::uint8_t kDevicePrefix[8] = {0x5C, 0, 0x3F, 0, 0x3F, 0, 0x5C, 0};
} // namespace

bool DriveToDeviceId(const char* drive, char* out, std::size_t size) {
    if (out != nullptr && size > 0)
        out[0] = '\0';
    if (drive == nullptr || drive[0] == '\0' || out == nullptr || size == 0)
        return false;

    DeviceLayer& layer = CurrentDeviceLayer();
    HKEY key = 0;
    if (layer.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices", 0, KEY_QUERY_VALUE,
                            &key) != ERROR_SUCCESS)
        return false;
    char valueName[kValueNameSize];
    std::snprintf(valueName, sizeof valueName, "\\DosDevices\\%s", drive);
    std::uint8_t data[kValueBufferSize];
    DWORD dataSize = sizeof data;
    DWORD type = 0;
    const LONG queried = layer.RegQueryValueExA(key, valueName, &type, data, &dataSize);
    layer.RegCloseKey(key);
    // Anything but a binary value that starts with the prefix is refused; the size test comes
    // before memcmp so that it compares only bytes the query filled in.
    if (queried != ERROR_SUCCESS || type != REG_BINARY || dataSize < sizeof kDevicePrefix ||
        dataSize > sizeof data || std::memcmp(data, kDevicePrefix, sizeof kDevicePrefix) != 0)
        return false;

    const std::uint8_t* chars = data + sizeof kDevicePrefix;
    // Counts the 16-bit characters after the prefix: 28 bytes give 14 - 4 = 10, the bare prefix
    // gives 0, and an odd last byte is dropped.
    const std::size_t count = dataSize / 2 - 4;
    auto charAt = [chars](std::size_t i) {
        return static_cast<unsigned>(chars[2 * i] | (chars[2 * i + 1] << 8));
    };
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned c = charAt(i);
        char copied = static_cast<char>(c & 0xFF);
        if (c == '{')
            break;
        // "USB#A#1#{...}" becomes "USB\A\1": a # turns into a backslash, except the one right
        // before the brace, where the identifier ends.
        if (c == '#') {
            if (i + 1 < count && charAt(i + 1) == '{')
                break;
            copied = '\\';
        }
        // Characters beyond the buffer are dropped; one place is kept for the terminator.
        if (length < size - 1)
            out[length++] = copied;
    }
    out[length] = '\0';
    return true;
}

bool GetDeviceName(const char* identifier, char* out) {
    out[0] = '\0';
    if (identifier == nullptr || identifier[0] == '\0')
        return false;

    DeviceLayer& layer = CurrentDeviceLayer();
    char keyPath[kKeyPathSize];
    std::snprintf(keyPath, sizeof keyPath, "SYSTEM\\CurrentControlSet\\Enum\\%s", identifier);
    HKEY key = 0;
    if (layer.RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    std::uint8_t data[kValueBufferSize];
    DWORD dataSize = sizeof data;
    DWORD type = 0;
    LONG queried = layer.RegQueryValueExA(key, "FriendlyName", &type, data, &dataSize);
    if (queried != ERROR_SUCCESS) {
        // The size left over from the first query, but never more than the buffer holds: a
        // FriendlyName too long for it leaves the size it would have needed.
        dataSize = std::min<DWORD>(dataSize, sizeof data);
        queried = layer.RegQueryValueExA(key, "DeviceDesc", &type, data, &dataSize);
    }
    layer.RegCloseKey(key);
    if (queried != ERROR_SUCCESS || type != REG_SZ)
        return false;

    const std::size_t available = std::min<std::size_t>(dataSize, sizeof data);
    std::size_t length = 0;
    // A stored string need not end in a zero, so the loop is also bounded by the returned size and
    // by the room in out.
    while (length < available && length < kDeviceNameSize - 1 && data[length] != 0) {
        out[length] = static_cast<char>(data[length]);
        ++length;
    }
    out[length] = '\0';
    return true;
}

} // namespace kerrow
