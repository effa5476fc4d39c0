#include "DeviceEjector.h"

#include "Console.h"
#include "DeviceLookup.h"
#include "MatchesPattern.h"

#include <new>

namespace kerrow {

namespace {

constexpr ULONG kVetoNameSize = 260;
constexpr const char* kLibraryName = "setupapi.dll";

template <typename Fn> void LookUp(DeviceLayer& layer, HMODULE library, const char* name, Fn& fn) {
    const std::any found = layer.GetProcAddress(library, name);
    if (const Fn* typed = std::any_cast<Fn>(&found); typed != nullptr && *typed)
        fn = *typed;
}

} // namespace

DeviceEjector::DeviceEjector() : layer_(CurrentDeviceLayer()) {
    const DWORD version = layer_.GetVersion();
    if ((version & 0x80000000u) != 0 || (version & 0xFFu) < 5) {
        status = kNotSupported;
        return;
    }
    library = layer_.GetModuleHandleA(kLibraryName);
    if (library == 0) {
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
    if (result == kWalkOk && identifier[0] != '\0' && matched == 0)
        result = kWalkNotFound;
    count = matched;
    return result;
}

DWORD DeviceEjector::WalkDeviceTree(const AncestorRecord* chain, DWORD& matched,
                                    const char* identifier, DEVINST node, int depth,
                                    DWORD& detail) {
    for (;;) {
        // A node that vanished under the walk answers CR_NO_SUCH_DEVNODE and keeps these
        // values: neither removable nor with a problem.
        ULONG status = 0;
        ULONG problem = 0;
        CONFIGRET r = CM_Get_DevNode_Status(&status, &problem, node, 0);
        if (r != CR_SUCCESS && r != CR_NO_SUCH_DEVNODE) {
            detail = r;
            return kWalkStatusFailed;
        }
        ULONG length = 0;
        r = CM_Get_Device_ID_Size(&length, node, 0);
        if (r != CR_SUCCESS) {
            detail = r;
            return kWalkIdSizeFailed;
        }

        if (char* nodeId = new (std::nothrow) char[length + 1]) {
            r = CM_Get_Device_IDA(node, nodeId, length + 1, 0);
            if (r != CR_SUCCESS) {
                detail = r;
                delete[] nodeId;
                return kWalkIdFailed;
            }
            char name[kDeviceNameSize];
            if (!GetDeviceName(nodeId, name))
                name[0] = '\0';

            DWORD result = kWalkOk;
            if (identifier[0] == '\0') {
                if ((status & DN_REMOVABLE) != 0) {
                    if (name[0] != '\0')
                        ConsolePrintf("'%s' ", name);
                    ConsolePrintf("'%s' [REMOVEABLE]\n", nodeId);
                }
            } else if (MatchesPattern(nodeId, identifier)) {
                ++matched;
                DEVINST target = node;
                if ((status & DN_REMOVABLE) == 0) {
                    for (const AncestorRecord* up = chain; up != nullptr; up = up->next) {
                        if ((up->status & DN_REMOVABLE) != 0) {
                            target = up->node;
                            status = up->status;
                            problem = up->problem;
                            break;
                        }
                    }
                }
                if ((status & DN_REMOVABLE) == 0) {
                    ConsolePrintf("Device");
                    if (name[0] != '\0')
                        ConsolePrintf(" '%s'", name);
                    ConsolePrintf(" [%s] not removable!\n", nodeId);
                    result = kWalkNotRemovable;
                } else if (problem != 0) {
                    detail = problem;
                    result = kWalkHasProblem;
                } else {
                    ConsolePrintf("Ejecting ");
                    if (name[0] != '\0')
                        ConsolePrintf(" '%s'", name);
                    ConsolePrintf(" [%s]...", nodeId);
                    ConsoleFlush();
                    PNP_VETO_TYPE vetoType = PNP_VetoTypeUnknown;
                    char vetoName[kVetoNameSize] = "";
                    r = CM_Request_Device_EjectA(target, &vetoType, vetoName, kVetoNameSize, 0);
                    if (r == CR_SUCCESS) {
                        ConsolePrintf("ok.\n");
                    } else {
                        ConsolePrintf("FAILED (%u,%u)\n", r, vetoType);
                        if (r == CR_REMOVE_VETOED) {
                            detail = vetoType;
                            result = kWalkVetoed;
                        } else {
                            detail = r;
                            result = kWalkEjectFailed;
                        }
                    }
                }
            }
            delete[] nodeId;
            if (result != kWalkOk)
                return result;
        }

        DEVINST child = 0;
        r = CM_Get_Child(&child, node, 0);
        if (r != CR_SUCCESS && r != CR_NO_SUCH_DEVNODE) {
            detail = r;
            return kWalkChildFailed;
        }
        if (r == CR_SUCCESS) {
            // Carries the status and problem of the eject target when this node matched.
            const AncestorRecord record{chain, node, status, problem};
            const DWORD result =
                WalkDeviceTree(&record, matched, identifier, child, depth + 1, detail);
            if (result != kWalkOk)
                return result;
        }

        DEVINST sibling = 0;
        r = CM_Get_Sibling(&sibling, node, 0);
        if (r == CR_NO_SUCH_DEVNODE)
            return kWalkOk;
        if (r != CR_SUCCESS) {
            detail = r;
            return kWalkSiblingFailed;
        }
        node = sibling;
    }
}

} // namespace kerrow
