/*
 * Plays the Windows device tree and registry for the eject tool's tests, from data that the tests
 * put in. Devices sit in one vector and a handle is the index plus one, which leaves 0 for no
 * device; the functions handed out by GetProcAddress read that same vector. Registry keys and
 * values sit in maps under lower-case names. Tests can make chosen calls fail, and counters and
 * lists record loads, frees, open keys, queries and ejects for them to check.
 */
#include "FakeDeviceLayer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kerrow::testing {

namespace {
// Must not be 0, which the loading functions return for a failure.
constexpr HMODULE kModule = 0x5E7A;

// Registry names do not depend on case, so they are stored and looked up in lower case. The
// unsigned char keeps bytes above 127 from reaching tolower as negative values, for which it is
// undefined.
std::string Fold(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Written in lower case because it is joined to folded identifiers and compared with folded paths.
const std::string kEnum = "system\\currentcontrolset\\enum\\";
} // namespace

// Little-endian, without a NUL at the end: the text C: becomes 43 00 3A 00. Each byte becomes one
// unit, so UTF-8 sequences are not decoded.
std::vector<std::uint8_t> Utf16(const std::string& text) {
    std::vector<std::uint8_t> data;
    for (unsigned char c : text) {
        data.push_back(c);
        data.push_back(0);
    }
    return data;
}

FakeDeviceLayer::FakeDeviceLayer() {
    // The root comes first and so has the handle 1, which CM_Locate_DevNodeA gives out. Its parent
    // 0 marks the top of the tree.
    nodes_.push_back(Node{"HTREE\\ROOT\\0", DN_STARTED, 0, 0, {}});
}

// The parent must be a handle given out before, or 1 for the root. Children keep the order in
// which they were added, and the child and sibling calls walk them in that order.
DEVINST FakeDeviceLayer::Add(DEVINST parent, const std::string& identifier, ULONG status,
                             ULONG problem) {
    nodes_.push_back(Node{identifier, status, problem, parent, {}});
    // Taken after the push, so the size is the new index plus one: the first device added makes
    // two nodes and gets the handle 2.
    const DEVINST handle = static_cast<DEVINST>(nodes_.size());
    nodes_[parent - 1].children.push_back(handle);
    return handle;
}

// Compares with the exact case, unlike the registry lookups, and returns 0 when nothing matches.
DEVINST FakeDeviceLayer::Handle(const std::string& identifier) const {
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].identifier == identifier)
            return static_cast<DEVINST>(i + 1);
    }
    return 0;
}

void FakeDeviceLayer::SetStatus(const std::string& identifier, ULONG status, ULONG problem) {
    // For an unknown identifier the handle 0 turns into a huge index, so at() throws instead of
    // changing the wrong node.
    Node& node = nodes_.at(Handle(identifier) - 1);
    node.status = status;
    node.problem = problem;
}

void FakeDeviceLayer::SetMountedDevice(const std::string& valueName, DWORD type,
                                       std::vector<std::uint8_t> data) {
    keys_["system\\mounteddevices"][Fold(valueName)] = Value{type, std::move(data)};
}

void FakeDeviceLayer::SetDeviceValue(const std::string& identifier, const std::string& valueName,
                                     DWORD type, std::vector<std::uint8_t> data) {
    keys_[kEnum + Fold(identifier)][Fold(valueName)] = Value{type, std::move(data)};
}

void FakeDeviceLayer::SetDeviceName(const std::string& identifier, const std::string& valueName,
                                    const std::string& text) {
    std::vector<std::uint8_t> data(text.begin(), text.end());
    // A REG_SZ value counts its closing NUL, so a name of 5 characters is stored as 6 bytes.
    data.push_back(0);
    SetDeviceValue(identifier, valueName, REG_SZ, std::move(data));
}

// Does not count as a load, since the real call does not raise the module's reference count and so
// needs no FreeLibrary.
HMODULE FakeDeviceLayer::GetModuleHandleA(const char* name) {
    return alreadyLoaded && std::strcmp(name, "setupapi.dll") == 0 ? kModule : 0;
}

HMODULE FakeDeviceLayer::LoadLibraryA(const char* name) {
    if (loadFails || std::strcmp(name, "setupapi.dll") != 0)
        return 0;
    ++loads;
    return kModule;
}

bool FakeDeviceLayer::FreeLibrary(HMODULE module) {
    ++frees;
    return module == kModule;
}

// Planned failures are keyed by the name of the call and the device's identifier, so one call can
// fail at one device and work at the others. The result is written only when this returns true.
bool FakeDeviceLayer::Fails(const char* call, DEVINST node, CONFIGRET* result) const {
    if (node == 0 || node > nodes_.size())
        return false;
    const auto failure = failures.find({call, nodes_[node - 1].identifier});
    if (failure == failures.end())
        return false;
    *result = failure->second;
    return true;
}

