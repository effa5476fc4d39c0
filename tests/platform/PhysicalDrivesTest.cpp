/*
 * Checks how Linux block devices are presented as Windows physical drives, using disks that a
 * fixture lays out in its own sysfs and dev folders. The tests add disks first, then open a
 * numbered drive path, ask the handle for geometry and layout, and compare the answers with
 * partition tables built by the helpers at the top. Access tests make the same calls in a forked
 * child and read the outcome from its exit code. The last two tests run the whole updater on the
 * Linux backend, from a disk walk or a changed mount table to the caption it shows.
 */
#include "BlockDeviceFixture.h"
#include "core/Updater.h"
#include "device/DeviceListener.h"
#include "device/Identification.h"
#include "platform/MessageBoxes.h"
#include "platform/Platform.h"
#include "platform/Prefix.h"
#include "platform/linux/MountWatcher.h"
#include "platform/linux/SysfsPhysicalDrives.h"
#include "platform/simulated/SimulatedPhysicalDrives.h"
#include "support/WiredUpdater.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using Fixture = BlockDeviceFixture;

namespace {

// The literal unescapes to \\.\PHYSICALDRIVE, so 0 gives \\.\PHYSICALDRIVE0. The number counts
// disks from zero: with one disk present, 0 opens and 1 is not found.
QString drivePath(int n) {
    return QStringLiteral("\\\\.\\PHYSICALDRIVE") + QString::number(n);
}

// Tables as the tests use them.
QByteArray mbrWithPrimaries() {
    // An entry is type, first sector and sector count, so the second partition starts at 2048 +
    // 100000 = 102048, right behind the first. The tests still expect four entries from this
    // table, because a boot record has four slots whether used or not.
    return Fixture::image(
        {{0, Fixture::bootSector({{0x0C, 2048, 100000}, {0x83, 102048, 1000}}, 0xCAFEF00D)}});
}
// A single 0xEE entry from sector 1 with the largest 32-bit count marks a GPT disk. The boot
// record itself is well formed, yet a layout request on it is expected to fail.
QByteArray gptProtective() {
    return Fixture::image({{0, Fixture::bootSector({{0xEE, 1, 0xFFFFFFFF}})}});
}
// An extended partition at sector 64 with `logicals` extended boot records chained in it.
QByteArray mbrWithLogicals(int logicals, std::uint32_t sectorSize = 512) {
    std::vector<std::pair<std::uint64_t, QByteArray>> sectors;
    sectors.push_back({0, Fixture::bootSector({{0x83, 2048, 1000}, {0x0F, 64, 100000}})});
    for (int i = 0; i < logicals; ++i) {
        // The logical partition's start, 8, is relative to the record that describes it.
        std::vector<Fixture::Entry> entries = {{0x83, 8, 16}};
        // A link is relative to the start of the extended partition at 64, not to the record
        // holding it: with two logicals, record 0 says 32, and 64 + 32 = 96 is where record 1 is
        // placed. The last record gets no link, which ends the chain.
        if (i + 1 < logicals)
            entries.push_back({0x05, static_cast<std::uint32_t>(32 * (i + 1)), 32});
        // Sector numbers become byte offsets here, so record 0 lies at 64 * 512 = 32768 or at 64 *
        // 4096 = 262144. A reader that assumed 512 would miss the chain on a 4096-byte disk.
        sectors.push_back(
            {(64 + 32u * i) * std::uint64_t{sectorSize}, Fixture::bootSector(entries)});
    }
    return Fixture::image(sectors);
}

// fixture has to stay declared before drives: members are initialised in declaration order, and
// drives takes its folders from it.
struct Machine {
    Fixture fixture;
    SysfsPhysicalDrives drives{
        SysfsPhysicalDrives::Roots{fixture.sysfs(), fixture.dev(), fixture.root() + "/run"}};
};

} // namespace

