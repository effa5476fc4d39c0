#pragma once

#include "core/Updater.h"
#include "shell/Wiring.h"

// An Updater over the test doubles the platform was made with, wired the way the program wires
// itself; a test that plays a part (steps, status) replaces it afterwards.
struct WiredUpdater : Updater {
    explicit WiredUpdater(platform::Platform& platform) : Updater(platform) { WireUpdater(*this); }
};
