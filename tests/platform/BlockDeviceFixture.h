/*
 * Builds a small imitation of a Linux machine's sys, dev and proc trees in a temporary folder, so
 * that code which takes these roots can be run without real devices. The constructor lays down the
 * bus folders and an empty mount table. addDisk then writes a disk's attribute files and links to
 * its folder by name and by device number, and unplug and replug take away and restore the link by
 * number. The static helpers produce the bytes that go into disk images and the mount table. The
 * whole tree belongs to the fixture and goes when it is destroyed.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <vector>

// A made-up machine for the Linux backends: sys/ (block devices below their buses), dev/ (disk
// images as the nodes) and proc/self/mountinfo.
class BlockDeviceFixture {
public:
    enum class Bus { Usb, Sata, Nvme };
    struct Disk {
        QString name;
        Bus bus = Bus::Usb;
        int removable = 1;
        int logicalBlockSize = 512;
        // Together with minor this gives the name of the sys/dev/block link, so two disks in one
        // fixture need ranges that do not overlap. With the defaults the disk is 8:16 and its
        // single partition 8:17.
        unsigned major = 8;
        unsigned minor = 16;
        int partitions = 1; // <name>1.. or <name>p1.. for NVMe, minors after the disk's
        QByteArray image;   // the node's content; null: no node
    };

    BlockDeviceFixture() {
        // The subsystem links made by addDisk point at these bus folders, so they have to exist
        // first or the links would dangle.
        QDir().mkpath(sysfs() + QStringLiteral("/bus/usb"));
        QDir().mkpath(sysfs() + QStringLiteral("/bus/pci"));
        QDir().mkpath(sysfs() + QStringLiteral("/block"));
        QDir().mkpath(sysfs() + QStringLiteral("/dev/block"));
        QDir().mkpath(dev());
        QDir().mkpath(proc() + QStringLiteral("/self"));
        setMountInfo({});
    }

    QString root() const { return dir_.path(); }
    QString sysfs() const { return root() + QStringLiteral("/sys"); }
    QString dev() const { return root() + QStringLiteral("/dev"); }
    QString proc() const { return root() + QStringLiteral("/proc"); }

    // Adds the disk and returns its folder below sys/devices.
    QString addDisk(const Disk& disk) {
        // The bus shows only in the path chosen here and in a subsystem link some levels above the
        // disk, so a reader has to climb from the disk's folder to learn it.
        QString parent;
        switch (disk.bus) {
        case Bus::Usb: {
            // The counter gives each USB disk a port folder of its own, 2-1 and then 2-2. The
            // levels below the port have the same names for all of them.
            const QString port = sysfs() +
                                 QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb2/2-") +
                                 QString::number(++usbPorts_);
            QDir().mkpath(port);
            link(sysfs() + QStringLiteral("/bus/usb"), port + QStringLiteral("/subsystem"));
            parent = port + QStringLiteral("/2-1:1.0/host6/target6:0:0/6:0:0:0");
            break;
        }
        case Bus::Sata:
            parent =
                sysfs() +
                QStringLiteral("/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0");
            // SATA disks share this fixed parent and differ by name alone. A second one makes the
            // same link again, which works because link() removes the old one first.
            link(sysfs() + QStringLiteral("/bus/pci"),
                 sysfs() + QStringLiteral("/devices/pci0000:00/0000:00:17.0/subsystem"));
            break;
        case Bus::Nvme:
            // This branch makes no subsystem link, so an NVMe disk can be told by its path but not
            // by a bus link.
            parent = sysfs() +
                     QStringLiteral("/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0");
            break;
        }
        const QString folder = parent + QStringLiteral("/block/") + disk.name;
        QDir().mkpath(folder + QStringLiteral("/queue"));
        write(folder + QStringLiteral("/removable"), QByteArray::number(disk.removable) + "\n");
        // The size is the same for every disk, whatever its image holds. Sysfs counts in 512-byte
        // units even when the logical block is larger, so this is 1 GiB.
        write(folder + QStringLiteral("/size"), "2097152\n");
        write(folder + QStringLiteral("/queue/logical_block_size"),
              QByteArray::number(disk.logicalBlockSize) + "\n");
        write(folder + QStringLiteral("/dev"), number(disk.major, disk.minor) + "\n");
        link(folder, sysfs() + QStringLiteral("/block/") + disk.name);
        link(folder, devBlock(disk.major, disk.minor));
        // Partition folders lie inside the disk's folder and are linked by number only, not in
        // sys/block. For a disk sdb at 8:16, p = 1 gives sdb/sdb1 with the number 8:17; an NVMe
        // disk nvme0n1 gets nvme0n1p1.
        for (int p = 1; p <= disk.partitions; ++p) {
            const QString name = disk.name +
                                 (disk.bus == Bus::Nvme ? QStringLiteral("p") : QString()) +
                                 QString::number(p);
            const QString partition = folder + QLatin1Char('/') + name;
            QDir().mkpath(partition);
            write(partition + QStringLiteral("/partition"), QByteArray::number(p) + "\n");
            write(partition + QStringLiteral("/dev"), number(disk.major, disk.minor + p) + "\n");
            link(partition, devBlock(disk.major, disk.minor + p));
        }
        // Null and empty differ here: an empty but non-null array still makes a node, of length 0.
        // Partitions get no nodes.
        if (!disk.image.isNull())
            write(dev() + QLatin1Char('/') + disk.name, disk.image);
        return folder;
    }

    // An entry in /sys/block that is a plain folder (loop, ram...), for the walk to leave out.
    void addVirtualBlock(const QString& name) {
        QDir().mkpath(sysfs() + QStringLiteral("/devices/virtual/block/") + name);
        link(sysfs() + QStringLiteral("/devices/virtual/block/") + name,
             sysfs() + QStringLiteral("/block/") + name);
    }

    // The device goes away: its sys/dev/block link disappears.
    void unplug(unsigned major, unsigned minor) { QFile::remove(devBlock(major, minor)); }
    // Takes the folder that addDisk returned. Partitions have links of their own, so a test has to
    // remove and restore those by their own numbers.
    void replug(const QString& folder, unsigned major, unsigned minor) {
        link(folder, devBlock(major, minor));
    }

    // Rewrites the table in place: the watcher keeps its file open.
    void setMountInfo(const std::vector<QByteArray>& lines) {
        QByteArray text;
        for (const QByteArray& line : lines)
            text += line + "\n";
        write(proc() + QStringLiteral("/self/mountinfo"), text);
    }

    // For example (40, 8, 17, "/mnt/e", "vfat", "/dev/sdb1") gives "40 22 8:17 / /mnt/e
    // rw,nosuid,nodev shared:40 - vfat /dev/sdb1 rw". Nothing is escaped, so a space in a mount
    // point must be passed as the kernel writes it, \040.
    static QByteArray mountLine(int id, unsigned major, unsigned minor,
                                const QByteArray& mountPoint, const QByteArray& type,
                                const QByteArray& source, const QByteArray& root = "/") {
        return QByteArray::number(id) + " 22 " + number(major, minor) + " " + root + " " +
               mountPoint + " rw,nosuid,nodev shared:" + QByteArray::number(id) + " - " + type +
               " " + source + " rw";
    }

    // A boot sector with up to four entries (type, first sector, sectors) and its signature.
    struct Entry {
        unsigned char type;
        std::uint32_t first;
        std::uint32_t sectors;
    };
    static QByteArray bootSector(const std::vector<Entry>& entries, std::uint32_t signature = 0) {
        QByteArray sector(512, '\0');
        put32(sector, 440, signature);
        for (std::size_t i = 0; i < entries.size() && i < 4; ++i) {
            // The table starts at byte 446 with 16 bytes an entry, so the fourth ends at 510,
            // right before the closing mark. Bytes not set here stay zero.
            const int at = 446 + 16 * static_cast<int>(i);
            sector[at + 4] = static_cast<char>(entries[i].type);
            put32(sector, at + 8, entries[i].first);
            put32(sector, at + 12, entries[i].sectors);
        }
        sector[510] = static_cast<char>(0x55);
        sector[511] = static_cast<char>(0xAA);
        return sector;
    }
    // A disk image with these sectors at these byte offsets (sector size given by the caller).
    static QByteArray image(const std::vector<std::pair<std::uint64_t, QByteArray>>& sectors) {
        // Gaps between the pieces are filled with zeros, and a later piece overwrites an earlier
        // one where they overlap. 512 bytes at offset 1048576 make an image of 1049088 bytes. An
        // empty list returns a null array, which addDisk takes as no node.
        QByteArray bytes;
        for (const auto& [offset, sector] : sectors) {
            const auto end = static_cast<int>(offset) + sector.size();
            if (bytes.size() < end)
                bytes.resize(end, '\0');
            bytes.replace(static_cast<int>(offset), sector.size(), sector);
        }
        return bytes;
    }

private:
    static QByteArray number(unsigned major, unsigned minor) {
        return QByteArray::number(major) + ":" + QByteArray::number(minor);
    }
    QString devBlock(unsigned major, unsigned minor) const {
        return sysfs() + QStringLiteral("/dev/block/") + QString::fromLatin1(number(major, minor));
    }
    // Lowest byte first, as the partition table wants it: 0x12345678 is stored as 78 56 34 12.
    static void put32(QByteArray& bytes, int at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
    static void write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        // Truncating keeps the same file on disk, so a reader that holds it open sees the new
        // text; replacing the file by a rename would leave that reader on the old one.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }
    static void link(const QString& target, const QString& link) {
        QDir().mkpath(QFileInfo(link).path());
        // QFile::link does not replace an existing name, so the old link goes first. Removing it
        // leaves its target alone.
        QFile::remove(link);
        QFile::link(target, link);
    }

    QTemporaryDir dir_;
    int usbPorts_ = 0;
};
