#pragma once

#include <QString>

struct Updater;

// The log flag in the registry ("LogFile" under the Kerrow key) and the menu's check mark.
void LoadLogFileFlag(Updater& updater);
void SaveLogFileFlag(Updater& updater);
void mnuMainLogFile_Click(Updater& updater);
// Makes the menu item's clicks reach mnuMainLogFile_Click (done when the program is wired).
void connectLogFileMenu(Updater& updater);

extern const QString kLogFlagKey;   // "Software\Quillmoor Devices Ltd\Kerrow"
extern const QString kLogFlagValue; // "LogFile"
