/*
 * Shows the language form as a window of flag buttons and returns the user's choice to it. The
 * constructor derives one uniform scale from the texts of all languages and places the buttons
 * once; later changes of the form only run sync(), which copies the title and what is visible. A
 * click goes straight to the button's model, while the close box and Escape call Unload(), so the
 * window follows the form and does not hide by itself.
 */
#include "settings/gui/LanguageDialog.h"

#include "core/Texts.h"
#include "platform/gui/DialogKeyboard.h"
#include "platform/gui/TwipsScale.h"
#include "settings/FrmLanguage.h"
#include "settings/gui/DialogPlacement.h"

#include <QCloseEvent>
#include <QFile>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QPalette>
#include <QToolButton>

namespace {

// For example, "flag-0" becomes ":/flags/flag-0.png", a path in the Qt resources.
QString flagResource(const QString& picture) {
    return QStringLiteral(":/flags/") + picture + QStringLiteral(".png");
}

} // namespace

// Looks for one picture and lets it stand for the set; the constructor still checks each button's
// own.
bool LanguageDialog::flagPicturesAvailable() {
    return QFile::exists(flagResource(QStringLiteral("flag-0")));
}

LanguageDialog::LanguageDialog(FrmLanguage& form, QWidget* parent) : QDialog(parent), form_(&form) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    makeFixedDialog(this);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    // The flags keep their shape: one factor for both directions, from the longest caption
    // (and the names the buttons show when there are no pictures).
    TwipsScale scale;
    // Measuring the title in every language here is what lets sync() change it without a new
    // layout.
    for (const std::int16_t id : kLanguageIds)
        scale.needWidth(TwipsScale::titleWidth(font(), LanguageDialogCaption(id)),
                        FrmLanguage::kClientWidthTwips);
    const QFontMetrics fm(font());
    for (const LanguageButton& model : form.cmdLanguage) {
        scale.needWidth(fm.horizontalAdvance(model.toolTip) + fm.height(),
                        FrmLanguage::kButtonWidthTwips);
        scale.needHeight(2 * fm.height(), FrmLanguage::kButtonHeightTwips);
    }
    // Has to follow the last need and come before the first size or rectangle is taken, or the
    // window and its buttons would differ in scale.
    scale.makeUniform();
    scale_ = scale;
    setFixedSize(scale.size(FrmLanguage::kClientWidthTwips, FrmLanguage::kClientHeightTwips));

    for (int i = 0; i < FrmLanguage::kButtonCount; ++i) {
        const LanguageButton& model = form.cmdLanguage[i];
        auto* b = new QToolButton(this);
        b->setGeometry(scale.rect(model.leftTwips, model.topTwips, FrmLanguage::kButtonWidthTwips,
                                  FrmLanguage::kButtonHeightTwips));
        b->setToolTip(model.toolTip);
        // A flag is read out by its language.
        b->setAccessibleName(model.toolTip);
        b->setFocusPolicy(Qt::StrongFocus);
        const QString picture = flagResource(model.picture);
        if (QFile::exists(picture)) {
            b->setIcon(QIcon(picture));
            // Leaves 4 pixels free on each side: a 60 by 40 button gets a 52 by 32 icon. The
            // button must have its geometry by now.
            b->setIconSize(b->size() - QSize(8, 8));
        } else {
            b->setText(model.toolTip); // no picture: the language's name
        }
        connect(b, &QToolButton::clicked, &form.cmdLanguage[i], &LanguageButton::click);
        buttons_[i] = b;
    }
    tabInLayoutOrder(QList<QWidget*>(buttons_.begin(), buttons_.end()));
    connect(&form, &platform::Control::changed, this, &LanguageDialog::sync);
    // The form's own members are gone when destroyed arrives, so form_ is cleared before hide()
    // can lead back here.
    connect(&form, &QObject::destroyed, this, [this] {
        form_ = nullptr;
        hide();
        deleteLater();
    });
    sync();
}

void LanguageDialog::sync() {
    if (!form_)
        return;
    setWindowTitle(form_->caption());
    for (int i = 0; i < FrmLanguage::kButtonCount; ++i)
        buttons_[i]->setVisible(form_->cmdLanguage[i].visible());
    if (form_->visible() != isVisible()) {
        if (form_->visible())
            placeDialog(this);
        setVisible(form_->visible());
    }
}

void LanguageDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (form_)
        form_->Unload();
}

void LanguageDialog::keyPressEvent(QKeyEvent* event) {
    // Enter picks the focused flag, as Space does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Returning after the click keeps QDialog from also handling Enter. Without a focused,
        // visible flag the key goes on to the base class.
        for (QToolButton* b : buttons_) {
            if (focusWidget() == b && b->isVisible()) {
                b->click();
                return;
            }
        }
    }
    QDialog::keyPressEvent(event);
}

void LanguageDialog::reject() {
    if (form_)
        form_->Unload();
}
