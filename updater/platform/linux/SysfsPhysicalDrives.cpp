/*
 * Answers Windows-style requests on numbered drives from Linux sources: sysfs for names, sizes and
 * sector sizes, the disk's node for its partition table, and udev's record when the node may not
 * be read. open() turns the number into a name and keeps that name, a medium flag and the table
 * under a new handle. geometry() and layout() start from that entry: the first reads sysfs afresh
 * on every request, the second reports only what open() stored.
 */
#include "platform/linux/SysfsPhysicalDrives.h"

#include "platform/Prefix.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace platform {

namespace {

// Builds the value from the highest byte down, so the host's byte order plays no part: bytes 78 56
// 34 12 give 0x12345678. at + 3 must lie inside bytes; callers pass sectors that
// hasBootSignature() has found long enough.
std::uint32_t le32(const QByteArray& bytes, int at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The size test comes first because a failed read arrives as an empty array, which must not be
// indexed. Without the casts, 0xAA would be negative where char is signed and would not match.
bool hasBootSignature(const QByteArray& sector) {
    return sector.size() >= 512 && static_cast<unsigned char>(sector[510]) == 0x55 &&
           static_cast<unsigned char>(sector[511]) == 0xAA;
}

bool isExtended(unsigned char type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// A chain longer than this is taken as broken (or made to loop); the MBR layout request gives up
// too.
constexpr int kMaxExtendedTables = 128;

} // namespace

SysfsPhysicalDrives::Roots SysfsPhysicalDrives::rootsFromEnvironment() {
    Roots roots;
    roots.sysfs = environmentPath("TOVRIN_SYSFS_ROOT", roots.sysfs);
    roots.dev = environmentPath("TOVRIN_DEV_ROOT", roots.dev);
    roots.run = environmentPath("TOVRIN_RUN_ROOT", roots.run);
    return roots;
}

// Runs of digits compare by value, other characters one by one. With "mmcblk2" and "mmcblk10" the
// runs are "2" and "10", and the shorter run is the smaller number. They stay strings, so a long
// run cannot overflow.
bool SysfsPhysicalDrives::nameLess(const QString& a, const QString& b) {
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int ei = i;
            int ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            QString na = a.mid(i, ei - i);
            QString nb = b.mid(j, ej - j);
            // Length decides only once leading zeros are gone. One digit is kept, so "00" becomes
            // "0" and not an empty run.
            while (na.size() > 1 && na[0] == QLatin1Char('0'))
                na.remove(0, 1);
            while (nb.size() > 1 && nb[0] == QLatin1Char('0'))
                nb.remove(0, 1);
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // At least one name is used up here, and it comes first if the other has characters left:
    // "sda" before "sdaa". "md1" and "md01" both end, so neither is less, which keeps the order
    // valid for std::sort.
    return a.size() - i < b.size() - j;
}

// A disk's position in this list is its drive number. The folder is listed anew on each call, so
// numbers can shift when a disk comes or goes; open() therefore stores the name.
QStringList SysfsPhysicalDrives::disks() const {
    QStringList names = QDir(roots_.sysfs + QStringLiteral("/block"))
                            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    static const char* const kLeftOut[] = {"loop", "ram", "zram", "dm-"};
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString& name) {
                                   for (const char* prefix : kLeftOut)
                                       if (name.startsWith(QLatin1String(prefix)))
                                           return true;
                                   return false;
                               }),
                names.end());
    std::sort(names.begin(), names.end(), nameLess);
    return names;
}

// An unreadable attribute gives an empty string, which callers notice through isEmpty() or a
// failed number conversion. sysfs ends its values with a newline, hence the trim.
QString SysfsPhysicalDrives::attribute(const QString& disk, const QString& name) const {
    QFile file(roots_.sysfs + QStringLiteral("/block/") + disk + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll()).trimmed();
}

