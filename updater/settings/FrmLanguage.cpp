/*
 * Lets the user pick the program's language and keeps it as a number in the registry. A flag
 * button leads through cmdLanguage_Click to SaveLanguage, which stores the index, sets the shared
 * language id and unloads the dialog. LoadLanguage does this at start-up: it shows the dialog
 * while the FirstRun value exists and otherwise reads the stored number. It leaves FirstRun in
 * place, because LoadDownloadSettings tests it afterwards and deletes it.
 */
#include "settings/FrmLanguage.h"

#include "core/SetIconMod.h"
#include "core/Texts.h"
#include "core/Updater.h"
#include "platform/MessageBoxes.h"
#include "platform/Platform.h"
#include "settings/basRegistry.h"

#include <limits>

const QString kTovrinKey = QStringLiteral("Software\\Quillmoor Devices Ltd\\Tovrin");
const QString kFirstRunValue = QStringLiteral("FirstRun");
const QString kLanguageValue = QStringLiteral("Language");

namespace {

// The index is both the place in cmdLanguage and the language id that is stored, so it must be
// unique and below kButtonCount. The order of the rows does not matter.
struct ButtonDesign {
    int index;
    const char* toolTip;
    int left;
    int top;
    bool visible;
};
// 6 and 7 stand outside the client area, hidden: only a stored value reaches them.
constexpr ButtonDesign kButtons[] = {
    {0, "English", 360, 360, true},      {1, "French", 2760, 360, true},
    {3, "Finnish", 360, 1800, true},     {4, "Swedish", 2760, 1800, true},
    {2, "Dutch", 360, 3240, true},       {8, "German", 2760, 3240, true},
    {5, "Spanish", 360, 4680, true},     {6, "French", 5160, 3240, false},
    {7, "Portugese", 5160, 1800, false},
};

constexpr LanguageText kCaption[] = {
    {1, "Langue"}, {2, "Taal"},   {3, "Kieli"},   {4, "Språk"},
    {5, "Idioma"}, {7, "língua"}, {8, "Sprache"}, {kOtherLanguages, "Please select language"},
};

// Not translated: the one message of this dialog.
const QString kNotStoredText = QStringLiteral("The language could not be stored in the registry");
const QString kNotStoredTitle = QStringLiteral("Tovrin Updater Error");

// Without a handler nothing is shown, and a first start then goes on with language 0.
void showModal(Updater& updater, platform::Form& form) {
    if (updater.showModal)
        updater.showModal(form);
}

} // namespace

QString LanguageDialogCaption(std::int16_t languageId) {
    return pickText(languageId, kCaption);
}

// Form_Load runs here, so the caption is fixed by the language id at construction. The formLoaded
// handler comes last and finds the buttons and caption ready.
FrmLanguage::FrmLanguage(Updater& updater)
    : platform::Form(QStringLiteral("Please Select Language")), updater_(updater) {
    for (const ButtonDesign& d : kButtons) {
        LanguageButton& b = cmdLanguage[d.index];
        b.toolTip = QString::fromUtf8(d.toolTip);
        b.picture = QStringLiteral("flag-%1").arg(d.index);
        b.leftTwips = d.left;
        b.topTwips = d.top;
        b.setVisible(d.visible);
        const int index = d.index;
        connect(&b, &LanguageButton::clicked, this, [this, index] { cmdLanguage_Click(index); });
    }
    setOwner(&updater_.main);
    Form_Load();
    if (updater_.formLoaded)
        updater_.formLoaded(*this);
}

void FrmLanguage::Form_Load() {
    SetIconMod::SetWindowIcons(*this, QStringLiteral("AAA"), true);
    setCaption(LanguageDialogCaption(updater_.state.languageId));
}

// A click that arrives after the dialog was unloaded must not store a language again.
void FrmLanguage::cmdLanguage_Click(int index) {
    if (unloaded_)
        return;
    SaveLanguage(static_cast<std::int16_t>(index));
}

// WriteRegistryValue reports no failure, so the value is read back and compared. A mismatch only
// brings up a message.
void FrmLanguage::SaveLanguage(std::int16_t intLang) {
    platform::RegistryHive& hive = updater_.platform.registry();
    basRegistry::WriteRegistryValue(hive, kTovrinKey, kLanguageValue, std::int32_t{intLang});
    const basRegistry::RegistryValue back =
        basRegistry::ReadRegistryValue(hive, kTovrinKey, kLanguageValue);
    if (!(back.isNumeric() && back.toNumber() == intLang))
        updater_.platform.messageBoxes().show(kNotStoredText, kNotStoredTitle,
                                              platform::MsgIcon::None);
    // The choice holds for this run even when it could not be kept.
    updater_.state.languageId = intLang;
    Unload();
}

void FrmLanguage::Unload() {
    if (unloaded_)
        return;
    // Set before hide() and the signal, so that a handler calling Unload again returns at once and
    // unloadedNow is sent once.
    unloaded_ = true;
    hide();
    emit unloadedNow();
}

// On later starts a missing or unusable stored value leaves the language id as it was.
void LoadLanguage(Updater& updater) {
    platform::RegistryHive& hive = updater.platform.registry();
    UpdaterState& state = updater.state;
    if (basRegistry::ReadRegistryValue(hive, kTovrinKey, kFirstRunValue).hasText()) {
        basRegistry::CreateRegistryKey(hive, kTovrinKey);
        // Gives the dialog its "Please select language" caption, and remains the language if the
        // user closes it without choosing.
        state.languageId = 0;
        {
            // The inner block destroys the dialog before the result is stored.
            FrmLanguage dialog(updater);
            showModal(updater, dialog);
        }
        // After a choice this repeats SaveLanguage's write; after the close box it is the only one
        // and stores 0.
        basRegistry::WriteRegistryValue(hive, kTovrinKey, kLanguageValue,
                                        std::int32_t{state.languageId});
        return;
    }
    const basRegistry::RegistryValue stored =
        basRegistry::ReadRegistryValue(hive, kTovrinKey, kLanguageValue);
    // A number beyond 16 bits is no language: it counts as not numeric.
    if (stored.isNumeric() && stored.toNumber() >= std::numeric_limits<std::int16_t>::min() &&
        stored.toNumber() <= std::numeric_limits<std::int16_t>::max())
        state.languageId = static_cast<std::int16_t>(stored.toNumber());
}

// Closing without a choice changes neither the registry nor the current language.
void ShowLanguageDialog(Updater& updater) {
    FrmLanguage dialog(updater);
    showModal(updater, dialog);
}
