/*
 * Hands the clock the time still left plus one millisecond on each pass, as the loop ends only
 * once passed exceeds wait.
 */
#include "platform/WaitWithEvents.h"

#include "platform/Clock.h"

void WaitWithEvents(platform::Clock& clock, std::int32_t ms) {
    const std::uint32_t wait = ms > 0 ? static_cast<std::uint32_t>(ms) : 0;
    const std::uint32_t start = clock.tickCount();
    std::uint32_t passed = 0;
    do {
        // Unsigned difference: right across the tick count's wrap.
        clock.letEventsRun(wait - passed + 1);
        passed = clock.tickCount() - start;
    } while (passed <= wait);
}
