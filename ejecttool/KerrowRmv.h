#pragma once

namespace kerrow {

// The whole run: arguments, eject or listing, end message. Returns the exit code.
int KerrowRmvMain(int argc, char** argv);

enum ExitCode : int {
    kExitOk = 0,
    kExitBadDrive = 10,
    kExitNoMemory = 11,
    kExitNotSupported = 12,
    kExitEjectFailed = 13,
};

} // namespace kerrow
