#pragma once

#include "platform/Volumes.h"

#include <QString>
#include <vector>

namespace platform {

class Prefix;

// Folders attached and detached as drives by a test or the demo. Attaching maps the next free
// letter and sends its arrival; detaching unmaps it and sends its removal. The messages go out
// from the event pump, as the real ones do.
class SimulatedVolumes : public Volumes {
public:
    SimulatedVolumes(Clock& clock, Prefix& prefix);

    // The letter the folder got; nothing when every letter is taken. flags: DBTF_MEDIA,
    // DBTF_NET.
    std::optional<QChar> attach(const QString& hostFolder, std::uint16_t flags = 0);
    // Removes the drive (whatever mapped it) and sends its removal; false when the letter has
    // no drive.
    bool detach(QChar letter, std::uint16_t flags = 0);

    void noteDismounted(QChar letter) override { dismounted.push_back(letter.toUpper()); }
    // Every letter the completion step said it dismounted, in order.
    std::vector<QChar> dismounted;

private:
    Prefix& prefix_;
};

} // namespace platform
