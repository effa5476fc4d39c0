#pragma once

#include "platform/Volumes.h"

#include <QString>
#include <cstdint>

struct Updater;

// The device-change listener: a window procedure put in front of the main window's own, which
// looks at every WM_DEVICECHANGE and passes every message on unchanged.
namespace modSubClassNewDevices {

constexpr int kArrivalWaitMs = 3000;

// Puts DeviceWindowProc in front of the window's procedure; called once by the main window's
// Load.
void InstallDeviceHook(Updater& updater, platform::HWND windowHandle);
// Gives the window its previous procedure back; called by the main window's Unload.
void RemoveDeviceHook(Updater& updater);
bool DeviceHookInstalled(const Updater& updater);

platform::LRESULT DeviceWindowProc(Updater& updater, platform::HWND hwnd, platform::UINT message,
                                   platform::WPARAM wParam, platform::LPARAM lParam);

// A plain volume's arrival may start the unit's recognition; the removal of the unit's drive
// during a run ends the run.
void HandleDeviceChange(Updater& updater, platform::WPARAM wParam, platform::LPARAM lParam);

// A plain volume that arrived while a run was under way was held back; once the run is over
// its arrival is sent again (when the drive is still there), so that it gets a run of its own.
void AnnounceHeldArrival(Updater& updater);

// The letter of the lowest set bit (0x10 gives "E"); empty for a mask without one.
QString UnitMaskToLetter(std::uint32_t mask);

} // namespace modSubClassNewDevices
