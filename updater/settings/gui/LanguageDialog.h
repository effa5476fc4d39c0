#pragma once

#include "platform/gui/TwipsScale.h"

#include <QDialog>
#include <array>

class FrmLanguage;
class QToolButton;

// The language dialog on screen: nine flag buttons placed as designed, the whole scaled alike
// where a caption needs more room. It follows the form and
// goes away with it; a button or the close box is handed back to the form.
class LanguageDialog : public QDialog {
    Q_OBJECT
public:
    explicit LanguageDialog(FrmLanguage& form, QWidget* parent = nullptr);

    QToolButton* button(int index) const { return buttons_[index]; }
    // The design's twips, scaled so that every caption fits.
    const TwipsScale& scale() const { return scale_; }
    // Whether the flag pictures were found among the program's resources.
    static bool flagPicturesAvailable();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override; // Escape counts as the close box
    void keyPressEvent(QKeyEvent* event) override;

private:
    void sync();

    FrmLanguage* form_;
    std::array<QToolButton*, 9> buttons_{};
    TwipsScale scale_;
};
