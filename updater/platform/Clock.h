#pragma once

#include <cstdint>
#include <functional>

namespace platform {

class Timer;

// The tick count, the timers and the event pump. One clock serves the whole program; the real
// one runs on the monotonic clock, the virtual one only moves when events run or a test advances
// it.
class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds, 32 bits, wrapping around like the system's tick count.
    virtual std::uint32_t tickCount() const = 0;

    // Lets every pending event run once: window events, device events, due timers.
    // idleHintMs says how long the caller is going to wait anyway; a clock may spend up to that
    // long idling before it returns (the real clock sleeps in short slices instead of spinning).
    virtual void letEventsRun(std::uint32_t idleHintMs = 0) = 0;

    // How long a hot loop (a download's reads, cleaning, a digest) may go on between two
    // chances for events: about 10 ms keeps the window responsive without paying for a pump
    // on every pass.
    virtual std::uint32_t pumpIntervalMs() const { return 10; }

    // Makes a call that blocks on a device (a copy, a flush, the freeing of a large file's
    // blocks) and returns when it has, rethrowing what it threw. The real clock makes it on a
    // helper thread and lets events run meanwhile, calling whileWaiting after each pass, so the
    // window never waits for a disk; the call must touch nothing but what it was given. Here it
    // is simply made (the call then looks after whileWaiting itself).
    virtual void waitFor(const std::function<void()>& blockingCall,
                         const std::function<void()>& whileWaiting) {
        blockingCall();
    }

protected:
    friend class Timer;
    virtual void timerStarted(Timer* timer) = 0; // (re)start counting from now
    virtual void timerStopped(Timer* timer) = 0;
    virtual void timerDestroyed(Timer* timer) { timerStopped(timer); }
};

// A form's timer: an interval, an enabled flag and a tick handler. Enabling, or changing the
// interval while enabled, restarts the count. A handler that disables its timer stops further
// ticks; a tick never re-enters a handler that is still running.
class Timer {
public:
    Timer(Clock& clock, int intervalMs) : clock_(clock), interval_(intervalMs) {}
    ~Timer() { clock_.timerDestroyed(this); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    int interval() const { return interval_; }
    void setInterval(int ms);
    bool enabled() const { return enabled_; }
    void setEnabled(bool on);

    std::function<void()> onTick;

    // Called by the clock when the interval has passed.
    void fire();
    bool firing() const { return firing_; }
    // Whether the clock should count for this timer: enabled with a positive interval.
    bool running() const { return enabled_ && interval_ > 0; }

private:
    Clock& clock_;
    int interval_;
    bool enabled_ = false;
    bool firing_ = false;
};

} // namespace platform
