/*
 * Feeds MountWatcher made-up mount tables and block devices, and checks the drive letters it gives
 * out in the Prefix and the device messages it sends. The fixture starts from a base table whose
 * mounts get no letter; table() writes that base plus a test's own lines and tells the watcher to
 * read again, and a window procedure collects the messages in events. A device that disappears is
 * noticed by polling on the virtual clock, so tests that unplug one advance the time afterwards.
 * The last test uses a real mount table instead: a forked child mounts a tmpfs in its own
 * namespace, and the kernel's notification has to reach the watcher through Qt's event loop.
 */
#include "platform/linux/MountWatcher.h"
#include "BlockDeviceFixture.h"
#include "platform/Prefix.h"
#include "platform/simulated/VirtualClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using Fixture = BlockDeviceFixture;

namespace {

void ensureApplication() {
    if (!QCoreApplication::instance()) {
        // Static, because QCoreApplication keeps references to argc and argv for as long as it
        // exists. The application is created once and stays for the rest of the process, since Qt
        // allows one at a time and later tests share it.
        static int argc = 1;
        static char name[] = "platform_tests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

// One recorded message: the event code, the drive mask and the flags. Comparing whole lists of
// these checks the order and number of messages too, so an extra one fails a test just as a
// missing one does.
struct Event {
    WPARAM event;
    std::uint32_t mask;
    std::uint16_t flags;
    bool operator==(const Event& o) const {
        return event == o.event && mask == o.mask && flags == o.flags;
    }
};
// GoogleTest uses this to print a mismatch. The mask appears in hexadecimal, so drive E shows as
// 10.
std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << std::hex << "{" << e.event << ", " << e.mask << ", " << e.flags << "}";
}

Event arrival(char letter, std::uint16_t flags = 0) {
    // One bit stands for each letter, counted from A: D is 3 places on, so its mask is 1 << 3 = 8.
    // The letter must be a capital one for the shift to be right.
    return {DBT_DEVICEARRIVAL, 1u << (letter - 'A'), flags};
}
Event removal(char letter, std::uint16_t flags = 0) {
    return {DBT_DEVICEREMOVECOMPLETE, 1u << (letter - 'A'), flags};
}

// A machine with a USB stick (sdb), a second stick (sdc), an internal SATA disk (sda), an NVMe
// disk and a USB optical drive (sr0).
class MountWatcherTest : public ::testing::Test {
protected:
    MountWatcherTest() {
        ensureApplication();
        prefix.ensureCreated(dir.path());
        // Disks of major 8 are 16 minors apart, with the partitions following the disk's own
        // number. sdb at 16 therefore has sdb1 at 8:17, and sdc at 32 has sdc1 at 8:33, the
        // numbers that the mount lines, the unplugging and the device links in the tests rely on.
        stick = addDisk("sdb", Fixture::Bus::Usb, 8, 16);
        addDisk("sdc", Fixture::Bus::Usb, 8, 32);
        addDisk("sda", Fixture::Bus::Sata, 8, 0);
        addDisk("nvme0n1", Fixture::Bus::Nvme, 259, 0);
        Fixture::Disk optical;
        optical.name = QStringLiteral("sr0");
        optical.major = 11;
        optical.minor = 0;
        // No partitions: a disc is mounted from the drive itself, 11:0.
        optical.partitions = 0;
        fixture.addDisk(optical);
        // Part of every table the fixture writes. These are virtual file systems and internal
        // disks, so none of them takes a letter and D remains the first one given out.
        base = {Fixture::mountLine(20, 0, 20, "/proc", "proc", "proc"),
                Fixture::mountLine(21, 259, 2, "/", "ext4", "/dev/nvme0n1p2"),
                Fixture::mountLine(22, 8, 1, "/data", "ext4", "/dev/sda1"),
                Fixture::mountLine(23, 0, 30, "/run", "tmpfs", "tmpfs")};
        fixture.setMountInfo(base);
    }

    QString addDisk(const char* name, Fixture::Bus bus, unsigned major, unsigned minor) {
        Fixture::Disk d;
        d.name = QString::fromLatin1(name);
        d.bus = bus;
        d.removable = bus == Fixture::Bus::Usb ? 1 : 0;
        d.major = major;
        d.minor = minor;
        return fixture.addDisk(d);
    }

    // The watcher reads the table while it is being constructed, so mounts and drive links that
    // should be there from the beginning must be set up before this call. It also counts as the
    // first read in readCount().
    MountWatcher& start() {
        watcher = std::make_unique<MountWatcher>(
            clock, prefix, MountWatcher::Roots{fixture.proc(), fixture.sysfs()});
        watcher->setWindowProc(nullptr, [this](HWND, UINT message, WPARAM w, LPARAM l) {
            EXPECT_EQ(message, WM_DEVICECHANGE);
            // The record behind the LPARAM is read during the call and its values are copied; the
            // pointer itself is not kept.
            const auto* record = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(l);
            events.push_back({w, record->dbcv_unitmask, record->dbcv_flags});
            return TRUE_RESULT;
        });
        return *watcher;
    }

    // The lines given are the complete set on top of the base, not an addition to the last call.
    // Leaving a line out unmounts it, and table({}) unmounts everything but the base. The watcher
    // is told by hand, as the table here is one the fixture writes.
    void table(std::vector<QByteArray> extra) {
        std::vector<QByteArray> lines = base;
        lines.insert(lines.end(), extra.begin(), extra.end());
        fixture.setMountInfo(lines);
        watcher->tableChanged();
    }

    // Empty when the letter has no drive, which the tests use to check that a letter has been
    // given up.
    std::optional<QString> drive(char letter) { return prefix.driveTarget(QLatin1Char(letter)); }

    // dir comes before prefix, whose path is built from it. watcher is declared after the fixture,
    // clock and prefix it works with, so it is destroyed before them.
    QTemporaryDir dir;
    Fixture fixture;
    VirtualClock clock;
    Prefix prefix{dir.path() + QStringLiteral("/prefix")};
    QString stick;
    std::vector<QByteArray> base;
    std::unique_ptr<MountWatcher> watcher;
    std::vector<Event> events;
};

const QByteArray kStickMount = Fixture::mountLine(40, 8, 17, "/media/al/UNIT", "vfat", "/dev/sdb1");

} // namespace

TEST(MountInfo, ParsesFieldsAndSkipsWhatIsNotALine) {
    // The lines carry one, two and no optional fields before the lone dash, so the type and source
    // can be found only by looking for the dash, not by counting. The doubled backslash leaves
    // \040 in the text, the octal form of a space. A minor of "x" is no number, so that line is
    // dropped like the garbage and the empty one.
    const QByteArray text =
        "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
        "40 22 8:17 / /media/al/MY\\040UNIT rw shared:5 master:2 - vfat /dev/sdb1 rw\n"
        "41 22 0:50 / /net/home rw - nfs4 server:/home rw\n"
        "garbage line\n"
        "42 22 8:x / /bad rw - ext4 /dev/x rw\n"
        "\n";
    const auto mounts = MountWatcher::parseMountInfo(text);
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].id, 36);
    EXPECT_EQ(mounts[0].major, 98u);
    EXPECT_EQ(mounts[0].root, QStringLiteral("/mnt1"));
    EXPECT_EQ(mounts[0].fsType, QStringLiteral("ext3"));
    EXPECT_EQ(mounts[1].mountPoint, QStringLiteral("/media/al/MY UNIT"));
    EXPECT_EQ(mounts[1].minor, 17u);
    EXPECT_EQ(mounts[1].source, QStringLiteral("/dev/sdb1"));
    EXPECT_EQ(mounts[2].fsType, QStringLiteral("nfs4"));
}