// There are three outcomes: false when there is no record, and open() then denies access; true
// with an empty table, where the open succeeds but layout() fails; and true with a table for an
// MBR disk.
bool SysfsPhysicalDrives::tableFromUdev(const QString& disk, std::optional<Table>& table) const {
    // The dev attribute holds major:minor, so "8:0" leads to the record b8:0.
    const QString number = attribute(disk, QStringLiteral("dev"));
    QFile data(roots_.run + QStringLiteral("/udev/data/b") + number);
    if (number.isEmpty() || !data.open(QIODevice::ReadOnly))
        return false;
    QByteArray type;
    for (const QByteArray& line : data.readAll().split('\n'))
        if (line.startsWith("E:ID_PART_TABLE_TYPE="))
            type = line.mid(21).trimmed();
    table.reset();
    if (type != "dos")
        return true; // GPT, or no table: the old layout request fails on both
    // Each logical partition (number 5 on) has an extended boot record of its own.
    Table t;
    // Partitions 1, 2, 5 and 6 give 4 + 4 + 4 = 12 entries. The signature stays 0 on this path.
    t.entries = 4;
    const QDir folder(roots_.sysfs + QStringLiteral("/block/") + disk);
    for (const QString& entry : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile partition(folder.filePath(entry) + QStringLiteral("/partition"));
        // Folders that are not partitions, such as queue, have no such file and are passed over.
        if (partition.open(QIODevice::ReadOnly) && partition.readAll().trimmed().toInt() >= 5)
            t.entries += 4;
    }
    table = t;
    return true;
}

std::optional<SysfsPhysicalDrives::Table>
SysfsPhysicalDrives::readPartitionTable(const std::function<QByteArray(std::uint64_t, int)>& readAt,
                                        std::uint32_t sectorSize) {
    const QByteArray mbr = readAt(0, 512);
    if (!hasBootSignature(mbr))
        return std::nullopt;
    Table table;
    table.entries = 4;
    table.signature = le32(mbr, 440);
    std::uint32_t extendedStart = 0;
    for (int i = 0; i < 4; ++i) {
        // Entries are 16 bytes each from offset 446, with the type at +4 and the start sector at
        // +8. The second entry begins at 462 and its start sector at 470.
        const int entry = 446 + 16 * i;
        const auto type = static_cast<unsigned char>(mbr[entry + 4]);
        if (type == 0xEE)
            return std::nullopt; // GPT behind its protective entry
        // Only the first extended entry is followed; the loop still runs on, because a later entry
        // may be the GPT one.
        if (isExtended(type) && extendedStart == 0)
            extendedStart = le32(mbr, entry + 8);
    }
    if (extendedStart == 0)
        return table;

    std::set<std::uint64_t> seen;
    std::uint64_t ebr = extendedStart;
    // insert() both notes the sector and tells whether it was visited before, so a chain that
    // points back to itself ends at the first repeat.
    for (int tables = 0; tables < kMaxExtendedTables && seen.insert(ebr).second; ++tables) {
        // ebr is 64 bits wide, so the byte offset does not wrap on disks beyond 4 GiB.
        const QByteArray sector = readAt(ebr * sectorSize, 512);
        // An unreadable or unsigned record ends the chain, and the entries counted so far still
        // stand.
        if (!hasBootSignature(sector))
            break;
        table.entries += 4;
        // In an extended boot record the second entry is the link to the next record.
        const auto nextType = static_cast<unsigned char>(sector[446 + 16 + 4]);
        const std::uint32_t next = le32(sector, 446 + 16 + 8);
        if (!isExtended(nextType) || next == 0)
            break;
        // Links count from the start of the outer extended partition, not from the current record:
        // a start of 2048 and a link of 4096 lead to sector 6144.
        ebr = std::uint64_t{extendedStart} + next;
    }
    return table;
}

