#pragma once

#include <QString>

struct Updater;

// Fixes tempFolder (the program's drive + "Temp\") and logFilePath, makes sure the folder
// exists and removes the leftovers "temps.qd" and "tempsz.qd". A leftover that cannot be
// removed is reported and the program ends at once (Updater::endProgram).
void InitTempFolder(Updater& updater);

// The program's drive + "Temp\", the folder InitTempFolder fixes.
QString DefaultTempFolder();

// The exit code of that ending.
constexpr int kTempFolderExitCode = 1;