TEST_F(MountWatcherTest, StickMountedAndUnmountedInSequence) {
    start();
    EXPECT_TRUE(watcher->watching());
    table({kStickMount});
    ASSERT_EQ(events, std::vector<Event>{arrival('D')});
    EXPECT_EQ(drive('D'), QStringLiteral("/media/al/UNIT"));

    const QByteArray second =
        Fixture::mountLine(41, 8, 33, "/media/al/OTHER", "exfat", "/dev/sdc1");
    // The second stick gets E because D is in use, and it keeps E when the first one goes: a
    // letter does not move while its volume is mounted.
    table({kStickMount, second});
    table({second});
    table({});
    const std::vector<Event> expected = {arrival('D'), arrival('E'), removal('D'), removal('E')};
    EXPECT_EQ(events, expected);
    EXPECT_FALSE(drive('D'));
    EXPECT_FALSE(drive('E'));
    EXPECT_TRUE(watcher->volumes().empty());

    // The letter is free again for the next one.
    table({second});
    // The same stick had E before. With both letters free it now gets D, the first free one, and
    // not the letter it held last.
    EXPECT_EQ(events.back(), arrival('D'));
}

TEST_F(MountWatcherTest, InternalDisksAndVirtualFilesystemsGetNoLetter) {
    start();
    table({Fixture::mountLine(50, 8, 1, "/mnt/internal", "ext4", "/dev/sda1"),
           Fixture::mountLine(51, 259, 1, "/boot/efi", "vfat", "/dev/nvme0n1p1"),
           Fixture::mountLine(52, 0, 60, "/tmp/x", "tmpfs", "tmpfs"),
           Fixture::mountLine(53, 0, 61, "/sys/fs/cgroup", "cgroup2", "cgroup2"),
           Fixture::mountLine(54, 7, 0, "/snap/core", "squashfs", "/dev/loop0")});
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(watcher->volumes().empty());
    // One read at the start and one for the new table. This shows that the lines were read and
    // turned down, and not simply missed.
    EXPECT_EQ(watcher->readCount(), 2);
}

