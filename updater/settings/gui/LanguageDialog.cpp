#include "settings/gui/LanguageDialog.h"

#include "settings/FrmLanguage.h"
#include "shell/gui/MainWindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QPalette>
#include <QToolButton>

namespace {

int px(int twips) {
    return MainWindow::twipsToPixels(twips);
}

QString flagResource(const QString& picture) {
    return QStringLiteral(":/flags/") + picture + QStringLiteral(".png");
}

} // namespace

bool LanguageDialog::flagPicturesAvailable() {
    return QFile::exists(flagResource(QStringLiteral("flag-0")));
}

LanguageDialog::LanguageDialog(FrmLanguage& form, QWidget* parent) : QDialog(parent), form_(&form) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(px(FrmLanguage::kClientWidthTwips), px(FrmLanguage::kClientHeightTwips));
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    for (int i = 0; i < FrmLanguage::kButtonCount; ++i) {
        const LanguageButton& model = form.cmdLanguage[i];
        auto* b = new QToolButton(this);
        b->setGeometry(px(model.leftTwips), px(model.topTwips), px(FrmLanguage::kButtonWidthTwips),
                       px(FrmLanguage::kButtonHeightTwips));
        b->setToolTip(model.toolTip);
        const QString picture = flagResource(model.picture);
        if (QFile::exists(picture)) {
            b->setIcon(QIcon(picture));
            b->setIconSize(b->size() - QSize(8, 8));
        } else {
            b->setText(model.toolTip); // no picture: the language's name
        }
        connect(b, &QToolButton::clicked, &form.cmdLanguage[i], &LanguageButton::click);
        buttons_[i] = b;
    }
    connect(&form, &platform::Control::changed, this, &LanguageDialog::sync);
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
    if (form_->visible() != isVisible())
        setVisible(form_->visible());
}

void LanguageDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (form_)
        form_->Unload();
}

void LanguageDialog::reject() {
    if (form_)
        form_->Unload();
}
