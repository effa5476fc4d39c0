#include "platform/linux/RealClock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <thread>
#include <time.h>

namespace platform {

namespace {
// Longest sleep of one pass: short enough that a wait ends within a few ms of its deadline.
constexpr std::uint32_t kSliceMs = 5;
} // namespace

RealClock::RealClock() = default;
RealClock::~RealClock() = default;

std::uint32_t RealClock::tickCount() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

void RealClock::letEventsRun(std::uint32_t idleHintMs) {
    const std::uint32_t slice = std::min(idleHintMs, kSliceMs);
    if (!QCoreApplication::instance()) {
        if (slice > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        return;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (slice == 0)
        return;
    // Sleep until an event arrives or the slice ends, instead of spinning the processor.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(static_cast<int>(slice));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void RealClock::timerStarted(Timer* timer) {
    auto& qt = timers_[timer];
    if (!qt) {
        qt = std::make_unique<QTimer>();
        QObject::connect(qt.get(), &QTimer::timeout, [timer] { timer->fire(); });
    }
    qt->start(timer->interval());
}

void RealClock::timerStopped(Timer* timer) {
    auto it = timers_.find(timer);
    if (it != timers_.end())
        it->second->stop();
}

void RealClock::timerDestroyed(Timer* timer) {
    timers_.erase(timer);
}

} // namespace platform
