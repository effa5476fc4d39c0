#include "SysfsTree.h"

#include "ReadLink.h"
#include "common/Text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kerrow {

namespace {
// Directories that are not nodes are crossed to find the nodes under them ("block", "nvme",
// "virtual"), but no deeper than this.
constexpr int kMaxCrossedDepth = 6;

std::string Trim(const std::string& text) {
    return std::string(common::trim(text));
}

std::string Join(const std::string& a, const std::string& b) {
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return a + " " + b;
}

// Far more than an attribute (a page at most), a uevent file or udev's record ever holds.
constexpr std::size_t kMaxSmallFile = 64 * 1024;

// The whole of a small file (an attribute, a uevent file, udev's record), its first
// kMaxSmallFile bytes at most; nothing when it cannot be opened. A read that fails ends the
// text there, as it ends a stream. A pipe or a device put in their place never blocks.
std::optional<std::string> ReadSmallFile(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(file, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        // sysfs hands over a whole attribute in one read; a short read is the end.
        if (static_cast<std::size_t>(n) < sizeof buffer || text.size() >= kMaxSmallFile)
            break;
    }
    close(file);
    return text;
}

// Calls line(text) for each line, as getline would give them.
template <typename Line> void ForEachLine(const std::string& text, Line line) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        line(text.substr(start, end - start));
        start = end + 1;
    }
}

bool IsRealDirectory(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// udev's \xNN escapes, as in ID_MODEL_ENC.
std::string UnescapeUdev(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}
} // namespace

SysfsTree::SysfsTree(std::string sysfsRoot, std::string runRoot)
    : sysfs_(std::move(sysfsRoot)), devices_(sysfs_ + "/devices"), run_(std::move(runRoot)) {}

std::string SysfsTree::PathOf(const std::string& rel) const {
    return rel.empty() ? devices_ : devices_ + "/" + rel;
}

std::string SysfsTree::IdentifierOf(const std::string& rel) {
    if (rel.empty())
        return kRootIdentifier;
    std::string identifier = rel;
    std::replace(identifier.begin(), identifier.end(), '/', '\\');
    return identifier;
}

std::optional<std::string> SysfsTree::RelPathOf(const std::string& identifier) {
    if (common::sameText(identifier, kRootIdentifier))
        return std::string();
    if (identifier.empty() || identifier.find('/') != std::string::npos)
        return std::nullopt;
    std::string rel = identifier;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    // Every part between slashes names a folder: none empty, none "." or "..".
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(rel.find('/', start), rel.size());
        const std::string_view part(rel.data() + start, end - start);
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
        if (end == rel.size())
            return rel;
        start = end + 1;
    }
}

std::string SysfsTree::ParentOf(const std::string& rel) {
    const std::size_t slash = rel.find_last_of('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

namespace {
// The names the tool reads in a node's folder, with their bits in Listing::names.
constexpr const char* kNames[] = {"uevent",       "driver",  "subsystem", "removable",
                                  "manufacturer", "product", "vendor",    "model"};
constexpr unsigned kUevent = 1u << 0;
constexpr unsigned kDriver = 1u << 1;

unsigned BitOf(const char* name) {
    for (unsigned i = 0; i < std::size(kNames); ++i)
        if (std::strcmp(name, kNames[i]) == 0)
            return 1u << i;
    return 0;
}
} // namespace

bool SysfsTree::Listing::MayHave(const std::string& name) const {
    const unsigned bit = BitOf(name.c_str());
    return !exists || bit == 0 || Has(bit);
}

const SysfsTree::Listing& SysfsTree::ListingOf(const std::string& rel) const {
    if (const auto known = listings_.find(rel); known != listings_.end())
        return known->second;
    Listing listing;
    // A link is never listed through: nodes are real folders. The folder is read with
    // getdents64 itself: opendir would look at it twice more first.
    const int folder = open(PathOf(rel).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        listing.exists = true;
        alignas(8) char buffer[32768];
        for (;;) {
            const long n = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                    continue;
                listing.names |= BitOf(name);
                if (entry->d_type == DT_DIR)
                    listing.folders.emplace_back(name);
                else if (entry->d_type == DT_UNKNOWN)
                    listing.untyped.emplace_back(name);
            }
        }
        close(folder);
    }
    return listings_.emplace(rel, std::move(listing)).first->second;
}

void SysfsTree::Forget() const {
    listings_.clear();
    uevents_.clear();
    udevRecords_.reset();
}

bool SysfsTree::IsNode(const std::string& rel) const {
    if (rel.empty())
        return IsRealDirectory(devices_);
    // Asked afresh: a node may vanish while the tree is walked. That it is a real folder was
    // seen when it was listed. The first time, reading the uevent file (wanted next anyway)
    // is the look.
    if (!ListingOf(rel).exists)
        return false;
    if (uevents_.find(rel) == uevents_.end() && ReadUevent(rel))
        return true;
    return Exists(PathOf(rel) + "/uevent");
}

bool SysfsTree::ReadUevent(const std::string& rel) const {
    const std::optional<std::string> text = ReadSmallFile(PathOf(rel) + "/uevent");
    if (!text)
        return false;
    std::map<std::string, std::string> values;
    ForEachLine(*text, [&](const std::string& line) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = Trim(line.substr(equals + 1));
    });
    uevents_[rel] = std::move(values);
    return true;
}