PhysicalDrives::HANDLE SysfsPhysicalDrives::open(const QString& path, std::uint32_t& lastError) {
    const std::optional<int> n = driveNumber(path);
    const QStringList names = disks();
    if (!n || *n >= names.size()) {
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    Opened opened;
    opened.name = names[*n];
    const QByteArray node = QFile::encodeName(roots_.dev + QLatin1Char('/') + opened.name);
    const int fd = ::open(node.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Cases that break go on to hand out a handle; the others return with nothing stored.
        switch (errno) {
        case EACCES:
        case EPERM:
            // Desktop users are seldom allowed to read disks; udev's record, which everyone may
            // read, tells the same layout.
            if (tableFromUdev(opened.name, opened.table))
                break;
            lastError = ERROR_ACCESS_DENIED;
            return INVALID_HANDLE_VALUE;
        case ENOMEDIUM:
        case ENOENT:
        case ENXIO:
        case ENODEV:
            // An empty reader, or a disk without a node here: Windows opens these and
            // their requests fail, so the walk goes past them.
            opened.medium = false;
            break;
        case EBUSY:
            lastError = ERROR_SHARING_VIOLATION;
            return INVALID_HANDLE_VALUE;
        case EIO:
            lastError = ERROR_IO_DEVICE;
            return INVALID_HANDLE_VALUE;
        default:
            lastError = ERROR_GEN_FAILURE;
            return INVALID_HANDLE_VALUE;
        }
    } else {
        bool ok = false;
        // A missing attribute converts to 0, which the lower bound turns into 512.
        const std::uint32_t sectorSize = std::max(
            512u, attribute(opened.name, QStringLiteral("queue/logical_block_size")).toUInt(&ok));
        // The reader uses fd, so the table must be complete before the descriptor is closed.
        opened.table = readPartitionTable(
            [fd](std::uint64_t offset, int length) {
                QByteArray bytes(length, '\0');
                const ssize_t got = ::pread(fd, bytes.data(), static_cast<size_t>(length),
                                            static_cast<off_t>(offset));
                // A short read counts as a failed one, so half a sector is never parsed.
                if (got != length)
                    return QByteArray();
                return bytes;
            },
            sectorSize);
        ::close(fd);
    }
    // Numbers only go up, so a handle that was closed finds no entry rather than another disk.
    const HANDLE handle = next_;
    next_ += 4;
    open_[handle] = opened;
    lastError = 0;
    return handle;
}

bool SysfsPhysicalDrives::geometry(HANDLE handle, DISK_GEOMETRY& out) {
    const auto it = open_.find(handle);
    if (it == open_.end() || !it->second.medium)
        return false;
    const QString& name = it->second.name;
    bool removableOk = false;
    bool sectorOk = false;
    const int removable = attribute(name, QStringLiteral("removable")).toInt(&removableOk);
    const std::uint32_t bytesPerSector =
        attribute(name, QStringLiteral("queue/logical_block_size")).toUInt(&sectorOk);
    if (!removableOk || !sectorOk || bytesPerSector == 0)
        return false;
    // size counts 512-byte units whatever the sector size; cylinders of 255 heads and 63
    // sectors, as Windows makes them up.
    const std::uint64_t bytes = attribute(name, QStringLiteral("size")).toULongLong() * 512u;
    out.MediaType = removable == 0 ? FixedMedia : RemovableMedia;
    out.BytesPerSector = bytesPerSector;
    out.TracksPerCylinder = 255;
    out.SectorsPerTrack = 63;
    // A size of 2097152 units is 1073741824 bytes; at 8225280 bytes a cylinder (512-byte sectors)
    // that makes 130, the rest being dropped.
    out.Cylinders = static_cast<std::int64_t>(bytes / (std::uint64_t{255} * 63 * bytesPerSector));
    return true;
}

bool SysfsPhysicalDrives::layout(HANDLE handle, std::uint32_t outputRoom,
                                 DRIVE_LAYOUT_INFORMATION& out) {
    const auto it = open_.find(handle);
    if (it == open_.end() || !it->second.table)
        return false;
    const Table& table = *it->second.table;
    // entries counts table slots, used or not, and all of them must fit; out is left untouched
    // when they do not. The sum is done in 64 bits so that it cannot wrap and pass.
    if (kLayoutHeaderBytes + std::uint64_t{kPartitionEntryBytes} * table.entries > outputRoom)
        return false;
    out.PartitionCount = table.entries;
    out.Signature = table.signature;
    return true;
}

bool SysfsPhysicalDrives::close(HANDLE handle) {
    return open_.erase(handle) > 0;
}

} // namespace platform
