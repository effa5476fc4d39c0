/*
 * Drives the tray icon and the main window between waiting and updating. Texts are picked by
 * language id from the tables and go to the status label or into the one tray record kept on the
 * form, which is then sent to the shell. SysTrayWait has to come first, because it adds the icon
 * that the update and the animation timer only modify.
 */
#include "shell/SysTray.h"

#include "core/Texts.h"
#include "core/Updater.h"

#include <algorithm>

namespace {

using WindowState = platform::Form::WindowState;

// WaitingStatusText joins this row to the kWaitingSecond row of the same id, so a language needs
// both. StatusTexts measures the joined sentence, so a longer wording can enlarge the window.
constexpr LanguageText kWaitingFirst[] = {
    {1, "Sélectionnez les données à "},
    {2, "Selecteer in het menu welke data u "},
    {3, "Valitse tiedot valikosta jotka haluat  "},
    {4, "Välj informationen från menyn "},
    {5, "Seleccione los datos que desea descargar del menú "},
    {7, "Seleccione los datos que desea descargar del menú "},
    {8, "Wählen Sie die Daten die Sie herunterladen möchten"},
    {kOtherLanguages, "Select the data you want to download "},
};
constexpr LanguageText kWaitingSecond[] = {
    {1, "télécharger puis connectez votre Tovrin. "},
    {2, "wilt downloaden en sluit uw Tovrin aan. "},
    {3, "ladata ja sitten yhdistä Tovrin. "},
    {4, "som du vill ladda och sedan förena Tovrinn. "},
    {5, "y luego conecte el dispositivo Tovrin."},
    {7, "y luego conecte el dispositivo Tovrin."},
    {8, "aus dem Menü und verbinden Sie danach Ihr Tovrin"},
    {kOtherLanguages, "from the menu and then connect your Tovrin. "},
};
constexpr LanguageText kWaitingTip[] = {
    {1, "En attente du Tovrin.."},
    {2, "Wachten op Tovrin.."},
    {3, "Odottaa Tovrinta.."},
    {4, "Väntar på Tovrin.."},
    {5, "A la espera del dispositivo Tovrin.."},
    {7, "À espera do Tovrin.."},
    {8, "Warten auf Tovrin .."},
    {kOtherLanguages, "Waiting for Tovrin.."},
};
constexpr LanguageText kUpdatingText[] = {
    {1, "Mise à jour de l'Tovrin, veuillez patienter.."},
    {2, "De Tovrin wordt geüpdate. Geduld alstublieft.. "},
    {3, "Tovrinn päivitys. Odota.."},
    {4, "Tovrin uppdatering.Vänta.."},
    {5, "Actualizando Tovrin. Espere un momento.."},
    {7, "Actualizar o Tovrin. Aguarde, por favor.."},
    {8, "Tovrin wird aktualisiert. Bitte warten.."},
    {kOtherLanguages, "Updating Tovrin. Please Wait.."},
};
// Set again on each tick, so once the animation runs this table decides the tip, not
// kUpdatingText.
constexpr LanguageText kAnimationTip[] = {
    {1, "Mise à jour de l'Tovrin, veuillez patienter.."},
    {2, "De Tovrin wordt geüpdate. Geduld alstublieft.."},
    {3, "Kerrown päivitys. Odota.."},
    {4, "Tovrin uppdatering. Vänta.."},
    {5, "Actualizando Tovrin. Espere un momento.."},
    {7, "Actualizar o Tovrin. Aguarde, por favor.."},
    {8, "Tovrin wird aktualisiert. Bitte warten.."},
    {kOtherLanguages, "Updating Tovrin. Please Wait.."},
};

// Every call rewrites the whole record; only the tip carries over when a caller leaves it.
void fillRecord(Updater& updater, const platform::Image& picture) {
    SysTrayIcon::Record& r = updater.main.trayRecord;
    r.cbSize = SysTrayIcon::kRecordSize;
    r.hWnd = &updater.main;
    r.uID = SysTrayIcon::kIconId;
    r.uFlags = SysTrayIcon::kFlags;
    r.uCallbackMessage = SysTrayIcon::kCallbackMessage;
    r.hIcon = picture.picture();
}

} // namespace