std::vector<std::string> SysfsTree::ChildrenOf(const std::string& rel) const {
    std::vector<std::string> children;
    std::function<void(const std::string&, int)> collect = [&](const std::string& below,
                                                               int depth) {
        const Listing& listing = ListingOf(below);
        auto visit = [&](const std::string& name) {
            const std::string childRel = below.empty() ? name : below + "/" + name;
            if (ListingOf(childRel).Has(kUevent))
                children.push_back(childRel);
            else if (depth < kMaxCrossedDepth)
                collect(childRel, depth + 1);
        };
        // A node's "power" folder is the kernel's group of power attributes, present under
        // every device and never the parent of one: not listed.
        const auto attributeGroup = [&](const std::string& name) {
            return listing.Has(kUevent) && name == "power";
        };
        for (const std::string& name : listing.folders)
            if (!attributeGroup(name))
                visit(name);
        for (const std::string& name : listing.untyped)
            if (!attributeGroup(name) &&
                IsRealDirectory(PathOf(below.empty() ? name : below + "/" + name)))
                visit(name);
    };
    collect(rel, 0);
    std::sort(children.begin(), children.end());
    return children;
}

std::map<std::string, std::string> SysfsTree::Uevent(const std::string& rel) const {
    if (rel.empty())
        return {};
    if (const auto known = uevents_.find(rel); known != uevents_.end())
        return known->second;
    if (!ListingOf(rel).MayHave("uevent") || !ReadUevent(rel))
        uevents_.emplace(rel, std::map<std::string, std::string>());
    return uevents_.find(rel)->second;
}

std::optional<std::string> SysfsTree::Attribute(const std::string& rel,
                                                const std::string& name) const {
    if (name.find('/') == std::string::npos) {
        if (!ListingOf(rel).MayHave(name))
            return std::nullopt;
    }
    const std::optional<std::string> text = ReadSmallFile(PathOf(rel) + "/" + name);
    if (!text)
        return std::nullopt;
    return Trim(*text);
}

ULONG SysfsTree::StatusOf(const std::string& rel, ULONG* problem) const {
    *problem = 0;
    if (rel.empty())
        return DN_ROOT_ENUMERATED | DN_DRIVER_LOADED | DN_STARTED;
    const std::map<std::string, std::string> uevent = Uevent(rel);
    const auto devType = uevent.find("DEVTYPE");
    const std::string type = devType != uevent.end() ? devType->second : std::string();
    const Listing& listing = ListingOf(rel);
    const bool hasDriver = listing.exists ? listing.Has(kDriver) : Exists(PathOf(rel) + "/driver");

    ULONG status = DN_STARTED;
    if (hasDriver)
        status |= DN_DRIVER_LOADED;
    const std::optional<std::string> removable = Attribute(rel, "removable");
    // As Windows has it, a USB device is removable unless its port is declared fixed: the
    // kernel says "unknown" for ports the firmware does not describe, the outside ports of
    // many desktops among them. Root hubs ("usbN") are part of their controller.
    const bool rootHub = BaseName(rel).rfind("usb", 0) == 0;
    if ((type == "usb_device" && !rootHub && removable != "fixed") ||
        (type == "disk" && removable == "1"))
        status |= DN_REMOVABLE;
    // A USB device or interface works only through a bound driver; Windows shows such a device
    // with "drivers not installed". Other nodes (hosts, targets, class devices) never have one.
    if ((type == "usb_device" || type == "usb_interface") && !hasDriver) {
        *problem = CM_PROB_FAILED_INSTALL;
        status = (status & ~DN_STARTED) | DN_HAS_PROBLEM;
    }
    return status;
}

bool SysfsTree::RemovableAtOrAbove(const std::string& rel) const {
    for (std::string at = rel; !at.empty(); at = ParentOf(at)) {
        ULONG problem = 0;
        if (IsNode(at) && (StatusOf(at, &problem) & DN_REMOVABLE) != 0)
            return true;
    }
    return false;
}

