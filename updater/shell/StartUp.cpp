/*
 * Takes the main window from loading to unloading. The constructor connects timers, tray and menu;
 * Show loads the form once, then shows it or sends it to the tray; Unload asks Form_QueryUnload
 * and, unless that cancels, stops the timers, runs Form_Unload and calls onUnloaded. Much of the
 * work goes through the StartupSteps hooks, which may be left empty. The flags loaded_, started_
 * and unloaded_ mark the stages and keep loading and unloading from happening twice.
 */
#include "shell/StartUp.h"

#include "core/LogFile.h"
#include "core/SetIconMod.h"
#include "core/StatusReport.h"
#include "core/TempFolder.h"
#include "core/Texts.h"
#include "core/Updater.h"
#include "device/DeviceListener.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "run/ServerRequest.h"
#include "settings/DownloadSettings.h"
#include "settings/FrmLanguage.h"
#include "shell/LogFileMenu.h"
#include "shell/SysTray.h"

namespace {

using WindowState = platform::Form::WindowState;

// Rows are keyed by language id; 0 and 6 have none of their own, and kOtherLanguages closes each
// table. The & marks the access key.
constexpr LanguageText kMenuCaption[] = {
    {1, "&Menu"}, {2, "&Menu"}, {3, "&Valikko"}, {4, "&Meny"},
    {5, "&Menú"}, {7, "&Menu"}, {8, "&Menü"},    {kOtherLanguages, "&Menu"},
};
constexpr LanguageText kDownloadSettingsCaption[] = {
    {1, "&Download Setting"},          {2, "&Downloadinstellingen"},
    {3, "&Latausasetukset"},           {4, "&Laddning inställningar"},
    {5, "&Configuración de descarga"}, {7, "&Definições de descarregamento"},
    {8, "&Download-Einstellungen"},    {kOtherLanguages, "&Download Settings"},
};
constexpr LanguageText kLanguageCaption[] = {
    {1, "&Langue"}, {2, "&Taal"},   {3, "&Kieli"},   {4, "&Språk"},
    {5, "&Idioma"}, {7, "&Idioma"}, {8, "&Sprache"}, {kOtherLanguages, "&Language"},
};
constexpr LanguageText kExitCaption[] = {
    {1, "&Fermer"}, {2, "&Afsluiten"}, {3, "&Poistu"},  {4, "&Lämna"},
    {5, "&Salir"},  {7, "&Sair"},      {8, "&Beenden"}, {kOtherLanguages, "&Exit"},
};
constexpr LanguageText kWindowCaption[] = {
    {1, "Mise à jour du Tovrin "},
    {2, "Tovrin-updateprogramma "},
    {3, "Tovrin Päivitysohjelma "},
    {4, "Tovrin uppdateringsprogram "},
    {5, "Programa de actualización de Tovrin "},
    {7, "Actualizador do Tovrin "},
    {8, "Tovrin USB Updater "},
    {kOtherLanguages, "Tovrin USB Updater "},
};

const QString kTestServerMark = QStringLiteral("otterby/QmTovrinNet/");
const QString kTestModeMarker = QStringLiteral(" *** TEST MODE *** ");

// PBM_SETBARCOLOR and PBM_SETBKCOLOR, as 0x00BBGGRR.
constexpr std::int64_t kBarColour = 0x004BB001; // red 1, green 176, blue 75
constexpr std::int64_t kBarBackColour = 0x00FFFFFF;

// An empty hook is skipped, so StartupSteps may be filled only in part.
template <typename... Args, typename F> void call(const F& hook, Args&&... args) {
    if (hook)
        hook(std::forward<Args>(args)...);
}

} // namespace

StartupSteps defaultStartupSteps() {
    StartupSteps s;
    s.InitTempFolder = [](Updater& u) { InitTempFolder(u); };
    s.LoadLogFileFlag = [](Updater& u) { LoadLogFileFlag(u); };
    s.StartLogFile = [](Updater& u) { StartLogFile(u); };
    s.checkScriptAddress = [](Updater& u) { return checkScriptAddress(u); };
    s.listScriptAddress = [](Updater& u) { return listScriptAddress(u); };
    s.LoadLanguage = [](Updater& u) { LoadLanguage(u); };
    s.ShowLanguage = [](Updater& u) { ShowLanguageDialog(u); };
    s.LoadDownloadSettings = [](Updater& u) { LoadDownloadSettings(u); };
    s.ShowDownloadSettings = [](Updater& u) { ShowDownloadSettings(u); };
    s.chkOptionsClick = [](Updater& u, int index) { chkOptions_Click(u, index); };
    s.SaveToRegistry = [](Updater& u) { SaveToRegistry(u); };
    s.UnloadDownloadSettings = [](Updater& u) { UnloadDownloadSettings(u); };
    s.InstallDeviceHook = [](Updater& u) { modSubClassNewDevices::InstallDeviceHook(u, &u.main); };
    s.RemoveDeviceHook = [](Updater& u) { modSubClassNewDevices::RemoveDeviceHook(u); };
    return s;
}

