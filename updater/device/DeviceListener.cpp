#include "device/DeviceListener.h"

#include "core/StatusReport.h"
#include "core/Updater.h"
#include "core/WindowsFamily.h"
#include "device/Identification.h"
#include "install/CompleteUpdate.h"
#include "install/FailureRecovery.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/WaitWithEvents.h"

#include <cstring>
#include <exception>
#include <map>

using namespace platform;

namespace modSubClassNewDevices {

namespace {

struct Hook {
    HWND window = nullptr;
    WindowProc previous;
};

// One window is hooked per program; tests make one Updater per case.
std::map<const Updater*, Hook>& hooks() {
    static std::map<const Updater*, Hook> table;
    return table;
}

} // namespace

void InstallDeviceHook(Updater& updater, HWND windowHandle) {
    Volumes* volumes = updater.platform.volumes();
    // A second hook would have the first as its previous procedure and call it for every
    // message: each message would be handled twice.
    if (!volumes || hooks().count(&updater))
        return;
    Hook hook;
    hook.window = windowHandle;
    hook.previous = volumes->setWindowProc(
        windowHandle, [&updater](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
            return DeviceWindowProc(updater, hwnd, message, wParam, lParam);
        });
    hooks()[&updater] = std::move(hook);
}

void RemoveDeviceHook(Updater& updater) {
    const auto it = hooks().find(&updater);
    if (it == hooks().end())
        return;
    if (Volumes* volumes = updater.platform.volumes())
        volumes->setWindowProc(it->second.window, it->second.previous);
    hooks().erase(it);
}

bool DeviceHookInstalled(const Updater& updater) {
    return hooks().count(&updater) > 0;
}

LRESULT DeviceWindowProc(Updater& updater, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Taken now: the hook may be removed while the message is being handled.
    const auto it = hooks().find(&updater);
    const WindowProc previous =
        it != hooks().end() ? it->second.previous : WindowProc(DefWindowProc);
    if (message == WM_DEVICECHANGE) {
        try {
            HandleDeviceChange(updater, wParam, lParam);
        } catch (const platform::Error&) {
        } catch (const std::exception&) {
        }
    }
    return previous ? previous(hwnd, message, wParam, lParam)
                    : DefWindowProc(hwnd, message, wParam, lParam);
}

QString UnitMaskToLetter(std::uint32_t mask) {
    if (mask == 0)
        return QString(); // no letter: halving would never end
    int code = 65;
    while ((mask & 1u) == 0) {
        mask >>= 1;
        ++code;
    }
    return QString(QChar(code));
}

void HandleDeviceChange(Updater& updater, WPARAM wParam, LPARAM lParam) {
    if (lParam == 0)
        return;
    DEV_BROADCAST_HDR header;
    std::memcpy(&header, reinterpret_cast<const void*>(lParam), sizeof header);
    bool isVolume = header.dbch_devicetype == DBT_DEVTYP_VOLUME;
    DEV_BROADCAST_VOLUME volume;
    // A record that says it is shorter than a volume record is not read past its end.
    if (isVolume && header.dbch_size < sizeof(DEV_BROADCAST_VOLUME))
        isVolume = false;
    if (isVolume)
        std::memcpy(&volume, reinterpret_cast<const void*>(lParam), sizeof volume);

    const bool plain = isVolume && (volume.dbcv_flags & (DBTF_MEDIA | DBTF_NET)) == 0;
    auto& state = updater.state;

    if (wParam == DBT_DEVICEARRIVAL) {
        if (!plain || volume.dbcv_unitmask == 0)
            return;
        const QString letter = UnitMaskToLetter(volume.dbcv_unitmask);
        // A drive that comes while a unit is connected keeps its letter in the layer, but
        // unitDrive goes on naming the unit that the run writes to and ejects.
        if (state.unitConnected || state.unitReady)
            return;
        // A unit plugged in again while its failed run still finishes would be ejected or reset
        // by that run's end: it waits until the run is over.
        if (state.runActive) {
            state.heldArrival = letter;
            return;
        }
        // The last run's closing text gives way to the new unit at once; its end timer would
        // otherwise reset the new recognition.
        if (updater.main.tmrEndWait.enabled()) {
            updater.main.tmrEndWait.setEnabled(false);
            BackToWaiting(updater);
        }
        state.unitDrive = letter;
        WaitWithEvents(updater.platform.clock(), kArrivalWaitMs);
        // A later arrival handled during the wait may have recognised the unit already; a
        // second recognition would arm a second run on it.
        if (state.unitConnected || state.unitReady)
            return;
        if (IsWindows9x(updater.main.windowsFamily))
            IdentifyByInfoFile(updater);
        else
            ProbePhysicalDrives(updater);
        WaitWithEvents(updater.platform.clock(), kArrivalWaitMs);
    } else if (wParam == DBT_DEVICEREMOVECOMPLETE) {
        if (!plain || volume.dbcv_unitmask == 0)
            return;
        const QString letter = UnitMaskToLetter(volume.dbcv_unitmask);
        if (letter == state.heldArrival)
            state.heldArrival.clear();
        if (letter == state.unitDrive && state.unitConnected) {
            ResetRunState(updater);
            if (!state.ejectStarted)
                ReportUpdateFailed(updater);
        }
    }
}

void AnnounceHeldArrival(Updater& updater) {
    const QString letter = updater.state.heldArrival;
    updater.state.heldArrival.clear();
    Volumes* volumes = updater.platform.volumes();
    if (letter.isEmpty() || !volumes ||
        !updater.platform.files().exists(letter + QStringLiteral(":\\")))
        return;
    volumes->post(DeviceChange::volume(DBT_DEVICEARRIVAL, unitMaskOf(letter.at(0))));
}

} // namespace modSubClassNewDevices
