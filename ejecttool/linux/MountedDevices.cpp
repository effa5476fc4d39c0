/*
 * Turns a drive letter into the bytes of its registry value. NodeOf goes from the prefix's links,
 * or failing that the mount table, to a device number and through sysfs to a node path; ValueFor
 * then picks the device form or the signature form for that node. When no block device is found
 * the result is empty. The roots and the tree are held by reference, so both must outlive this
 * object.
 */
#include "MountedDevices.h"

#include "MountInfo.h"
#include "ReadLink.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace kerrow {

namespace {
// True when folder lies in or below mountPoint, comparing whole components.
bool Holds(const std::string& mountPoint, const std::string& folder) {
    if (mountPoint == "/")
        return true;
    // The prefix must be followed by a slash or the end: "/media/a" holds "/media/a/x" but not
    // "/media/ab".
    return folder.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (folder.size() == mountPoint.size() || folder[mountPoint.size()] == '/');
}

// 32-bit FNV-1a, wrapping modulo 2^32. The same text gives the same value on every run, so a disk
// keeps its signature while its identifier stays the same.
std::uint32_t Fnv1a(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}
} // namespace

std::optional<std::string> MountedDevices::NodeOf(char letter) const {
    if (!std::isalpha(static_cast<unsigned char>(letter)))
        return std::nullopt;
    const std::string dosDevices = roots_.prefix + "/dosdevices";
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    const std::optional<std::string> target = ReadLink(dosDevices + "/" + lower + ":");
    if (!target || target->empty())
        return std::nullopt;

    // The updater records the volume's device as "x::" -> /dev/block/MAJ:MIN; it still names the
    // device after the updater has dismounted the volume, when no mount holds the folder.
    unsigned major = 0;
    unsigned minor = 0;
    bool haveDevice = false;
    if (const std::optional<std::string> device = ReadLink(dosDevices + "/" + lower + "::")) {
        char tail = 0;
        // The extra %c catches trailing text: "/dev/block/8:17" converts two fields and is taken,
        // "/dev/block/8:17p" converts three and is refused.
        haveDevice = std::sscanf(device->c_str(), "/dev/block/%u:%u%c", &major, &minor, &tail) == 2;
    }

    // A relative link counts from dosdevices, so "../drive_c" is drive_c in the prefix.
    fs::path folder = (*target)[0] == '/' ? fs::path(*target) : fs::path(dosDevices) / *target;
    std::error_code error;
    // Mount points are compared as text, so symbolic links are resolved first; the end of the path
    // need not exist.
    const fs::path resolved = fs::weakly_canonical(folder, error);
    const std::string folderText = (error ? folder.lexically_normal() : resolved).string();

    if (!haveDevice) {
        const MountInfoLine* holder = nullptr;
        const std::vector<MountInfoLine> mounts = ReadMountInfo(roots_.proc + "/self/mountinfo");
        for (const MountInfoLine& mount : mounts) {
            if (!Holds(mount.mountPoint, folderText))
                continue;
            // The deepest mount point wins; among equals the later mount, which hides the others.
            if (holder == nullptr || mount.mountPoint.size() >= holder->mountPoint.size())
                holder = &mount;
        }
        // Major 0: no block device (tmpfs, overlay, proc...).
        if (holder == nullptr || holder->major == 0)
            return std::nullopt;
        major = holder->major;
        minor = holder->minor;
    }

    const std::string devBlock = tree_.SysfsRoot() + "/dev/block";
    const std::optional<std::string> node =
        ReadLink(devBlock + "/" + std::to_string(major) + ":" + std::to_string(minor));
    if (!node)
        return std::nullopt;
    // The link text is relative to dev/block: "../../devices/a/b" gives rel "a/b". A result that
    // starts with ".." lies outside the devices folder, and "." is that folder itself, so neither
    // is accepted.
    const fs::path nodePath = (fs::path(devBlock) / *node).lexically_normal();
    const fs::path rel =
        nodePath.lexically_relative(fs::path(tree_.DevicesDir()).lexically_normal());
    if (rel.empty() || rel == "." || *rel.begin() == "..")
        return std::nullopt;
    return rel.string();
}

std::optional<std::vector<std::uint8_t>> MountedDevices::ValueFor(char letter) const {
    const std::optional<std::string> rel = NodeOf(letter);
    if (!rel)
        return std::nullopt;
    if (!tree_.IsNode(*rel) || tree_.RemovableAtOrAbove(*rel))
        return DeviceForm(SysfsTree::IdentifierOf(*rel));

    // A basic disk's volume: its disk's signature (the MBR is not read; a hash of the disk's
    // identifier stands for it) and the partition's byte offset.
    const std::map<std::string, std::string> uevent = tree_.Uevent(*rel);
    const auto devType = uevent.find("DEVTYPE");
    const bool partition = devType != uevent.end() && devType->second == "partition";
    // Partitions of one disk share its signature and differ by offset.
    const std::string disk = partition ? SysfsTree::ParentOf(*rel) : *rel;
    std::uint64_t offset = 0;
    if (partition) {
        try {
            // The attribute counts 512-byte sectors: 2048 gives 1048576. Text that is no number
            // throws and leaves 0.
            offset = std::stoull(tree_.Attribute(*rel, "start").value_or("0")) * 512;
        } catch (const std::exception&) {
            offset = 0;
        }
    }
    return SignatureForm(Fnv1a(SysfsTree::IdentifierOf(disk)), offset);
}

std::vector<std::uint8_t> MountedDevices::DeviceForm(const std::string& identifier) {
    std::string text = "\\??\\" + identifier + "#" + kVolumeClass;
    std::vector<std::uint8_t> data;
    data.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i >= 4)
            c = '#';
        // One 16-bit character per byte, low byte first, with no terminator at the end.
        data.push_back(static_cast<std::uint8_t>(c));
        data.push_back(0);
    }
    return data;
}

std::vector<std::uint8_t> MountedDevices::SignatureForm(std::uint32_t signature,
                                                        std::uint64_t offset) {
    std::vector<std::uint8_t> data;
    for (int i = 0; i < 4; ++i)
        data.push_back(static_cast<std::uint8_t>(signature >> (8 * i)));
    // Low byte first: offset 1048576 (0x100000) is stored as 00 00 10 00 00 00 00 00.
    for (int i = 0; i < 8; ++i)
        data.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
    return data;
}

} // namespace kerrow
