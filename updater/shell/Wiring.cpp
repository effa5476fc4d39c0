/*
 * Ties the run to the tray through TrayStatus, a stateless adapter that forwards each status
 * report to the matching SysTray function.
 */
#include "shell/Wiring.h"

#include "core/StatusReport.h"
#include "core/Updater.h"
#include "run/RunUpdate.h"
#include "settings/DownloadSettings.h"
#include "shell/LogFileMenu.h"
#include "shell/SysTray.h"

namespace {

class TrayStatus final : public StatusReport {
public:
    void updating(Updater& updater) override { SysTrayUpdating(updater); }
    void waiting(Updater& updater) override { SysTrayWait(updater); }
};

} // namespace

void WireUpdater(Updater& updater) {
    updater.steps = defaultRunSteps();
    updater.status = std::make_unique<TrayStatus>();
    // Takes the Updater as an argument and captures nothing, so it keeps no reference.
    updater.loadDownloadSettings = [](Updater& u) { frmDownloadSettings_Load(u); };
    connectLogFileMenu(updater);
    connectRunTimer(updater);
}
