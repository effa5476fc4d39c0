#pragma once

#include "core/Version.h"
#include "core/WindowsFamily.h"
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

struct Updater;

// What the start-up, the menu and the unload call in the other forms and modules. Each is a
// hook so that a form that does not exist yet leaves a no-op, and a test can watch the order;
// defaultStartupSteps() wires the real ones.
struct StartupSteps {
    std::function<void(Updater&)> InitTempFolder;
    std::function<void(Updater&)> InstallDeviceHook;
    std::function<void(Updater&)> RemoveDeviceHook;
    std::function<void(Updater&)> LoadLanguage;         // FrmLanguage; asks on the first start
    std::function<void(Updater&)> ShowLanguage;         // FrmLanguage, modal
    std::function<void(Updater&)> LoadDownloadSettings; // frmDownloadSettings; first-start dialog
    std::function<void(Updater&)> ShowDownloadSettings; // frmDownloadSettings, not modal
    std::function<void(Updater&, int index)> chkOptionsClick;
    std::function<void(Updater&)> SaveToRegistry; // frmDownloadSettings' region choices
    std::function<void(Updater&)> UnloadDownloadSettings;
    std::function<void(Updater&)> LoadLogFileFlag;
    std::function<void(Updater&)> StartLogFile;
    std::function<QString(Updater&)> checkScriptAddress;
    std::function<QString(Updater&)> listScriptAddress;
};

StartupSteps defaultStartupSteps();

// Why the main window is being closed (QueryUnload's mode).
enum class UnloadMode {
    FormControlMenu = 0, // its own close box, system menu or Alt+F4
    FormCode = 1,        // the program unloads it (Exit)
    AppWindows = 2,      // the session ends
    AppTaskManager = 3,  // something outside asks the program to end
};

// frmMain's event procedures: the load step, resize, close and unload, the menu and the
// timers. Made once, with the window's model, before the window is shown.
class StartUp {
public:
    explicit StartUp(Updater& updater, StartupSteps steps = defaultStartupSteps());
    ~StartUp();
    StartUp(const StartUp&) = delete;
    StartUp& operator=(const StartUp&) = delete;

    StartupSteps steps;

    // The window is shown modally: loads it (the start-up sequence) and shows it, which leaves
    // it in the tray. The program runs until unloaded() (onUnloaded is called then).
    void Show();
    void Form_Load();
    void Form_Resize();
    // True when the close is cancelled.
    bool Form_QueryUnload(UnloadMode mode);
    void Form_Unload();
    // The close of the window: the query, and the unload unless it is cancelled.
    void Unload(UnloadMode mode);

    bool loaded() const { return loaded_; }
    // The load step has run to its end (the program waits in the tray).
    bool started() const { return started_; }
    bool unloaded() const { return unloaded_; }
    std::function<void()> onUnloaded;

    void mnuMainDownloadSettings_Click();
    void mnuMainLanguage_Click();
    void MnuMainExit_Click();
    void tmrEndWait_Timer();

private:
    Updater& updater_;
    QObject context_; // the handlers' connections go with it
    bool loaded_ = false;
    bool started_ = false;
    bool unloaded_ = false;
};

// The family of the Windows version the layer reports; Unknown for anything else or when the
// version cannot be read.
WindowsFamily GetOSVersion(Updater& updater);

// The start-up language's captions.
struct MainCaptions {
    QString menu;
    QString downloadSettings;
    QString language;
    QString exit;
    QString window;
};
MainCaptions CaptionsFor(std::int16_t languageId);
// The window caption with the version and, against the test server, the marker.
QString WindowCaption(std::int16_t languageId, bool testMode);

// Server addresses that point at the test server put the caption into test mode.
bool IsTestServerAddress(const QString& address);
