#include "platform/EventPacer.h"

#include <gtest/gtest.h>

namespace {
// A clock the test moves by hand; counts the pumps.
class HandClock : public platform::Clock {
public:
    std::uint32_t tickCount() const override {
        ++reads;
        return now;
    }
    void letEventsRun(std::uint32_t) override { ++pumps; }
    std::uint32_t now = 0xFFFFFFF0u; // across the tick count's wrap
    mutable int reads = 0;
    int pumps = 0;

protected:
    void timerStarted(platform::Timer*) override {}
    void timerStopped(platform::Timer*) override {}
};
} // namespace

TEST(EventPacer, PumpsOnceTenMillisecondsHavePassed) {
    HandClock clock;
    EventPacer pacer(clock, 100);
    const int readsAtStart = clock.reads;
    for (int i = 0; i < 99; ++i)
        pacer.pass();
    EXPECT_EQ(clock.reads, readsAtStart) << "the clock is read only every 100 passes";
    clock.now += 9;
    pacer.pass();
    EXPECT_EQ(clock.pumps, 0);
    clock.now += 1;
    for (int i = 0; i < 100; ++i)
        pacer.pass();
    EXPECT_EQ(clock.pumps, 1);
    for (int i = 0; i < 100; ++i)
        pacer.pass();
    EXPECT_EQ(clock.pumps, 1) << "counted again from the pump";
    clock.now += 25;
    pacer.check();
    EXPECT_EQ(clock.pumps, 2);
}
