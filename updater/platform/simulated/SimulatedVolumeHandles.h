#pragma once

#include "platform/VolumeHandles.h"

#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <vector>

namespace platform {

class Clock;
class Prefix;

// Volumes that only pretend: every request is recorded with the tick it came at, and answers
// what the test or the demo scripted. Nothing is ever locked, unmounted or ejected.
class SimulatedVolumeHandles : public VolumeHandles {
public:
    enum class Op { Open, Lock, Dismount, Unlock, Close };
    struct Call {
        Op op;
        QString path;  // Open only
        Handle handle; // the handle asked about; for Open the one given out
        bool ok;
        std::uint32_t tick;
    };

    SimulatedVolumeHandles(const Clock& clock, const Prefix& prefix);

    Opened open(const QString& volumePath) override;
    bool lock(Handle handle) override;
    bool dismount(Handle handle) override;
    bool unlock(Handle handle) override;
    bool close(Handle handle) override;
    bool isOpen(Handle handle) const override { return open_.count(handle) > 0; }

    // Scripted outcomes, used up in order; once a queue is empty every further request
    // succeeds. An open error of 0 means success; without a script an open succeeds when the
    // letter is mapped as a drive and fails with "file not found" otherwise.
    std::deque<int> openErrors;
    std::deque<bool> lockResults;
    std::deque<bool> dismountResults;
    std::deque<bool> unlockResults;
    // Runs after each request is recorded (a test may pull the unit out in the middle).
    std::function<void(const Call&)> onCall;

    std::vector<Call> calls;
    int count(Op op) const;
    std::size_t openCount() const { return open_.size(); }

private:
    bool request(Op op, Handle handle, std::deque<bool>& script);
    void record(const Call& call);

    const Clock& clock_;
    const Prefix& prefix_;
    std::set<Handle> open_;
    Handle next_ = 1000;
};

} // namespace platform
