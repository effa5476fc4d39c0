#pragma once

#include <QMainWindow>
#include <memory>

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

    // Size in pixels of a length in twips at the screen's resolution.
    static int twipsToPixels(int twips, double dpi = 96.0);

signals:
    // The user asked to close the window with its close box (or Alt+F4).
    void closeBoxClicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void sync();

    frmMain& form_;
    std::unique_ptr<Ui::MainWindow> ui_;
    bool syncing_ = false;
};
