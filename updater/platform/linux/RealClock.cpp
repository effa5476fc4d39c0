#include "platform/linux/RealClock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <exception>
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

void RealClock::waitFor(const std::function<void()>& blockingCall,
                        const std::function<void()>& whileWaiting) {
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    std::thread helper([&] {
        try {
            blockingCall();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    while (!done) {
        letEventsRun(1);
        if (whileWaiting)
            whileWaiting();
    }
    helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

void RealClock::timerStarted(Timer* timer) {
    Running& r = timers_[timer];
    if (!r.qt) {
        r.qt = std::make_unique<QTimer>();
        // Coarse timers may fire up to 5% early; every interval is a minimum.
        r.qt->setTimerType(Qt::PreciseTimer);
        r.qt->setSingleShot(true);
        QObject::connect(r.qt.get(), &QTimer::timeout, [this, timer] { timeout(timer); });
    }
    r.since.start();
    r.qt->start(timer->interval());
}

void RealClock::timeout(Timer* timer) {
    const auto it = timers_.find(timer);
    if (it == timers_.end())
        return;
    Running& r = it->second;
    const qint64 intervalNs = static_cast<qint64>(timer->interval()) * 1000000;
    const qint64 left = intervalNs - r.since.nsecsElapsed();
    if (left > 0) {
        r.qt->start(static_cast<int>((left + 999999) / 1000000));
        return;
    }
    // The next interval counts from this tick; the handler may stop or restart the timer.
    r.since.start();
    r.qt->start(timer->interval());
    timer->fire();
}

void RealClock::timerStopped(Timer* timer) {
    auto it = timers_.find(timer);
    if (it != timers_.end())
        it->second.qt->stop();
}

void RealClock::timerDestroyed(Timer* timer) {
    auto it = timers_.find(timer);
    if (it == timers_.end())
        return;
    // A timer may go inside its own tick: the QTimer is still in its signal then.
    QTimer* qt = it->second.qt.release();
    qt->stop();
    QObject::disconnect(qt, nullptr, nullptr, nullptr);
    if (QCoreApplication::instance())
        qt->deleteLater();
    else
        delete qt;
    timers_.erase(it);
}

} // namespace platform