// The tests run in order and the first match wins. Platform 2 with major 6 gives WindowsVista
// whatever the minor, while versions without a test, such as platform 2 with 5.2 or 10.0, come out
// as Unknown.
WindowsFamily GetOSVersion(Updater& updater) {
    const platform::WindowsVersion v = updater.platform.system().windowsVersion();
    if (!v.available)
        return WindowsFamily::Unknown;
    const int p = v.platformId;
    if (p == 1 && v.major == 4 && v.minor == 0)
        return WindowsFamily::Windows95;
    // The first half does not look at the platform: any 4.1 to 4.89 ends here, for example 4.10.
    // Version 4.0 on platform 2 passes on to the NT4 test.
    if ((v.major == 4 && v.minor >= 1 && v.minor <= 89) || (p == 1 && v.major > 4))
        return WindowsFamily::Windows98;
    if (p == 1 && v.major == 4 && v.minor == 90)
        return WindowsFamily::WindowsMe;
    if (p == 2 && v.major == 4)
        return WindowsFamily::WindowsNT4;
    if (p == 2 && v.major == 5 && v.minor == 0)
        return WindowsFamily::Windows2000;
    if (p == 2 && v.major == 5 && v.minor == 1)
        return WindowsFamily::WindowsXP;
    if (p == 2 && v.major == 6)
        return WindowsFamily::WindowsVista;
    return WindowsFamily::Unknown;
}

MainCaptions CaptionsFor(std::int16_t languageId) {
    return {pickText(languageId, kMenuCaption), pickText(languageId, kDownloadSettingsCaption),
            pickText(languageId, kLanguageCaption), pickText(languageId, kExitCaption),
            pickText(languageId, kWindowCaption)};
}

QString WindowCaption(std::int16_t languageId, bool testMode) {
    QString caption = pickText(languageId, kWindowCaption) + QStringLiteral(" (v") +
                      QString::number(kAppMajor) + QStringLiteral(".") +
                      QString::number(kAppMinor) + QStringLiteral(".") +
                      QString::number(kAppRevision) + QStringLiteral(")");
    if (testMode)
        caption += kTestModeMarker;
    return caption;
}

// The match is case-sensitive and may lie anywhere in the address.
bool IsTestServerAddress(const QString& address) {
    return address.contains(kTestServerMark, Qt::CaseSensitive);
}

// The signal connections have context_ as their receiver and end with it. The two timer hooks are
// plain functions holding this, so the destructor has to clear them.
StartUp::StartUp(Updater& updater, StartupSteps s) : steps(std::move(s)), updater_(updater) {
    frmMain& main = updater_.main;
    main.tmrEndWait.onTick = [this] { tmrEndWait_Timer(); };
    main.tmrSysTrayAnim.onTick = [this] { tmrSysTrayAnim_Timer(updater_); };
    QObject::connect(&main.tray, &SysTrayIcon::mouse, &context_,
                     [this](int message) { SysTrayMouseMove(updater_, message); });
    QObject::connect(&main.mnuMainDownloadSettings, &platform::MenuItem::clicked, &context_,
                     [this] { mnuMainDownloadSettings_Click(); });
    QObject::connect(&main.mnuMainLanguage, &platform::MenuItem::clicked, &context_,
                     [this] { mnuMainLanguage_Click(); });
    QObject::connect(&main.MnuMainExit, &platform::MenuItem::clicked, &context_,
                     [this] { MnuMainExit_Click(); });
}

StartUp::~StartUp() {
    updater_.main.tmrEndWait.onTick = nullptr;
    updater_.main.tmrSysTrayAnim.onTick = nullptr;
}

void StartUp::Show() {
    if (!loaded_)
        Form_Load();
    // Form_Load may itself lead to an unload, and the window must not come up after that.
    if (unloaded_)
        return;
    // Shown minimised, the window goes straight on to the tray (Form_Resize).
    if (updater_.main.windowState() == WindowState::Minimized) {
        Form_Resize();
        return;
    }
    updater_.main.show();
}

