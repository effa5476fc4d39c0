#pragma once

#include <QDialog>
#include <array>

struct Updater;
class frmDownloadSettings;
class QCheckBox;
class QLabel;
class QPushButton;

// The download settings dialog on screen, laid out in twips as designed. It shows the form's
// controls (captions as plain text) and hands clicks, OK, Cancel and the close box back. It goes
// away with the form when the close box unloads it.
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

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override; // Escape counts as Cancel

private:
    void sync();

    Updater& updater_;
    frmDownloadSettings* form_;
    std::array<QCheckBox*, 12> options_{};
    QLabel* label1_ = nullptr;
    QLabel* label3_ = nullptr;
    QLabel* fileSize_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
