/*
 * Queues device-change messages and hands them in order to the current window procedure. post()
 * adds a message and, when a Qt application exists, schedules a delivery; on the virtual clock a
 * pass hook drains the queue instead. Both ways end in deliverPending(), which finds nothing to do
 * if the other came first.
 */
#include "platform/Volumes.h"

#include "platform/simulated/VirtualClock.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace platform {

DeviceChange DeviceChange::volume(WPARAM event, std::uint32_t unitMask, std::uint16_t flags) {
    DEV_BROADCAST_VOLUME record;
    record.dbcv_unitmask = unitMask;
    record.dbcv_flags = flags;
    return DeviceChange{event, record};
}

// Either case works: e and E both give 1 << 4 = 16.
std::uint32_t unitMaskOf(QChar letter) {
    const QChar upper = letter.toUpper();
    if (upper < QLatin1Char('A') || upper > QLatin1Char('Z'))
        return 0;
    return 1u << (upper.unicode() - 'A');
}

LRESULT DefWindowProc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_DEVICECHANGE ? TRUE_RESULT : 0;
}

Volumes::Volumes(Clock& clock) : proc_(DefWindowProc), alive_(std::make_shared<bool>(true)) {
    // On the virtual clock every pass of the pump delivers; on the real one a queued call does.
    if (auto* virtualClock = dynamic_cast<VirtualClock*>(&clock)) {
        // The clock keeps the hook and may outlive this object; the expired pointer then stops the
        // call.
        std::weak_ptr<bool> alive = alive_;
        virtualClock->addPassHook([this, alive] {
            if (!alive.expired())
                deliverPending();
        });
    }
}

Volumes::~Volumes() = default;

WindowProc Volumes::setWindowProc(HWND window, WindowProc proc) {
    WindowProc previous = std::move(proc_);
    window_ = window;
    proc_ = proc ? std::move(proc) : WindowProc(DefWindowProc);
    return previous;
}

void Volumes::post(DeviceChange change) {
    pending_.push_back(change);
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(
            &context_, [this] { deliverPending(); }, Qt::QueuedConnection);
}

void Volumes::deliverPending() {
    // Taken off the queue before the call: a handler that lets events run gets the next one.
    while (!pending_.empty()) {
        const DeviceChange change = pending_.front();
        pending_.pop_front();
        // A copy, since the handler may replace proc_ while it runs.
        const WindowProc proc = proc_;
        if (!proc)
            continue;
        LPARAM lParam = 0;
        // Points into the local change, so the handler may use the record only during the call.
        if (change.record)
            lParam = reinterpret_cast<LPARAM>(&*change.record);
        proc(window_, WM_DEVICECHANGE, change.event, lParam);
    }
}

} // namespace platform
