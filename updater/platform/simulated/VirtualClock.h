#pragma once

#include "platform/Clock.h"

#include <cstdint>
#include <functional>
#include <map>

namespace platform {

// Deterministic time for tests: it moves only when events run (one step per pass) or when a test
// advances it, and due timers fire in the order they fall due.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(std::uint32_t startTick = 0, bool pumpQtEvents = true);

    std::uint32_t tickCount() const override { return static_cast<std::uint32_t>(now_); }
    void letEventsRun(std::uint32_t idleHintMs = 0) override;
    // Time here moves only when events run: a hot loop that waited for it to move would never
    // let them run, so it lets them run at every check instead.
    std::uint32_t pumpIntervalMs() const override { return 0; }

    // Moves time forward by ms, firing every timer that falls due on the way.
    void advance(std::uint64_t ms);
    // Milliseconds since the clock was made (does not wrap).
    std::uint64_t elapsed() const { return now_ - start_; }
    // Hooks run on every pass of the event pump, before the timers (simulated devices use it).
    void addPassHook(std::function<void()> hook) { hooks_.push_back(std::move(hook)); }

    // The step one pass of the event pump moves time by.
    static constexpr std::uint64_t kStepMs = 1;

protected:
    void timerStarted(Timer* timer) override;
    void timerStopped(Timer* timer) override;

private:
    struct Due {
        std::uint64_t at;
        std::uint64_t order; // ties fire in the order the timers were started
    };
    void fireDue(std::uint64_t until);

    std::uint64_t start_;
    std::uint64_t now_;
    std::uint64_t nextOrder_ = 0;
    bool pumpQt_;
    std::map<Timer*, Due> due_;
    std::vector<std::function<void()>> hooks_;
};

} // namespace platform
