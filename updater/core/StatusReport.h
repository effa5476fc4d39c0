#pragma once

struct Updater;

// What the layers below the shell show the user, told through this so that they need not know
// the tray or the window. The shell implements it; an Updater without one shows nothing.
class StatusReport {
public:
    virtual ~StatusReport() = default;
    // A unit was recognised and its run is under way.
    virtual void updating(Updater& updater) = 0;
    // The program waits for a unit again.
    virtual void waiting(Updater& updater) = 0;
};

// Tells the user a run is under way.
void ShowUpdating(Updater& updater);
// Ends what is left of the last run (its unit's flags) and tells the user the program waits for
// a unit again.
void BackToWaiting(Updater& updater);
