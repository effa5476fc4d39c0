#pragma once

#include "platform/VolumeHandles.h"

#include <QString>
#include <map>
#include <sys/types.h>

namespace platform {

class Prefix;

// A volume is the mount its drive letter links to. Lock makes the filesystem's data reach the
// device and then refuses while any process (this one included) holds a file or its working
// folder on it, since the unmount would be refused just the same. Dismount unmounts: umount2
// when running as root, else udisks2's Filesystem.Unmount over D-Bus, as the desktop does for
// its user (its calls wait with events running, so the window and tray keep drawing while a
// polkit dialog or a slow device holds the answer). Unlock has nothing to undo.
class LinuxVolumeHandles : public VolumeHandles {
public:
    enum class Unmounter { Auto, Umount2, UDisks2 };
    struct Options {
        QString procRoot = QStringLiteral("/proc");
        Unmounter unmounter = Unmounter::Auto; // Auto: Umount2 for root, else UDisks2
        QString udisksBus;                     // a D-Bus address; empty: the system bus
        int udisksTimeoutMs = 20000;
    };

    LinuxVolumeHandles(const Prefix& prefix, Options options);
    ~LinuxVolumeHandles() override;

    Opened open(const QString& volumePath) override;
    bool lock(Handle handle) override;
    bool dismount(Handle handle) override;
    bool unlock(Handle handle) override;
    bool close(Handle handle) override;
    bool isOpen(Handle handle) const override { return volumes_.count(handle) > 0; }

    struct Mount {
        int id = -1;
        dev_t device = 0;
        QString mountPoint;
    };
    // The topmost mount at mountPoint in mountinfo's text; id -1 when there is none.
    static Mount findMount(const QByteArray& mountinfo, const QString& mountPoint);

private:
    bool stillMounted(const Mount& mount) const;
    bool inUse(const Mount& mount) const;
    bool unmountByUdisks(const Mount& mount);

    const Prefix& prefix_;
    Options options_;
    std::map<Handle, Mount> volumes_;
    Handle next_ = 1;
    QString busName_;
};

} // namespace platform
