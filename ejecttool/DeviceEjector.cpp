/*
 * Walks the device tree depth first through entry points looked up in setupapi.dll, and lists the
 * removable nodes or ejects those whose identifier matches a pattern. The constructor loads the
 * library and fills the entry points; EjectMatching checks them and starts at the root.
 * WalkDeviceTree handles a node, then its children, then its next sibling, and the first result
 * other than kWalkOk ends the whole walk. The records linking a node to its ancestors live on the
 * call stack, where EjectMatched searches them for a removable device.
 */
#include "DeviceEjector.h"

#include "Console.h"
#include "DeviceLookup.h"
#include "MatchesPattern.h"

#include <memory>
#include <new>

namespace kerrow {

namespace {

constexpr ULONG kVetoNameSize = 260;
constexpr const char* kLibraryName = "setupapi.dll";

// any_cast demands the exact function type and yields null for an empty or different value; fn
// then stays as it was, and an empty one makes EjectMatching return kWalkEntryPointMissing.
template <typename Fn> void LookUp(DeviceLayer& layer, HMODULE library, const char* name, Fn& fn) {
    const std::any found = layer.GetProcAddress(library, name);
    if (const Fn* typed = std::any_cast<Fn>(&found); typed != nullptr && *typed)
        fn = *typed;
}

// Listing: a removable node as 'name' 'identifier' [REMOVEABLE]; others are left out.
void ListIfRemovable(const char* nodeId, const char* name, ULONG status) {
    if ((status & DN_REMOVABLE) == 0)
        return;
    if (name[0] != '\0')
        ConsolePrintf("'%s' ", name);
    ConsolePrintf("'%s' [REMOVEABLE]\n", nodeId);
}

} // namespace

DeviceEjector::DeviceEjector() : layer_(CurrentDeviceLayer()) {
    const DWORD version = layer_.GetVersion();
    // Only versions without the top bit and with a major number of at least 5 go on: 0x0105 is 5.1
    // and passes, 0x0004 has major 4 and is refused.
    if ((version & 0x80000000u) != 0 || (version & 0xFFu) < 5) {
        status = kNotSupported;
        return;
    }
    library = layer_.GetModuleHandleA(kLibraryName);
    if (library == 0) {
        // Only a reference taken here is released in the destructor; a handle from
        // GetModuleHandleA is merely borrowed.
        library = layer_.LoadLibraryA(kLibraryName);
        loadedHere = library != 0;
    }
    if (library == 0) {
        status = kLoadFailed;
        loadError = layer_.GetLastError();
        return;
    }
    LookUp(layer_, library, "CM_Locate_DevNodeA", CM_Locate_DevNodeA);
    LookUp(layer_, library, "CM_Get_Child", CM_Get_Child);
    LookUp(layer_, library, "CM_Get_Sibling", CM_Get_Sibling);
    LookUp(layer_, library, "CM_Get_DevNode_Status", CM_Get_DevNode_Status);
    LookUp(layer_, library, "CM_Get_Device_ID_Size", CM_Get_Device_ID_Size);
    LookUp(layer_, library, "CM_Get_Device_IDA", CM_Get_Device_IDA);
    LookUp(layer_, library, "CM_Request_Device_EjectA", CM_Request_Device_EjectA);
}

DeviceEjector::~DeviceEjector() {
    if (loadedHere)
        layer_.FreeLibrary(library);
}

// detail and count are cleared first, so they are defined on every return. Once the walk has
// started, count is filled even if it fails, and then includes the match that could not be
// ejected.
DWORD DeviceEjector::EjectMatching(const char* identifier, DWORD& detail, DWORD& count) {
    detail = 0;
    count = 0;
    if (!CM_Locate_DevNodeA || !CM_Get_Child || !CM_Get_Sibling || !CM_Get_DevNode_Status ||
        !CM_Get_Device_ID_Size || !CM_Get_Device_IDA || !CM_Request_Device_EjectA)
        return kWalkEntryPointMissing;

    DEVINST root = 0;
    const CONFIGRET located = CM_Locate_DevNodeA(&root, nullptr, 0);
    if (located != CR_SUCCESS) {
        detail = located;
        return kWalkLocateFailed;
    }
    DWORD matched = 0;
    DWORD result = WalkDeviceTree(nullptr, matched, identifier, root, 0, detail);
    // A listing counts no matches, so only a run with a pattern can end as not found.
    if (result == kWalkOk && identifier[0] != '\0' && matched == 0)
        result = kWalkNotFound;
    count = matched;
    return result;
}

DWORD DeviceEjector::WalkDeviceTree(const AncestorRecord* chain, DWORD& matched,
                                    const char* identifier, DEVINST node, int depth,
                                    DWORD& detail) {
    // Siblings are taken in a loop rather than by recursion, so the stack grows with the depth of
    // the tree and not with the number of nodes on a level.
    for (;;) {
        // Below the node it carries the status and problem of the eject target when it matched.
        AncestorRecord self{chain, node, 0, 0};
        DWORD result = VisitNode(self, matched, identifier, detail);
        if (result != kWalkOk)
            return result;
        result = WalkChildren(self, matched, identifier, depth, detail);
        if (result != kWalkOk)
            return result;
        DEVINST sibling = 0;
        const CONFIGRET r = CM_Get_Sibling(&sibling, node, 0);
        if (r == CR_NO_SUCH_DEVNODE)
            return kWalkOk;
        if (r != CR_SUCCESS) {
            detail = r;
            return kWalkSiblingFailed;
        }
        node = sibling;
    }
}

DWORD DeviceEjector::WalkChildren(const AncestorRecord& parent, DWORD& matched,
                                  const char* identifier, int depth, DWORD& detail) {
    DEVINST child = 0;
    const CONFIGRET r = CM_Get_Child(&child, parent.node, 0);
    if (r == CR_NO_SUCH_DEVNODE)
        return kWalkOk;
    if (r != CR_SUCCESS) {
        detail = r;
        return kWalkChildFailed;
    }
    // parent sits in the caller's stack frame, which outlives this call, so the chain pointer
    // stays valid for the whole subtree.
    return WalkDeviceTree(&parent, matched, identifier, child, depth + 1, detail);
}

DWORD DeviceEjector::VisitNode(AncestorRecord& self, DWORD& matched, const char* identifier,
                               DWORD& detail) {
    // A node that vanished under the walk answers CR_NO_SUCH_DEVNODE and keeps a status and a
    // problem of 0: neither removable nor with a problem.
    const CONFIGRET r = CM_Get_DevNode_Status(&self.status, &self.problem, self.node, 0);
    if (r != CR_SUCCESS && r != CR_NO_SUCH_DEVNODE) {
        detail = r;
        return kWalkStatusFailed;
    }
    std::unique_ptr<char[]> nodeId;
    if (const DWORD result = ReadNodeId(self.node, nodeId, detail); result != kWalkOk || !nodeId)
        return result;
    char name[kDeviceNameSize];
    // The name is only for display, so a device without one is still listed or ejected.
    if (!GetDeviceName(nodeId.get(), name))
        name[0] = '\0';
    if (identifier[0] == '\0') {
        ListIfRemovable(nodeId.get(), name, self.status);
        return kWalkOk;
    }
    if (!MatchesPattern(nodeId.get(), identifier))
        return kWalkOk;
    // Counted before the attempt, so a refused device is not reported as not found.
    ++matched;
    return EjectMatched(self, nodeId.get(), name, detail);
}

DWORD DeviceEjector::ReadNodeId(DEVINST node, std::unique_ptr<char[]>& nodeId, DWORD& detail) {
    ULONG length = 0;
    CONFIGRET r = CM_Get_Device_ID_Size(&length, node, 0);
    if (r != CR_SUCCESS) {
        detail = r;
        return kWalkIdSizeFailed;
    }
    // Without room for the identifier the node is passed over; the walk goes on below it.
    nodeId.reset(new (std::nothrow) char[length + 1]);
    if (!nodeId)
        return kWalkOk;
    // The reported size leaves out the terminating zero: an identifier of 20 characters needs a
    // buffer of 21.
    r = CM_Get_Device_IDA(node, nodeId.get(), length + 1, 0);
    if (r != CR_SUCCESS) {
        detail = r;
        nodeId.reset();
        return kWalkIdFailed;
    }
    return kWalkOk;
}

DWORD DeviceEjector::EjectMatched(AncestorRecord& self, const char* nodeId, const char* name,
                                  DWORD& detail) {
    // A node that is not removable itself goes with its nearest removable ancestor, whose
    // status and problem then count for it.
    DEVINST target = self.node;
    if ((self.status & DN_REMOVABLE) == 0) {
        for (const AncestorRecord* up = self.next; up != nullptr; up = up->next) {
            if ((up->status & DN_REMOVABLE) != 0) {
                target = up->node;
                self.status = up->status;
                self.problem = up->problem;
                break;
            }
        }
    }
    if ((self.status & DN_REMOVABLE) == 0) {
        ConsolePrintf("Device");
        if (name[0] != '\0')
            ConsolePrintf(" '%s'", name);
        ConsolePrintf(" [%s] not removable!\n", nodeId);
        return kWalkNotRemovable;
    }
    // Tested after the ancestor search, which may have replaced the problem. Any nonzero code
    // stops the request, and detail carries it to the end message.
    if (self.problem != 0) {
        detail = self.problem;
        return kWalkHasProblem;
    }
    return RequestEject(target, nodeId, name, detail);
}

DWORD DeviceEjector::RequestEject(DEVINST target, const char* nodeId, const char* name,
                                  DWORD& detail) {
    ConsolePrintf("Ejecting ");
    if (name[0] != '\0')
        ConsolePrintf(" '%s'", name);
    ConsolePrintf(" [%s]...", nodeId);
    // The line has no newline yet; without the flush it could stay in the buffer while the request
    // is running.
    ConsoleFlush();
    PNP_VETO_TYPE vetoType = PNP_VetoTypeUnknown;
    char vetoName[kVetoNameSize] = "";
    const CONFIGRET r = CM_Request_Device_EjectA(target, &vetoType, vetoName, kVetoNameSize, 0);
    if (r == CR_SUCCESS) {
        ConsolePrintf("ok.\n");
        return kWalkOk;
    }
    ConsolePrintf("FAILED (%u,%u)\n", r, vetoType);
    // A veto puts the veto type into detail, any other failure the return code, so detail has a
    // meaning only together with the result.
    if (r == CR_REMOVE_VETOED) {
        detail = vetoType;
        return kWalkVetoed;
    }
    detail = r;
    return kWalkEjectFailed;
}

} // namespace kerrow
