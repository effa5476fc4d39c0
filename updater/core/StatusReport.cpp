#include "core/StatusReport.h"

#include "core/Updater.h"

void ShowUpdating(Updater& updater) {
    if (updater.status)
        updater.status->updating(updater);
}

void BackToWaiting(Updater& updater) {
    updater.state.clearRun();
    if (updater.status)
        updater.status->waiting(updater);
}
