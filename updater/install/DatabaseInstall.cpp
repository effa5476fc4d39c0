#include "install/DatabaseInstall.h"

#include "install/CopyCheck.h"
#include "install/CreateInf.h"
#include "platform/Error.h"
#include "platform/Files.h"

#include <cstdint>

namespace {

QString folderOf(const QString& path) {
    return path.left(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

// A file that has to go: its attributes are cleared first, as the run does for the database.
void removeFile(platform::Files& files, const QString& path) {
    if (!files.exists(path))
        return;
    try {
        files.setAttributes(path, platform::attr::Normal);
    } catch (const platform::Error&) {
    }
    files.remove(path);
}

// Copies the processed file and checks the copy as the device gives it back, not as the page
// cache remembers it: a failing stick, or one that claims more room than it has, keeps
// something else than it was given. The reading back goes on beside the copy.
void copyAndCheck(platform::Files& files, const QString& processedFile,
                  const QString& processedCheck, const QString& copy, std::int64_t size,
                  const std::function<void()>& between) {
    const QString expected =
        processedCheck.isEmpty() ? CopyCheck::ofFile(files, processedFile) : processedCheck;
    CopyCheck check;
    std::int64_t read = 0;
    files.copy(processedFile, copy, /*flush*/ true, between, [&](QByteArrayView bytes) {
        check.add(bytes);
        read += bytes.size();
    });
    if (read != size || check.text() != expected)
        throw platform::makeError(platform::err::DeviceIo);
}

} // namespace

void InstallDatabase(platform::Files& files, const QString& processedFile,
                     const QString& unitDatabaseFile, const std::function<void()>& between,
                     const QString& processedCheck) {
    const QString root = folderOf(unitDatabaseFile);
    const QString info = root + QStringLiteral("warn.inf");
    const QString temp = root + QLatin1String(kDatabaseTempName);

    removeFile(files, temp);
    files.removeQuietly(root + QLatin1String(kInfoTempName));
    const std::int64_t size = files.fileLength(processedFile);
    const platform::Files::Space space = files.space(root);
    const std::int64_t block = space.blockSize > 0 ? space.blockSize : 512;
    // The file's blocks and one more for the folder's entries.
    const std::int64_t need = (size + block - 1) / block * block + block;

    if (space.available >= need) {
        try {
            copyAndCheck(files, processedFile, processedCheck, temp, size, between);
            // From the rename on, the old information file would certify a database that is
            // no longer there; its removal reaches the device before the rename can.
            removeFile(files, info);
            files.syncFolder(root);
            files.rename(temp, unitDatabaseFile);
        } catch (const platform::Error&) {
            files.removeQuietly(temp);
            throw;
        }
        files.syncFolder(root);
        return;
    }

    // No room for both copies: the old pair gives its room, but only when that is enough.
    const std::int64_t reclaimable =
        files.allocatedSize(unitDatabaseFile) + files.allocatedSize(info);
    if (space.available + reclaimable < need)
        throw platform::makeError(platform::err::DiskFull);
    // The information file is gone from the device before the database is touched: the unit
    // never holds it beside a database it does not certify.
    removeFile(files, info);
    files.syncFolder(root);
    // Something other than a file in the database's place is replaced, never written through.
    if (files.exists(unitDatabaseFile) && !files.isRegularFile(unitDatabaseFile))
        files.remove(unitDatabaseFile);
    copyAndCheck(files, processedFile, processedCheck, unitDatabaseFile, size, between);
    files.syncFolder(root);
}
