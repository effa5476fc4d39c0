/*
 * Plays drives from the public disks list, whose index is the drive number. open() maps a new
 * handle to that index, and geometry() and layout() go back through driveOf() to the entry, so
 * changes to its settings show at once on open handles. runInfoHelper() stands apart and works on
 * files alone.
 */
#include "platform/simulated/SimulatedPhysicalDrives.h"

#include "platform/Ansi.h"
#include "platform/Error.h"
#include "platform/Files.h"

#include <QDateTime>

namespace platform {

PhysicalDrives::HANDLE SimulatedPhysicalDrives::open(const QString& path,
                                                     std::uint32_t& lastError) {
    // Noted before any check, so failed opens are listed too, as are those where onOpen throws.
    opened.push_back(path);
    if (onOpen)
        onOpen(path);
    const std::optional<int> n = driveNumber(path);
    if (!n || *n >= static_cast<int>(disks.size())) {
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    if (disks[*n].openError != 0) {
        lastError = disks[*n].openError;
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = next_;
    next_ += 4;
    open_[handle] = *n;
    lastError = 0;
    return handle;
}

// Callers must test for -1 before indexing disks. The list must not shrink below an open handle's
// index.
int SimulatedPhysicalDrives::driveOf(HANDLE handle) const {
    const auto it = open_.find(handle);
    return it == open_.end() ? -1 : it->second;
}

bool SimulatedPhysicalDrives::geometry(HANDLE handle, DISK_GEOMETRY& out) {
    const int n = driveOf(handle);
    if (n < 0 || disks[n].geometryFails)
        return false;
    out.Cylinders = 1024;
    out.MediaType = disks[n].mediaType;
    out.TracksPerCylinder = 255;
    out.SectorsPerTrack = 63;
    out.BytesPerSector = disks[n].bytesPerSector;
    return true;
}

bool SimulatedPhysicalDrives::layout(HANDLE handle, std::uint32_t outputRoom,
                                     DRIVE_LAYOUT_INFORMATION& out) {
    const int n = driveOf(handle);
    if (n < 0 || disks[n].layoutFails)
        return false;
    // Worked out in 64 bits, so a huge configured partitionCount fails the room test instead of
    // wrapping.
    const std::uint64_t needed =
        kLayoutHeaderBytes + std::uint64_t{kPartitionEntryBytes} * disks[n].partitionCount;
    if (needed > outputRoom)
        return false;
    out.PartitionCount = disks[n].partitionCount;
    // Each drive gets its own signature: drive 2 reports 0x7A5E0002.
    out.Signature = 0x7A5E0000u + static_cast<std::uint32_t>(n);
    return true;
}

bool SimulatedPhysicalDrives::close(HANDLE handle) {
    return open_.erase(handle) > 0;
}

bool SimulatedPhysicalDrives::runInfoHelper(Files& files, QChar driveLetter,
                                            const QString& infoFile) {
    if (!infoHelperEnabled)
        return false;
    const QString serialPath = QString(driveLetter) + QStringLiteral(":\\serial.inf");
    try {
        if (files.isFolder(serialPath))
            return false;
        QByteArray serial;
        const int in = files.open(serialPath, OpenMode::Input);
        const bool got = files.readLine(in, serial);
        // Closed before the result is judged, so the early return leaves no file open.
        files.close(in);
        if (!got || serial.trimmed().isEmpty())
            return false;
        const QByteArray time =
            toAnsi(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        // Opened only once a serial was found; until then an existing info file stays as it was.
        const int out = files.open(infoFile, OpenMode::Output);
        // The value starts at the 8th character: after "serial" and one space, right after
        // "systype".
        files.writeLine(out, "serial " + serial);
        files.writeLine(out, "systype 1");
        files.writeLine(out, "time " + time);
        files.close(out);
        return true;
    } catch (const Error&) {
        // An Error from a file operation becomes a plain false, the same answer as for a missing
        // serial.
        return false;
    }
}

} // namespace platform
