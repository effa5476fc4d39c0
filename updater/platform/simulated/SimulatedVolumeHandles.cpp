/*
 * Imitates volume handles by bookkeeping: open() puts a number in open_, close() takes it out, and
 * the requests between check that it is there. Scripted results are consulted on the way, and
 * every call ends in record(), which logs it before running the hook.
 */
#include "platform/simulated/SimulatedVolumeHandles.h"

#include "platform/Clock.h"
#include "platform/Prefix.h"

#include <algorithm>

namespace platform {

SimulatedVolumeHandles::SimulatedVolumeHandles(const Clock& clock, const Prefix& prefix)
    : clock_(clock), prefix_(prefix) {}

namespace {

// "\\.\E:" -> 'E'; a null QChar for anything else.
QChar volumeLetter(const QString& path) {
    const QString head = QStringLiteral("\\\\.\\");
    if (path.size() != head.size() + 2 || !path.startsWith(head) ||
        path[head.size() + 1] != QLatin1Char(':'))
        return {};
    const QChar letter = path[head.size()];
    // The ASCII limit is needed because isLetter() also accepts letters of other alphabets.
    return letter.unicode() < 0x80 && letter.isLetter() ? letter.toUpper() : QChar();
}

} // namespace

// The handle set has already changed by now, so a hook that asks isOpen() sees the outcome of the
// call.
void SimulatedVolumeHandles::record(const Call& call) {
    calls.push_back(call);
    if (onCall)
        onCall(calls.back());
}

VolumeHandles::Opened SimulatedVolumeHandles::open(const QString& volumePath) {
    int error = 0;
    // A scripted entry replaces the path checks entirely: a 0 opens even a letter that is not
    // mapped.
    if (!openErrors.empty()) {
        error = openErrors.front();
        openErrors.pop_front();
    } else {
        const QChar letter = volumeLetter(volumePath);
        if (letter.isNull())
            error = ErrorInvalidName;
        else if (!prefix_.driveTarget(letter))
            error = ErrorFileNotFound;
    }
    Opened result;
    if (error == 0) {
        result.handle = next_++;
        open_.insert(result.handle);
    } else {
        result.error = error;
    }
    record({Op::Open, volumePath, result.handle, result.ok(), clock_.tickCount()});
    return result;
}

// A script can only turn success into failure: true does not help a handle that is not open. The
// entry is used up in either case.
bool SimulatedVolumeHandles::request(Op op, Handle handle, std::deque<bool>& script) {
    bool ok = isOpen(handle);
    if (!script.empty()) {
        ok = ok && script.front();
        script.pop_front();
    }
    record({op, {}, handle, ok, clock_.tickCount()});
    return ok;
}

bool SimulatedVolumeHandles::lock(Handle handle) {
    return request(Op::Lock, handle, lockResults);
}
bool SimulatedVolumeHandles::dismount(Handle handle) {
    return request(Op::Dismount, handle, dismountResults);
}
bool SimulatedVolumeHandles::unlock(Handle handle) {
    return request(Op::Unlock, handle, unlockResults);
}

bool SimulatedVolumeHandles::close(Handle handle) {
    const bool ok = open_.erase(handle) > 0;
    record({Op::Close, {}, handle, ok, clock_.tickCount()});
    return ok;
}

// Failed requests count as well.
int SimulatedVolumeHandles::count(Op op) const {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [op](const Call& c) { return c.op == op; }));
}

} // namespace platform
