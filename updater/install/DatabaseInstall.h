#pragma once

#include <QString>
#include <functional>

namespace platform {
class Files;
}

// Puts the processed file onto the unit as its database without ever destroying the old
// database while the new one is incomplete. The new file is written beside the old one under
// kDatabaseTempName, flushed, read back from the device and checked against the processed file,
// the old information file (which certifies the old database only) is removed and the folder
// flushed, and the new file is renamed over the old one; the folder is then flushed again. A
// unit without room for both copies has the information file removed (flushed) and the
// database written in place and checked there; one without room even for that is refused with
// "Disk full" (61) before anything is touched. A copy the device gives back otherwise fails
// with "Device I/O error" (57). Any failure throws platform::Error; what was on the unit then
// stays as it was, but for the information file when the failure came after its removal.
// between runs between the pieces of the copy: it lets events run, and may throw to abandon the
// install (the new file is then removed where that is still possible). processedCheck, when
// not empty, is the CopyCheck the processed file was written with: the copy read back must
// match it, and the processed file is not read again for it.
void InstallDatabase(platform::Files& files, const QString& processedFile,
                     const QString& unitDatabaseFile, const std::function<void()>& between = {},
                     const QString& processedCheck = QString());

// The leftover of an interrupted install, in the unit's root (an 8.3 name, as a FAT unit
// wants); removed at the start of the next install.
inline const char* const kDatabaseTempName = "warndb.tmp";
