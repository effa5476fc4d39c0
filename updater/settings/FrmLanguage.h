#pragma once

#include "platform/Controls.h"

#include <QString>
#include <array>
#include <cstdint>

struct Updater;

// A graphical command button: a picture, a tooltip, a place in twips.
class LanguageButton : public platform::Control {
    Q_OBJECT
public:
    QString toolTip;
    QString picture; // resource name of the flag
    int leftTwips = 0;
    int topTwips = 0;
    // The user pressed the button.
    void click() { emit clicked(); }

signals:
    void clicked();
};

// The language dialog: nine flag buttons whose index is the language they choose. It lives only
// while it is shown; a button or the close box unloads it, which ends its modal display.
class FrmLanguage : public platform::Form {
    Q_OBJECT
public:
    static constexpr int kButtonCount = 9;
    static constexpr int kClientWidthTwips = 5175;
    static constexpr int kClientHeightTwips = 6240;
    static constexpr int kButtonWidthTwips = 2295;
    static constexpr int kButtonHeightTwips = 1335;

    // Loads the dialog: its design, then the load step (icons, caption in the current language).
    explicit FrmLanguage(Updater& updater);

    std::array<LanguageButton, kButtonCount> cmdLanguage;

    // Stores and applies a chosen language, then unloads the dialog.
    void SaveLanguage(std::int16_t intLang);
    void cmdLanguage_Click(int index);
    // The close box, or the program, unloads the dialog: nothing is stored.
    void Unload();
    bool unloaded() const { return unloaded_; }

signals:
    void unloadedNow();

private:
    void Form_Load();

    Updater& updater_;
    bool unloaded_ = false;
};

// The dialog's caption in a language ("Please select language" for 0, 6 and the others).
QString LanguageDialogCaption(std::int16_t languageId);

// At start-up: languageId from the registry, or from the dialog on the first start (then stored).
void LoadLanguage(Updater& updater);
// The menu's action: the dialog, modally, in the current language.
void ShowLanguageDialog(Updater& updater);

extern const QString kTovrinKey;     // "Software\Quillmoor Devices Ltd\Tovrin"
extern const QString kFirstRunValue; // "FirstRun"
extern const QString kLanguageValue; // "Language"