TEST(SysfsPhysicalDrives, WalkOrderLeavesOutVirtualDevices) {
    Machine m;
    // Of these, md0 is expected to stay in the list; the loop, ram, zram and dm devices are
    // dropped.
    for (const char* name : {"loop0", "loop12", "ram0", "zram0", "dm-0", "md0"})
        m.fixture.addVirtualBlock(QString::fromLatin1(name));
    unsigned minor = 0;
    // The names are added out of order, so the expected list cannot come from the order of
    // insertion.
    for (const char* name : {"sdb", "nvme10n1", "sda", "nvme2n1", "nvme0n1", "sdaa"}) {
        Fixture::Disk d;
        d.name = QString::fromLatin1(name);
        d.bus = d.name.startsWith(QLatin1String("nvme")) ? Fixture::Bus::Nvme : Fixture::Bus::Sata;
        d.major = 8;
        d.minor = minor;
        minor += 16;
        d.partitions = 0;
        m.fixture.addDisk(d);
    }
    // Digits compare as numbers, which puts nvme2n1 before nvme10n1, while letters compare as
    // text, which puts sdaa between sda and sdb.
    const QStringList expected = {"md0", "nvme0n1", "nvme2n1", "nvme10n1", "sda", "sdaa", "sdb"};
    EXPECT_EQ(m.drives.disks(), expected);
}

TEST(SysfsPhysicalDrives, GeometryAndLayoutOfTypicalDisks) {
    struct Case {
        const char* what;
        Fixture::Bus bus;
        int removable;
        int blockSize;
        QByteArray image;
        std::uint32_t mediaType;
        std::uint32_t entries; // 0: the layout request fails
    };
    // The media type follows the removable flag and not the bus, hence the two USB rows. Entries
    // come in fours, one set for the master record and one for each extended record: one logical
    // gives 4 + 4 = 8, two give 12.
    const Case cases[] = {
        {"MBR stick", Fixture::Bus::Usb, 1, 512, mbrWithPrimaries(), RemovableMedia, 4},
        {"USB disk that says fixed", Fixture::Bus::Usb, 0, 512, mbrWithPrimaries(), FixedMedia, 4},
        {"GPT internal disk", Fixture::Bus::Sata, 0, 512, gptProtective(), FixedMedia, 0},
        {"NVMe with 4096-byte sectors", Fixture::Bus::Nvme, 0, 4096, mbrWithLogicals(1, 4096),
         FixedMedia, 8},
        {"one logical partition", Fixture::Bus::Sata, 0, 512, mbrWithLogicals(1), FixedMedia, 8},
        {"two logical partitions", Fixture::Bus::Sata, 0, 512, mbrWithLogicals(2), FixedMedia, 12},
        {"no table", Fixture::Bus::Sata, 0, 512, QByteArray(4096, '\0'), FixedMedia, 0},
        {"empty image", Fixture::Bus::Sata, 0, 512, QByteArray(""), FixedMedia, 0},
    };
    for (const Case& c : cases) {
        // A new machine for each case leaves its disk as the sole one, so it is drive 0 whatever
        // its name.
        Machine m;
        Fixture::Disk d;
        d.name = c.bus == Fixture::Bus::Nvme ? QStringLiteral("nvme0n1") : QStringLiteral("sda");
        d.bus = c.bus;
        d.removable = c.removable;
        d.logicalBlockSize = c.blockSize;
        d.image = c.image;
        m.fixture.addDisk(d);

        // Starts at a value other than zero, so the check below proves that a successful open
        // clears it.
        std::uint32_t error = 99;
        const auto h = m.drives.open(drivePath(0), error);
        ASSERT_NE(h, PhysicalDrives::INVALID_HANDLE_VALUE) << c.what;
        EXPECT_EQ(error, 0u);
        EXPECT_GE(h, PhysicalDrives::kFirstHandle);
        DISK_GEOMETRY g;
        ASSERT_TRUE(m.drives.geometry(h, g)) << c.what;
        EXPECT_EQ(g.MediaType, c.mediaType) << c.what;
        EXPECT_EQ(g.BytesPerSector, static_cast<std::uint32_t>(c.blockSize)) << c.what;
        DRIVE_LAYOUT_INFORMATION wide;
        const bool wideOk = m.drives.layout(h, 4096, wide);
        // A failed request is turned into 0, which is how the table above writes an expected
        // failure.
        EXPECT_EQ(wideOk ? wide.PartitionCount : 0u, c.entries) << c.what;
        // The identification's 349 bytes hold ten entries at most.
        DRIVE_LAYOUT_INFORMATION narrow;
        const bool narrowOk = m.drives.layout(h, kLayoutOutputRoom, narrow);
        // With an 8-byte header and 32 bytes an entry, ten entries take 328 bytes and eleven would
        // take 360. So 8 entries fit in 349 bytes, while the 12 of two logicals pass the wide
        // request and fail this one.
        EXPECT_EQ(narrowOk, c.entries > 0 && c.entries <= 10) << c.what;
        EXPECT_TRUE(m.drives.close(h));
        // The first close gave the handle up, so a second one has to report failure.
        EXPECT_FALSE(m.drives.close(h));
    }
}

