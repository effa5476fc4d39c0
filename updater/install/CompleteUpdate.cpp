#include "install/CompleteUpdate.h"

#include "core/TempFolder.h"
#include "core/Texts.h"
#include "core/Updater.h"
#include "core/WindowsFamily.h"
#include "platform/Error.h"
#include "platform/Platform.h"
#include "platform/Prefix.h"
#include "platform/Processes.h"
#include "platform/VolumeHandles.h"
#include "platform/Volumes.h"
#include "platform/WaitWithEvents.h"

#include <functional>

namespace {

constexpr LanguageText kVolumeOpenFailed[] = {
    {1, "La connexion AU DRIVE de l'Tovrin a échoué. Pour vous assurer que les données sont bien "
        "enregistrées, déconnecter LE DRIVE manuellement. "},
    {2, "De verbinding met de Tovrin drive is mislukt. Om er zeker van te zijn dat de data goed is "
        "opgeslagen, kunt u het programma handmatig afsluiten met behulp van het icoontje in de "
        "taakbalk, rechts onder in uw scherm."},
    {3, "Tovrinn levykeasema yhteys virhe. Varmistaksesi että data on tallennettu oikein, katkaise "
        "yhteys levykeasemaan manuaalisesti käyttäen kuvaketta tehtäväpalkissa."},
    {4, "Tovrin diskettstations förbindelse fel. Försäkra dig om att informationen är rätt lagrad, "
        "och bryt förbindelsen med diskettstationen manuellt genom att göra som på bilden i "
        "uppgiftsbalken."},
    {5, "** Se ha producido un error **"},
    {7, "** Ocorreu um erro **"},
    {8, "** Es ist ein Fehler aufgetreten **"},
    {kOtherLanguages,
     "Connection to Tovrin drive failed. To ensure updated data is stored correctly, disconnect "
     "drive by hand using icon in the system tray on the task bar."},
};

constexpr LanguageText kDisconnectFailed[] = {
    {1, "Téléchargement effectué.\r\n"
        "Une erreur est survenue pendant la tentative de fermeture de l'Tovrin. Pour vous assurer "
        "que les données sont bien enregistrées, déconnecter LE DRIVE manuellement. "},
    {2, "Downloaden voltooid. \r\n"
        "Er heeft zich een fout voorgedaan tijdens het afsluiten van de Tovrin. Om er zeker van te "
        "zijn dat de data goed is opgeslagen, kunt u het programma handmatig afsluiten met behulp "
        "van het icoontje in de taakbalk, rechts onder in uw scherm. "},
    {3, "Lataus valmis. \r\n"
        "An Error occurred while trying to disconnect Tovrin. To ensure updated data is stored "
        "correctly, disconnect drive by hand using icon in the system tray on the task bar."},
    {4, "Nedladdningen slutförd. \r\n"
        "An Error occurred while trying to disconnect Tovrin. To ensure updated data is stored "
        "correctly, disconnect drive by hand using icon in the system tray on the task bar."},
    {5, "Descarga terminada. An Error occurred while trying to disconnect Tovrin. To ensure "
        "updated data is stored correctly, disconnect drive by hand using icon in the system tray "
        "on the task bar."},
    {7, "Descarregamento concluído. An Error occurred while trying to disconnect Tovrin. To ensure "
        "updated data is stored correctly, disconnect drive by hand using icon in the system tray "
        "on the task bar."},
    {8, "Download abgeschlossen. An Error occurred while trying to disconnect Tovrin. To ensure "
        "updated data is stored correctly, disconnect drive by hand using icon in the system tray "
        "on the task bar."},
    {kOtherLanguages,
     "Download Complete. \r\n"
     "An Error occurred while trying to disconnect Tovrin. To ensure updated data is stored "
     "correctly, disconnect drive by hand using icon in the system tray on the task bar."},
};

constexpr LanguageText kEjectByHotplug[] = {
    {1, "Téléchargement termine.\r\n"
        "Ejectez l'Tovrin en utilisant l'icône \r\n"
        "HOTPLUG USB sur la barre d'état et \r\n"
        "déconnectez l'Tovrin de votre PC."},
    {2, "Het Downloaden is voltooid.\r\n"
        "Sluit de Tovrin af met behulp van het USB icoon in de taakbalk en koppel de Tovrin los "
        "van uw PC. "},
    {3, "Lataus valmis.\r\n"
        "Eject Tovrin using the Hotplug USB \r\n"
        "icon on the status bar and\r\n"
        "disconnect Tovrin from your PC."},
    {4, "Nedladdningen slutförd.\r\n"
        "Eject Tovrin using the Hotplug USB \r\n"
        "icon on the status bar and\r\n"
        "disconnect Tovrin from your PC."},
    {5, "Descarga terminada. \r\n"
        "Desconecte el dispositivo Tovrin del PC."},
    {7, "Descarregamento concluído. \r\n"
        "Desligue o Tovrin do PC."},
    {8, "Download abgeschlossen. \r\n"
        "Entfernen Sie Tovrin von Ihrem PC.\r\n"
        "Um eine neue Aktualisierung zu starten\r\n"
        "klicken Sie erneut auf Verbindung"},
    {kOtherLanguages, "Download Complete.\r\n"
                      "Eject Tovrin using the Hotplug USB \r\n"
                      "icon on the status bar and\r\n"
                      "disconnect Tovrin from your PC."},
};

constexpr LanguageText kDisconnectUnit[] = {
    {1, "Téléchargement effectué.\r\n"
        "Veuillez déconnecter votre Tovrin de l'ordinateur."},
    {2, "Het Downloaden is voltooid.\r\n"
        "Koppel de Tovrin los van uw PC. "},
    {3, "Lataus valmis. \r\n"
        "Irroita Tovrin tietokoneestasi."},
    {4, "Nedladdningen slutförd. \r\n"
        "Lösgör Tovrinn från din dator."},
    {5, "Descarga terminada. \r\n"
        "Desconecte el dispositivo Tovrin del PC."},
    {7, "Descarregamento concluído. \r\n"
        "Desligue o Tovrin do PC."},
    {8, "Download abgeschlossen. \r\n"
        "Entfernen Sie Tovrin von Ihrem PC.\r\n"
        "Um eine neue Aktualisierung zu starten\r\n"
        "klicken Sie erneut auf Verbindung"},
    {kOtherLanguages, "Download Complete.\r\n"
                      "Disconnect Tovrin from your PC."},
};

// Up to five attempts a second apart; the wait follows every failed attempt, the last too.
bool attempt(Updater& updater, const std::function<bool()>& request) {
    for (int i = 0; i < kVolumeAttempts; ++i) {
        if (request())
            return true;
        WaitWithEvents(updater.platform.clock(), kVolumeRetryMs);
    }
    return false;
}

// Started without waiting and never asked how it went: a tool that is missing or cannot start
// changes nothing here.
void startEjectTool(Updater& updater) {
    QString program;
    try {
        program = EjectToolHostProgram(updater.platform.prefix(),
                                       EjectToolPath(platform::Prefix::programFolder()));
    } catch (const platform::Error&) {
        return;
    }
    // The path goes to the program as it is and the drive as the one argument: a space in the
    // program folder can never start another program.
    updater.platform.processes().start(
        program, {QStringLiteral("-Eject:") + updater.state.unitDrive + QStringLiteral(":")}, true);
}

} // namespace

