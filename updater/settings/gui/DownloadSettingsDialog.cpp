/*
 * Mirrors a settings form in a black dialog of fixed size and hands the user's input back, so that
 * the form alone decides what is ticked, shown or hidden. Each change signal and each box click
 * runs sync(), which copies the whole form into the widgets. When the texts that need room differ
 * from the last ones, sync() calls layOut(), which works out a scale from the texts of all
 * languages plus those shown and places everything by it. The form may be destroyed first, so
 * sync(), the close box and Escape test form_ before using it.
 */
#include "settings/gui/DownloadSettingsDialog.h"

#include "core/Texts.h"
#include "core/frmDownloadSettings.h"
#include "platform/gui/DialogKeyboard.h"
#include "platform/gui/TwipsScale.h"
#include "settings/DownloadSettings.h"
#include "settings/gui/DialogPlacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

namespace {

using Form = frmDownloadSettings;

// Places from the design, in twips. Label3 reaches to the total, the total to OK.
constexpr int kLabel1[4] = {240, 120, 5775, 975};
// Left and top only; the widths follow from the neighbours: 2520 - 360 = 2160 twips for Label3 and
// 3840 - 2520 = 1320 for the total. Moving one of them changes the room of the one to its left.
constexpr int kLabel3[2] = {360, 3480};
constexpr int kFileSize[2] = {2520, 3480};
constexpr int kOK[2] = {3840, 3465};
constexpr int kCancel[2] = {4920, 3465};
constexpr int kButtonSize[2] = {975, 375};
constexpr int kTextHeight = 375;
constexpr int kLabel3Width = kFileSize[0] - kLabel3[0];
constexpr int kFileSizeWidth = kOK[0] - kFileSize[0];

// Room for a total this wide before a larger one is shown.
const QString kWideTotal = QStringLiteral("99999 Kb");

const QColor kDimmedText(150, 150, 150);

// A check box would take "&" for a shortcut; region names come from the server and show as
// they are.
QString plain(const QString& caption) {
    // Works on a copy, as replace() changes the string in place: "A&B" becomes "A&&B", which Qt
    // draws as "A&B".
    QString s = caption;
    return s.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Plain text is set because a QLabel otherwise guesses the format and could take a caption for
// markup. White is needed against the dialog's black background.
QLabel* plainLabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(p);
    return l;
}

// A region's tick box. Greyed (the language's forced option) is drawn ticked and dimmed, so
// the user sees that it is included; the box still takes clicks and the form answers them.
class RegionCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
    // Qt knows nothing of this flag, so a change has to ask for the repaint itself.
    void setDimmed(bool dimmed) {
        if (dimmed != dimmed_) {
            dimmed_ = dimmed;
            update();
        }
    }

protected:
    // Only the style option is changed, never the widget: the style draws the box with the
    // Disabled colours while the widget stays enabled and keeps receiving clicks.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        if (dimmed_) {
            option.state &= ~QStyle::State_Enabled;
            option.palette.setCurrentColorGroup(QPalette::Disabled);
        }
        painter.drawControl(QStyle::CE_CheckBox, option);
    }

private:
    bool dimmed_ = false;
};

} // namespace

