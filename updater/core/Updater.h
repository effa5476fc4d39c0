#pragma once

#include "core/RunSteps.h"
#include "core/StatusReport.h"
#include "core/UpdaterState.h"
#include "core/frmDownloadSettings.h"
#include "core/frmMain.h"
#include "platform/Platform.h"

#include <functional>
#include <memory>

// Thrown when the program ends at once (a failure the user was told about); the program's
// main catches it and exits with the code, skipping the window's unload steps.
struct ProgramEnded {
    int code;
};

// Everything the updater's procedures work on: the platform, the program-wide state and the
// forms. One instance for the program's life; tests make one per case. The layers above core
// plug in their parts afterwards (WireUpdater in the shell): the run's steps, the status report,
// the settings dialog's load step and the handlers of the main window's menu and timer.
struct Updater {
    explicit Updater(platform::Platform& platform) : platform(platform), main(platform.clock()) {}
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    platform::Platform& platform;
    UpdaterState state;
    frmMain main;
    RunSteps steps;
    std::unique_ptr<StatusReport> status;
    // Fills a newly made download settings dialog from the registry and the language.
    std::function<void(Updater&)> loadDownloadSettings;

    // The download settings dialog: loaded on first use, and anew (with its design values)
    // when something reaches it after the exit unloaded it.
    frmDownloadSettings& downloadSettings() {
        if (!downloadSettings_) {
            downloadSettings_ = std::make_unique<frmDownloadSettings>();
            if (loadDownloadSettings)
                loadDownloadSettings(*this);
        }
        return *downloadSettings_;
    }
    bool downloadSettingsLoaded() const { return downloadSettings_ != nullptr; }
    void unloadDownloadSettings() { downloadSettings_.reset(); }

    // The GUI's part in the dialogs' life: told when a form is loaded (it makes the form's
    // window), and asked to show one modally (returns once the form is hidden or unloaded).
    // Tests play the user in showModal; without one a modal form counts as closed at once.
    std::function<void(platform::Form&)> formLoaded;
    std::function<void(platform::Form&)> showModal;

    // Ends the program at once, without the unload steps. The program sets exitHook to leave
    // the process; without one (tests) the end unwinds as ProgramEnded.
    std::function<void(int code)> exitHook;
    [[noreturn]] void endProgram(int code) {
        if (exitHook)
            exitHook(code);
        throw ProgramEnded{code};
    }

private:
    std::unique_ptr<frmDownloadSettings> downloadSettings_;
};
