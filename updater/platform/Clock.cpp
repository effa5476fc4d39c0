/*
 * Tells the clock whenever a change of interval or enabled flag starts or stops the count, and
 * runs the tick handler.
 */
#include "platform/Clock.h"

namespace platform {

void Timer::setInterval(int ms) {
    interval_ = ms;
    if (running())
        clock_.timerStarted(this);
    else
        clock_.timerStopped(this);
}

void Timer::setEnabled(bool on) {
    enabled_ = on;
    if (running())
        clock_.timerStarted(this);
    else
        clock_.timerStopped(this);
}

void Timer::fire() {
    if (firing_ || !running())
        return;
    firing_ = true;
    // Reset by a destructor, so a handler that throws does not block later ticks.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{firing_};
    if (onTick)
        onTick();
}

} // namespace platform
