#pragma once

#include <cstddef>

namespace kerrow {

constexpr std::size_t kDeviceNameSize = 512;

// The device instance identifier behind a drive ("E:"), from its MountedDevices value. True
// whenever the value names a device, even with an empty identifier.
bool DriveToDeviceId(const char* drive, char* out, std::size_t size);

// The device's FriendlyName, else its DeviceDesc. out holds kDeviceNameSize characters.
bool GetDeviceName(const char* identifier, char* out);

} // namespace kerrow
