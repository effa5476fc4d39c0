#pragma once

struct Updater;

// Builds the program out of its layers on a newly made Updater: the run's real steps, the tray
// and window as the status report, the download settings dialog's load step, and the handlers
// behind the main window's log menu item and run timer. The program and the tests call it once.
void WireUpdater(Updater& updater);
