#pragma once

#include "Ejector.h"
#include "SysfsTree.h"

#include <QString>

namespace kerrow {

// Ejects through udisks2 on the system bus, as a desktop's safe removal does: unmounts what is
// still mounted of the device, then powers its drive off (ejects the medium when the drive
// cannot be powered off). A refusal because the device is busy is a veto with an open handle.
class Udisks2Ejector : public Ejector {
public:
    explicit Udisks2Ejector(const SysfsTree& tree) : tree_(tree) {}
    EjectOutcome Eject(const std::string& rel) override;

    // udisks2's object for a block device ("sdb1"), its name escaped as udisks2 does.
    static QString BlockObjectPath(const std::string& deviceName);
    // The result code that stands for a udisks2 or D-Bus error name; *vetoType set for vetoes.
    static CONFIGRET ResultForError(const QString& errorName, PNP_VETO_TYPE* vetoType);
    // True when the system bus has udisks2 running or able to start.
    static bool ServiceAnswers();

private:
    const SysfsTree& tree_;
};

} // namespace kerrow
