#pragma once

#include "platform/PhysicalDrives.h"

#include <functional>
#include <map>
#include <vector>

namespace platform {

// Disks from configuration, for tests and the demo. By default one fixed disk with 512-byte
// sectors and a plain four-entry layout, so that a walk stops at drive 0.
class SimulatedPhysicalDrives : public PhysicalDrives {
public:
    struct Disk {
        std::uint32_t mediaType = FixedMedia;
        std::uint32_t bytesPerSector = 512;
        std::uint32_t partitionCount = 4;
        std::uint32_t openError = 0; // non-zero: the open fails with this code
        bool geometryFails = false;
        bool layoutFails = false;
    };

    SimulatedPhysicalDrives() : disks{Disk{}} {}

    HANDLE open(const QString& path, std::uint32_t& lastError) override;
    bool geometry(HANDLE handle, DISK_GEOMETRY& out) override;
    bool layout(HANDLE handle, std::uint32_t outputRoom, DRIVE_LAYOUT_INFORMATION& out) override;
    bool close(HANDLE handle) override;
    void closeAll() override { open_.clear(); }
    int openCount() const override { return static_cast<int>(open_.size()); }
    bool isOpen(HANDLE handle) const { return open_.count(handle) > 0; }
    // The drive number an open handle stands for; -1 when it is not open.
    int driveOf(HANDLE handle) const;

    // Writes the info file from the drive's serial file, so that 9x-family runs identify the unit
    // without a real helper.
    bool runInfoHelper(Files& files, QChar driveLetter, const QString& infoFile) override;
    bool infoHelperEnabled = true;

    std::vector<Disk> disks;
    // Every path opened, in order.
    std::vector<QString> opened;
    // Called at every open, before it is answered (a test notes the time, or throws).
    std::function<void(const QString& path)> onOpen;

private:
    std::map<HANDLE, int> open_;
    HANDLE next_ = kFirstHandle;
};

} // namespace platform
