/*
 * Tells the user that an update failed, then clears up after the run. The status caption is set
 * first, a message box follows for the languages that have one, and the two work files go before
 * the temporary folder is prepared again. The texts are picked by language number from the tables
 * below.
 */
#include "install/FailureRecovery.h"

#include "core/TempFolder.h"
#include "core/Texts.h"
#include "core/Updater.h"
#include "install/RunTempFiles.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/MessageBoxes.h"
#include "platform/Platform.h"

namespace {

constexpr LanguageText kStatus[] = {
    {1, "La mise à jour a échoué, veuillez connecter à nouveau votre Tovrin."},
    {2, "Het updaten is mislukt. Sluit de Tovrin opnieuw aan. "},
    {3, "Päivitys epäonnistui. Yhdistä Tovrin uudelleen."},
    {4, "Uppdateringen mislyckades.Anslut Tovrinn på nytt."},
    {5, "Error de actualización. Vuelva a conectar el dispositivo Tovrin."},
    {7, "Actualização sem sucesso; efectue novamente ligação do Tovrin."},
    {8, "Aktualisierung fehlgeschlagen, verbinden Sie Tovrin erneut."},
    {kOtherLanguages, "Update failed, Reconnect Tovrin"},
};

// Has no rows for 5, 7 and 8: UpdateFailedBoxFor returns before the lookup for them.
constexpr LanguageText kBoxText[] = {
    {1, "L'Tovrin est déconnecté, veuillez le reconnecter pour recommencer la mise à jour."},
    {2, "De Tovrin is losgekoppeld, sluit de Tovrin opnieuw aan om het updaten te hervatten."},
    {3, "Tovrinn yhteys katkaistu, yhdistä Tovrin uudelleen ja aloita päivitys."},
    {4, "Tovrins anslutning bröts,anslut Tovrin på nytt och påbörja uppdateringen."},
    {kOtherLanguages, "Tovrin Disconnected, reconnect Tovrin to restart update"},
};

constexpr LanguageText kBoxTitle[] = {
    {1, "Tovrin Updater"}, {2, "Tovrin Update Fout"},           {3, "Tovrin Updater"},
    {4, "Tovrin Updater"}, {kOtherLanguages, "Tovrin Updater"},
};

} // namespace

QString UpdateFailedStatusText(std::int16_t languageId) {
    return pickText(languageId, kStatus);
}

// An empty result means that no box is shown. Language 2 gets its own text with the title "Tovrin
// Update Fout", while 5 gets nothing.
std::optional<UpdateFailedBox> UpdateFailedBoxFor(std::int16_t languageId) {
    if (languageId == 5 || languageId == 7 || languageId == 8)
        return std::nullopt;
    return UpdateFailedBox{pickText(languageId, kBoxText), pickText(languageId, kBoxTitle)};
}

void ReportUpdateFailed(Updater& updater) {
    UpdaterState& state = updater.state;
    // Set whatever the language, since for 5, 7 and 8 this caption is the only notice of the
    // failure.
    updater.main.lblStatus.setCaption(UpdateFailedStatusText(state.languageId));
    if (const auto box = UpdateFailedBoxFor(state.languageId))
        updater.platform.messageBoxes().show(box->text, box->title, platform::MsgIcon::Critical);

    // The file names are appended directly, so tempFolder must already end with its separator.
    platform::Files& files = updater.platform.files();
    // The interrupted run may still hold a file open; it then stays until the next run.
    files.removeQuietly(state.tempFolder + QLatin1String(kDownloadFileName));
    files.removeQuietly(state.tempFolder + QLatin1String(kProcessedFileName));
    // Its own failure (leftovers that cannot be removed) is told to the user and ends the
    // program; that is not ours to stop.
    InitTempFolder(updater);
}
