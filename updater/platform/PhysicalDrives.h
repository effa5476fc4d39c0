#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace platform {

class Files;

// DISK_GEOMETRY, 24 bytes as Windows lays it out.
struct DISK_GEOMETRY {
    std::int64_t Cylinders = 0;
    std::uint32_t MediaType = 0;
    std::uint32_t TracksPerCylinder = 0;
    std::uint32_t SectorsPerTrack = 0;
    std::uint32_t BytesPerSector = 0;
};
static_assert(sizeof(DISK_GEOMETRY) == 24, "DISK_GEOMETRY is 24 bytes");

// MEDIA_TYPE values the updater tests for.
constexpr std::uint32_t RemovableMedia = 11;
constexpr std::uint32_t FixedMedia = 12;

// The header of DRIVE_LAYOUT_INFORMATION; each entry after it is 32 bytes.
struct DRIVE_LAYOUT_INFORMATION {
    std::uint32_t PartitionCount = 0;
    std::uint32_t Signature = 0;
};
constexpr std::uint32_t kLayoutHeaderBytes = 8;
constexpr std::uint32_t kPartitionEntryBytes = 32;

// GetLastError values of a failed open.
constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
constexpr std::uint32_t ERROR_NOT_READY = 21;
constexpr std::uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr std::uint32_t ERROR_GEN_FAILURE = 31;
constexpr std::uint32_t ERROR_IO_DEVICE = 1117;

// The machine's disks as "\\.\PHYSICALDRIVEn", numbered from 0 without gaps, with the two
// requests the identification makes on them. INVALID_HANDLE_VALUE is a failed open.
class PhysicalDrives {
public:
    using HANDLE = std::intptr_t;
    static constexpr HANDLE INVALID_HANDLE_VALUE = -1;
    // Far above the volume handles, so that one CloseHandle can tell them apart.
    static constexpr HANDLE kFirstHandle = 0x40000000;

    virtual ~PhysicalDrives() = default;

    // CreateFileA for read and write, shared, OPEN_EXISTING: a handle, or INVALID_HANDLE_VALUE
    // with lastError set (2 past the last disk or for any other name, 5 for a disk this program
    // may not read).
    virtual HANDLE open(const QString& path, std::uint32_t& lastError) = 0;
    // IOCTL_DISK_GET_DRIVE_GEOMETRY; false when the request fails (no medium, bad handle).
    virtual bool geometry(HANDLE handle, DISK_GEOMETRY& out) = 0;
    // IOCTL_DISK_GET_DRIVE_LAYOUT with outputRoom bytes for the answer; false when it fails: a
    // disk without a partition table this MBR-only request knows (GPT, none), or more entries than
    // the room holds.
    virtual bool layout(HANDLE handle, std::uint32_t outputRoom, DRIVE_LAYOUT_INFORMATION& out) = 0;
    // CloseHandle; false for a handle that is not open.
    virtual bool close(HANDLE handle) = 0;
    // Closes every handle still open.
    virtual void closeAll() = 0;
    virtual int openCount() const = 0;

    // Stands in for the identification helper of the 9x family: writes infoFile (a Windows
    // path) for the drive that has just arrived. False when nothing was written; the Linux backend
    // reports the NT family and has no such helper.
    virtual bool runInfoHelper(Files& files, QChar driveLetter, const QString& infoFile);

    // The number n of "\\.\PHYSICALDRIVEn" (either case); nothing for any other name.
    static std::optional<int> driveNumber(const QString& path);

    // FormatMessageA(FROM_SYSTEM | IGNORE_INSERTS) in the system's language (English): the text
    // with its own CR LF, or nothing for a code without one.
    static std::optional<QString> systemMessage(std::uint32_t code);
};

} // namespace platform
