#include "run/RunSteps.h"

#include "install/CompleteUpdate.h"
#include "install/CreateInf.h"
#include "platform/Error.h"
#include "shell/Updater.h"

// Each operation is plugged in here by the module that builds it.
RunSteps defaultRunSteps() {
    RunSteps s;
    s.CheckScriptAddress = [](Updater&) {
        return QStringLiteral("http://127.0.0.1/KerrowCheck.cfm?");
    };
    s.BuildRequestQuery = [](Updater&) { return QString(); };
    s.BuildOptionsQuery = [](Updater&) { return QStringLiteral("&c"); };
    s.DownloadDataFile = [](Updater&, const QString&, const QString&) -> bool {
        throw platform::Error(521, QStringLiteral("The update server cannot be reached yet."));
    };
    s.CreateInf = [](Updater& u) { CreateInf(u); };
    s.UpdateDownloadOptions = [](Updater&) {};
    s.CompleteUpdate = [](Updater& u) { CompleteUpdate(u); };
    return s;
}
