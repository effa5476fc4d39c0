/*
 * Runs the command-line tool from arguments to exit code. An -Eject: argument is turned into a
 * device identifier, DeviceEjector ejects what matches it, and the result is printed. Without
 * arguments the identifier stays empty, which makes the same walk list the removable devices.
 * Argument errors return before a DeviceEjector exists.
 */
#include "KerrowRmv.h"

#include "Console.h"
#include "DeviceEjector.h"
#include "DeviceLookup.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace kerrow {

namespace {
constexpr const char kEjectArgument[] = "-Eject:";
// sizeof counts the terminating zero, so 8 - 1 = 7 characters are compared.
constexpr std::size_t kEjectArgumentLength = sizeof kEjectArgument - 1;
constexpr std::size_t kDriveTextSize = 80;
constexpr std::size_t kIdentifierSize = 1024;

void PrintEndMessage(DWORD result, const char* identifier, DWORD detail) {
    // Each format must take the same three arguments in the same order: identifier, result,
    // detail.
    const char* format = "Error ejecting device %s, error code %u,%u!\n";
    switch (result) {
    case kWalkNotFound:
        format = "Error ejecting device %s, not found (%u,%u)!\n";
        break;
    case kWalkNotRemovable:
        format = "Error ejecting device %s, not removable (%u,%u)!\n";
        break;
    case kWalkHasProblem:
        format = "Error ejecting device %s, has problem (%u,%u)!\n";
        break;
    case kWalkVetoed:
        format = "Error ejecting device %s, vetoed (%u,%u)!\n";
        break;
    default:
        break;
    }
    ConsolePrintf(format, identifier, result, detail);
}
} // namespace

int KerrowRmvMain(int argc, char** argv) {
    char identifier[kIdentifierSize] = "";
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strncmp(argument, kEjectArgument, kEjectArgumentLength) != 0) {
            ConsolePrintf("Unknown argument '%s'!\n", argument);
            return kExitBadDrive;
        }
        char drive[kDriveTextSize];
        std::snprintf(drive, sizeof drive, "%s", argument + kEjectArgumentLength);
        // Each drive overwrites identifier, so with several arguments the last one counts, though
        // all of them must be valid.
        if (!DriveToDeviceId(drive, identifier, sizeof identifier)) {
            ConsolePrintf("Invalid drive specification '%s'!\n", drive);
            return kExitBadDrive;
        }
    }

    DeviceEjector* ejector = nullptr;
    try {
        // nothrow covers only the allocation of the object itself; a bad_alloc from within the
        // constructor still arrives as an exception.
        ejector = new (std::nothrow) DeviceEjector();
    } catch (const std::bad_alloc&) {
        ejector = nullptr;
    }
    if (ejector == nullptr)
        return kExitNoMemory;

    int exitCode = kExitOk;
    if (ejector->status == DeviceEjector::kNotSupported) {
        ConsolePrintf("Operating system not supported!\n");
        exitCode = kExitNotSupported;
    } else if (ejector->status == DeviceEjector::kLoadFailed) {
        ConsolePrintf("Error in device eject, error code %u,%u!\n", ejector->status,
                      ejector->loadError);
        exitCode = kExitNotSupported;
    } else {
        DWORD detail = 0;
        DWORD count = 0;
        const DWORD result = ejector->EjectMatching(identifier, detail, count);
        if (result == kWalkOk) {
            // A listing has printed its own lines and gets no count.
            if (identifier[0] != '\0')
                ConsolePrintf("%u device(s) ejected.\n", count);
        } else {
            PrintEndMessage(result, identifier, detail);
            exitCode = kExitEjectFailed;
        }
    }
    delete ejector;
    ConsoleFlush();
    return exitCode;
}

} // namespace kerrow
