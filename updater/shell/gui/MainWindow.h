#pragma once

#include "platform/gui/TwipsScale.h"

#include <QMainWindow>
#include <memory>

class QMenu;
class frmMain;
namespace Ui {
class MainWindow;
}

// The main window on screen: it shows frmMain's controls and hands the user's actions back.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(frmMain& form, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The menu, which is also the tray icon's pop-up menu.
    QMenu* mainMenu() const;
    // The design's twips scaled to the fonts the window draws with.
    const TwipsScale& scale() const { return scale_; }

signals:
    // The user asked to close the window with its close box (or Alt+F4).
    void closeBoxClicked();
    // The window's state changed from outside (minimised, maximised, restored); the form's
    // model already holds the new state.
    void resized();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    void layOut();
    void showOnScreen();
    void placeOnScreen();

    frmMain& form_;
    std::unique_ptr<Ui::MainWindow> ui_;
    bool syncing_ = false;
    bool placed_ = false;
    bool showPending_ = false;
    bool resizeBackPending_ = false;
    QString iconsShown_ = QStringLiteral("/");
    TwipsScale scale_;
};