TEST(SysfsPhysicalDrives, TableDetails) {
    const QByteArray primaries = mbrWithPrimaries();
    // Makes a reader over a byte array in place of a disk. The inner lambda holds its own copy of
    // the array, and a read that would run past the end gives an empty result instead of a short
    // one.
    const auto readFrom = [](const QByteArray& bytes) {
        return [bytes](std::uint64_t offset, int length) {
            return offset + length <= static_cast<std::uint64_t>(bytes.size())
                       ? bytes.mid(static_cast<int>(offset), length)
                       : QByteArray();
        };
    };
    const auto table = SysfsPhysicalDrives::readPartitionTable(readFrom(primaries), 512);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->signature, 0xCAFEF00Du);

    // A chain that comes back to a record it has read ends there: 64 -> 96 -> 96.
    const QByteArray loop =
        Fixture::image({{0, Fixture::bootSector({{0x05, 64, 1000}})},
                        {64 * 512, Fixture::bootSector({{0x83, 8, 16}, {0x05, 32, 32}})},
                        {96 * 512, Fixture::bootSector({{0x83, 8, 16}, {0x05, 32, 32}})}});
    const auto looped = SysfsPhysicalDrives::readPartitionTable(readFrom(loop), 512);
    ASSERT_TRUE(looped);
    // Four entries each for the master record and the records at 64 and 96. The link in 96 gives
    // 64 + 32 = 96 again, so a walk without a check for visited records would not end.
    EXPECT_EQ(looped->entries, 12u);

    // An extended partition whose first record is missing counts the master record only.
    const QByteArray broken = Fixture::image({{0, Fixture::bootSector({{0x0F, 64, 1000}})}});
    EXPECT_EQ(SysfsPhysicalDrives::readPartitionTable(readFrom(broken), 512)->entries, 4u);
}

TEST(SysfsPhysicalDrives, OpenFailures) {
    Machine m;
    Fixture::Disk noNode;
    noNode.name = QStringLiteral("sda");
    noNode.bus = Fixture::Bus::Sata;
    noNode.removable = 0;
    m.fixture.addDisk(noNode); // no image: no node

    std::uint32_t error = 0;
    // Past the last disk and names that are no physical drive.
    for (const QString& path :
         {drivePath(1), drivePath(1000), QStringLiteral("\\\\.\\PHYSICALDRIVE01"),
          QStringLiteral("\\\\.\\E:"), QStringLiteral("PHYSICALDRIVE0")}) {
        // The forms refused here include a number with a leading zero, a drive letter and a name
        // without the device prefix. Letter case does not matter, as the lower-case open further
        // down shows.
        EXPECT_EQ(m.drives.open(path, error), PhysicalDrives::INVALID_HANDLE_VALUE)
            << path.toStdString();
        EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    }
    // A disk without a node here opens, as an empty reader does on Windows; its requests fail.
    const auto h = m.drives.open(QStringLiteral("\\\\.\\physicaldrive0"), error);
    ASSERT_NE(h, PhysicalDrives::INVALID_HANDLE_VALUE);
    DISK_GEOMETRY g;
    EXPECT_FALSE(m.drives.geometry(h, g));
    DRIVE_LAYOUT_INFORMATION l;
    EXPECT_FALSE(m.drives.layout(h, 4096, l));
    // The five refused opens left no handle behind; the one counted is the disk without a node.
    EXPECT_EQ(m.drives.openCount(), 1);
    m.drives.closeAll();
    EXPECT_EQ(m.drives.openCount(), 0);
}

