#include "platform/simulated/VirtualClock.h"

#include <QCoreApplication>
#include <algorithm>

namespace platform {

VirtualClock::VirtualClock(std::uint32_t startTick, bool pumpQtEvents)
    : start_(startTick), now_(startTick), pumpQt_(pumpQtEvents) {}

void VirtualClock::letEventsRun(std::uint32_t idleHintMs) {
    if (pumpQt_ && QCoreApplication::instance())
        QCoreApplication::processEvents();
    for (auto& hook : hooks_)
        hook();
    // One step, or, when the caller is going to wait anyway, straight to the next due timer
    // or the end of its wait, whichever comes first.
    std::uint64_t step = kStepMs;
    if (idleHintMs > kStepMs) {
        std::uint64_t target = now_ + idleHintMs;
        for (const auto& [timer, due] : due_)
            if (!timer->firing())
                target = std::min(target, std::max(due.at, now_ + kStepMs));
        step = target - now_;
    }
    advance(step);
}

void VirtualClock::advance(std::uint64_t ms) {
    const std::uint64_t until = now_ + ms;
    fireDue(until);
    now_ = std::max(now_, until);
}

void VirtualClock::fireDue(std::uint64_t until) {
    for (;;) {
        Timer* next = nullptr;
        Due best{};
        for (const auto& [timer, due] : due_) {
            if (due.at > until || timer->firing())
                continue;
            if (!next || due.at < best.at || (due.at == best.at && due.order < best.order)) {
                next = timer;
                best = due;
            }
        }
        if (!next)
            return;
        now_ = std::max(now_, best.at);
        // Count the next interval from this tick; the handler may restart or stop the timer.
        due_[next] = Due{now_ + static_cast<std::uint64_t>(next->interval()), nextOrder_++};
        next->fire();
    }
}

void VirtualClock::timerStarted(Timer* timer) {
    due_[timer] = Due{now_ + static_cast<std::uint64_t>(timer->interval()), nextOrder_++};
}

void VirtualClock::timerStopped(Timer* timer) {
    due_.erase(timer);
}

} // namespace platform
