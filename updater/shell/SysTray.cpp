#include "shell/SysTray.h"

#include "shell/Updater.h"

// The tray icon itself comes with the tray's own module; until then the states only reach the
// window and the run flags.
void SysTrayWait(Updater& updater) {
    updater.main.prgb1.setValue(0);
    updater.state.unitReady = false;
    updater.state.unitConnected = false;
    updater.state.ejectStarted = false;
    updater.state.serverError = false;
    updater.main.tmrSysTrayAnim.setEnabled(false);
    updater.main.setWindowState(platform::Form::WindowState::Minimized);
    updater.main.hide();
}

void SysTrayUpdating(Updater& updater) {
    updater.main.setWindowState(platform::Form::WindowState::Normal);
    updater.main.show();
    updater.main.setFocus();
    updater.main.tmrSysTrayAnim.setEnabled(true);
}