TEST_F(MountWatcherTest, NetworkMountsArriveWithTheNetFlag) {
    start();
    // These mounts have major 0 and so no block device behind them. What marks them as network
    // drives is the type of file system, including sshfs behind its "fuse." prefix.
    table({Fixture::mountLine(60, 0, 70, "/net/share", "cifs", "//srv/share"),
           Fixture::mountLine(61, 0, 71, "/home/al/remote", "fuse.sshfs", "al@host:"),
           Fixture::mountLine(62, 0, 72, "/mnt/nfs", "nfs4", "srv:/export")});
    const std::vector<Event> expected = {arrival('D', DBTF_NET), arrival('E', DBTF_NET),
                                         arrival('F', DBTF_NET)};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(drive('E'), QStringLiteral("/home/al/remote"));
    // The middle line is left out, so E goes while D and F stay. The removal carries the same
    // network flag as the arrival did.
    table({Fixture::mountLine(60, 0, 70, "/net/share", "cifs", "//srv/share"),
           Fixture::mountLine(62, 0, 72, "/mnt/nfs", "nfs4", "srv:/export")});
    EXPECT_EQ(events.back(), removal('E', DBTF_NET));
}

TEST_F(MountWatcherTest, DiscInAnOpticalDriveArrivesWithTheMediaFlag) {
    start();
    table({Fixture::mountLine(70, 11, 0, "/media/al/DVD", "iso9660", "/dev/sr0")});
    EXPECT_EQ(events, std::vector<Event>{arrival('D', DBTF_MEDIA)});
}

