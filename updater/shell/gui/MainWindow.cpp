#include "shell/gui/MainWindow.h"

#include "shell/frmMain.h"
#include "ui_MainWindow.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QPalette>
#include <cmath>

namespace {

QColor fromBgr(std::int64_t bgr) {
    return QColor(static_cast<int>(bgr & 0xff), static_cast<int>((bgr >> 8) & 0xff),
                  static_cast<int>((bgr >> 16) & 0xff));
}

// Tahoma where it is installed, else the nearest sans serif the system has.
QFont statusFont(int points) {
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    if (!QFontDatabase::families().contains(QStringLiteral("Tahoma")))
        font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                          QStringLiteral("Sans Serif")});
    font.setPointSize(points);
    font.setBold(true);
    return font;
}

} // namespace

int MainWindow::twipsToPixels(int twips, double dpi) {
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

MainWindow::MainWindow(frmMain& form, QWidget* parent)
    : QMainWindow(parent), form_(form), ui_(std::make_unique<Ui::MainWindow>()) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    QPalette labelPalette = ui_->lblStatus->palette();
    labelPalette.setColor(QPalette::WindowText, Qt::white);
    ui_->lblStatus->setPalette(labelPalette);

    const std::vector<platform::Control*> controls = {&form_,
                                                      &form_.prgb1,
                                                      &form_.lblStatus,
                                                      &form_.Image1,
                                                      &form_.mnuMain,
                                                      &form_.mnuMainDownloadSettings,
                                                      &form_.mnuMainLanguage,
                                                      &form_.mnuMainLogFile,
                                                      &form_.MnuMainExit};
    for (auto* c : controls)
        connect(c, &platform::Control::changed, this, &MainWindow::sync);
    connect(&form_, &platform::Form::focusRequested, this, [this] {
        raise();
        activateWindow();
    });

    connect(ui_->mnuMainDownloadSettings, &QAction::triggered, &form_.mnuMainDownloadSettings,
            &platform::MenuItem::click);
    connect(ui_->mnuMainLanguage, &QAction::triggered, &form_.mnuMainLanguage,
            &platform::MenuItem::click);
    connect(ui_->mnuMainLogFile, &QAction::triggered, this, [this] {
        ui_->mnuMainLogFile->setChecked(form_.mnuMainLogFile.checked()); // the model decides
        form_.mnuMainLogFile.click();
    });
    connect(ui_->MnuMainExit, &QAction::triggered, &form_.MnuMainExit, &platform::MenuItem::click);
    sync();
}

MainWindow::~MainWindow() = default;

void MainWindow::sync() {
    if (syncing_)
        return;
    syncing_ = true;
    setWindowTitle(form_.caption());
    ui_->lblStatus->setText(form_.lblStatus.caption());
    ui_->lblStatus->setFont(statusFont(form_.lblStatus.fontSize()));
    ui_->lblStatus->setVisible(form_.lblStatus.visible());
    ui_->prgb1->setValue(form_.prgb1.value());
    if (form_.prgb1.barColour() >= 0) {
        ui_->prgb1->setStyleSheet(
            QStringLiteral("QProgressBar { background: %1; border: 1px solid #808080; }"
                           "QProgressBar::chunk { background: %2; }")
                .arg(fromBgr(form_.prgb1.backColour()).name(),
                     fromBgr(form_.prgb1.barColour()).name()));
    }
    ui_->mnuMain->setTitle(form_.mnuMain.caption());
    ui_->mnuMainDownloadSettings->setText(form_.mnuMainDownloadSettings.caption());
    ui_->mnuMainLanguage->setText(form_.mnuMainLanguage.caption());
    ui_->mnuMainLogFile->setText(form_.mnuMainLogFile.caption());
    ui_->mnuMainLogFile->setChecked(form_.mnuMainLogFile.checked());
    ui_->MnuMainExit->setText(form_.MnuMainExit.caption());

    Qt::WindowStates state = windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (form_.windowState() == platform::Form::WindowState::Minimized)
        state |= Qt::WindowMinimized;
    if (state != windowState())
        setWindowState(state);
    if (form_.visible() != isVisible())
        setVisible(form_.visible());
    syncing_ = false;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // What a close means (hide to the tray, or unload) is the form's business.
    event->ignore();
    emit closeBoxClicked();
}
