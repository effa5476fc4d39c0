#pragma once

#include "platform/gui/TwipsScale.h"

#include <QDialog>
#include <QStringList>
#include <array>

struct Updater;
class frmDownloadSettings;
class QCheckBox;
class QLabel;
class QPushButton;

// The download settings dialog on screen: the design's arrangement, scaled so that every text
// of every language (and every region name it shows) fits in the font it is drawn with. It
// shows the form's controls (captions as plain text, the forced option ticked and dimmed) and
// hands clicks, OK, Cancel and the close box back. It goes away with the form at the exit.
class DownloadSettingsDialog : public QDialog {
    Q_OBJECT
public:
    DownloadSettingsDialog(Updater& updater, frmDownloadSettings& form, QWidget* parent = nullptr);

    QCheckBox* option(int index) const { return options_[index]; }
    QLabel* label1() const { return label1_; }
    QLabel* label3() const { return label3_; }
    QLabel* fileSize() const { return fileSize_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    const TwipsScale& scale() const { return scale_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override; // Escape counts as Cancel

private:
    // The texts the layout makes room for.
    struct Texts {
        QStringList regions, label1, label3;
        QString total; // the room the total needs: its text, or a wide one when the text is shorter
        bool operator!=(const Texts& o) const {
            return regions != o.regions || label1 != o.label1 || label3 != o.label3 ||
                   total != o.total;
        }
    };
    void sync();
    void layOut(const Texts& shown);
    int optionWidth(const QString& caption) const;

    Updater& updater_;
    frmDownloadSettings* form_;
    std::array<QCheckBox*, 12> options_{};
    QCheckBox* probe_ = nullptr; // measures captions as a tick box draws them
    QLabel* label1_ = nullptr;
    QLabel* label3_ = nullptr;
    QLabel* fileSize_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    Texts designNeeds_;
    Texts laidOutFor_;
    TwipsScale scale_;
};