TEST_F(MountWatcherTest, MountsPresentAtStartTakeLettersWithoutMessages) {
    prefix.mapDrive(QLatin1Char('D'), dir.path());                       // someone else's drive
    // This target is the stick's mount point. The watcher therefore takes F up again, although E
    // is free and comes first.
    prefix.mapDrive(QLatin1Char('F'), QStringLiteral("/media/al/UNIT")); // ours, from before
    std::vector<QByteArray> atStart = base;
    atStart.push_back(kStickMount);
    fixture.setMountInfo(atStart);
    start();
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(watcher->volumes().size(), 1u);
    EXPECT_EQ(watcher->volumes().begin()->first, QLatin1Char('F'));

    table({});
    EXPECT_EQ(events, std::vector<Event>{removal('F')});
    // The other drive was in the prefix before the watcher started and is no volume of its own, so
    // the unmounting leaves it alone.
    EXPECT_EQ(drive('D'), QDir::cleanPath(dir.path()));
}

// What a copy that crashed left in dosdevices/ goes at start: letters with a device link whose
// volume is not mounted any more, letters whose folder is gone, device links alone. A letter
// naming a folder that is there (someone else's drive) and the mounted stick's stay.
TEST_F(MountWatcherTest, LettersLeftByACrashGoAtStart) {
    const QString emptyMountPoint = dir.path() + QStringLiteral("/media/al/OLD");
    QDir().mkpath(emptyMountPoint);
    prefix.mapDrive(QLatin1Char('D'), dir.path()); // someone else's drive
    prefix.mapDrive(QLatin1Char('E'), emptyMountPoint);
    // E's folder still exists, so this link to 8:33, a device that is not mounted, is what marks
    // the letter as left over. D has an existing folder and no device link, and stays.
    prefix.mapDevice(QLatin1Char('E'), 8, 33);
    prefix.mapDrive(QLatin1Char('F'), dir.path() + QStringLiteral("/media/al/GONE"));
    // G has a device link and no folder at all, the third kind of leftover.
    prefix.mapDevice(QLatin1Char('G'), 8, 49);
    prefix.mapDrive(QLatin1Char('H'), QStringLiteral("/media/al/UNIT"));
    prefix.mapDevice(QLatin1Char('H'), 8, 17);
    std::vector<QByteArray> atStart = base;
    atStart.push_back(kStickMount);
    fixture.setMountInfo(atStart);
    start();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(drive('D'), QDir::cleanPath(dir.path()));
    for (const char gone : {'E', 'F', 'G'}) {
        SCOPED_TRACE(gone);
        EXPECT_FALSE(prefix.hasDriveLink(QLatin1Char(gone)));
        EXPECT_FALSE(prefix.hasDeviceLink(QLatin1Char(gone)));
    }
    EXPECT_EQ(drive('H'), QStringLiteral("/media/al/UNIT"));
    // The device link sits beside the drive link under the letter in lower case with two colons,
    // and points at the device by its major and minor number.
    EXPECT_EQ(QFileInfo(prefix.dosdevicesDir() + "/h::").symLinkTarget(),
              QStringLiteral("/dev/block/8:17"));
}

// A device link left on a letter never follows the letter to a new drive without a device: the
// eject tool would otherwise take the old device for the new folder's.
TEST_F(MountWatcherTest, AnOldDeviceLinkDoesNotSurviveOnANewDrive) {
    start();
    // Made after start(), because the clean-up at start would already have removed a device link
    // that stands alone. D has no drive link, so it still counts as free and goes to the share.
    prefix.mapDevice(QLatin1Char('D'), 8, 17);
    table({Fixture::mountLine(60, 0, 70, "/net/share", "cifs", "//srv/share")});
    EXPECT_EQ(events, std::vector<Event>{arrival('D', DBTF_NET)});
    EXPECT_FALSE(prefix.hasDeviceLink(QLatin1Char('D')));
}

TEST_F(MountWatcherTest, FirstFreeLetterSkipsDrivesInUseAndBindMountsGetNone) {
    prefix.mapDrive(QLatin1Char('D'), dir.path());
    start();
    // Three mounts of the same device, 8:17: the stick, the same file system at a second place,
    // and a subfolder of it. Together they make one volume, with one message and one letter.
    table({kStickMount, Fixture::mountLine(41, 8, 17, "/srv/again", "vfat", "/dev/sdb1"),
           Fixture::mountLine(42, 8, 17, "/srv/sub", "vfat", "/dev/sdb1", "/sub")});
    EXPECT_EQ(events, std::vector<Event>{arrival('E')});
    EXPECT_EQ(watcher->volumes().size(), 1u);
}

