#include "settings/gui/DownloadSettingsDialog.h"

#include "core/frmDownloadSettings.h"
#include "settings/DownloadSettings.h"
#include "shell/gui/MainWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

namespace {

int px(int twips) {
    return MainWindow::twipsToPixels(twips);
}

// Places from the design, in twips.
constexpr int kLabel1[4] = {240, 120, 5775, 975};
constexpr int kLabel3[2] = {360, 3480};
constexpr int kFileSize[2] = {2520, 3480};
constexpr int kOK[2] = {3840, 3465};
constexpr int kCancel[2] = {4920, 3465};
constexpr int kButtonSize[2] = {975, 375};
constexpr int kTotalLabelSize[2] = {2100, 375};

// A check box would take "&" for a shortcut; region names come from the server and show as
// they are.
QString plain(const QString& caption) {
    QString s = caption;
    return s.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

Qt::CheckState checkState(int value) {
    return value == 2 ? Qt::PartiallyChecked : value == 1 ? Qt::Checked : Qt::Unchecked;
}

QLabel* plainLabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(p);
    return l;
}

} // namespace

DownloadSettingsDialog::DownloadSettingsDialog(Updater& updater, frmDownloadSettings& form,
                                               QWidget* parent)
    : QDialog(parent), updater_(updater), form_(&form) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(px(frmDownloadSettings::kClientWidthTwips),
                 px(frmDownloadSettings::kClientHeightTwips));
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, Qt::white);
    setPalette(black);
    setAutoFillBackground(true);
    // The dialog's texts were laid out for the 8 point dialog font.
    QFont small = font();
    small.setPointSize(8);
    setFont(small);

    for (int i = 0; i < frmDownloadSettings::kOptionCount; ++i) {
        auto* box = new QCheckBox(this);
        box->setTristate(true);
        box->setGeometry(px(frmDownloadSettings::kOptionLeftTwips[i % 2]),
                         px(frmDownloadSettings::kOptionTopTwips[i]),
                         px(frmDownloadSettings::kOptionWidthTwips),
                         px(frmDownloadSettings::kOptionHeightTwips));
        QPalette p = box->palette();
        p.setColor(QPalette::WindowText, Qt::white);
        box->setPalette(p);
        // The form decides the new state (a greyed box clears, the forced one stays greyed).
        connect(box, &QCheckBox::clicked, this, [this, i] {
            if (form_)
                form_->chkOptions[i].click();
            sync();
        });
        options_[i] = box;
    }
    label1_ = plainLabel(this);
    label1_->setWordWrap(true);
    label1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label1_->setGeometry(px(kLabel1[0]), px(kLabel1[1]), px(kLabel1[2]), px(kLabel1[3]));
    label3_ = plainLabel(this);
    label3_->setGeometry(px(kLabel3[0]), px(kLabel3[1]), px(kTotalLabelSize[0]),
                         px(kTotalLabelSize[1]));
    fileSize_ = plainLabel(this);
    fileSize_->setGeometry(px(kFileSize[0]), px(kFileSize[1]), px(kTotalLabelSize[0]) / 2,
                           px(kTotalLabelSize[1]));
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setGeometry(px(kOK[0]), px(kOK[1]), px(kButtonSize[0]), px(kButtonSize[1]));
    ok_->setAutoDefault(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setGeometry(px(kCancel[0]), px(kCancel[1]), px(kButtonSize[0]), px(kButtonSize[1]));
    cancel_->setAutoDefault(false);
    connect(ok_, &QPushButton::clicked, this, [this] { cmdOK_Click(updater_); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cmdCancel_Click(updater_); });

    std::vector<platform::Control*> controls = {&form, &form.Label1, &form.Label3,
                                                &form.lblFileSize};
    for (auto& c : form.chkOptions)
        controls.push_back(&c);
    for (auto* c : controls)
        connect(c, &platform::Control::changed, this, &DownloadSettingsDialog::sync);
    connect(&form, &QObject::destroyed, this, [this] {
        form_ = nullptr;
        hide();
        deleteLater();
    });
    sync();
}

void DownloadSettingsDialog::sync() {
    if (!form_)
        return;
    setWindowTitle(form_->caption());
    for (int i = 0; i < frmDownloadSettings::kOptionCount; ++i) {
        const platform::CheckBox& model = form_->chkOptions[i];
        options_[i]->setText(plain(model.caption()));
        options_[i]->setCheckState(checkState(model.value()));
        options_[i]->setVisible(model.visible());
    }
    label1_->setText(form_->Label1.caption());
    label3_->setText(form_->Label3.caption());
    fileSize_->setText(form_->lblFileSize.caption());
    if (form_->visible() != isVisible())
        setVisible(form_->visible());
}

void DownloadSettingsDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (form_)
        DownloadSettingsCloseBox(updater_);
}

void DownloadSettingsDialog::reject() {
    if (form_)
        cmdCancel_Click(updater_);
}