// The updater is kept by reference and must outlive the dialog. All widgets and designNeeds_ have
// to be ready before the closing sync(), which fills every widget and runs the first layout.
DownloadSettingsDialog::DownloadSettingsDialog(Updater& updater, frmDownloadSettings& form,
                                               QWidget* parent)
    : QDialog(parent), updater_(updater), form_(&form) {
    makeFixedDialog(this);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, Qt::white);
    setPalette(black);
    setAutoFillBackground(true);

    for (int i = 0; i < Form::kOptionCount; ++i) {
        auto* box = new RegionCheckBox(this);
        QPalette p = box->palette();
        p.setColor(QPalette::WindowText, Qt::white);
        // This colour shows only while paintEvent() draws a dimmed box from the Disabled group.
        p.setColor(QPalette::Disabled, QPalette::WindowText, kDimmedText);
        box->setPalette(p);
        // The form decides the new state (a greyed box clears, the forced one stays greyed).
        connect(box, &QCheckBox::clicked, this, [this, i] {
            if (form_)
                form_->chkOptions[i].click();
            // Qt has already toggled the box when clicked arrives. Copying the form back corrects
            // it even if the form kept its value and sent no signal. Setting a box from code does
            // not emit clicked, so this cannot loop.
            sync();
        });
        setForcedOption(box, false);
        options_[i] = box;
    }
    probe_ = new QCheckBox(this);
    probe_->hide();
    label1_ = plainLabel(this);
    label1_->setWordWrap(true);
    label1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label3_ = plainLabel(this);
    fileSize_ = plainLabel(this);
    // Enter presses OK, or the button that has the focus.
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setAutoDefault(true);
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setAutoDefault(true);
    connect(ok_, &QPushButton::clicked, this, [this] { cmdOK_Click(updater_); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cmdCancel_Click(updater_); });

    // The dialog is as large as the longest text of any language needs, so it does not change
    // size with the language.
    for (std::int16_t id : kLanguageIds) {
        // All tick boxes share one width, so it does not matter which box or language a name
        // belongs to.
        for (const QString& name : RegionNamesFor(id))
            designNeeds_.regions << name;
        designNeeds_.label1 << Label1Text(id);
        designNeeds_.label3 << Label3Text(id);
    }
    // Languages share many of them; each is measured once.
    designNeeds_.regions.removeDuplicates();
    designNeeds_.label1.removeDuplicates();
    designNeeds_.label3.removeDuplicates();

    // One slot serves every control: sync() rereads the whole form, so it need not know which of
    // them changed.
    std::vector<platform::Control*> controls = {&form, &form.Label1, &form.Label3,
                                                &form.lblFileSize};
    for (auto& c : form.chkOptions)
        controls.push_back(&c);
    for (auto* c : controls)
        connect(c, &platform::Control::changed, this, &DownloadSettingsDialog::sync);
    // QObject sends destroyed from its base destructor, when the form's own members are already
    // gone, so form_ is cleared before anything else. deleteLater() lets a handler of this dialog
    // that is still running finish first.
    connect(&form, &QObject::destroyed, this, [this] {
        form_ = nullptr;
        hide();
        deleteLater();
    });
    sync();
}

// The size hint includes the tick mark and its spacing, which font metrics alone would miss. The
// caption goes through plain() so that it is measured as it is drawn.
int DownloadSettingsDialog::optionWidth(const QString& caption) const {
    probe_->setText(plain(caption));
    return probe_->sizeHint().width();
}

void DownloadSettingsDialog::layOut(const Texts& shown) {
    Texts texts = designNeeds_;
    texts.regions << shown.regions;
    texts.label1 << shown.label1;
    texts.label3 << shown.label3;

    const QFontMetrics fm(font());
    const int gap = fm.horizontalAdvance(QLatin1Char(' '));
    // Starting from a new scale gives up the room claimed by texts that are no longer shown.
    TwipsScale scale;
    for (const QString& name : texts.regions)
        scale.needWidth(optionWidth(name), Form::kOptionWidthTwips);
    scale.needHeight(probe_->sizeHint().height(), Form::kOptionHeightTwips);
    // Label3 ends exactly where the total begins, so the width of a space is added to keep the two
    // texts apart.
    for (const QString& text : texts.label3)
        scale.needWidth(fm.horizontalAdvance(text) + gap, kLabel3Width);
    // The total is taken from shown because designNeeds_ holds none.
    scale.needWidth(fm.horizontalAdvance(shown.total) + gap, kFileSizeWidth);
    scale.needHeight(fm.height(), kTextHeight);
    const int buttonMargin = style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, ok_);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, ok_);
    for (const QPushButton* b : {ok_, cancel_})
        scale.needWidth(fm.horizontalAdvance(b->text()) + 2 * buttonMargin, kButtonSize[0]);
    scale.needHeight(fm.height() + 2 * frame, kButtonSize[1]);
    // Label1 wraps at spaces: its longest word sets the width, then every text its height.
    static const QRegularExpression kSpaces(QStringLiteral("\\s+"));
    for (const QString& text : texts.label1)
        for (const QString& word : text.split(kSpaces, Qt::SkipEmptyParts))
            scale.needWidth(fm.horizontalAdvance(word), kLabel1[2]);
    // Taken after the last width need, because the wrapped height depends on the final width. The
    // 100000 is just a height that no text reaches. The rectangle is fetched again below, once the
    // height needs are in.
    const QRect label1 = scale.rect(kLabel1[0], kLabel1[1], kLabel1[2], kLabel1[3]);
    for (const QString& text : texts.label1)
        scale.needHeight(fm.boundingRect(QRect(0, 0, label1.width(), 100000),
                                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text)
                             .height(),
                         kLabel1[3]);

    setFixedSize(scale.size(Form::kClientWidthTwips, Form::kClientHeightTwips));
    // Boxes alternate between two columns, each with its own top: box 5 takes kOptionLeftTwips[1]
    // and kOptionTopTwips[5].
    for (int i = 0; i < Form::kOptionCount; ++i)
        options_[i]->setGeometry(scale.rect(Form::kOptionLeftTwips[i % 2], Form::kOptionTopTwips[i],
                                            Form::kOptionWidthTwips, Form::kOptionHeightTwips));
    label1_->setGeometry(scale.rect(kLabel1[0], kLabel1[1], kLabel1[2], kLabel1[3]));
    label3_->setGeometry(scale.rect(kLabel3[0], kLabel3[1], kLabel3Width, kTextHeight));
    fileSize_->setGeometry(scale.rect(kFileSize[0], kFileSize[1], kFileSizeWidth, kTextHeight));
    ok_->setGeometry(scale.rect(kOK[0], kOK[1], kButtonSize[0], kButtonSize[1]));
    cancel_->setGeometry(scale.rect(kCancel[0], kCancel[1], kButtonSize[0], kButtonSize[1]));
    QList<QWidget*> focusable(options_.begin(), options_.end());
    focusable << ok_ << cancel_;
    tabInLayoutOrder(focusable);
    scale_ = scale;
}

