/*
 * Walks the device tree by numeric handles. A path gets its handle when it is first reached, and
 * nodes are never removed from the list, so a handle keeps its meaning after its device is gone.
 * GetChild rereads the tree and stores the child list on the parent; GetSibling steps through that
 * stored list, which lets a walk go on past a device ejected midway. RequestDeviceEject hands the
 * node's path to the ejector and translates its outcome into the caller's buffers.
 */
#include "SysfsConfigManager.h"

#include <algorithm>
#include <cstring>

namespace kerrow {

SysfsConfigManager::SysfsConfigManager(const SysfsTree& tree,
                                       std::function<std::unique_ptr<Ejector>()> makeEjector)
    : tree_(tree), makeEjector_(std::move(makeEjector)) {}

// Handles start at 1, so 0 and numbers past the end give null. The pointer is good only until
// HandleOf adds a node, which may move the whole vector.
SysfsConfigManager::Node* SysfsConfigManager::Find(DEVINST devInst) {
    if (devInst == 0 || devInst > nodes_.size())
        return nullptr;
    return &nodes_[devInst - 1];
}

// One path has one handle, however it is reached. A given parent replaces the stored one, but
// nullopt leaves it alone, so locating a node again does not lose its place among its siblings.
DEVINST SysfsConfigManager::HandleOf(const std::string& rel, std::optional<DEVINST> parent) {
    if (const auto known = handles_.find(rel); known != handles_.end()) {
        if (parent)
            nodes_[known->second - 1].parent = parent;
        return known->second;
    }
    nodes_.push_back(Node{rel, parent, std::nullopt});
    const DEVINST handle = static_cast<DEVINST>(nodes_.size());
    handles_[rel] = handle;
    return handle;
}

// Replaces the stored list with a fresh one and records devInst as the parent of each child. The
// returned reference points into nodes_, so use it before another handle is made.
const std::vector<DEVINST>& SysfsConfigManager::ChildrenOf(DEVINST devInst) {
    std::vector<DEVINST> children;
    // A copy, because HandleOf in the loop may reallocate nodes_.
    const std::string rel = nodes_[devInst - 1].rel;
    for (const std::string& child : tree_.ChildrenOf(rel))
        children.push_back(HandleOf(child, devInst));
    nodes_[devInst - 1].children = std::move(children);
    return *nodes_[devInst - 1].children;
}

CONFIGRET SysfsConfigManager::LocateDevNode(DEVINST* devInst, const char* deviceId, ULONG) {
    if (devInst == nullptr)
        return CR_INVALID_POINTER;
    std::string rel;
    // A null or empty identifier leaves rel empty, which is the path of the root.
    if (deviceId != nullptr && deviceId[0] != '\0') {
        const std::optional<std::string> found = SysfsTree::RelPathOf(deviceId);
        if (!found)
            return CR_NO_SUCH_DEVNODE;
        rel = *found;
    }
    if (!tree_.IsNode(rel))
        return CR_NO_SUCH_DEVNODE;
    *devInst = HandleOf(rel, std::nullopt);
    return CR_SUCCESS;
}

CONFIGRET SysfsConfigManager::GetChild(DEVINST* child, DEVINST devInst, ULONG) {
    if (child == nullptr)
        return CR_INVALID_POINTER;
    if (Find(devInst) == nullptr)
        return CR_INVALID_DEVNODE;
    // The handle can be valid while its node has vanished since it was given out.
    if (!tree_.IsNode(nodes_[devInst - 1].rel))
        return CR_NO_SUCH_DEVNODE;
    const std::vector<DEVINST>& children = ChildrenOf(devInst);
    if (children.empty())
        return CR_NO_SUCH_DEVNODE;
    *child = children.front();
    return CR_SUCCESS;
}

CONFIGRET SysfsConfigManager::GetSibling(DEVINST* sibling, DEVINST devInst, ULONG) {
    if (sibling == nullptr)
        return CR_INVALID_POINTER;
    Node* node = Find(devInst);
    if (node == nullptr)
        return CR_INVALID_DEVNODE;
    if (node->rel.empty())
        return CR_NO_SUCH_DEVNODE;
    if (!node->parent) {
        // Reached by its identifier: its parent is the nearest node above it.
        std::string above = SysfsTree::ParentOf(node->rel);
        while (!above.empty() && !tree_.IsNode(above))
            above = SysfsTree::ParentOf(above);
        const DEVINST parent = HandleOf(above, std::nullopt);
        // Called for its side effect: HandleOf sets the parent of each child listed, this node
        // among them if it is still there.
        ChildrenOf(parent);
        // The calls above may have moved nodes_, so the old pointer cannot be used any more.
        node = Find(devInst);
        if (!node->parent)
            return CR_NO_SUCH_DEVNODE;
    }
    const DEVINST parent = *node->parent;
    // The stored list comes before a fresh one: with children 2, 3 and 4, ejecting 3 leaves it in
    // the list, so its sibling is still 4.
    const std::vector<DEVINST>& brothers =
        nodes_[parent - 1].children ? *nodes_[parent - 1].children : ChildrenOf(parent);
    const auto at = std::find(brothers.begin(), brothers.end(), devInst);
    if (at == brothers.end() || at + 1 == brothers.end())
        return CR_NO_SUCH_DEVNODE;
    *sibling = *(at + 1);
    return CR_SUCCESS;
}

CONFIGRET SysfsConfigManager::GetDevNodeStatus(ULONG* status, ULONG* problem, DEVINST devInst,
                                               ULONG) {
    if (status == nullptr || problem == nullptr)
        return CR_INVALID_POINTER;
    const Node* node = Find(devInst);
    if (node == nullptr)
        return CR_INVALID_DEVNODE;
    if (!tree_.IsNode(node->rel))
        return CR_NO_SUCH_DEVNODE;
    *status = tree_.StatusOf(node->rel, problem);
    return CR_SUCCESS;
}

// The length leaves out the terminating null, which GetDeviceId does need: a result of 20 calls
// for a buffer of at least 21. The identifier is made from the path alone, so a vanished node
// still has one.
CONFIGRET SysfsConfigManager::GetDeviceIdSize(ULONG* length, DEVINST devInst, ULONG) {
    if (length == nullptr)
        return CR_INVALID_POINTER;
    const Node* node = Find(devInst);
    if (node == nullptr)
        return CR_INVALID_DEVNODE;
    *length = static_cast<ULONG>(SysfsTree::IdentifierOf(node->rel).size());
    return CR_SUCCESS;
}

CONFIGRET SysfsConfigManager::GetDeviceId(DEVINST devInst, char* buffer, ULONG bufferLength,
                                          ULONG) {
    if (buffer == nullptr)
        return CR_INVALID_POINTER;
    const Node* node = Find(devInst);
    if (node == nullptr)
        return CR_INVALID_DEVNODE;
    const std::string identifier = SysfsTree::IdentifierOf(node->rel);
    if (bufferLength < identifier.size() + 1)
        return CR_BUFFER_SMALL;
    std::memcpy(buffer, identifier.c_str(), identifier.size() + 1);
    return CR_SUCCESS;
}

CONFIGRET SysfsConfigManager::RequestDeviceEject(DEVINST devInst, PNP_VETO_TYPE* vetoType,
                                                 char* vetoName, ULONG nameLength, ULONG) {
    // Set before any return, so that a failure without a veto leaves no stale text or type with
    // the caller.
    if (vetoType != nullptr)
        *vetoType = PNP_VetoTypeUnknown;
    if (vetoName != nullptr && nameLength > 0)
        vetoName[0] = '\0';
    const Node* node = Find(devInst);
    if (node == nullptr)
        return CR_INVALID_DEVNODE;
    if (!tree_.IsNode(node->rel))
        return CR_NO_SUCH_DEVNODE;
    if (!ejector_)
        ejector_ = makeEjector_();
    // The ejector reads the tree as it is now, and the walk goes on through what is left.
    tree_.Forget();
    const EjectOutcome outcome = ejector_->Eject(node->rel);
    tree_.Forget();
    if (outcome.result == CR_REMOVE_VETOED) {
        if (vetoType != nullptr)
            *vetoType = outcome.vetoType;
        if (vetoName != nullptr && nameLength > 0) {
            // One byte is kept for the null: a buffer of 10 takes at most 9 characters, and a
            // longer name is cut.
            const std::size_t copied =
                std::min<std::size_t>(outcome.vetoName.size(), nameLength - 1);
            std::memcpy(vetoName, outcome.vetoName.data(), copied);
            vetoName[copied] = '\0';
        }
    }
    return outcome.result;
}

} // namespace kerrow
