#pragma once

#include "../DeviceLayer.h"

#include <string>

namespace kerrow {

struct EjectOutcome {
    CONFIGRET result = CR_SUCCESS;
    PNP_VETO_TYPE vetoType = PNP_VetoTypeUnknown;
    std::string vetoName; // what refused: a mount point or a udisks2 object
};

// Takes a device out of the system the way safe removal does.
class Ejector {
public:
    virtual ~Ejector() = default;
    // rel: the node's path below /sys/devices.
    virtual EjectOutcome Eject(const std::string& rel) = 0;
};

} // namespace kerrow
