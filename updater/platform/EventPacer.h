#pragma once

#include "platform/Clock.h"

#include <cstdint>

// Lets events run from a hot loop without paying for a pump on every pass: the clock is read
// every few hundred passes and events run once the clock's pump interval (10 ms on the real
// clock) has gone by since the last pump.
class EventPacer {
public:
    explicit EventPacer(platform::Clock& clock, int passesPerCheck = 256)
        : clock_(clock), passesPerCheck_(passesPerCheck), last_(clock.tickCount()) {}

    // One pass of the loop; the caller may count a large block as a check on its own.
    void pass() {
        if (++passes_ < passesPerCheck_)
            return;
        check();
    }
    // Reads the clock now and pumps if the interval has passed.
    void check() {
        if (due())
            pump();
    }
    // The two halves of check(), for a loop that has something to show before events run.
    bool due() {
        passes_ = 0;
        return clock_.tickCount() - last_ >= clock_.pumpIntervalMs();
    }
    void pump() {
        clock_.letEventsRun();
        last_ = clock_.tickCount();
    }

private:
    platform::Clock& clock_;
    int passesPerCheck_;
    int passes_ = 0;
    std::uint32_t last_;
};
