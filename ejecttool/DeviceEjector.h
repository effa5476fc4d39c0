#pragma once

#include "DeviceLayer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kerrow {

// Walk results: the first number of the end messages.
enum WalkResult : DWORD {
    kWalkOk = 0,
    kWalkEntryPointMissing = 3,
    kWalkNotFound = 4,
    kWalkNotRemovable = 5,
    kWalkHasProblem = 6,
    kWalkStatusFailed = 8,
    kWalkIdSizeFailed = 9,
    kWalkIdFailed = 10,
    kWalkChildFailed = 11,
    kWalkSiblingFailed = 12,
    kWalkLocateFailed = 13,
    kWalkEjectFailed = 14,
    kWalkVetoed = 15,
};

// One per run: the Configuration Manager, loaded, and the walk that ejects through it.
class DeviceEjector {
public:
    enum Status : std::uint32_t { kReady = 0, kNotSupported = 1, kLoadFailed = 2 };

    DeviceEjector();
    ~DeviceEjector();
    DeviceEjector(const DeviceEjector&) = delete;
    DeviceEjector& operator=(const DeviceEjector&) = delete;

    // An empty identifier lists the removable devices instead of ejecting.
    DWORD EjectMatching(const char* identifier, DWORD& detail, DWORD& count);

    std::uint32_t status = kReady;
    std::uint32_t loadError = 0;

private:
    // One record per node above the current one, nearest first.
    struct AncestorRecord {
        const AncestorRecord* next;
        DEVINST node;
        ULONG status;
        ULONG problem;
    };

    DWORD WalkDeviceTree(const AncestorRecord* chain, DWORD& matched, const char* identifier,
                         DEVINST node, int depth, DWORD& detail);
    DWORD WalkChildren(const AncestorRecord& parent, DWORD& matched, const char* identifier,
                       int depth, DWORD& detail);
    // Lists the node, or ejects it when it matches; self's status and problem become those of
    // what was ejected.
    DWORD VisitNode(AncestorRecord& self, DWORD& matched, const char* identifier, DWORD& detail);
    // Leaves nodeId empty, without a failure, when there is no room for it.
    DWORD ReadNodeId(DEVINST node, std::unique_ptr<char[]>& nodeId, DWORD& detail);
    DWORD EjectMatched(AncestorRecord& self, const char* nodeId, const char* name, DWORD& detail);
    DWORD RequestEject(DEVINST target, const char* nodeId, const char* name, DWORD& detail);

    DeviceLayer& layer_;
    HMODULE library = 0;
    bool loadedHere = false;
    CM_Locate_DevNodeA_Fn CM_Locate_DevNodeA;
    CM_Get_Child_Fn CM_Get_Child;
    CM_Get_Sibling_Fn CM_Get_Sibling;
    CM_Get_DevNode_Status_Fn CM_Get_DevNode_Status;
    CM_Get_Device_ID_Size_Fn CM_Get_Device_ID_Size;
    CM_Get_Device_IDA_Fn CM_Get_Device_IDA;
    CM_Request_Device_EjectA_Fn CM_Request_Device_EjectA;
};

} // namespace kerrow
