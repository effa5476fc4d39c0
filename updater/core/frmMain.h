#pragma once

#include "core/SysTrayIcon.h"
#include "core/WindowsFamily.h"
#include "platform/Clock.h"
#include "platform/Controls.h"

#include <cstdint>

// The main window's controls and public state. The window itself (MainWindow, in the GUI
// library) shows this; the updater's procedures and the tests work on it directly.
class frmMain : public platform::Form {
    Q_OBJECT
public:
    explicit frmMain(platform::Clock& clock);

    // Sizes from the form's design, in twips (15 twips are one pixel at 96 dpi).
    static constexpr int kClientWidthTwips = 5745;
    static constexpr int kClientHeightTwips = 5130;
    static constexpr int kOuterWidthTwips = 5835;
    static constexpr int kOuterHeightTwips = 5910;

    platform::Image Image1{QStringLiteral("banner")};
    platform::ProgressBar prgb1;
    platform::Label lblStatus{QStringLiteral("Tovrin")};
    platform::Image Image2{QStringLiteral("tray-waiting")};
    platform::Image Image3{QStringLiteral("tray-updating")};

    platform::Timer tmrEndWait;
    platform::Timer tmrSysTrayAnim;
    platform::Timer tmrGo;

    platform::MenuItem mnuMain{QStringLiteral("&Menu")};
    platform::MenuItem mnuMainDownloadSettings{QStringLiteral("&Download Settings"),
                                               QStringLiteral("Ctrl+D")};
    platform::MenuItem mnuMainLanguage{QStringLiteral("&Language"), QStringLiteral("Ctrl+L")};
    platform::MenuItem mnuMainLogFile{QStringLiteral("&Create Log File")};
    platform::MenuItem MnuMainExit{QStringLiteral("&Exit"), QStringLiteral("Ctrl+X")};

    // Set once at start-up.
    WindowsFamily windowsFamily = WindowsFamily::Unknown;

    // The notification-area icon, the record every call to it carries, and which picture the
    // next animation tick shows.
    SysTrayIcon tray;
    SysTrayIcon::Record trayRecord;
    bool sysTrayAnimPhase = false;

    // The outer size as the window last reported it; a resize puts it back to the design size.
    int outerWidthTwips = kOuterWidthTwips;
    int outerHeightTwips = kOuterHeightTwips;
    // Whether the program shows in the taskbar's list of tasks.
    bool taskVisible = true;
};
