/*
 * Fills and runs the download settings dialog and keeps its choices in the registry. At start-up
 * LoadDownloadSettings loads the dialog, whose load step sets its texts, then either asks the user
 * on a first run or copies the stored captions, sizes and ticks into the controls. The controls
 * hold the current state: a changed tick or size leads to a new total, and OK writes them back.
 * The language id in the shared state picks the texts, the region names and one forced option, so
 * LoadLanguage has to run first; it also tests the FirstRun value that LoadDownloadSettings
 * deletes.
 */
#include "settings/DownloadSettings.h"

#include "core/SetIconMod.h"
#include "core/Texts.h"
#include "core/Updater.h"
#include "core/frmDownloadSettings.h"
#include "platform/MessageBoxes.h"
#include "platform/Platform.h"
#include "platform/Registry.h"
#include "settings/FrmLanguage.h"
#include "settings/basRegistry.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

// The extern declaration in the header gives this const external linkage; without it the name
// would be private to this file and other users would not link.
const QString kDownloadsKey = QStringLiteral("Software\\Quillmoor Devices Ltd\\Tovrin\\Downloads");

namespace {

// Must be at least 7: SetCountryListText fills options 0 to 6, and ForcedOption can return 6 as an
// index.
constexpr int kOptionCount = frmDownloadSettings::kOptionCount;
constexpr int kNamedOptions = 6;   // options 0 to 5 have a name in every language
constexpr int kEnglishOptions = 7; // and 6, "South Africa", in English only

// A row needs all six names. One left out would be a null pointer, which fromUtf8 turns into an
// empty caption, and SaveToRegistry does not store an option with so short a caption.
struct RegionNames {
    std::int16_t languageId;
    const char* names[kNamedOptions];
};

// The language's names of options 0 to 5.
constexpr RegionNames kRegionNames[] = {
    {1,
     {"Le Royaume-Uni", "Écoles du Royaume-Uni", "France, Espagne, Portugal, Italie",
      "Hollande, Belgique, Luxembourg", "Allemagne, Autriche, Suisse",
      "Finlande, Danemark, Suède, Norvège"}},
    {2,
     {"Engeland", "Scholen in Engeland", "Frankrijk, Spanje, Portugal, Italië",
      "Nederland, België, Luxemburg", "Duitsland, Oostenrijk, Zwitserland",
      "Finland, Denemarken, Zweden, Noorwegen"}},
    {3,
     {"Britannian kamerat", "Britannian koulut", "Ranska, Espanja, Portugali, Italia",
      "Hollanti, Belgia, Luxenburg", "Saksa, Itävalta, Sveitsi", "Suomi, Tanska, Ruotsi, Norja"}},
    {4,
     {"Engelska kameror", "Engelska skolor", "Frankrike, Spanien, Portugal, Italien",
      "Holland, Belgien, Luxenburg", "Tyskland, Österrike, Schweiz",
      "Finland, Danmark, Sverige, Norge"}},
    {5,
     {"Inglaterra", "Inglaterra escuela", "Francia, España, Portugal, Italia",
      "Holanda, Bélgica, Luxemburgo", "Alemania, Austria, Suiza",
      "Finlandia, Dinamarca, Suecia, Noruega"}},
    {7,
     {"Inglaterra", "Inglaterra escolas", "Francia , España, Portugal, Italia",
      "Holanda , Bélgica, Luxemburgo", "Alemania , Austria, Suiza",
      "Finlandia , Dinamarca, Suecia, Noruega"}},
    {8,
     {"England", "England schulen", "Frankreich , Spanien, Portugal, Italien",
      "Niederlande , Belgien, Luxemburg", "Deutschland , Österreich, Schweiz",
      "Finnland , Dänemark, Schweden, Norwegen"}},
};
// The position is the option index. The list must keep kEnglishOptions entries, because
// SetCountryListText reads that many names without checking the length.
constexpr const char* kEnglishRegionNames[] = {"UK Cameras, Eire",
                                               "UK Schools",
                                               "France, Spain, Portugal, Italy",
                                               "Holland, Belgium, Luxembourg",
                                               "Germany, Austria, Switzerland",
                                               "Finland, Denmark, Sweden, Norway",
                                               "South Africa"};

constexpr LanguageText kDialogCaption[] = {
    {1, "Réglages de téléchargement du Tovrin"},
    {2, "Downloadinstellingen Tovrin-flitscamera's."},
    {3, "Tovrin turvakameralatausten asetukset."},
    {4, "Tovrin säkerhetkamera nedladdnings iställningarna."},
    {5, "Configuración de descarga de radares de Tovrin"},
    {6, "Tovrin USB Safety Camera Download Settings"},
    {7, "Definições de descarregamento de informações Tovrin sobre câmaras de vigilância"},
    {8, "Tovrin-Radargeräte - Download-Einstellungen"},
    {kOtherLanguages, "Tovrin USB Safety Camera Download Settings"},
};
// Label1's pieces, joined; 6 takes the English row.
constexpr LanguageText kLabel1[] = {
    {1, "Sélectionnez la ou les bases de données que vous "
        "souhaitez télécharger lors des mises à jour de votre Tovrin. "
        "Note : Ces téléchargements sont pour les bases de données "
        "des alertes et ne contiennent pas de cartographie."},
    {2, "Kruis aan welke downloads u wilt ontvangen bij "
        "de volgende update van de Tovrin. "},
    {3, "Merkitse valintaruutu niiden vaihtoehtojen "
        "kohdalla, jotka haluat ladata päivittäessäsi Tovrin seuraavan kerran."
        "Huomio: Tämä päivitys on ainoastaan turvallisuuskamera- sekä "
        "Ison-Britannian koulutietokanta eikä sisällä karttatietoja."},
    {4, "Kryssa för optionerna som du vill ladda ner när du "
        "uppdaterar din Tovrin nästa gang."
        "Observera: Den här uppdatering innehåller endast säkerhetskamera- och "
        "skoldatabas over Stor-Britannien och inte innehåller kartor."},
    {5, "Marque las descargas que desea recibir la próxima vez "
        "que actualice el dispositivo Tovrin. Nota: "
        "Esta descarga es exclusivamente para datos de "
        "radares o escuelas y no contiene datos cartográficos. "},
    {7, "Assinale os elementos que desejar descarregar da próxima vez que "
        "actualizar o seu Tovrin. Nota: Este descarregamento contém "
        "apenas dados de câmaras de vigilância e escolas na GB, e não "
        "contém dados de mapas."},
    {8, "Wählen Sie die Downloads aus, die Sie bei der nächsten "
        "Aktualisierung von Tovrin empfangen möchten. Hinweis: Dieser "
        "Download ist ausschließlich für Radargeräte oder Schulen "
        "in Deutschland, Österreich und der Schweiz und enthält keine Kartendaten."},
    {kOtherLanguages, "Tick the downloads you want to receive the "
                      "next time you update your Tovrin. Note: "
                      "This download is for Safety Camera or UK "
                      "Schools data only and does not contain any "
                      "mapping data."},
};
constexpr LanguageText kLabel3[] = {
    {1, "Taille du téléchargement: "},      {2, "Downloadgrootte: "},
    {3, "Ladattavien tiedostojen koko: "},  {4, "Filstorlek för nedladdning: "},
    {5, "Tamaño de la descarga: "},         {6, "Download Size: "},
    {7, "Volume de dados a descarregar: "}, {8, "Download-Größe: "},
    {kOtherLanguages, "Download Size :"},
};

constexpr LanguageText kFirstRunTitle[] = {
    {1, "Tovrin USB Updater"},         {2, "Tovrin USB Updater"},
    {3, "Tovrin USB Päivitysohjelma"}, {4, "Tovrin USB uppdateringsprogram"},
    {5, "Actualización de Tovrin"},    {7, "Actualizador do Tovrin"},
    {8, "Tovrin USB Updater"},         {kOtherLanguages, "Tovrin USB Updater"},
};
// 8 borrows the Spanish text.
constexpr LanguageText kFirstRunText[] = {
    {1, "Sélectionnez la ou les bases de données que vous "
        "souhaitez télécharger sur la fenêtre suivante."},
    {2, "Selecteer op het volgende scherm "
        "welke downloads u voor uw Tovrin nodig hebt. "},
    {3, "Valitse tarvitsemasi tiedostot seuraavalta ruudulta."},
    {4, "Välj filen, som du vill nedladda från nästa rutan. "},
    {5, "Seleccione las descargas que necesita para su Tovrin en "
        "la siguiente pantalla. "},
    {7, "Por favor, seleccione no próximo ecrã que elementos deseja "
        "descarregar para o seu Tovrin."},
    {8, "Seleccione las descargas que necesita para su Tovrin en "
        "la siguiente pantalla. "},
    {kOtherLanguages, "Please select which safety camera data you wish to "
                      "download onto your Tovrin on the next screen"},
};

// Has to pass sizeValue itself, or the option it is given to would add nothing to the total.
const QString kDefaultSize = QStringLiteral("100");
// Belongs to the total only. The lblSize captions carry the bare number, since sizeValue rejects
// "300 Kb".
const QString kTotalSuffix = QStringLiteral(" Kb");

// valueName("Size", 3) gives "Size3"; reading, saving and deleting all build their names here, so
// they stay in step.
QString valueName(const char* word, int index) {
    return QString::fromLatin1(word) + QString::number(index);
}

// A size as a number of kB: plain decimal text that fits in 32 bits, as the store keeps it.
std::optional<double> sizeValue(const QString& text) {
    static const QRegularExpression kNumber(
        QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
    if (!kNumber.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double d = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    // The range is tested on the rounded value, but the unrounded one is returned: "100.4" gives
    // 100.4. "2147483647.5" rounds half to even to 2147483648 and is refused.
    const double whole = std::nearbyint(d);
    if (whole < std::numeric_limits<std::int32_t>::min() ||
        whole > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return d;
}

// With no showModal handler set, this returns at once and the form is not shown; the caller
// carries on with the values it already has.
void showModal(Updater& updater, platform::Form& form) {
    if (updater.showModal)
        updater.showModal(form);
}

} // namespace

// Applies the same rule as the total and the save: " 1e2 " is a number, while an empty text or
// "300 Kb" is not.
bool SizeTextIsNumeric(const QString& text) {
    return sizeValue(text).has_value();
}

// The result is an index into chkOptions from 0 to 6, chosen so that the region fits the language:
// 8 gives 4, the option named "Deutschland , Österreich, Schweiz" in that language. Ids without a
// case, 0 among them, give option 0.
int ForcedOption(std::int16_t languageId) {
    switch (languageId) {
    case 1:
    case 5:
    case 7:
        return 2;
    case 2:
        return 3;
    case 3:
    case 4:
        return 5;
    case 6:
        return 6;
    case 8:
        return 4;
    default:
        return 0;
    }
}

// Runs while Updater::downloadSettings() is loading the dialog, yet calls that same function, so
// the dialog must already be registered there or the call would start the load again. It reads
// nothing from the registry; stored choices arrive only through ReadRegistry.
void frmDownloadSettings_Load(Updater& updater) {
    frmDownloadSettings& form = updater.downloadSettings();
    const std::int16_t id = updater.state.languageId;
    form.setOwner(&updater.main);
    // The index is captured by value because the loop variable is gone when a click arrives. The
    // form is the context object, so the connections end with it.
    for (int i = 0; i < kOptionCount; ++i)
        QObject::connect(&form.chkOptions[i], &platform::CheckBox::clicked, &form,
                         [&updater, i] { chkOptions_Click(updater, i); });

    SetIconMod::SetWindowIcons(form, QStringLiteral("AAA"), true);
    form.setCaption(DownloadSettingsCaption(id));
    form.Label1.setCaption(Label1Text(id));
    form.Label3.setCaption(Label3Text(id));
    // Comes before the total is first shown, so that the forced option's size is counted in it.
    form.chkOptions[ForcedOption(id)].setValue(2);
    SetCountryListText(updater);
    // The total follows every tick and size from the start, not only the clicks: the design's
    // "300 Kb" would otherwise show on the first-run dialog, and a refreshed region list
    // would leave the total of the old sizes.
    ShowDownloadTotal(updater);
    // Connected last, so the captions and the tick set above do not each start a recount.
    // ShowDownloadTotal changes only lblFileSize, which is not connected here, so a recount cannot
    // trigger itself.
    for (int i = 0; i < kOptionCount; ++i) {
        QObject::connect(&form.chkOptions[i], &platform::Control::changed, &form,
                         [&updater] { ShowDownloadTotal(updater); });
        QObject::connect(&form.lblSize[i], &platform::Control::changed, &form,
                         [&updater] { ShowDownloadTotal(updater); });
    }
    // Called last, so the handler sees the form with its texts, forced option and total in place.
    if (updater.formLoaded)
        updater.formLoaded(form);
}

// Starts from the seven English names and overwrites the first six when the language has a row.
// For language 2, option 3 becomes "Nederland, België, Luxemburg" while option 6 stays "South
// Africa"; 0 and 6 have no row and keep all the English names.
QStringList RegionNamesFor(std::int16_t languageId) {
    QStringList names;
    for (const char* name : kEnglishRegionNames)
        names << QString::fromUtf8(name);
    for (const RegionNames& row : kRegionNames) {
        if (row.languageId != languageId)
            continue;
        for (int i = 0; i < kNamedOptions; ++i)
            names[i] = QString::fromUtf8(row.names[i]);
    }
    return names;
}

QString DownloadSettingsCaption(std::int16_t languageId) {
    return pickText(languageId, kDialogCaption);
}
QString Label1Text(std::int16_t languageId) {
    return pickText(languageId, kLabel1);
}
QString Label3Text(std::int16_t languageId) {
    return pickText(languageId, kLabel3);
}

// Replaces captions that ReadRegistry took from the store, and leaves ticks and sizes alone.
// Options above index 6, if there are any, keep their caption and visibility.
void SetCountryListText(Updater& updater) {
    frmDownloadSettings& form = updater.downloadSettings();
    const QStringList names = RegionNamesFor(updater.state.languageId);
    for (int i = 0; i < kEnglishOptions; ++i) {
        form.chkOptions[i].setCaption(names[i]);
        form.chkOptions[i].setVisible(true);
    }
}

// Needs the language id to be final, because the texts, the region names and the forced option all
// come from it.
void LoadDownloadSettings(Updater& updater) {
    updater.downloadSettings(); // loads the dialog, hidden
    platform::RegistryHive& hive = updater.platform.registry();
    // The same test as in LoadLanguage, so on a first run the user is asked for the language and
    // then for the downloads.
    if (basRegistry::ReadRegistryValue(hive, kTovrinKey, kFirstRunValue).hasText()) {
        InitRegistry(updater);
        // Deleted only after the dialog step has returned. If the program ends while the dialog is
        // open, the value is still there and the next start asks again. Cancel does not keep it.
        basRegistry::DeleteRegistryValue(hive, kTovrinKey, kFirstRunValue);
    } else {
        ReadRegistry(updater);
    }
    // ReadRegistry sets ticks to 0 or 1 only, so the forced option may have lost its greyed state.
    // This call puts the 2 back and shows the total again.
    chkOptions_Click(updater, ForcedOption(updater.state.languageId));
}

// Creates the keys and asks, but stores no choice itself: that happens only when OK runs
// SaveToRegistry.
void InitRegistry(Updater& updater) {
    platform::RegistryHive& hive = updater.platform.registry();
    basRegistry::CreateRegistryKey(hive, kTovrinKey);
    basRegistry::CreateRegistryKey(hive, kDownloadsKey);
    SetCountryListText(updater);
    const std::int16_t id = updater.state.languageId;
    // The message announces "the next screen", so it has to come before the dialog is shown.
    updater.platform.messageBoxes().show(pickText(id, kFirstRunText), pickText(id, kFirstRunTitle),
                                         platform::MsgIcon::Information);
    showModal(updater, updater.downloadSettings());
}

// Copies the stored options over what the load step set. Without the Downloads key it changes
// nothing, and the load step's names and ticks stay.
void ReadRegistry(Updater& updater) {
    const platform::RegistryHive& hive = updater.platform.registry();
    if (!basRegistry::RegistryKeyExists(hive, kDownloadsKey))
        return;
    frmDownloadSettings& form = updater.downloadSettings();
    for (int i = 0; i < kOptionCount; ++i) {
        const basRegistry::RegistryValue option =
            basRegistry::ReadRegistryValue(hive, kDownloadsKey, valueName("Option", i));
        // The first index without a caption ends the list: with Option0 to Option4 stored and no
        // Option5, the options from 5 up keep what they had, even if a later one is stored.
        if (!option.hasText())
            break;
        form.chkOptions[i].setCaption(option.text());
        form.chkOptions[i].setVisible(true);
        // Taken over unchecked. A text that is not a number adds nothing to the total, and
        // SaveToRegistry replaces it.
        form.lblSize[i].setCaption(
            basRegistry::ReadRegistryValue(hive, kDownloadsKey, valueName("Size", i)).text());
        bool ok = false;
        const double check =
            basRegistry::ReadRegistryValue(hive, kDownloadsKey, valueName("Check", i))
                .text()
                .trimmed()
                .toDouble(&ok);
        // Only a stored number equal to 1 ticks the option; a missing value, a word or "2" unticks
        // it. The greyed state is not restored here but by LoadDownloadSettings.
        form.chkOptions[i].setValue(ok && check == 1 ? 1 : 0);
    }
}

// Because of the rounding after each step, the result can differ from the rounded plain sum: sizes
// 1.5 and 1.5 give 2, then 3.5, which rounds to 4. Negative sizes pass sizeValue and lower the
// total.
std::int32_t DownloadTotal(Updater& updater) {
    frmDownloadSettings& form = updater.downloadSettings();
    // Whole after every addition; held at the 32-bit ends rather than wrapping.
    double total = 0;
    for (int i = 0; i < kOptionCount; ++i) {
        // Ticked (1) and greyed (2) options both count; 0 does not.
        if (form.chkOptions[i].value() <= 0)
            continue;
        if (const std::optional<double> kb = sizeValue(form.lblSize[i].caption()))
            total = std::nearbyint(total + *kb);
    }
    // Must precede the cast, since converting a double outside the 32-bit range to an integer is
    // undefined.
    total = std::clamp(total, double(std::numeric_limits<std::int32_t>::min()),
                       double(std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(total);
}

// Ticked sizes of 300 and 100 show as "400 Kb"; with nothing countable the label reads "0 Kb".
void ShowDownloadTotal(Updater& updater) {
    updater.downloadSettings().lblFileSize.setCaption(QString::number(DownloadTotal(updater)) +
                                                      kTotalSuffix);
}

// The index must be below kOptionCount, as it goes straight into chkOptions.
void chkOptions_Click(Updater& updater, int index) {
    frmDownloadSettings& form = updater.downloadSettings();
    // The click may already have changed the tick, so the 2 is set again before counting;
    // otherwise the forced option's size could drop out of the total.
    if (index == ForcedOption(updater.state.languageId))
        form.chkOptions[index].setValue(2);
    ShowDownloadTotal(updater);
}

// Removes the three values of each option but leaves the key itself, and does nothing when the key
// is missing.
void DeleteRegistrySettings(Updater& updater) {
    platform::RegistryHive& hive = updater.platform.registry();
    for (int i = 0; i < kOptionCount; ++i) {
        for (const char* word : {"Check", "Option", "Size"})
            basRegistry::DeleteRegistryValue(hive, kDownloadsKey, valueName(word, i));
    }
}

// Writes the dialog's present state as a whole, so the dialog must hold the user's choices when
// this runs. It may also change size captions in the dialog.
void SaveToRegistry(Updater& updater) {
    platform::RegistryHive& hive = updater.platform.registry();
    // Nothing reads the values between these writes: the file is rewritten once for all.
    platform::RegistryHive::Batch batch(hive);
    // Clearing first keeps an option that is skipped below from leaving old values behind, which
    // ReadRegistry would pick up at the next start.
    DeleteRegistrySettings(updater);
    frmDownloadSettings& form = updater.downloadSettings();
    for (int i = 0; i < kOptionCount; ++i) {
        platform::Label& size = form.lblSize[i];
        // Done before the caption test, so it also reaches options that are not stored. The change
        // signal then refreshes the total, so the dialog shows what is saved.
        if (!sizeValue(size.caption()))
            size.setCaption(kDefaultSize);
        const platform::CheckBox& option = form.chkOptions[i];
        // A caption of two characters or fewer counts as an unused option. As reading stops at the
        // first gap, used options have to stand together from index 0.
        if (option.caption().size() <= 2)
            continue;
        basRegistry::WriteRegistryValue(hive, kDownloadsKey, valueName("Option", i),
                                        option.caption());
        // Ticked and greyed both become "1". The greyed state needs no storing, because it follows
        // from the language.
        basRegistry::WriteRegistryValue(hive, kDownloadsKey, valueName("Check", i),
                                        QString::fromLatin1(option.value() != 0 ? "1" : "0"));
        basRegistry::WriteRegistryValue(hive, kDownloadsKey, valueName("Size", i), size.caption());
    }
}

// Storing comes first, so the registry already holds the choices when the dialog disappears.
void cmdOK_Click(Updater& updater) {
    SaveToRegistry(updater);
    updater.downloadSettings().hide();
}

// Ticks changed before Cancel are not undone: they stay in the hidden dialog, and the next
// SaveToRegistry writes them.
void cmdCancel_Click(Updater& updater) {
    updater.downloadSettings().hide();
}

void DownloadSettingsCloseBox(Updater& updater) {
    // Unloading here would let the exit store the design values over the user's choices.
    cmdCancel_Click(updater);
}

void ShowDownloadSettings(Updater& updater) {
    updater.downloadSettings().show();
}

// The next downloadSettings() call builds a dialog with the load step's values, not the stored
// ones. Saving after this point would overwrite the user's choices with those.
void UnloadDownloadSettings(Updater& updater) {
    updater.unloadDownloadSettings();
}