// An empty result stands for an export that is not there. The others are wrapped in their exact
// function type, the only one under which std::any gives them back, and they hold this object's
// address, so it has to outlive them.
std::any FakeDeviceLayer::GetProcAddress(HMODULE module, const char* name) {
    if (module != kModule || missingExports.count(name) != 0)
        return {};
    const std::string call = name;
    if (call == "CM_Locate_DevNodeA")
        return CM_Locate_DevNodeA_Fn([this](DEVINST* root, const char* id, ULONG) {
            // A null identifier asks for the root, the only device that can be located here.
            if (id != nullptr)
                return CR_INVALID_POINTER;
            *root = 1;
            return locateResult;
        });
    if (call == "CM_Get_Child")
        return CM_Get_Child_Fn([this](DEVINST* child, DEVINST node, ULONG) {
            CONFIGRET r = CR_SUCCESS;
            if (Fails("CM_Get_Child", node, &r))
                return r;
            // Gives only the first child; the others are reached from there through
            // CM_Get_Sibling.
            if (nodes_[node - 1].children.empty())
                return CR_NO_SUCH_DEVNODE;
            *child = nodes_[node - 1].children.front();
            return CR_SUCCESS;
        });
    if (call == "CM_Get_Sibling")
        return CM_Get_Sibling_Fn([this](DEVINST* sibling, DEVINST node, ULONG) {
            CONFIGRET r = CR_SUCCESS;
            if (Fails("CM_Get_Sibling", node, &r))
                return r;
            const DEVINST parent = nodes_[node - 1].parent;
            if (parent == 0)
                return CR_NO_SUCH_DEVNODE;
            const auto& brothers = nodes_[parent - 1].children;
            // The search cannot fail, because Add enters each node into its parent's list.
            const auto at = std::find(brothers.begin(), brothers.end(), node);
            if (at + 1 == brothers.end())
                return CR_NO_SUCH_DEVNODE;
            *sibling = *(at + 1);
            return CR_SUCCESS;
        });
    if (call == "CM_Get_DevNode_Status")
        return CM_Get_DevNode_Status_Fn([this](ULONG* status, ULONG* problem, DEVINST node, ULONG) {
            CONFIGRET r = CR_SUCCESS;
            if (Fails("CM_Get_DevNode_Status", node, &r))
                return r;
            *status = nodes_[node - 1].status;
            *problem = nodes_[node - 1].problem;
            return CR_SUCCESS;
        });
    if (call == "CM_Get_Device_ID_Size")
        return CM_Get_Device_ID_Size_Fn([this](ULONG* length, DEVINST node, ULONG) {
            CONFIGRET r = CR_SUCCESS;
            if (Fails("CM_Get_Device_ID_Size", node, &r))
                return r;
            *length = static_cast<ULONG>(nodes_[node - 1].identifier.size());
            return CR_SUCCESS;
        });
    if (call == "CM_Get_Device_IDA")
        return CM_Get_Device_IDA_Fn([this](DEVINST node, char* buffer, ULONG length, ULONG) {
            CONFIGRET r = CR_SUCCESS;
            if (Fails("CM_Get_Device_IDA", node, &r))
                return r;
            const std::string& id = nodes_[node - 1].identifier;
            // The size call leaves out the closing NUL, so a buffer has to be one longer than what
            // it reports: HTREE\ROOT\0 has 12 characters and needs 13.
            if (length < id.size() + 1)
                return CR_BUFFER_SMALL;
            std::memcpy(buffer, id.c_str(), id.size() + 1);
            return CR_SUCCESS;
        });
    if (call == "CM_Request_Device_EjectA")
        return CM_Request_Device_EjectA_Fn(
            [this](DEVINST node, PNP_VETO_TYPE* veto, char* name, ULONG nameLength, ULONG) {
                // Noted before the arguments are checked, so refused requests are on the list as
                // well.
                ejected.push_back(nodes_[node - 1].identifier);
                if (nameLength != 260 || name == nullptr)
                    return CR_INVALID_POINTER;
                *veto = vetoType;
                return ejectResult;
            });
    return {};
}

LONG FakeDeviceLayer::RegOpenKeyExA(HKEY root, const char* subKey, DWORD, DWORD, HKEY* key) {
    const auto found = keys_.find(Fold(subKey));
    if (root != HKEY_LOCAL_MACHINE || found == keys_.end())
        return ERROR_FILE_NOT_FOUND;
    *key = nextKey_++;
    // Each open gets a number of its own, even for the same key, and remembers the folded path
    // that the queries use.
    open_[*key] = found->first;
    ++openKeys;
    return ERROR_SUCCESS;
}

LONG FakeDeviceLayer::RegQueryValueExA(HKEY key, const char* valueName, DWORD* type,
                                       std::uint8_t* data, DWORD* size) {
    // Noted before the lookup, so queries for missing values show up too, with the size the caller
    // offered before it is overwritten.
    queriedValues.push_back(valueName);
    querySizes.push_back(*size);
    // A key that is closed or was never opened makes at() throw, so the test stops there.
    const auto& values = keys_[open_.at(key)];
    const auto value = values.find(Fold(valueName));
    if (value == values.end())
        return ERROR_FILE_NOT_FOUND;
    *type = value->second.type;
    const DWORD needed = static_cast<DWORD>(value->second.data.size());
    // With too small a buffer the caller gets the type and the needed size but no data: 10 bytes
    // of data against an offered 4 give back 10, and a second query with that size succeeds.
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::copy(value->second.data.begin(), value->second.data.end(), data);
    *size = needed;
    return ERROR_SUCCESS;
}

LONG FakeDeviceLayer::RegCloseKey(HKEY key) {
    // Lowered even for a key that is not open, so closing twice shows in the count as well as in
    // the returned error.
    --openKeys;
    return open_.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

} // namespace kerrow::testing
