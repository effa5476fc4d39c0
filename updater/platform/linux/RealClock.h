#pragma once

#include "platform/Clock.h"

#include <QElapsedTimer>
#include <map>
#include <memory>

class QTimer;

namespace platform {

// The monotonic clock and Qt's event loop: what users run.
class RealClock : public Clock {
public:
    RealClock();
    ~RealClock() override;

    std::uint32_t tickCount() const override;
    void letEventsRun(std::uint32_t idleHintMs = 0) override;
    void waitFor(const std::function<void()>& blockingCall,
                 const std::function<void()>& whileWaiting) override;

protected:
    void timerStarted(Timer* timer) override;
    void timerStopped(Timer* timer) override;
    void timerDestroyed(Timer* timer) override;

private:
    struct Running {
        std::unique_ptr<QTimer> qt;
        QElapsedTimer since; // from the (re)start of the count
    };
    void timeout(Timer* timer);

    std::map<Timer*, Running> timers_;
};

} // namespace platform
