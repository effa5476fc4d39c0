#pragma once

#include "../DeviceLayer.h"
#include "Ejector.h"
#include "SysfsTree.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kerrow {

// The Configuration Manager's seven calls on a sysfs tree. Device instance handles are given
// out as nodes are reached and stay valid when their node vanishes: such a node then answers
// CR_NO_SUCH_DEVNODE for its status and has no children.
class SysfsConfigManager {
public:
    // The ejector is made on the first eject request, so that listing never touches D-Bus.
    SysfsConfigManager(const SysfsTree& tree,
                       std::function<std::unique_ptr<Ejector>()> makeEjector);

    CONFIGRET LocateDevNode(DEVINST* devInst, const char* deviceId, ULONG flags);
    CONFIGRET GetChild(DEVINST* child, DEVINST devInst, ULONG flags);
    CONFIGRET GetSibling(DEVINST* sibling, DEVINST devInst, ULONG flags);
    CONFIGRET GetDevNodeStatus(ULONG* status, ULONG* problem, DEVINST devInst, ULONG flags);
    CONFIGRET GetDeviceIdSize(ULONG* length, DEVINST devInst, ULONG flags);
    CONFIGRET GetDeviceId(DEVINST devInst, char* buffer, ULONG bufferLength, ULONG flags);
    CONFIGRET RequestDeviceEject(DEVINST devInst, PNP_VETO_TYPE* vetoType, char* vetoName,
                                 ULONG nameLength, ULONG flags);

private:
    struct Node {
        std::string rel;
        std::optional<DEVINST> parent;
        std::optional<std::vector<DEVINST>> children;
    };

    Node* Find(DEVINST devInst);
    DEVINST HandleOf(const std::string& rel, std::optional<DEVINST> parent);
    const std::vector<DEVINST>& ChildrenOf(DEVINST devInst);

    const SysfsTree& tree_;
    std::function<std::unique_ptr<Ejector>()> makeEjector_;
    std::unique_ptr<Ejector> ejector_;
    std::vector<Node> nodes_; // handle n is nodes_[n - 1]
    std::map<std::string, DEVINST> handles_;
};

} // namespace kerrow