// The order matters: texts first, then the layout, then visibility, so that placeDialog() centres
// the dialog by its final size before it appears.
void DownloadSettingsDialog::sync() {
    if (!form_)
        return;
    setWindowTitle(form_->caption());
    Texts shown;
    for (int i = 0; i < Form::kOptionCount; ++i) {
        const platform::CheckBox& model = form_->chkOptions[i];
        auto* box = static_cast<RegionCheckBox*>(options_[i]);
        box->setText(plain(model.caption()));
        // Value 0 gives an empty box, 1 a ticked one, and 2 a ticked and dimmed one; Qt's own
        // partial state is not used.
        box->setCheckState(model.value() == 0 ? Qt::Unchecked : Qt::Checked);
        box->setDimmed(model.value() == 2);
        setForcedOption(box, model.value() == 2);
        box->setVisible(model.visible());
        // A hidden option claims no room in the layout.
        if (model.visible())
            shown.regions << model.caption();
    }
    label1_->setText(form_->Label1.caption());
    label3_->setText(form_->Label3.caption());
    fileSize_->setText(form_->lblFileSize.caption());
    shown.label1 << form_->Label1.caption();
    shown.label3 << form_->Label3.caption();
    // What the layout makes room for, so that a tick changing the total lays nothing out again.
    const QString total = form_->lblFileSize.caption();
    // Lengths are compared in characters: "1234 Kb" (7) gets the room of "99999 Kb" (8), while
    // "123456 Kb" (9) is measured itself.
    shown.total = total.size() > kWideTotal.size() ? total : kWideTotal;
    // laidOutFor_ starts with an empty total and shown.total never is empty, so the first call
    // always lays out.
    if (shown != laidOutFor_) {
        laidOutFor_ = shown;
        layOut(shown);
    }
    // Acting only on a difference keeps a dialog that the user has moved where it is when a
    // caption or tick changes.
    if (form_->visible() != isVisible()) {
        if (form_->visible())
            placeDialog(this);
        setVisible(form_->visible());
    }
}

// The event is ignored so that Qt does not hide the window by itself; it goes when the form is
// hidden and sync() follows.
void DownloadSettingsDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (form_)
        DownloadSettingsCloseBox(updater_);
}

// QDialog::reject() is left out on purpose: it would hide the window while the form still counts
// as visible.
void DownloadSettingsDialog::reject() {
    if (form_)
        cmdCancel_Click(updater_);
}
