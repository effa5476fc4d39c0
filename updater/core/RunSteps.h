#pragma once

#include <QString>
#include <functional>

struct Updater;

// The operations the update run calls, reached through one seam so that the run's tests can
// play them (success, a numbered failure, the unit pulled out in the middle). The program uses
// defaultRunSteps() (run/RunUpdate.h). A failing DownloadDataFile throws platform::Error.
struct RunSteps {
    // checkScriptAddress: the server's base address + "KerrowCheck.cfm?".
    std::function<QString(Updater&)> CheckScriptAddress;
    std::function<QString(Updater&)> BuildRequestQuery;
    std::function<QString(Updater&)> BuildOptionsQuery;
    std::function<bool(Updater&, const QString& address, const QString& target)> DownloadDataFile;
    std::function<void(Updater&)> CreateInf;
    std::function<void(Updater&)> UpdateDownloadOptions;
    std::function<void(Updater&)> CompleteUpdate;
};