namespace {

// Has to differ from every code a probe returns: those are 0, Windows error codes, partition
// counts up to 12 and 97 to 99.
constexpr int kCannotDropRoot = 100;

// Runs probe in a child that has become nobody, with sda's node readable by its owner only (as
// root every node is readable), and gives the child's exit code: probe's result, or
// kCannotDropRoot (-1 when the child did not end normally).
int asNobody(Machine& m, const std::function<int()>& probe) {
    ::chmod(QFile::encodeName(m.fixture.root()).constData(), 0755);
    ::chmod(QFile::encodeName(m.fixture.dev() + QStringLiteral("/sda")).constData(), 0600);
    // The user change happens in a child because it cannot be undone, and the test process still
    // needs its rights to clean up.
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group. Leaving through _exit skips destructors and exit handlers, so the child does not
        // remove the fixture its parent still uses.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(kCannotDropRoot);
        ::_exit(probe());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(SysfsPhysicalDrives, DiskThisProgramMayNotReadIsAccessDenied) {
    Machine m;
    Fixture::Disk d;
    d.name = QStringLiteral("sda");
    d.image = mbrWithPrimaries();
    m.fixture.addDisk(d);
    const int status = asNobody(m, [&] {
        std::uint32_t error = 0;
        const bool refused =
            m.drives.open(drivePath(0), error) == PhysicalDrives::INVALID_HANDLE_VALUE;
        // An exit code is all that comes back from the child. An open that succeeds gives 0, which
        // cannot be mistaken for the expected error.
        return refused ? static_cast<int>(error) : 0;
    });
    if (status == kCannotDropRoot)
        GTEST_SKIP() << "cannot drop root here";
    EXPECT_EQ(status, static_cast<int>(ERROR_ACCESS_DENIED));
}

TEST(SysfsPhysicalDrives, DiskThisProgramMayNotReadIsLaidOutFromUdevsRecord) {
    struct Case {
        const char* udev; // the disk's record; null: udev has none
        int partitions;
        int expected; // PartitionCount; -1 the layout request fails; -2 the open is refused
    };
    // The image is the same in each row and holds two primaries, so 8 entries can only come from
    // udev's record and the partitions in sysfs. Partitions beyond the fourth are logical and add
    // four entries each: 5 gives 8, and 6 gives 12, which needs 8 + 12 * 32 = 392 bytes where 349
    // are offered.
    const Case cases[] = {
        {"E:ID_PART_TABLE_TYPE=dos\n", 2, 4},
        {"E:ID_FS_TYPE=\nE:ID_PART_TABLE_TYPE=dos\nE:ID_PART_TABLE_UUID=1\n", 5, 8},
        {"E:ID_PART_TABLE_TYPE=dos\n", 6, -1}, // 12 entries do not fit the layout request's room
        {"E:ID_PART_TABLE_TYPE=gpt\n", 2, -1},
        {"E:ID_SERIAL=x\n", 0, -1}, // no table
        {nullptr, 2, -2},
    };
    for (const Case& c : cases) {
        Machine m;
        Fixture::Disk d;
        d.name = QStringLiteral("sda");
        d.partitions = c.partitions;
        d.image = mbrWithPrimaries();
        m.fixture.addDisk(d);
        if (c.udev) {
            QDir().mkpath(m.fixture.root() + "/run/udev/data");
            // udev names a block device's record b, major, colon, minor, so this must match the
            // disk's device number. The file closes at the end of this block, which gets the text
            // written out before the child is forked.
            QFile record(m.fixture.root() + "/run/udev/data/b8:16");
            ASSERT_TRUE(record.open(QIODevice::WriteOnly));
            record.write(c.udev);
        }
        // The child's code is the partition count on success, 99 for a failed layout, 98 for
        // access denied and 97 for another open error.
        const int status = asNobody(m, [&] {
            std::uint32_t error = 0;
            const auto handle = m.drives.open(drivePath(0), error);
            if (handle == PhysicalDrives::INVALID_HANDLE_VALUE)
                return error == ERROR_ACCESS_DENIED ? 98 : 97;
            DRIVE_LAYOUT_INFORMATION layout{};
            return m.drives.layout(handle, 349, layout) ? static_cast<int>(layout.PartitionCount)
                                                        : 99;
        });
        if (status == kCannotDropRoot)
            GTEST_SKIP() << "cannot drop root here";
        // Exit codes cannot be negative, so the table's -1 and -2 are mapped to the child's 99 and
        // 98.
        const int expected = c.expected == -1 ? 99 : c.expected == -2 ? 98 : c.expected;
        EXPECT_EQ(status, expected) << (c.udev ? c.udev : "no record");
    }
}

namespace {

// A GPT internal NVMe disk, an MBR internal disk with four slots, and the unit, a USB stick
// (sdb), with the updater on the Linux backend looking at them.
struct LinuxMachine {
    LinuxMachine() {
        Fixture::Disk internal;
        internal.name = QStringLiteral("nvme0n1");
        internal.bus = Fixture::Bus::Nvme;
        internal.removable = 0;
        internal.major = 259;
        internal.minor = 0;
        internal.image = gptProtective();
        fixture.addDisk(internal);
        // Copied from the internal disk, so it stays non-removable and keeps minor 0; only the
        // fields set below differ.
        Fixture::Disk second = internal;
        second.name = QStringLiteral("sda");
        second.bus = Fixture::Bus::Sata;
        second.major = 8;
        second.image = mbrWithPrimaries();
        fixture.addDisk(second);
        Fixture::Disk stick;
        stick.name = QStringLiteral("sdb");
        // Partition 1 of this disk is then 8:17, the number the mount line for /dev/sdb1 uses
        // later.
        stick.minor = 16;
        stick.image = mbrWithPrimaries();
        fixture.addDisk(stick);
        // Only the root file system is mounted at first, so the stick's mount can later appear as
        // a change.
        fixture.setMountInfo({Fixture::mountLine(21, 259, 2, "/", "ext4", "/dev/nvme0n1p2")});

        // The variables are set just for the Platform constructor and cleared straight after, so
        // they do not redirect other tests in this process. The roots therefore have to be picked
        // up during construction.
        qputenv("TOVRIN_SYSFS_ROOT", QFile::encodeName(fixture.sysfs()));
        qputenv("TOVRIN_DEV_ROOT", QFile::encodeName(fixture.dev()));
        qputenv("TOVRIN_PROC_ROOT", QFile::encodeName(fixture.proc()));
        PlatformOptions options;
        options.backend = Backend::Linux;
        options.clock = ClockKind::Virtual;
        options.prefixRoot = dir.path() + QStringLiteral("/prefix");
        options.binaryFolder = dir.path();
        platform = std::make_unique<Platform>(options, &pieces);
        qunsetenv("TOVRIN_SYSFS_ROOT");
        qunsetenv("TOVRIN_DEV_ROOT");
        qunsetenv("TOVRIN_PROC_ROOT");
        updater = std::make_unique<WiredUpdater>(*platform);

        // This folder plays the stick's mounted file system. The line end in serial.inf is not
        // part of the serial: the tests expect plain TV42.
        unit = dir.path() + QStringLiteral("/media/UNIT");
        QDir().mkpath(unit);
        QFile serial(unit + QStringLiteral("/serial.inf"));
        if (serial.open(QIODevice::WriteOnly))
            serial.write("TV42\r\n");
    }

    // The order matters for teardown: members are destroyed in reverse, so the updater goes before
    // the platform it refers to, and the platform before the pieces it was given.
    Fixture fixture;
    QTemporaryDir dir;
    ScriptablePieces pieces;
    std::unique_ptr<Platform> platform;
    std::unique_ptr<WiredUpdater> updater;
    QString unit;
};

} // namespace

TEST(SysfsPhysicalDrives, IdentificationWalksTheFixtureMachine) {
    LinuxMachine m;
    Updater& updater = *m.updater;
    // The letter is mapped by hand and put in the state because no mount event runs in this test.
    m.platform->prefix().mapDrive(QLatin1Char('E'), m.unit);
    updater.state.unitDrive = QStringLiteral("E");

    ProbePhysicalDrives(updater);

    // The GPT disk shows not detected, the MBR disk with its four slots stops the walk.
    EXPECT_TRUE(updater.state.unitReady);
    EXPECT_EQ(updater.main.lblStatus.caption(), QStringLiteral("Tovrin Serial No. TV42"));
    // One open handle means that of the GPT disk was closed again, while the MBR disk's stays open
    // in the state for the caller to close.
    EXPECT_EQ(m.platform->physicalDrives()->openCount(), 1);
    EXPECT_TRUE(m.platform->closeHandle(updater.state.physicalDriveHandle));
}

TEST(SysfsPhysicalDrives, StickMountedOnTheLinuxBackendIsRecognised) {
    LinuxMachine m;
    Updater& updater = *m.updater;
    auto* watcher = dynamic_cast<MountWatcher*>(m.platform->volumes());
    ASSERT_NE(watcher, nullptr);
    // The hook must be in place before the mount table changes, or the updater would not hear of
    // the new drive.
    modSubClassNewDevices::InstallDeviceHook(updater, &updater.main);
    updater.main.windowsFamily = WindowsFamily::Windows2000;

    m.fixture.setMountInfo(
        {Fixture::mountLine(21, 259, 2, "/", "ext4", "/dev/nvme0n1p2"),
         Fixture::mountLine(40, 8, 17, QFile::encodeName(m.unit), "vfat", "/dev/sdb1")});
    // Called directly, so the test does not depend on a real change notification from the kernel.
    watcher->tableChanged();

    EXPECT_EQ(updater.state.unitDrive, QStringLiteral("D"));
    EXPECT_EQ(m.platform->prefix().driveTarget(QLatin1Char('D')), QDir::cleanPath(m.unit));
    EXPECT_TRUE(updater.state.unitReady);
    EXPECT_EQ(updater.state.serialNumber, QStringLiteral("TV42"));

    // Pulled out: the mount goes, the run is reset and the failure reported.
    m.fixture.setMountInfo({Fixture::mountLine(21, 259, 2, "/", "ext4", "/dev/nvme0n1p2")});
    watcher->tableChanged();
    EXPECT_FALSE(updater.state.unitConnected);
    EXPECT_FALSE(m.platform->prefix().driveTarget(QLatin1Char('D')));
    ASSERT_EQ(m.pieces.messageBoxes->shown.size(), 1u);
    EXPECT_EQ(updater.main.lblStatus.caption(), QStringLiteral("Update failed, Reconnect Tovrin"));
    // Unhooked while the updater and its form still exist; both go when the machine leaves scope.
    modSubClassNewDevices::RemoveDeviceHook(updater);
}
