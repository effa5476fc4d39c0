#pragma once

#include "platform/Platform.h"
#include "shell/UpdaterState.h"
#include "shell/frmMain.h"

// Everything the updater's procedures work on: the platform, the program-wide state and the
// forms. One instance for the program's life; tests make one per case.
struct Updater {
    explicit Updater(platform::Platform& platform) : platform(platform), main(platform.clock()) {}
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    platform::Platform& platform;
    UpdaterState state;
    frmMain main;
};
