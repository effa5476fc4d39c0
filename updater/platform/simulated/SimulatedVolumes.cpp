/*
 * Turns mapping changes in the prefix into volume messages. In both directions the mapping changes
 * first and the message is posted only if that worked, so a receiver of the message finds the
 * prefix already up to date.
 */
#include "platform/simulated/SimulatedVolumes.h"

#include "platform/Prefix.h"

namespace platform {

SimulatedVolumes::SimulatedVolumes(Clock& clock, Prefix& prefix)
    : Volumes(clock), prefix_(prefix) {}

std::optional<QChar> SimulatedVolumes::attach(const QString& hostFolder, std::uint16_t flags) {
    const std::optional<QChar> letter = prefix_.firstFreeLetter();
    if (!letter || !prefix_.mapDrive(*letter, hostFolder))
        return std::nullopt;
    post(DeviceChange::volume(DBT_DEVICEARRIVAL, unitMaskOf(*letter), flags));
    return letter;
}

bool SimulatedVolumes::detach(QChar letter, std::uint16_t flags) {
    if (!prefix_.driveTarget(letter) || !prefix_.unmapDrive(letter))
        return false;
    post(DeviceChange::volume(DBT_DEVICEREMOVECOMPLETE, unitMaskOf(letter), flags));
    return true;
}

} // namespace platform
