/*
 * Checks how waits and timers behave as time passes. Nearly all tests run on a virtual clock,
 * where the exact tick of each event can be stated and nothing really sleeps. The last test uses
 * the real clock and Qt's event loop, and so asserts lower bounds alone. Timers are bound to a
 * clock and tick while that clock is advanced or while a wait lets events run.
 */
#include "platform/Clock.h"
#include "platform/WaitWithEvents.h"
#include "platform/linux/RealClock.h"
#include "platform/simulated/VirtualClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using platform::Timer;
using platform::VirtualClock;

namespace {

// Counts the event passes a wait makes, and the ticks between them.
struct CountingClock : VirtualClock {
    using VirtualClock::VirtualClock;
    int passes = 0;
    // Counts the call and hands it on unchanged, so the wait under test behaves as on a plain
    // VirtualClock.
    void letEventsRun(std::uint32_t hint) override {
        ++passes;
        VirtualClock::letEventsRun(hint);
    }
};

} // namespace

TEST(WaitWithEvents, ReturnsOnlyAfterMoreThanTheWait) {
    struct Case {
        std::uint32_t startTick;
        std::int32_t ms;
    };
    const Case cases[] = {
        {0, 0},
        {0, 1},
        {0, 200},
        {1000, 3000},
        {0xFFFFFF00u, 200}, // wraps in the middle of the wait
        {0xFFFFFFFFu, 7000},
        {0xFFFFFFFFu, 0},
    };
    for (const Case& c : cases) {
        CountingClock clock(c.startTick, false);
        WaitWithEvents(clock, c.ms);
        // Unsigned subtraction stays right across the wrap: from 0xFFFFFFFF a wait of 7000 ends at
        // tick 7000, and 7000 - 0xFFFFFFFF gives 7001.
        const std::uint32_t passed = clock.tickCount() - c.startTick;
        EXPECT_GT(passed, static_cast<std::uint32_t>(c.ms))
            << "start " << c.startTick << " wait " << c.ms;
        // With the check above this leaves one possible result, ms + 1 ticks.
        EXPECT_LE(passed, static_cast<std::uint32_t>(c.ms) + 1) << "overshoot, wait " << c.ms;
        EXPECT_GE(clock.passes, 1);
    }
}

TEST(WaitWithEvents, ZeroAndNegativeWaitsRunEventsOnce) {
    // -5 must not be read as an unsigned number, which would be a wait of 4294967291 ms.
    for (std::int32_t ms : {0, -5}) {
        CountingClock clock(0, false);
        WaitWithEvents(clock, ms);
        EXPECT_EQ(clock.passes, 1) << ms;
    }
}

TEST(WaitWithEvents, DueTimersFireInOrderDuringTheWait) {
    VirtualClock clock(0, false);
    std::vector<std::string> fired;
    Timer a(clock, 300), b(clock, 100), c(clock, 100);
    a.onTick = [&] {
        fired.push_back("a@" + std::to_string(clock.tickCount()));
        a.setEnabled(false);
    };
    b.onTick = [&] { fired.push_back("b@" + std::to_string(clock.tickCount())); };
    c.onTick = [&] {
        fired.push_back("c@" + std::to_string(clock.tickCount()));
        c.setEnabled(false);
    };
    a.setEnabled(true);
    b.setEnabled(true);
    c.setEnabled(true); // same due time as b, started later: fires after b
    WaitWithEvents(clock, 350);
    // At 300 both a and b are due. a was started at 0 and b's third period began at 200, so a goes
    // first. The wait ends before b's next tick at 400.
    const std::vector<std::string> expected = {"b@100", "c@100", "b@200", "a@300", "b@300"};
    EXPECT_EQ(fired, expected);
}

TEST(Timer, BehavesAsAFormsTimer) {
    VirtualClock clock(0, false);
    Timer t(clock, 100);
    int ticks = 0;
    t.onTick = [&] { ++ticks; };

    clock.advance(500);
    EXPECT_EQ(ticks, 0) << "a disabled timer never ticks";

    t.setEnabled(true);
    clock.advance(250);
    EXPECT_EQ(ticks, 2);

    clock.advance(40);  // 290: 10 ms before the next tick
    // At 290 the count starts afresh, which moves the next tick from 300 to 390; the two advances
    // below stop at 380 and at 390.
    t.setEnabled(true); // enabling again restarts the count
    clock.advance(90);
    EXPECT_EQ(ticks, 2);
    clock.advance(10);
    EXPECT_EQ(ticks, 3);

    // Set at 390, so the next tick is due at 1390.
    t.setInterval(1000); // a new interval while enabled restarts the count too
    clock.advance(999);
    EXPECT_EQ(ticks, 3);
    clock.advance(1);
    EXPECT_EQ(ticks, 4);
}

TEST(Timer, HandlerThatDisablesItselfStopsFurtherTicks) {
    VirtualClock clock(0, false);
    Timer t(clock, 50);
    int ticks = 0;
    t.onTick = [&] {
        ++ticks;
        t.setEnabled(false);
    };
    t.setEnabled(true);
    clock.advance(1000);
    EXPECT_EQ(ticks, 1);
}

TEST(Timer, NeverReentersARunningHandler) {
    VirtualClock clock(0, false);
    Timer t(clock, 10);
    int depth = 0, maxDepth = 0, ticks = 0;
    t.onTick = [&] {
        ++ticks;
        maxDepth = std::max(maxDepth, ++depth);
        // The nested wait spans ten periods of this timer while its handler is still running; a
        // re-entry would raise depth to 2. Waiting on the first tick alone keeps the test short.
        if (ticks == 1)
            WaitWithEvents(clock, 100); // events run inside the handler
        --depth;
    };
    t.setEnabled(true);
    clock.advance(300);
    EXPECT_EQ(maxDepth, 1);
    // Shows that the timer goes on once the handler has returned.
    EXPECT_GT(ticks, 1);
}

TEST(Timer, ZeroIntervalNeverTicks) {
    VirtualClock clock(0, false);
    Timer t(clock, 0);
    int ticks = 0;
    t.onTick = [&] { ++ticks; };
    t.setEnabled(true);
    clock.advance(100);
    EXPECT_EQ(ticks, 0);
}

// On the real clock every interval is a minimum: Qt's coarse timers may fire up to 5% early,
// which made the 7000 ms end wait last 6.65 s. Only lower bounds are checked, so a loaded
// machine cannot make this fail.
TEST(RealTimer, NeverTicksBeforeItsInterval) {
    // Qt's timers need an application object. It keeps references to argc and argv, hence the
    // statics, and it is left alive for later tests.
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "platform_tests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    platform::RealClock clock;
    for (const int interval : {40, 300}) {
        Timer timer(clock, interval);
        std::vector<qint64> ticks;
        QElapsedTimer since;
        timer.onTick = [&] {
            ticks.push_back(since.nsecsElapsed());
            if (ticks.size() == 3)
                timer.setEnabled(false);
        };
        // Started before the timer is enabled, so the delay between the two can lengthen the first
        // measured gap but never shorten it.
        since.start();
        timer.setEnabled(true);
        QElapsedTimer limit;
        limit.start();
        // The limit turns a timer that never fires into a failure at the assertion below instead
        // of an endless loop.
        while (ticks.size() < 3 && limit.elapsed() < 20000)
            clock.letEventsRun(5);
        ASSERT_EQ(ticks.size(), 3u) << interval;
        qint64 previous = 0;
        for (const qint64 at : ticks) {
            EXPECT_GE(at - previous, static_cast<qint64>(interval) * 1000000) << interval;
            previous = at;
        }
    }
}
