#pragma once

#include <QChar>
#include <QHash>
#include <QString>
#include <optional>

namespace platform {

// A folder named by an environment variable (TOVRIN_PROC_ROOT ...), else the fallback.
QString environmentPath(const char* name, const QString& fallback);

// The directory that holds all of the updater's machine state: drive letters (dosdevices/),
// the program's drive (drive_c/) and the registry hive (system.reg). Every path the updater's
// procedures build is a Windows path; this is where it becomes a host path.
class Prefix {
public:
    explicit Prefix(QString root);

    // $TOVRIN_PREFIX, else $XDG_DATA_HOME/TovrinUpdater (~/.local/share/TovrinUpdater; a relative
    // XDG_DATA_HOME is ignored).
    static QString defaultRoot();

    // Creates the layout on first use and points C:\TovrinUpdater at binaryFolder. Idempotent.
    // Returns false (with a reason on standard error) when the directory cannot be made.
    bool ensureCreated(const QString& binaryFolder);

    const QString& root() const { return root_; }
    QString dosdevicesDir() const;
    QString registryFile() const;
    QString configFile() const;

    // "C:\TovrinUpdater": the program folder as the updater's procedures see it.
    static QString programFolder() { return QStringLiteral("C:\\TovrinUpdater"); }

    // Windows path to host path: drive letter in either case, backslashes or slashes, a trailing
    // backslash, "\x" on the current drive (C:). Throws the path-not-found Error for an unknown
    // drive, a ".." component, a relative or UNC path; the bad-file-name Error for characters
    // Windows does not allow in a name.
    QString hostPath(const QString& windowsPath) const;
    // Host path to Windows path: through the drive whose folder holds it most closely, Z: (the
    // host's root) as the fallback.
    QString windowsPath(const QString& hostPath) const;

    // Drive letters, as links in dosdevices/.
    std::optional<QString> driveTarget(QChar letter) const; // absolute host folder
    // A new drive: any device link left on the letter goes, so an old device is never taken for
    // the new folder's (mapDevice adds the new one).
    bool mapDrive(QChar letter, const QString& hostFolder);
    // The block device behind a letter, as a second link "x::" -> /dev/block/MAJ:MIN. It outlives
    // the mount, so the eject tool still finds the device after the volume was dismounted.
    bool mapDevice(QChar letter, unsigned major, unsigned minor);
    bool hasDeviceLink(QChar letter) const;
    bool hasDriveLink(QChar letter) const; // a link, even one whose folder is gone
    bool unmapDrive(QChar letter);         // removes both links
    // The first letter from D: on that has no link.
    std::optional<QChar> firstFreeLetter() const;

private:
    QString linkPath(QChar letter) const;
    QString resolve(const QString& windowsPath) const;
    void forgetResolved() const { resolved_.clear(); }

    QString root_;
    // The links change only through this object, so a path once resolved stays so until a
    // letter is mapped or unmapped (a file opened per log line would otherwise read a link
    // every time).
    mutable QHash<QString, QString> resolved_;
};

} // namespace platform
