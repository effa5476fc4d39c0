/*
 * Builds a small Linux machine out of plain files in a fresh temporary directory: a sysfs tree
 * with USB and NVMe disks, a mount table, udev records and a Wine-style prefix whose drive links
 * point at the mounts. The constructor creates the root directory first, since the helpers resolve
 * their paths against it, and the destructor deletes the tree. Environment passes the roots on as
 * variables. A drive is followed from its dosdevices link to a mount point, from there to a device
 * number in mountinfo, and through sys/dev/block to a device directory.
 */
#include "MachineFixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kerrow::testing {

// An identifier is the path below sys/devices with backslashes: "pci0000:00/0000:00:14.0" becomes
// "pci0000:00\0000:00:14.0".
std::string MachineFixture::Id(const std::string& rel) {
    std::string id = rel;
    std::replace(id.begin(), id.end(), '/', '\\');
    return id;
}

MachineFixture::MachineFixture() {
    // mkdtemp replaces the X characters in place, so it needs this writable string and not a
    // temporary.
    std::string pattern = (fs::temp_directory_path() / "kerrowrmv-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    // Resolves links in the temporary path itself. The mount points written below contain this
    // root and would not equal a resolved drive path if it still held a link.
    root_ = fs::canonical(pattern).string();

    Dir("sys/dev/block");
    Dir("proc/self");
    Dir("run/udev/data");
    Dir("prefix/dosdevices");
    Dir("prefix/drive_c");
    Dir("media/STICK");
    Dir("media/BACKUP DISK");
    Dir("media/GONE");
    Dir("ram");
    Node("pci0000:00", {});
    BuildUsb();
    BuildNvme();
    Node("virtual/block/loop0", {"MAJOR=7", "MINOR=0", "DEVNAME=loop0", "DEVTYPE=disk"});
    File("sys/devices/virtual/block/loop0/removable", "0\n");
    Link("sys/dev/block/7:0", "../../devices/virtual/block/loop0");

    // G:'s stick was pulled: its mount is still listed, its node is gone.
    Link("sys/dev/block/8:49", "../../devices/pci0000:00/0000:00:14.0/usb2/2-3/2-3:1.0/host8/"
                               "target8:0:0/8:0:0:0/block/sdd/sdd1");

    // The third field, major:minor, ties a mount to sys/dev/block: 8:17 is sdb1 and 259:2 the NVMe
    // partition. The kernel writes a space in a mount point as \040, so F:'s entry must be
    // unescaped before it equals the link target "BACKUP DISK". The tmpfs number 0:52 has no link
    // there and hence no device.
    MountInfo({
        "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro",
        "25 22 0:23 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw",
        "40 22 8:17 / " + Media() + "/STICK rw,nosuid,nodev,relatime shared:40 - vfat /dev/sdb1 rw",
        "41 22 8:33 / " + Media() +
            "/BACKUP\\040DISK rw,nosuid,nodev shared:41 - exfat /dev/sdc1 rw",
        "42 22 0:52 / " + Root() + "/ram rw,nosuid shared:42 - tmpfs tmpfs rw,size=1024k",
        "43 22 8:49 / " + Media() + "/GONE rw,nosuid,nodev shared:43 - vfat /dev/sdd1 rw",
    });
    Link("prefix/dosdevices/c:", "../drive_c");
    Drive('e', Media() + "/STICK");
    Drive('f', Media() + "/BACKUP DISK");
    Drive('g', Media() + "/GONE");
    Drive('r', Root() + "/ram");
    // Points at the real root directory, which the table above assigns to the NVMe partition.
    Drive('z', "/");
}

MachineFixture::~MachineFixture() {
    std::error_code ignored;
    // remove_all deletes symbolic links without following them, which matters here because z:
    // points to "/". The error code overload keeps a failed cleanup from throwing out of the
    // destructor.
    fs::remove_all(root_, ignored);
}

std::map<std::string, std::string> MachineFixture::Environment() const {
    return {{"TOVRIN_SYSFS_ROOT", Sysfs()},
            {"TOVRIN_PROC_ROOT", Proc()},
            {"TOVRIN_RUN_ROOT", Run()},
            {"TOVRIN_PREFIX", Prefix()}};
}

void MachineFixture::Dir(const std::string& path) const {
    fs::create_directories(root_ + "/" + path);
}

void MachineFixture::File(const std::string& path, const std::string& text) const {
    const fs::path full = root_ + "/" + path;
    fs::create_directories(full.parent_path());
    // The unnamed stream is closed at the end of the statement, so the text is on disk when File
    // returns. Existing content is replaced.
    std::ofstream(full, std::ios::binary | std::ios::trunc) << text;
}

void MachineFixture::Link(const std::string& path, const std::string& target) const {
    const fs::path full = root_ + "/" + path;
    fs::create_directories(full.parent_path());
    std::error_code ignored;
    // create_symlink fails if the name exists, so an old link goes first; this lets a test point a
    // drive elsewhere. The target is stored as given and need not exist, and a relative one counts
    // from the link's own directory.
    fs::remove(full, ignored);
    fs::create_symlink(target, full);
}

void MachineFixture::Remove(const std::string& path) const {
    fs::remove_all(root_ + "/" + path);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string MachineFixture::Read(const std::string& path) const {
    std::ifstream in(root_ + "/" + path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The uevent file is what marks a directory as a device here. The power directory has none, so a
// search through subdirectories also meets one that is not a device.
void MachineFixture::Node(const std::string& rel, const std::vector<std::string>& uevent) const {
    std::string text;
    for (const std::string& line : uevent)
        text += line + "\n";
    File("sys/devices/" + rel + "/uevent", text);
    Dir("sys/devices/" + rel + "/power");
}

void MachineFixture::Drive(char letter, const std::string& target) const {
    Link(std::string("prefix/dosdevices/") + letter + ":", target);
}

void MachineFixture::Config(const std::string& text) const {
    File("prefix/TovrinUpdater.conf", text);
}

// Writes the whole table anew, so a caller has to pass the lines it wants to keep as well.
void MachineFixture::MountInfo(const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    File("proc/self/mountinfo", text);
}

void MachineFixture::BuildUsb() const {
    const std::string controller = "pci0000:00/0000:00:14.0";
    const std::string hub = controller + "/usb2";
    // These targets are not created by the fixture, so the links dangle. What can be used is their
    // text, whose last part names the bus or the driver. An empty driver leaves out the link, as
    // for the SCSI host and target.
    auto bound = [this](const std::string& rel, const std::string& bus, const std::string& driver) {
        Link("sys/devices/" + rel + "/subsystem", root_ + "/sys/bus/" + bus);
        if (!driver.empty())
            Link("sys/devices/" + rel + "/driver",
                 root_ + "/sys/bus/" + bus + "/drivers/" + driver);
    };
    Node(controller, {"DRIVER=xhci_hcd", "PCI_CLASS=C0330"});
    bound(controller, "pci", "xhci_hcd");
    Node(hub,
         {"MAJOR=189", "MINOR=128", "DEVNAME=bus/usb/002/001", "DEVTYPE=usb_device", "DRIVER=usb"});
    bound(hub, "usb", "usb");
    File("sys/devices/" + hub + "/removable", "unknown\n");
    Node(hub + "/2-0:1.0", {"DEVTYPE=usb_interface", "DRIVER=hub"});
    bound(hub + "/2-0:1.0", "usb", "hub");

    struct Usb {
        std::string port;
        int host;
        std::string disk;
        unsigned minor;
        // This is the disk's own flag, "1" or "0". The USB device above it says "removable" for
        // both sticks, so 2-2 is a removable device holding a disk that is not.
        std::string manufacturer, product, vendor, model, removable;
    };
    // Vendor and model are padded with spaces to 8 and 16 characters, the fixed widths of SCSI
    // inquiry data, so a reader has to trim them.
    const Usb devices[] = {
        {"2-1", 6, "sdb", 16, "SanDisk", "Cruzer Blade", "SanDisk ", "Cruzer Blade    ", "1"},
        {"2-2", 7, "sdc", 32, "Seagate", "Expansion Desk", "Seagate ", "Expansion Desk  ", "0"},
    };
    // For the first entry the chain below the hub is
    // 2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1.
    for (const Usb& d : devices) {
        const std::string device = hub + "/" + d.port;
        const std::string host = std::to_string(d.host);
        const std::string interface = device + "/" + d.port + ":1.0";
        const std::string scsiHost = interface + "/host" + host;
        const std::string target = scsiHost + "/target" + host + ":0:0";
        const std::string scsi = target + "/" + host + ":0:0:0";
        const std::string disk = scsi + "/block/" + d.disk;
        const std::string partition = disk + "/" + d.disk + "1";

        Node(device, {"MAJOR=189", "MINOR=" + std::to_string(128 + d.host), "DEVTYPE=usb_device",
                      "DRIVER=usb"});
        bound(device, "usb", "usb");
        File("sys/devices/" + device + "/removable", "removable\n");
        File("sys/devices/" + device + "/manufacturer", d.manufacturer + "\n");
        File("sys/devices/" + device + "/product", d.product + "\n");
        // Starts out empty, so whatever a program writes to it can be read back with Read; the
        // same goes for the SCSI device's delete file.
        File("sys/devices/" + device + "/remove", "");
        Node(interface, {"DEVTYPE=usb_interface", "DRIVER=usb-storage"});
        bound(interface, "usb", "usb-storage");
        Node(scsiHost, {"DEVTYPE=scsi_host"});
        bound(scsiHost, "scsi", "");
        Node(scsiHost + "/scsi_host/host" + host, {});
        Node(target, {"DEVTYPE=scsi_target"});
        bound(target, "scsi", "");
        Node(scsi, {"DEVTYPE=scsi_device", "DRIVER=sd", "MODALIAS=scsi:t-0x00"});
        bound(scsi, "scsi", "sd");
        File("sys/devices/" + scsi + "/vendor", d.vendor + "\n");
        File("sys/devices/" + scsi + "/model", d.model + "\n");
        File("sys/devices/" + scsi + "/delete", "");
        Node(disk,
             {"MAJOR=8", "MINOR=" + std::to_string(d.minor), "DEVNAME=" + d.disk, "DEVTYPE=disk"});
        Link("sys/devices/" + disk + "/subsystem", root_ + "/sys/class/block");
        // Counted from inside the disk directory: up past block and the SCSI device to the target,
        // then down to the SCSI device again.
        Link("sys/devices/" + disk + "/device", "../../../" + host + ":0:0:0");
        File("sys/devices/" + disk + "/removable", d.removable + "\n");
        Node(partition, {"MAJOR=8", "MINOR=" + std::to_string(d.minor + 1),
                         "DEVNAME=" + d.disk + "1", "DEVTYPE=partition", "PARTN=1"});
        Link("sys/devices/" + partition + "/subsystem", root_ + "/sys/class/block");
        File("sys/devices/" + partition + "/start", "2048\n");
        Link("sys/dev/block/8:" + std::to_string(d.minor), "../../devices/" + disk);
        Link("sys/dev/block/8:" + std::to_string(d.minor + 1), "../../devices/" + partition);
    }
}

void MachineFixture::BuildNvme() const {
    const std::string pci = "pci0000:00/0000:00:1d.0";
    const std::string controller = pci + "/nvme/nvme0";
    const std::string disk = controller + "/nvme0n1";
    Node(pci, {"DRIVER=nvme", "PCI_CLASS=10802"});
    Link("sys/devices/" + pci + "/driver", root_ + "/sys/bus/pci/drivers/nvme");
    Link("sys/devices/" + pci + "/subsystem", root_ + "/sys/bus/pci");
    File("sys/devices/" + pci + "/remove", "");
    Node(controller, {"MAJOR=240", "MINOR=0", "DEVNAME=nvme0"});
    File("sys/devices/" + controller + "/model", "Samsung SSD 980 1TB  \n");
    Node(disk, {"MAJOR=259", "MINOR=0", "DEVNAME=nvme0n1", "DEVTYPE=disk"});
    Link("sys/devices/" + disk + "/device", "../../nvme0");
    File("sys/devices/" + disk + "/removable", "0\n");
    Node(disk + "/nvme0n1p2", {"MAJOR=259", "MINOR=2", "DEVNAME=nvme0n1p2", "DEVTYPE=partition"});
    File("sys/devices/" + disk + "/nvme0n1p2/start", "1050624\n");
    Link("sys/dev/block/259:0", "../../devices/" + disk);
    // The root mount in mountinfo carries 259:2, so this link is how z: reaches the NVMe disk.
    Link("sys/dev/block/259:2", "../../devices/" + disk + "/nvme0n1p2");
    // The PCI function has no name of its own but a description in udev's database.
    File("run/udev/data/+pci:0000:00:1d.0", "E:ID_PCI_CLASS_FROM_DATABASE=Mass storage controller\n"
                                            "E:ID_MODEL_FROM_DATABASE=NVMe SSD Controller 980\n");
    // udev files a block device under "b" and its number. The encoded model keeps its spaces as a
    // literal \x20, including the two at the end, while the plain one has underscores.
    File("run/udev/data/b259:2", "E:ID_MODEL=Samsung_SSD_980_1TB\n"
                                 "E:ID_MODEL_ENC=Samsung\\x20SSD\\x20980\\x201TB\\x20\\x20\n");
}

} // namespace kerrow::testing