QString VolumeOpenFailedText(std::int16_t languageId) {
    return pickText(languageId, kVolumeOpenFailed);
}
QString DisconnectFailedText(std::int16_t languageId) {
    return pickText(languageId, kDisconnectFailed);
}
QString EjectByHotplugText(std::int16_t languageId) {
    return pickText(languageId, kEjectByHotplug);
}
QString DisconnectUnitText(std::int16_t languageId) {
    return pickText(languageId, kDisconnectUnit);
}

QString EjectToolPath(const QString& programFolder) {
    QString path = programFolder;
    if (!path.endsWith(QLatin1Char('\\')))
        path += QLatin1Char('\\');
    return path + QStringLiteral("KerrowRmv.exe");
}

QString EjectToolHostProgram(const platform::Prefix& prefix, const QString& windowsPath) {
    QString path = windowsPath;
    if (path.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        path.chop(4);
    return prefix.hostPath(path);
}

void CompleteUpdate(Updater& updater) {
    UpdaterState& state = updater.state;
    frmMain& main = updater.main;
    platform::Platform& p = updater.platform;
    const WindowsFamily os = main.windowsFamily;
    bool failed = false;

    // Identification leaves the physical drive open; an open handle on the disk can make the
    // volume's lock or the eject fail, and nothing needs it any more.
    if (state.physicalDriveHandle != UpdaterState::InvalidHandle) {
        p.closeHandle(state.physicalDriveHandle);
        state.physicalDriveHandle = UpdaterState::InvalidHandle;
    }

    // Only a run that left its data on the unit, or that ended on the server's error text, is
    // completed. Any other run has already told the user how it failed (the download's box and
    // text, the copy's box, the request to reconnect the unit): that stands, and a unit that did
    // not get its data is neither dismounted nor ejected.
    if (!state.unitReady || !(state.unitUpdated || state.serverError)) {
        state.unitUpdated = false;
        main.tmrEndWait.setInterval(kEndWaitAfterFailureMs);
        ResetRunState(updater);
        return;
    }

    if (os == WindowsFamily::WindowsNT4 || os == WindowsFamily::Windows2000 ||
        os == WindowsFamily::Unknown) {
        platform::VolumeHandles* volumes = p.volumeHandles();
        platform::VolumeHandles::Opened volume;
        if (volumes)
            volume =
                volumes->open(QStringLiteral("\\\\.\\") + state.unitDrive + QStringLiteral(":"));
        state.physicalDriveHandle = volume.handle;
        if (!volume.ok()) {
            main.lblStatus.setCaption(VolumeOpenFailedText(state.languageId));
        } else {
            const auto handle = volume.handle;
            if (os != WindowsFamily::Unknown) {
                if (!attempt(updater, [&] { return volumes->lock(handle); }))
                    failed = true;
                // The watcher reports the unit removed when its device goes, not at our unmount.
                if (auto* watched = p.volumes(); watched && !state.unitDrive.isEmpty())
                    watched->noteDismounted(state.unitDrive.at(0));
                if (!volumes->dismount(handle))
                    failed = true;
                if (!attempt(updater, [&] { return volumes->unlock(handle); }))
                    failed = true;
                state.unitConnected = false;
                startEjectTool(updater);
            }
            volumes->close(handle);
            // A closed handle left in the field could later close another one with its number.
            state.physicalDriveHandle = UpdaterState::InvalidHandle;
            state.ejectStarted = true;
        }
    }

    // The unit pulled out while the completion waited has been reset and the user asked to
    // reconnect it; no closing text may say otherwise.
    if (failed) {
        if (state.unitReady)
            main.lblStatus.setCaption(DisconnectFailedText(state.languageId));
        main.tmrEndWait.setInterval(kEndWaitAfterFailureMs);
    } else if (state.serverError) {
        main.tmrEndWait.setInterval(kEndWaitAfterFailureMs);
    } else {
        WaitWithEvents(p.clock(), kClosingPauseMs);
        if (state.unitReady)
            main.lblStatus.setCaption(os == WindowsFamily::WindowsMe
                                          ? EjectByHotplugText(state.languageId)
                                          : DisconnectUnitText(state.languageId));
        main.tmrEndWait.setInterval(kEndWaitMs);
    }
    if (!state.unitReady)
        state.unitUpdated = false;
    ResetRunState(updater);
}

void ResetRunState(Updater& updater) {
    updater.state.unitConnected = false;
    updater.state.unitReady = false;
    // A run armed for a unit that has gone would run on nothing.
    updater.main.tmrGo.setEnabled(false);
    updater.main.tmrEndWait.setEnabled(true);
    InitTempFolder(updater);
}
