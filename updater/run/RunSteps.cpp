/*
 * Fills the table of operations that the update run calls through `u.steps`, binding each to its
 * real function.
 */
#include "core/RunSteps.h"

#include "core/Updater.h"
#include "install/CompleteUpdate.h"
#include "install/CreateInf.h"
#include "platform/Error.h"
#include "run/DataDownload.h"
#include "run/RegionListRefresh.h"
#include "run/RunUpdate.h"
#include "run/ServerRequest.h"

// Each operation is plugged in here by the module that builds it.
RunSteps defaultRunSteps() {
    RunSteps s;
    s.CheckScriptAddress = checkScriptAddress;
    // Joined in this order after the address ending in "?": this text starts with "z=", the
    // options text with "&c=".
    s.BuildRequestQuery = BuildRequestQuery;
    s.BuildOptionsQuery = BuildOptionsQuery;
    s.DownloadDataFile = DownloadDataFile;
    s.CreateInf = [](Updater& u) { CreateInf(u); };
    s.UpdateDownloadOptions = UpdateDownloadOptions;
    // Also called after a server error text, if the unit is still ready.
    s.CompleteUpdate = [](Updater& u) { CompleteUpdate(u); };
    return s;
}
