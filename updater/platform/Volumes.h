#pragma once

#include <QChar>
#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

class Clock;

// The window-message types the device-change messages travel in.
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using HWND = const void*;

constexpr UINT WM_DEVICECHANGE = 0x219;
constexpr int GWL_WNDPROC = -4;
constexpr LRESULT TRUE_RESULT = 1;

// wParam of WM_DEVICECHANGE.
constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEQUERYREMOVE = 0x8001;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

constexpr std::uint32_t DBT_DEVTYP_VOLUME = 2;
constexpr std::uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;
constexpr std::uint16_t DBTF_MEDIA = 1;
constexpr std::uint16_t DBTF_NET = 2;

// The records lParam points at, laid out as Windows lays them out.
struct DEV_BROADCAST_HDR {
    std::uint32_t dbch_size = sizeof(DEV_BROADCAST_HDR);
    std::uint32_t dbch_devicetype = 0;
    std::uint32_t dbch_reserved = 0;
};
struct DEV_BROADCAST_VOLUME {
    std::uint32_t dbcv_size = sizeof(DEV_BROADCAST_VOLUME);
    std::uint32_t dbcv_devicetype = DBT_DEVTYP_VOLUME;
    std::uint32_t dbcv_reserved = 0;
    std::uint32_t dbcv_unitmask = 0;
    std::uint16_t dbcv_flags = 0;
};
static_assert(sizeof(DEV_BROADCAST_HDR) == 12, "DEV_BROADCAST_HDR is 12 bytes");
static_assert(sizeof(DEV_BROADCAST_VOLUME) == 20, "DEV_BROADCAST_VOLUME is 20 bytes");

// One WM_DEVICECHANGE message: the event and the record its lParam points at. Events without a
// record (DBT_DEVNODES_CHANGED) carry lParam 0.
struct DeviceChange {
    WPARAM event = 0;
    std::optional<DEV_BROADCAST_VOLUME> record;

    static DeviceChange volume(WPARAM event, std::uint32_t unitMask, std::uint16_t flags = 0);
};

// The unit mask of a drive letter: bit 0 is A. 0 for anything that is not a letter A..Z.
std::uint32_t unitMaskOf(QChar letter);

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// A window's own procedure as far as device messages go: every query is granted.
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The source of the volume events the updater reacts to: drives that appear and go as a whole,
// media changes and network drives. Each event is delivered as WM_DEVICECHANGE to the
// procedure of the window that receives them, from the event pump, one at a time; a handler
// that lets events run gets the next one nested, as Windows dispatches them.
class Volumes {
public:
    explicit Volumes(Clock& clock);
    virtual ~Volumes();
    Volumes(const Volumes&) = delete;
    Volumes& operator=(const Volumes&) = delete;

    // SetWindowLongA(window, GWL_WNDPROC, proc) for the one window that gets the device
    // messages: returns the procedure that was there, at first the window's own, DefWindowProc.
    WindowProc setWindowProc(HWND window, WindowProc proc);
    HWND window() const { return window_; }

    // For the completion step: "I am dismounting the volume of this letter". Call it before the
    // unmount (or at the latest before events run again after it). The unmount is then not
    // reported; the removal of the letter comes when the volume's device goes away, so the
    // updater's own dismount never looks like the unit being pulled out.
    virtual void noteDismounted(QChar letter) = 0;

    // Queues a message as the system would send it (tests also use it for events a backend
    // never makes, such as DBT_DEVICEQUERYREMOVE).
    void post(DeviceChange change);
    // Delivers the queued messages; called from the event pump.
    void deliverPending();

private:
    std::deque<DeviceChange> pending_;
    HWND window_ = nullptr;
    WindowProc proc_;
    std::shared_ptr<bool> alive_;
    QObject context_;
};

} // namespace platform