TEST_F(MountWatcherTest, OurOwnDismountIsReportedWhenTheDeviceGoes) {
    start();
    table({kStickMount});
    // The letter is accepted in lower case here and in upper case in the next test.
    watcher->noteDismounted(QLatin1Char('d'));
    // The unmount was announced, so it sends no message. Without the note above, this same table
    // would produce a removal at once.
    table({});
    EXPECT_EQ(events, std::vector<Event>{arrival('D')});
    EXPECT_TRUE(drive('D')); // the letter stays the unit's until it is gone
    // The eject tool finds the device through this link once the mount is gone.
    EXPECT_EQ(QFileInfo(prefix.dosdevicesDir() + "/d::").symLinkTarget(),
              QStringLiteral("/dev/block/8:17"));

    // Five seconds of polling with the device still plugged in must change nothing; the removal is
    // tied to the device and not to time passing.
    clock.advance(5000);
    EXPECT_EQ(events.size(), 1u);

    // Takes the device away without touching the mount table. The next poll, within a second,
    // finds it gone, sends the removal and clears both the drive and the device link.
    fixture.unplug(8, 17);
    clock.advance(1000);
    EXPECT_EQ(events, (std::vector<Event>{arrival('D'), removal('D')}));
    EXPECT_FALSE(drive('D'));
    EXPECT_FALSE(QFileInfo(prefix.dosdevicesDir() + "/d::").isSymLink());
}

TEST_F(MountWatcherTest, DismountedVolumeMountedAgainKeepsItsLetterQuietly) {
    start();
    table({kStickMount});
    watcher->noteDismounted(QLatin1Char('D'));
    table({});
    // The mount has a new number and folder, but the device is still 8:17, which is how the volume
    // is recognised. Its letter is pointed at the new folder without a second arrival.
    table({Fixture::mountLine(45, 8, 17, "/media/al/UNIT1", "vfat", "/dev/sdb1")});
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(drive('D'), QStringLiteral("/media/al/UNIT1"));
    EXPECT_EQ(QFileInfo(prefix.dosdevicesDir() + "/d::").symLinkTarget(),
              QStringLiteral("/dev/block/8:17"));
    // No longer dismounted by us: its unmount is a removal again.
    table({});
    EXPECT_EQ(events.back(), removal('D'));
}

