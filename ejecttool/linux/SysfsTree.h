#pragma once

#include "../DeviceLayer.h"

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kerrow {

// The device tree as sysfs shows it: a node is a directory below <sysfs>/devices holding a
// "uevent" file, plus the root, <sysfs>/devices itself. Nodes are named by their path below
// <sysfs>/devices ("rel"; "" is the root); their instance identifier is that path with "\" as
// separator, the root's "HTREE\ROOT\0".
class SysfsTree {
public:
    static constexpr const char* kRootIdentifier = "HTREE\\ROOT\\0";

    SysfsTree(std::string sysfsRoot, std::string runRoot);

    const std::string& SysfsRoot() const { return sysfs_; }
    const std::string& DevicesDir() const { return devices_; }
    std::string PathOf(const std::string& rel) const;

    static std::string IdentifierOf(const std::string& rel);
    static std::optional<std::string> RelPathOf(const std::string& identifier);
    static std::string ParentOf(const std::string& rel);

    bool IsNode(const std::string& rel) const;
    // The nearest nodes below, through directories that are not nodes, sorted by their path.
    // Symbolic links are never followed.
    std::vector<std::string> ChildrenOf(const std::string& rel) const;

    ULONG StatusOf(const std::string& rel, ULONG* problem) const;
    bool RemovableAtOrAbove(const std::string& rel) const;

    // Empty when the node has none.
    std::string FriendlyName(const std::string& rel) const;
    std::string DeviceDesc(const std::string& rel) const;

    std::map<std::string, std::string> Uevent(const std::string& rel) const;
    // The attribute file's text, trimmed; nothing when it cannot be read.
    std::optional<std::string> Attribute(const std::string& rel, const std::string& name) const;

    struct BlockDevice {
        std::string rel;
        std::string name; // as in /dev
        unsigned major = 0;
        unsigned minor = 0;
    };
    // The disks and partitions of the node's subtree, the node included, parents first.
    std::vector<BlockDevice> BlockDevicesBelow(const std::string& rel) const;

    // What was read of the tree is kept: each folder below devices is listed once and each
    // uevent file read once, and an attribute that its folder does not list is never opened.
    // Only whether a node is still there is asked afresh every time. Forget() drops it all, for
    // when the tree has changed (an eject).
    void Forget() const;

private:
    // What listing a folder tells: which of the names the tool reads are there, and its
    // folders (with the entries whose type the listing leaves open, to be looked at).
    struct Listing {
        bool exists = false; // a real folder (not a link) that could be read
        unsigned names = 0;  // a bit for each of the names the tool reads that is there
        std::vector<std::string> folders;
        std::vector<std::string> untyped;
        // False only when the listing shows that the name is not there.
        bool MayHave(const std::string& name) const;
        bool Has(unsigned bit) const { return (names & bit) != 0; }
    };
    const Listing& ListingOf(const std::string& rel) const;
    std::string UdevDatabaseEntry(const std::string& rel) const;
    // The uevent file read and kept; false when it cannot be opened.
    bool ReadUevent(const std::string& rel) const;

    // The names in udev's database folder, listed once: a record that is not there is never
    // opened, and a node whose name no record carries needs no look at its subsystem.
    struct UdevRecords {
        bool listed = false; // false: the folder could not be listed, every record is tried
        std::unordered_set<std::string> names;
        std::unordered_set<std::string> deviceNames; // of "+subsystem:name" records
    };
    const UdevRecords& UdevRecordNames() const;

    std::string sysfs_;
    std::string devices_;
    std::string run_;
    mutable std::unordered_map<std::string, Listing> listings_;
    mutable std::unordered_map<std::string, std::map<std::string, std::string>> uevents_;
    mutable std::optional<UdevRecords> udevRecords_;
};

} // namespace kerrow