std::string SysfsTree::FriendlyName(const std::string& rel) const {
    if (rel.empty())
        return {};
    const std::map<std::string, std::string> uevent = Uevent(rel);
    const auto devType = uevent.find("DEVTYPE");
    const std::string type = devType != uevent.end() ? devType->second : std::string();
    if (type == "usb_device")
        return Join(Attribute(rel, "manufacturer").value_or(""),
                    Attribute(rel, "product").value_or(""));
    std::string name =
        Join(Attribute(rel, "vendor").value_or(""), Attribute(rel, "model").value_or(""));
    if (name.empty() && (type == "disk" || type == "partition")) {
        // A disk is named after the hardware it sits on; a partition after its disk.
        const std::string disk = type == "partition" ? ParentOf(rel) : rel;
        name = Join(Attribute(disk, "device/vendor").value_or(""),
                    Attribute(disk, "device/model").value_or(""));
    }
    return name;
}

std::string SysfsTree::UdevDatabaseEntry(const std::string& rel) const {
    const std::map<std::string, std::string> uevent = Uevent(rel);
    const auto major = uevent.find("MAJOR");
    const auto minor = uevent.find("MINOR");
    const auto devType = uevent.find("DEVTYPE");
    if (major != uevent.end() && minor != uevent.end()) {
        const bool block = devType != uevent.end() &&
                           (devType->second == "disk" || devType->second == "partition");
        return (block ? "b" : "c") + major->second + ":" + minor->second;
    }
    if (!ListingOf(rel).MayHave("subsystem"))
        return {};
    const UdevRecords& records = UdevRecordNames();
    if (records.listed && records.deviceNames.count(BaseName(rel)) == 0)
        return {};
    const std::optional<std::string> subsystem = ReadLink(PathOf(rel) + "/subsystem");
    if (!subsystem)
        return {};
    return "+" + BaseName(*subsystem) + ":" + BaseName(rel);
}

std::string SysfsTree::DeviceDesc(const std::string& rel) const {
    if (rel.empty())
        return {};
    const std::string entry = UdevDatabaseEntry(rel);
    if (entry.empty())
        return {};
    const UdevRecords& records = UdevRecordNames();
    if (records.listed && records.names.count(entry) == 0)
        return {};
    std::string fromDatabase;
    std::string model;
    if (const std::optional<std::string> record = ReadSmallFile(run_ + "/udev/data/" + entry))
        ForEachLine(*record, [&](const std::string& line) {
            if (line.rfind("E:ID_MODEL_FROM_DATABASE=", 0) == 0)
                fromDatabase = Trim(line.substr(25));
            else if (line.rfind("E:ID_MODEL_ENC=", 0) == 0)
                model = Trim(UnescapeUdev(line.substr(15)));
        });
    return !fromDatabase.empty() ? fromDatabase : model;
}

const SysfsTree::UdevRecords& SysfsTree::UdevRecordNames() const {
    if (udevRecords_)
        return *udevRecords_;
    UdevRecords records;
    if (DIR* folder = opendir((run_ + "/udev/data").c_str())) {
        records.listed = true;
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (name[0] == '+') {
                if (const std::size_t colon = name.find(':'); colon != std::string::npos)
                    records.deviceNames.insert(name.substr(colon + 1));
            }
            records.names.insert(name);
        }
        closedir(folder);
    }
    return *(udevRecords_ = std::move(records));
}

std::vector<SysfsTree::BlockDevice> SysfsTree::BlockDevicesBelow(const std::string& rel) const {
    std::vector<BlockDevice> found;
    std::function<void(const std::string&)> visit = [&](const std::string& at) {
        const std::map<std::string, std::string> uevent = Uevent(at);
        const auto devType = uevent.find("DEVTYPE");
        const auto major = uevent.find("MAJOR");
        const auto minor = uevent.find("MINOR");
        if (devType != uevent.end() &&
            (devType->second == "disk" || devType->second == "partition") &&
            major != uevent.end() && minor != uevent.end()) {
            BlockDevice device;
            device.rel = at;
            const auto devName = uevent.find("DEVNAME");
            device.name = devName != uevent.end() ? devName->second : BaseName(at);
            try {
                device.major = static_cast<unsigned>(std::stoul(major->second));
                device.minor = static_cast<unsigned>(std::stoul(minor->second));
                found.push_back(device);
            } catch (const std::exception&) {
            }
        }
        for (const std::string& child : ChildrenOf(at))
            visit(child);
    };
    if (IsNode(rel))
        visit(rel);
    return found;
}

} // namespace kerrow
