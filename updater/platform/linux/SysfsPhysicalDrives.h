#pragma once

#include "platform/PhysicalDrives.h"

#include <QByteArray>
#include <QStringList>
#include <functional>
#include <map>

namespace platform {

// "\\.\PHYSICALDRIVEn" is the n-th disk of /sys/block in name order (digits counted as
// numbers), leaving out loop, ram, zram and device-mapper devices. Opening reads the partition
// table from the disk's node (/dev/<name>) and closes it again, so a handle holds nothing of the
// system's and cannot stand in the way of the unmount or the eject.
class SysfsPhysicalDrives : public PhysicalDrives {
public:
    struct Roots {
        QString sysfs = QStringLiteral("/sys"); // TOVRIN_SYSFS_ROOT
        QString dev = QStringLiteral("/dev");   // TOVRIN_DEV_ROOT
        QString run = QStringLiteral("/run");   // TOVRIN_RUN_ROOT (udev's database)
    };
    explicit SysfsPhysicalDrives(Roots roots) : roots_(std::move(roots)) {}
    // The roots from the environment, the system's where unset.
    static Roots rootsFromEnvironment();

    HANDLE open(const QString& path, std::uint32_t& lastError) override;
    bool geometry(HANDLE handle, DISK_GEOMETRY& out) override;
    bool layout(HANDLE handle, std::uint32_t outputRoom, DRIVE_LAYOUT_INFORMATION& out) override;
    bool close(HANDLE handle) override;
    void closeAll() override { open_.clear(); }
    int openCount() const override { return static_cast<int>(open_.size()); }

    // The disks in drive-number order.
    QStringList disks() const;

    // What the old layout request counts for the table at the start of a disk: 4 for the master
    // boot record and 4 for each extended boot record in the chain; nothing for a GPT disk (its
    // protective entry) or a disk without a table. readAt(offset, length) reads the disk.
    struct Table {
        std::uint32_t entries = 0;
        std::uint32_t signature = 0;
    };
    static std::optional<Table>
    readPartitionTable(const std::function<QByteArray(std::uint64_t, int)>& readAt,
                       std::uint32_t sectorSize);

    // Name order as a person reads it: "nvme2n1" before "nvme10n1".
    static bool nameLess(const QString& a, const QString& b);

private:
    struct Opened {
        QString name;
        bool medium = true;
        std::optional<Table> table;
    };
    QString attribute(const QString& disk, const QString& name) const;
    // The table as udev recorded it, for a disk whose node this user may not read; false when
    // udev has no record of the disk.
    bool tableFromUdev(const QString& disk, std::optional<Table>& table) const;

    Roots roots_;
    std::map<HANDLE, Opened> open_;
    HANDLE next_ = kFirstHandle;
};

} // namespace platform