QString WaitingStatusText(int languageId) {
    // pickText is given a 16-bit id, so a larger number would wrap: 65537 would select the row of
    // language 1.
    const auto id = static_cast<std::int16_t>(languageId);
    return pickText(id, kWaitingFirst) + pickText(id, kWaitingSecond);
}
QString WaitingTipText(int languageId) {
    return pickText(static_cast<std::int16_t>(languageId), kWaitingTip);
}
QString UpdatingText(int languageId) {
    return pickText(static_cast<std::int16_t>(languageId), kUpdatingText);
}
QString AnimationTipText(int languageId) {
    return pickText(static_cast<std::int16_t>(languageId), kAnimationTip);
}

void HideToTray(Updater& updater) {
    if (updater.main.tray.available()) {
        updater.main.hide();
        return;
    }
    // The state is set before the show because MainWindow reads it when it maps the window; the
    // other order could bring the window up at normal size first.
    updater.main.setWindowState(WindowState::Minimized);
    updater.main.show();
}

void SysTrayWait(Updater& updater) {
    frmMain& main = updater.main;
    main.lblStatus.setCaption(WaitingStatusText(updater.state.languageId));
    main.prgb1.setValue(0);
    // Stopped before the window goes away, since a tick restores and shows it again.
    main.tmrSysTrayAnim.setEnabled(false);

    fillRecord(updater, main.Image2);
    main.trayRecord.szTip = WaitingTipText(updater.state.languageId);
    // The add fails harmlessly once the icon is there; the change brings it up to date.
    main.tray.notify(SysTrayIcon::Message::Add, main.trayRecord);
    main.tray.notify(SysTrayIcon::Message::Modify, main.trayRecord);

    // The form stays minimised even while hidden in the tray, so whoever shows it again must also
    // set it back to Normal.
    main.setWindowState(WindowState::Minimized);
    HideToTray(updater);
}

void SysTrayUpdating(Updater& updater) {
    frmMain& main = updater.main;
    fillRecord(updater, main.Image3);
    const std::int16_t id = updater.state.languageId;
    if (id == 5 || id == 7 || id == 8)
        main.lblStatus.setCaption(UpdatingText(id)); // the tip waits for the first tick
    else
        main.trayRecord.szTip = UpdatingText(id);
    main.tray.notify(SysTrayIcon::Message::Modify, main.trayRecord);

    // Normal comes before the show, as MainWindow puts off showing a form that is still minimised
    // when there is a tray.
    main.setWindowState(WindowState::Normal);
    main.show();
    main.setFocus();
    main.tmrSysTrayAnim.setEnabled(true);
}

void tmrSysTrayAnim_Timer(Updater& updater) {
    frmMain& main = updater.main;
    // Starting from false, the ticks give Image2, Image3, Image2 and so on. SysTrayWait leaves the
    // phase alone, so the next run goes on from where this one stopped.
    main.sysTrayAnimPhase = !main.sysTrayAnimPhase;
    fillRecord(updater, main.sysTrayAnimPhase ? main.Image2 : main.Image3);
    main.trayRecord.szTip = AnimationTipText(updater.state.languageId);
    main.tray.notify(SysTrayIcon::Message::Modify, main.trayRecord);

    // While a run is under way the window never stays away for longer than one tick.
    if (main.windowState() != WindowState::Normal)
        main.setWindowState(WindowState::Normal);
    if (!main.visible())
        main.show();
}

void SysTrayMouseMove(Updater& updater, int lParam) {
    frmMain& main = updater.main;
    switch (lParam) {
    case SysTrayIcon::WM_LBUTTONDBLCLK:
        // A double-click toggles the window, but during a run the next tick undoes a hide.
        if (main.visible()) {
            main.hide();
        } else {
            // After SysTrayWait the form is still minimised here, so with a tray MainWindow only
            // queues this show; the change to Normal then brings the window up.
            main.show();
            main.setWindowState(WindowState::Normal);
            main.show();
            main.setFocus();
        }
        break;
    case SysTrayIcon::WM_RBUTTONUP:
        main.tray.popUpMenu();
        break;
    default:
        break;
    }
}

void SysTrayRemove(Updater& updater) {
    // The record is not refilled: the shell finds the icon by the hWnd and uID left from the last
    // fillRecord.
    updater.main.tray.notify(SysTrayIcon::Message::Delete, updater.main.trayRecord);
}
