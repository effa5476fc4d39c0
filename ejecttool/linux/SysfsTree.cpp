#include "SysfsTree.h"

#include "ReadLink.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace kerrow {

namespace {
// Directories that are not nodes are crossed to find the nodes under them ("block", "nvme",
// "virtual"), but no deeper than this.
constexpr int kMaxCrossedDepth = 6;

std::string Trim(const std::string& text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return {};
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

std::string Join(const std::string& a, const std::string& b) {
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return a + " " + b;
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
    if (identifier.size() == std::char_traits<char>::length(kRootIdentifier) &&
        std::equal(identifier.begin(), identifier.end(), kRootIdentifier, [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        }))
        return std::string();
    if (identifier.empty() || identifier.find('/') != std::string::npos)
        return std::nullopt;
    std::string rel = identifier;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    std::stringstream parts(rel);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
    }
    if (rel.back() == '/')
        return std::nullopt;
    return rel;
}

std::string SysfsTree::ParentOf(const std::string& rel) {
    const std::size_t slash = rel.find_last_of('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

bool SysfsTree::IsNode(const std::string& rel) const {
    if (rel.empty())
        return IsRealDirectory(devices_);
    const std::string path = PathOf(rel);
    return IsRealDirectory(path) && Exists(path + "/uevent");
}

std::vector<std::string> SysfsTree::ChildrenOf(const std::string& rel) const {
    std::vector<std::string> children;
    std::function<void(const fs::path&, const std::string&, int)> collect =
        [&](const fs::path& dir, const std::string& below, int depth) {
            std::error_code error;
            for (fs::directory_iterator it(dir, error), end; !error && it != end;
                 it.increment(error)) {
                const fs::directory_entry& entry = *it;
                std::error_code statusError;
                if (!fs::is_directory(entry.symlink_status(statusError)))
                    continue;
                const std::string name = entry.path().filename().string();
                const std::string childRel = below.empty() ? name : below + "/" + name;
                if (Exists(entry.path().string() + "/uevent"))
                    children.push_back(childRel);
                else if (depth < kMaxCrossedDepth)
                    collect(entry.path(), childRel, depth + 1);
            }
        };
    collect(PathOf(rel), rel, 0);
    std::sort(children.begin(), children.end());
    return children;
}

std::map<std::string, std::string> SysfsTree::Uevent(const std::string& rel) const {
    std::map<std::string, std::string> values;
    if (rel.empty())
        return values;
    std::ifstream in(PathOf(rel) + "/uevent");
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = Trim(line.substr(equals + 1));
    }
    return values;
}

std::optional<std::string> SysfsTree::Attribute(const std::string& rel,
                                                const std::string& name) const {
    std::ifstream in(PathOf(rel) + "/" + name);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return Trim(text.str());
}

ULONG SysfsTree::StatusOf(const std::string& rel, ULONG* problem) const {
    *problem = 0;
    if (rel.empty())
        return DN_ROOT_ENUMERATED | DN_DRIVER_LOADED | DN_STARTED;
    const std::map<std::string, std::string> uevent = Uevent(rel);
    const auto devType = uevent.find("DEVTYPE");
    const std::string type = devType != uevent.end() ? devType->second : std::string();
    const bool hasDriver = Exists(PathOf(rel) + "/driver");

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
    std::ifstream in(run_ + "/udev/data/" + entry);
    std::string line;
    std::string fromDatabase;
    std::string model;
    while (std::getline(in, line)) {
        if (line.rfind("E:ID_MODEL_FROM_DATABASE=", 0) == 0)
            fromDatabase = Trim(line.substr(25));
        else if (line.rfind("E:ID_MODEL_ENC=", 0) == 0)
            model = Trim(UnescapeUdev(line.substr(15)));
    }
    return !fromDatabase.empty() ? fromDatabase : model;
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