TEST_F(MountWatcherTest, DevicePulledWhileItsMountLingersIsARemoval) {
    start();
    table({kStickMount});
    // The mount line stays in the table, so the table alone gives no sign of the loss and the poll
    // has to find it.
    fixture.unplug(8, 17);
    clock.advance(1000);
    EXPECT_EQ(events, (std::vector<Event>{arrival('D'), removal('D')}));
    // The stale mount going later changes nothing.
    table({});
    // The volume was given up when its device went, so the line's disappearance must not be
    // reported as a second removal.
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(MountWatcherTest, NoPollingWithoutBlockDeviceVolumes) {
    start();
    table({Fixture::mountLine(60, 0, 70, "/net/share", "cifs", "//srv/share")});
    // A network volume has no block device that could be pulled, so ten seconds on the clock must
    // not lead to another read.
    const auto before = watcher->readCount();
    clock.advance(10000);
    EXPECT_EQ(watcher->readCount(), before);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(MountWatcherTest, UnreadableTableRemovesNothing) {
    start();
    table({kStickMount});
    // A working system has at least its root mounted, so a table without one valid line counts as
    // a failed read and not as everything unmounted. This differs from table({}), which still
    // writes the base lines.
    fixture.setMountInfo({});
    watcher->tableChanged();
    fixture.setMountInfo({"not a mount line"});
    watcher->tableChanged();
    EXPECT_EQ(events, std::vector<Event>{arrival('D')});
    EXPECT_TRUE(drive('D'));
}

TEST_F(MountWatcherTest, MissingTableMeansNoWatching) {
    // Built directly, because start() would hand over the fixture's own proc folder. Without a
    // table the watcher is inactive, and tableChanged() returns without counting a read.
    watcher = std::make_unique<MountWatcher>(
        clock, prefix, MountWatcher::Roots{dir.path() + QStringLiteral("/none"), fixture.sysfs()});
    EXPECT_FALSE(watcher->watching());
    watcher->tableChanged();
    EXPECT_EQ(watcher->readCount(), 0);
}

// --- the kernel's own notification ----------------------------------------------------------

namespace {

// A child in mount and user namespaces of its own that mounts and unmounts a tmpfs on command.
// Only system calls after the fork.
class NamespaceChild {
public:
    // Sets up one pipe in each direction and forks. The parent closes the ends that belong to the
    // child, so when the child dies its reads end instead of waiting for ever. If a pipe or the
    // fork fails, pid_ stays -1 and the test stops at its check of pid().
    explicit NamespaceChild(const QByteArray& mountPoint) : mountPoint_(mountPoint) {
        if (::pipe(toChild_) != 0 || ::pipe(fromChild_) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0)
            run();
        ::close(toChild_[0]);
        ::close(fromChild_[1]);
    }
    ~NamespaceChild() {
        // The check matters: kill() with -1 would signal every process this user may reach.
        // Waiting afterwards collects the child, so no zombie is left behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(toChild_[1]);
        ::close(fromChild_[0]);
    }
    pid_t pid() const { return pid_; }
    // 'R' ready, 'S' not allowed here; then 'M' / 'U' after each command.
    char next() {
        // A closed pipe or a failed read counts as 'S', so a child that has died is treated as one
        // that was refused.
        char c = 0;
        return ::read(fromChild_[0], &c, 1) == 1 ? c : 'S';
    }
    void command(char c) { (void)!::write(toChild_[1], &c, 1); }

private:
    // Runs in the child and does not return to the test code. It leaves through _exit, which skips
    // the exit handlers and static destructors copied from the test process.
    [[noreturn]] void run() {
        ::close(toChild_[1]);
        ::close(fromChild_[0]);
        const auto say = [this](char c) { (void)!::write(fromChild_[1], &c, 1); };
        const auto put = [](const char* file, const char* text, std::size_t n) {
            const int fd = ::open(file, O_WRONLY);
            // The whole text has to go in one write, since the kernel takes a user or group map in
            // a single piece.
            const bool ok = fd >= 0 && ::write(fd, text, n) == static_cast<ssize_t>(n);
            if (fd >= 0)
                ::close(fd);
            return ok;
        };
        bool ok;
        // Root may make a mount namespace directly. Another user first needs a user namespace, in
        // which it holds the rights to mount.
        if (::geteuid() == 0) {
            ok = ::unshare(CLONE_NEWNS) == 0;
        } else {
            char uidMap[64];
            char gidMap[64];
            // Maps root inside the namespace to the present user outside, for one number: user
            // 1000 gives "0 1000 1". The numbers are read before unshare(), because afterwards
            // they show up as the overflow user until a map is written.
            const int u = std::snprintf(uidMap, sizeof uidMap, "0 %u 1", ::geteuid());
            const int g = std::snprintf(gidMap, sizeof gidMap, "0 %u 1", ::getegid());
            ok = ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
            // Has to come before gid_map, which the kernel refuses to an unprivileged process
            // until setgroups is denied. A failure here is passed over, as the write to gid_map
            // decides whether it worked.
            ok = ok && (put("/proc/self/setgroups", "deny", 4) || true);
            ok = ok && put("/proc/self/uid_map", uidMap, static_cast<std::size_t>(u)) &&
                 put("/proc/self/gid_map", gidMap, static_cast<std::size_t>(g));
        }
        // Makes the whole tree private, so what is mounted here does not spread to the namespace
        // the tests run in.
        ok = ok && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        say(ok ? 'R' : 'S');
        if (!ok)
            ::_exit(0);
        char c = 0;
        // Each command gets exactly one answer, which keeps next() in step with command(). The
        // loop ends when the parent closes its end of the pipe.
        while (::read(toChild_[0], &c, 1) == 1) {
            if (c == 'm')
                say(::mount("tmpfs", mountPoint_.constData(), "tmpfs", 0, "size=64k") == 0 ? 'M'
                                                                                           : 'S');
            else if (c == 'u')
                say(::umount2(mountPoint_.constData(), 0) == 0 ? 'U' : 'S');
        }
        ::_exit(0);
    }

    QByteArray mountPoint_;
    int toChild_[2] = {-1, -1};
    int fromChild_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// Runs events until the watcher has read its table again, for at most five seconds.
bool waitForRead(MountWatcher& watcher, int reads) {
    // The count passed in must be taken before the change is triggered. Taken later, it could
    // already include the read being waited for, and the wait would run its full time and report
    // failure.
    QElapsedTimer timer;
    timer.start();
    while (watcher.readCount() <= reads && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return watcher.readCount() > reads;
}

bool hasMountAt(const MountWatcher& watcher, const QString& mountPoint) {
    // The type is compared as well as the folder, so a different kind of mount at the same place
    // does not count.
    for (const auto& m : watcher.mounts())
        if (m.mountPoint == mountPoint && m.fsType == QStringLiteral("tmpfs"))
            return true;
    return false;
}

} // namespace

TEST(MountWatcherKernel, RealTmpfsMountWakesTheWatcher) {
    ensureApplication();
    QTemporaryDir dir;
    const QString mountPoint = dir.path() + QStringLiteral("/unit");
    QDir().mkpath(mountPoint);
    NamespaceChild child(QFile::encodeName(mountPoint));
    ASSERT_GT(child.pid(), 0);
    // Some systems and containers forbid such namespaces. That says nothing about the watcher, so
    // the test is skipped and not failed.
    if (child.next() != 'R')
        GTEST_SKIP() << "mount and user namespaces are not allowed here";

    // The watcher looks at the child's table: its proc root's "self" is the child.
    const QString procRoot = dir.path() + QStringLiteral("/proc");
    QDir().mkpath(procRoot);
    QFile::link(QStringLiteral("/proc/") + QString::number(child.pid()),
                procRoot + QStringLiteral("/self"));
    VirtualClock clock;
    Prefix prefix(dir.path() + QStringLiteral("/prefix"));
    prefix.ensureCreated(dir.path());
    MountWatcher watcher(clock, prefix, MountWatcher::Roots{procRoot, QStringLiteral("/sys")});
    ASSERT_TRUE(watcher.watching());
    // Taken before the child is told to mount, as waitForRead() needs.
    const int reads = watcher.readCount();
    EXPECT_FALSE(hasMountAt(watcher, mountPoint));

    child.command('m');
    if (child.next() != 'M')
        GTEST_SKIP() << "cannot mount a tmpfs here";
    ASSERT_TRUE(waitForRead(watcher, reads)) << "the kernel's notification did not come";
    EXPECT_TRUE(hasMountAt(watcher, mountPoint));
    EXPECT_TRUE(watcher.volumes().empty()); // a tmpfs is no drive
    // Woken by the change, not by a table that is always readable.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // One read for the mount and one to spare. A watcher that was woken without a change would go
    // far beyond that while the events run.
    EXPECT_LE(watcher.readCount() - reads, 2);

    const int mounted = watcher.readCount();
    child.command('u');
    // An assertion and not a skip: once the mount has worked, the child also has the right to undo
    // it.
    ASSERT_EQ(child.next(), 'U');
    ASSERT_TRUE(waitForRead(watcher, mounted));
    EXPECT_FALSE(hasMountAt(watcher, mountPoint));
}
