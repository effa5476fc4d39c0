#pragma once

#include <QString>
#include <cstdint>

namespace platform {

// A volume opened as "\\.\E:" for the lock, dismount and unlock requests, as the completion step
// makes them before the eject tool runs. Handles are positive numbers; InvalidHandle is the
// failed open.
class VolumeHandles {
public:
    using Handle = std::intptr_t;
    static constexpr Handle InvalidHandle = -1;

    // Windows' numbers for a failed open, as GetLastError gives them.
    static constexpr int ErrorFileNotFound = 2;
    static constexpr int ErrorAccessDenied = 5;
    static constexpr int ErrorInvalidName = 123;

    struct Opened {
        Handle handle = InvalidHandle;
        int error = 0; // set when handle is InvalidHandle
        bool ok() const { return handle != InvalidHandle; }
    };

    virtual ~VolumeHandles() = default;

    // volumePath is "\\.\" + a drive letter + ":".
    virtual Opened open(const QString& volumePath) = 0;
    // Each request answers true for success, false for a refusal or a handle that is not open.
    virtual bool lock(Handle handle) = 0;
    virtual bool dismount(Handle handle) = 0;
    virtual bool unlock(Handle handle) = 0;
    virtual bool close(Handle handle) = 0;
    virtual bool isOpen(Handle handle) const = 0;
};

} // namespace platform
