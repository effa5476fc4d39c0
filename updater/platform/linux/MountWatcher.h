#pragma once

#include "platform/Clock.h"
#include "platform/Volumes.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace platform {

class Prefix;

// Volumes on Linux: /proc/self/mountinfo, watched for its priority events (the kernel raises
// one at every mount and unmount); each event re-reads the table and compares it with the last.
//
// - A new mount of a block device below a USB device in sysfs arrives as a plain volume: the
//   first free letter from D:, its dosdevices link to the mount point, its unit mask.
// - A network filesystem (nfs, cifs, smb3, sshfs, 9p and the like) arrives with DBTF_NET.
// - A disc in an optical drive (sr*) arrives with DBTF_MEDIA: the one case where we can tell a
//   medium changing in a drive that stays. A card in a USB reader looks the same as a stick
//   from here and arrives plain; the serial file tells the unit apart.
// - A mount that goes away is the removal of its letter and link, with the flags it arrived
//   with. So is the disappearance of a lettered volume's block device while its mount lingers.
// - After noteDismounted(letter) the unmount is not reported; the removal comes when the block
//   device goes (sysfs is looked at every second while a block device has a letter). A new mount of
//   that device in the meantime takes the letter back without a message.
// - A second mount of a device that has a letter (a bind mount) gets none.
// - Mounts there at start get their letters without messages (a link that already points at
//   the mount point keeps its letter), as drives present at start send no arrival. Letters a
//   crashed copy left behind (a device link, or a folder that is gone) are removed then.
class MountWatcher : public Volumes {
public:
    struct Roots {
        QString proc = QStringLiteral("/proc");
        QString sysfs = QStringLiteral("/sys");
    };
    static Roots rootsFromEnvironment(); // TOVRIN_PROC_ROOT, TOVRIN_SYSFS_ROOT

    MountWatcher(Clock& clock, Prefix& prefix, Roots roots);
    ~MountWatcher() override;

    void noteDismounted(QChar letter) override;

    // What the notifier does, for tests on fixture trees: "the table changed".
    void tableChanged();
    // Whether the kernel's notifications reach us: the table could be opened and there is an
    // event loop to deliver them.
    bool watching() const { return notifier_ != nullptr; }
    // How often the table has been read.
    int readCount() const { return reads_; }

    struct Mount {
        int id = -1;
        unsigned major = 0;
        unsigned minor = 0;
        QString root;
        QString mountPoint;
        QString fsType;
        QString source;
    };
    static std::vector<Mount> parseMountInfo(const QByteArray& text);
    const std::vector<Mount>& mounts() const { return table_; }

    struct Volume {
        QChar letter;
        int mountId = -1; // -1: the mount is gone, the device not yet
        unsigned major = 0;
        unsigned minor = 0;
        QString mountPoint;
        std::uint16_t flags = 0;
        bool dismounted = false;
    };
    const std::map<QChar, Volume>& volumes() const { return volumes_; }

    static bool isNetworkFilesystem(const QString& fsType);

private:
    void rescan(bool announce);
    void dropStaleLetters();
    void checkDevices();
    bool deviceExists(unsigned major, unsigned minor) const;
    // Flags of a mount that gets a letter; nothing for a mount that does not.
    std::optional<std::uint16_t> classify(const Mount& mount) const;
    void remove(QChar letter);
    void updatePolling();

    Prefix& prefix_;
    Roots roots_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<Mount> table_;
    std::map<QChar, Volume> volumes_;
    Timer devicePoll_;
    int reads_ = 0;
};

} // namespace platform
