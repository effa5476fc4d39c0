#pragma once

#include <cstdint>

namespace platform {
class Clock;
}

// Waits more than ms milliseconds while letting pending events run; events run at least once,
// also for a wait of 0. Works across a wrap of the tick count.
void WaitWithEvents(platform::Clock& clock, std::int32_t ms);
