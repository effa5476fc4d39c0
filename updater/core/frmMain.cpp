/*
 * Gives the main form its title, timer intervals and first look, with both tray pictures hidden.
 */
#include "core/frmMain.h"

frmMain::frmMain(platform::Clock& clock)
    : platform::Form(QStringLiteral("Tovrin Updater")), tmrEndWait(clock, 7000),
      tmrSysTrayAnim(clock, 800), tmrGo(clock, 4000) {
    lblStatus.setFontSize(12);
    lblStatus.setAlignment(platform::Label::Alignment::Centre);
    Image2.setVisible(false);
    Image3.setVisible(false);
}