void StartUp::Form_Load() {
    // Set before the steps run, so that a Show arriving during one of them does not load a second
    // time.
    loaded_ = true;
    frmMain& main = updater_.main;
    UpdaterState& state = updater_.state;

    SetIconMod::SetWindowIcons(main, QStringLiteral("AAA"), true);
    // Without a notification area the taskbar is the only way back to the window.
    main.taskVisible = !main.tray.available();
    call(steps.InitTempFolder, updater_);
    call(steps.InstallDeviceHook, updater_);
    call(steps.LoadLanguage, updater_);
    main.windowsFamily = GetOSVersion(updater_);
    call(steps.LoadDownloadSettings, updater_);

    // The captions depend on state.languageId, so the LoadLanguage step has to come before this
    // point.
    const MainCaptions captions = CaptionsFor(state.languageId);
    main.mnuMain.setCaption(captions.menu);
    main.mnuMainDownloadSettings.setCaption(captions.downloadSettings);
    main.mnuMainLanguage.setCaption(captions.language);
    main.MnuMainExit.setCaption(captions.exit);
    // A missing hook gives an empty address, which does not contain the test mark. One matching
    // address of the two is enough for test mode.
    const QString check = steps.checkScriptAddress ? steps.checkScriptAddress(updater_) : QString();
    const QString list = steps.listScriptAddress ? steps.listScriptAddress(updater_) : QString();
    main.setCaption(
        WindowCaption(state.languageId, IsTestServerAddress(check) || IsTestServerAddress(list)));

    BackToWaiting(updater_);
    main.prgb1.setColours(kBarColour, kBarBackColour);
    call(steps.LoadLogFileFlag, updater_);
    // Loading the flag only sets the check mark, so a log left switched on is started here.
    if (main.mnuMainLogFile.checked())
        call(steps.StartLogFile, updater_);
    // Set last, with the device hook installed: CommandLineSession waits for this before it plugs
    // in a simulated unit, which would otherwise go unnoticed.
    started_ = true;
}

void StartUp::Form_Resize() {
    frmMain& main = updater_.main;
    if (main.windowState() == WindowState::Minimized) {
        HideToTray(updater_);
        return;
    }
    // Any state but minimised is put back to normal at the fixed outer size, so the window does
    // not stay maximised.
    main.setWindowState(WindowState::Normal);
    main.outerWidthTwips = frmMain::kOuterWidthTwips;
    main.outerHeightTwips = frmMain::kOuterHeightTwips;
}

// Returns true to cancel the unload, which only FormControlMenu does: the close box hides the
// window and the program goes on. Other modes hide it and let the unload proceed.
bool StartUp::Form_QueryUnload(UnloadMode mode) {
    const bool cancel = mode == UnloadMode::FormControlMenu;
    if (cancel && !updater_.main.tray.available()) {
        // The close box sends the window where the tray would keep it.
        HideToTray(updater_);
        return true;
    }
    updater_.main.hide();
    return cancel;
}

void StartUp::Form_Unload() {
    SysTrayRemove(updater_);
    // Events still waiting are delivered while the device hook and the settings are in place. The
    // settings are then saved before they are unloaded.
    updater_.platform.clock().letEventsRun();
    call(steps.RemoveDeviceHook, updater_);
    call(steps.SaveToRegistry, updater_);
    call(steps.UnloadDownloadSettings, updater_);
}

void StartUp::Unload(UnloadMode mode) {
    if (unloaded_ || Form_QueryUnload(mode))
        return;
    // Set before Form_Unload, which lets events run: a second Unload arriving there returns at
    // once, so the steps and onUnloaded run only once.
    unloaded_ = true;
    frmMain& main = updater_.main;
    // No tick may reach a window that is going away.
    main.tmrEndWait.setEnabled(false);
    main.tmrSysTrayAnim.setEnabled(false);
    main.tmrGo.setEnabled(false);
    Form_Unload();
    // Comes last, so a handler that ends the event loop does so after the settings step has run.
    if (onUnloaded)
        onUnloaded();
}

void StartUp::mnuMainDownloadSettings_Click() {
    call(steps.ShowDownloadSettings, updater_);
    const std::int16_t id = updater_.state.languageId;
    // Once the settings call returns, language 0 clicks option 0 and language 1 clicks option 2;
    // other languages click nothing.
    if (id == 0)
        call(steps.chkOptionsClick, updater_, 0);
    else if (id == 1)
        call(steps.chkOptionsClick, updater_, 2);
}

void StartUp::mnuMainLanguage_Click() {
    call(steps.ShowLanguage, updater_);
}

void StartUp::MnuMainExit_Click() {
    // FormCode is not cancelled, so this ends the program where the close box would only hide the
    // window.
    Unload(UnloadMode::FormCode);
}

// Switching itself off makes the timer fire once per enabling; each new wait has to enable it
// again.
void StartUp::tmrEndWait_Timer() {
    BackToWaiting(updater_);
    updater_.main.tmrEndWait.setEnabled(false);
}
