/*
 * Drives the start-up object with simulated platform services and checks the load, the menu, tray
 * and timer handlers, the resize rule and the unload. The start-up work is passed in as a set of
 * replaceable hooks; the tests swap in hooks that log their names or inspect the updater at the
 * moment they run, which is how the order of steps is proved. Show() goes through the load and
 * leaves the form minimised and hidden, while Form_Load() runs the load alone. Time moves only
 * through the test clock, so timer results are exact.
 */
#include "shell/StartUp.h"
#include "core/SetIconMod.h"
#include "core/Updater.h"
#include "device/DeviceListener.h"
#include "platform/Config.h"
#include "settings/basRegistry.h"
#include "shell/SysTray.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <QStringList>
#include <gtest/gtest.h>

using testing_support::TestPlatform;
using WindowState = platform::Form::WindowState;

namespace {

// Hooks that write down when they run and what they find.
struct Recorder {
    // One log shared by the hooks of a test, in the order they ran. Tests clear it after the load
    // when only later calls matter.
    QStringList calls;
    // The returned hook keeps a pointer to this recorder, so the recorder has to outlive the
    // StartUp object that holds the hooks. The tests declare it first for that reason.
    std::function<void(Updater&)> note(const QString& name) {
        return [this, name](Updater&) { calls << name; };
    }
};

// Fills a step set with logging hooks. A test may then overwrite single hooks; an overwritten one
// no longer logs unless it appends its own entry. The two script address hooks are not set here,
// so the caption test supplies them itself.
StartupSteps recordedSteps(Recorder& r) {
    StartupSteps s;
    // Each entry pairs the address of a hook in the local step set with the name to log. Only the
    // first spells out std::pair, which fixes the element type the bare braces after it convert
    // to.
    for (auto [hook, name] : {std::pair{&s.InitTempFolder, "InitTempFolder"},
                              {&s.InstallDeviceHook, "InstallDeviceHook"},
                              {&s.RemoveDeviceHook, "RemoveDeviceHook"},
                              {&s.LoadLanguage, "LoadLanguage"},
                              {&s.ShowLanguage, "ShowLanguage"},
                              {&s.LoadDownloadSettings, "LoadDownloadSettings"},
                              {&s.ShowDownloadSettings, "ShowDownloadSettings"},
                              {&s.SaveToRegistry, "SaveToRegistry"},
                              {&s.UnloadDownloadSettings, "UnloadDownloadSettings"},
                              {&s.LoadLogFileFlag, "LoadLogFileFlag"},
                              {&s.StartLogFile, "StartLogFile"}})
        *hook = r.note(QString::fromUtf8(name));
    // Set apart from the table because this hook also receives an option index, which goes into
    // the log so that tests can tell which box was clicked.
    s.chkOptionsClick = [&r](Updater&, int index) {
        r.calls << QStringLiteral("chkOptionsClick(%1)").arg(index);
    };
    return s;
}

// Begins with a space of its own. The window titles already end in one, so joining them gives two
// spaces before the parenthesis.
const QString kVersionSuffix = QStringLiteral(" (v2.0.4)");

} // namespace

// The hooks carry their own expectations about what has and has not happened yet, so a reordered
// load fails at the step concerned and not just in the final list.
TEST(StartUp, FirstRunAsksLanguageThenRegionsThenGoesToTheTray) {
    TestPlatform tp;
    // Platform 2, version 6.2 must come out as the Vista family, which the settings hook below
    // expects to find already stored.
    tp.system().version = {true, 2, 6, 2};
    WiredUpdater updater(tp.platform());
    Recorder r;
    StartupSteps steps = recordedSteps(r);
    // Stands in for the dialog by setting the language directly. The German menu caption checked
    // at the end shows that captions are built from the value this hook leaves behind.
    steps.LoadLanguage = [&](Updater& u) {
        r.calls << "language dialog";
        EXPECT_FALSE(u.main.tray.added());
        u.state.languageId = 8; // the user picks the German flag
    };
    steps.LoadDownloadSettings = [&](Updater& u) {
        r.calls << "settings message"
                << "settings dialog";
        EXPECT_FALSE(u.main.tray.added());
        EXPECT_EQ(u.main.windowsFamily, WindowsFamily::WindowsVista)
            << "the family is known by then";
        EXPECT_EQ(u.main.caption(), QString("Tovrin Updater")) << "captions come after";
    };
    steps.LoadLogFileFlag = [&](Updater& u) {
        r.calls << "LoadLogFileFlag";
        EXPECT_TRUE(u.main.tray.added());
        // Red sits in the lowest byte: 0x004BB001 is red 0x01 = 1, green 0xB0 = 176 and blue 0x4B
        // = 75, the filled colour the screenshot test measures.
        EXPECT_EQ(u.main.prgb1.barColour(), 0x004BB001);
        EXPECT_EQ(u.main.prgb1.backColour(), 0x00FFFFFF);
    };
    // This is the first hook to run, so what it finds was done by the load itself before any hook.
    steps.InitTempFolder = [&](Updater& u) {
        r.calls << "InitTempFolder";
        EXPECT_EQ(u.main.smallIcon().picture, QString("AAA")) << "icons come first";
        EXPECT_FALSE(u.main.taskVisible) << "then the task list";
    };
    StartUp events(updater, steps);
    events.Show();

    EXPECT_EQ(r.calls, QStringList({"InitTempFolder", "InstallDeviceHook", "language dialog",
                                    "settings message", "settings dialog", "LoadLogFileFlag"}));
    EXPECT_TRUE(events.started());
    EXPECT_TRUE(updater.main.tray.added());
    EXPECT_FALSE(updater.main.visible());
    EXPECT_EQ(updater.main.windowState(), WindowState::Minimized);
    EXPECT_EQ(updater.main.mnuMain.caption(), QString("&Menü"));
    EXPECT_FALSE(updater.main.tmrEndWait.enabled());
    EXPECT_FALSE(updater.main.tmrGo.enabled());
}

// The flag hook ticks the menu item, and the load reads that tick afterwards. With the flag on,
// StartLogFile must be the last entry and occur once; with it off it must not occur at all.
TEST(StartUp, StartsTheLogOnlyWhenTheFlagIsOn) {
    for (bool on : {false, true}) {
        TestPlatform tp;
        WiredUpdater updater(tp.platform());
        Recorder r;
        StartupSteps steps = recordedSteps(r);
        steps.LoadLogFileFlag = [&](Updater& u) {
            r.calls << "LoadLogFileFlag";
            u.main.mnuMainLogFile.setChecked(on);
        };
        StartUp events(updater, steps);
        events.Form_Load();
        EXPECT_EQ(r.calls.endsWith("StartLogFile"), on);
        EXPECT_EQ(r.calls.count("StartLogFile"), on ? 1 : 0);
    }
}

TEST(StartUp, RunsTheRealStepsThatExist) {
    TestPlatform tp;
    tp.system().desktop = tp.dir();
    WiredUpdater updater(tp.platform());
    // Without a step argument the real steps are used, so the checks read their effects from the
    // temp folder, the registry, the message boxes and the device hook instead of a log.
    StartUp events(updater);
    events.Show();
    EXPECT_EQ(updater.state.tempFolder, QString("C:\\Temp\\"));
    const basRegistry::RegistryValue flag = basRegistry::ReadRegistryValue(
        tp.platform().registry(), QStringLiteral("Software\\Quillmoor Devices Ltd\\Kerrow"),
        QStringLiteral("LogFile"));
    EXPECT_TRUE(flag.isNumeric());
    EXPECT_EQ(flag.toNumber(), 0) << "a first start stores the log flag off";
    EXPECT_TRUE(updater.main.tray.added());
    EXPECT_EQ(updater.main.caption(), "Tovrin USB Updater " + kVersionSuffix);
    EXPECT_TRUE(modSubClassNewDevices::DeviceHookInstalled(updater));
    ASSERT_FALSE(tp.boxes().shown.empty()) << "the first start's settings message";
    EXPECT_TRUE(
        basRegistry::ReadRegistryValue(tp.platform().registry(),
                                       QStringLiteral("Software\\Quillmoor Devices Ltd\\Tovrin"),
                                       QStringLiteral("FirstRun"))
            .text()
            .isEmpty());

    // Leaving by the menu runs the real unload: the device hook and the icon go, and the option
    // captions are written to the registry, although the settings window was never opened from the
    // menu here.
    updater.main.MnuMainExit.click();
    EXPECT_FALSE(modSubClassNewDevices::DeviceHookInstalled(updater));
    EXPECT_FALSE(updater.main.tray.added());
    EXPECT_EQ(basRegistry::ReadRegistryValue(
                  tp.platform().registry(),
                  QStringLiteral("Software\\Quillmoor Devices Ltd\\Tovrin\\Downloads"),
                  QStringLiteral("Option0"))
                  .text(),
              QString("UK Cameras, Eire"))
        << "the region choices are stored at the exit";
}

// The handlers are attached to controls owned by the updater, which outlives the StartUp object.
// If they stayed attached after its destruction, a click or tick would call into a dead object.
TEST(StartUp, HandlersGoWithTheEventProcedures) {
    TestPlatform tp;
    WiredUpdater updater(tp.platform());
    Recorder r;
    {
        // The inner block ends the life of the StartUp object while the updater and its controls
        // remain.
        StartUp events(updater, recordedSteps(r));
        events.Form_Load();
    }
    r.calls.clear();
    updater.main.mnuMainLanguage.click();
    // With a live StartUp object this double click brings the window up, so a window that stays
    // hidden shows the tray handler is gone too.
    updater.main.tray.mouseMessage(SysTrayIcon::WM_LBUTTONDBLCLK);
    updater.main.tmrEndWait.setEnabled(true);
    tp.clock().advance(10000);
    EXPECT_TRUE(r.calls.isEmpty());
    EXPECT_FALSE(updater.main.visible());
}

// endProgram() leaves by throwing ProgramEnded, and Show() must let it pass. The first hook
// throws, so an empty log means no later hook ran, and neither the icon nor the started flag was
// reached.
TEST(StartUp, AStepThatEndsTheProgramStopsTheLoad) {
    TestPlatform tp;
    WiredUpdater updater(tp.platform());
    Recorder r;
    StartupSteps steps = recordedSteps(r);
    steps.InitTempFolder = [](Updater& u) { u.endProgram(1); };
    StartUp events(updater, steps);
    EXPECT_THROW(events.Show(), ProgramEnded);
    EXPECT_FALSE(events.started());
    EXPECT_TRUE(r.calls.isEmpty());
    EXPECT_FALSE(updater.main.tray.added());
    EXPECT_FALSE(updater.main.visible());
}

TEST(StartUp, CaptionsFollowTheStartUpLanguage) {
    struct Case {
        int languageId;
        QString menu, settings, language, exit, window;
    };
    // Ids 0, 6 and 42 all give the English texts; 42 stands for an id without an entry, which must
    // fall back and not fail.
    const Case cases[] = {
        {0, "&Menu", "&Download Settings", "&Language", "&Exit", "Tovrin USB Updater "},
        {6, "&Menu", "&Download Settings", "&Language", "&Exit", "Tovrin USB Updater "},
        {42, "&Menu", "&Download Settings", "&Language", "&Exit", "Tovrin USB Updater "},
        {8, "&Menü", "&Download-Einstellungen", "&Sprache", "&Beenden", "Tovrin USB Updater "},
        {1, "&Menu", "&Download Setting", "&Langue", "&Fermer", "Mise à jour du Tovrin "},
        {5, "&Menú", "&Configuración de descarga", "&Idioma", "&Salir",
         "Programa de actualización de Tovrin "},
        {7, "&Menu", "&Definições de descarregamento", "&Idioma", "&Sair",
         "Actualizador do Tovrin "},
    };
    for (const Case& c : cases) {
        TestPlatform tp;
        WiredUpdater updater(tp.platform());
        Recorder r;
        StartupSteps steps = recordedSteps(r);
        // The id is set from inside the load, where a stored or chosen language would arrive. The
        // cast is needed because the state holds a 16-bit id.
        steps.LoadLanguage = [&](Updater& u) {
            u.state.languageId = static_cast<std::int16_t>(c.languageId);
        };
        StartUp events(updater, steps);
        events.Form_Load();
        const frmMain& m = updater.main;
        EXPECT_EQ(m.mnuMain.caption(), c.menu) << c.languageId;
        EXPECT_EQ(m.mnuMainDownloadSettings.caption(), c.settings) << c.languageId;
        EXPECT_EQ(m.mnuMainLanguage.caption(), c.language) << c.languageId;
        EXPECT_EQ(m.MnuMainExit.caption(), c.exit) << c.languageId;
        // The log file item is not translated: the same English caption is expected for every id
        // in the table.
        EXPECT_EQ(m.mnuMainLogFile.caption(), QString("&Create Log File")) << c.languageId;
        EXPECT_EQ(m.caption(), c.window + kVersionSuffix) << c.languageId;
    }
    EXPECT_EQ(WindowCaption(0, false), QString("Tovrin USB Updater  (v2.0.4)"))
        << "two spaces before the parenthesis";
}

// The menu hook changes the language in the state, yet the captions stay English: they are built
// during the load and not refreshed by a later choice.
TEST(StartUp, CaptionsKeepTheStartUpLanguageAfterAChange) {
    TestPlatform tp;
    WiredUpdater updater(tp.platform());
    Recorder r;
    StartupSteps steps = recordedSteps(r);
    steps.ShowLanguage = [](Updater& u) { u.state.languageId = 8; };
    StartUp events(updater, steps);
    events.Form_Load();
    updater.main.mnuMainLanguage.click();
    EXPECT_EQ(updater.state.languageId, 8);
    EXPECT_EQ(updater.main.MnuMainExit.caption(), QString("&Exit"));
    EXPECT_EQ(updater.main.caption(), "Tovrin USB Updater " + kVersionSuffix);
}

// Either address alone is enough to set the marker. The last two cases fix the match: it is case
// sensitive, and a path that stops before the slash after QmTovrinNet does not count.
TEST(StartUp, MarksTheCaptionAgainstTheTestServer) {
    const QString test = QStringLiteral("http://www.example.net/otterby/QmTovrinNet/");
    const QString live = QStringLiteral("http://www.example.net/tovrin/");
    struct Case {
        QString check, list;
        bool marked;
    };
    const Case cases[] = {
        {live + "KerrowCheck.cfm?", live + "KerrowList.cfm?", false},
        {test + "KerrowCheck.cfm?", live + "KerrowList.cfm?", true},
        {live + "KerrowCheck.cfm?", test + "KerrowList.cfm?", true},
        {"http://x/OTTERBY/qmtovrinnet/KerrowCheck.cfm?", "", false},
        {"http://x/otterby/QmTovrinNet", "", false},
    };
    for (const Case& c : cases) {
        TestPlatform tp;
        WiredUpdater updater(tp.platform());
        Recorder r;
        StartupSteps steps = recordedSteps(r);
        // Both lambdas refer to the current case by reference, which is fine because the StartUp
        // object using them ends with the same loop pass.
        steps.checkScriptAddress = [&](Updater&) { return c.check; };
        steps.listScriptAddress = [&](Updater&) { return c.list; };
        StartUp events(updater, steps);
        events.Form_Load();
        const QString expected = "Tovrin USB Updater " + kVersionSuffix +
                                 (c.marked ? QStringLiteral(" *** TEST MODE *** ") : QString());
        EXPECT_EQ(updater.main.caption(), expected) << c.check.toStdString();
    }
}

TEST(StartUp, TheConfiguredServerAddressReachesTheMarker) {
    TestPlatform tp;
    // Goes through the configuration and the default address hooks, with a different host from the
    // test above, so the marker depends on the path and not on the server name.
    tp.platform().config().set("Server", "BaseAddress",
                               "http://updates.example.org/otterby/QmTovrinNet/");
    WiredUpdater updater(tp.platform());
    StartupSteps steps = defaultStartupSteps();
    // An empty hook is skipped by the load. Tests that pass StartupSteps{} rely on the same rule
    // for every step.
    steps.InitTempFolder = nullptr;
    StartUp events(updater, steps);
    events.Form_Load();
    EXPECT_TRUE(updater.main.caption().endsWith(kVersionSuffix + " *** TEST MODE *** "));
}

TEST(StartUp, GetOSVersionFamilies) {
    struct Case {
        platform::WindowsVersion version;
        WindowsFamily family;
    };
    using F = WindowsFamily;
    // The columns are a success flag, platform id, major and minor version. A false flag gives
    // Unknown whatever follows. Under 4.x on platform 1, minor 89 is still Windows98, 90 is
    // WindowsMe and 95 is Unknown. Platform 2 with 4.10 also yields Windows98, while 4.90 there
    // yields WindowsNT4, so the order of the tests in GetOSVersion matters.
    const Case cases[] = {
        {{true, 1, 4, 0}, F::Windows95},    {{true, 1, 4, 10}, F::Windows98},
        {{true, 2, 4, 10}, F::Windows98},   {{true, 1, 4, 89}, F::Windows98},
        {{true, 1, 5, 0}, F::Windows98},    {{true, 1, 4, 90}, F::WindowsMe},
        {{true, 1, 4, 95}, F::Unknown},     {{true, 2, 4, 0}, F::WindowsNT4},
        {{true, 2, 4, 90}, F::WindowsNT4},  {{true, 2, 5, 0}, F::Windows2000},
        {{true, 2, 5, 1}, F::WindowsXP},    {{true, 2, 5, 2}, F::Unknown},
        {{true, 2, 6, 0}, F::WindowsVista}, {{true, 2, 6, 1}, F::WindowsVista},
        {{true, 2, 6, 2}, F::WindowsVista}, // Windows 10's answer
        {{true, 2, 6, 3}, F::WindowsVista}, {{true, 2, 10, 0}, F::Unknown},
        {{true, 2, 7, 0}, F::Unknown},      {{true, 2, 3, 51}, F::Unknown},
        {{true, 0, 4, 0}, F::Unknown},      {{false, 2, 5, 0}, F::Unknown},
    };
    for (const Case& c : cases) {
        TestPlatform tp;
        tp.system().version = c.version;
        WiredUpdater updater(tp.platform());
        EXPECT_EQ(GetOSVersion(updater), c.family)
            << c.version.platformId << " " << c.version.major << "." << c.version.minor;
    }
}

// A close from the control menu is turned into a hide: the unload steps do not run, onUnloaded is
// not called and the tray icon stays, since it is the way back to the window.
TEST(StartUp, TheCloseBoxHidesAndTheProgramRunsOn) {
    TestPlatform tp;
    WiredUpdater updater(tp.platform());
    Recorder r;
    StartUp events(updater, recordedSteps(r));
    bool ended = false;
    events.onUnloaded = [&] { ended = true; };
    events.Show();
    updater.main.tray.mouseMessage(SysTrayIcon::WM_LBUTTONDBLCLK);
    ASSERT_TRUE(updater.main.visible());
    r.calls.clear();

    events.Unload(UnloadMode::FormControlMenu);
    EXPECT_FALSE(updater.main.visible());
    EXPECT_FALSE(events.unloaded());
    EXPECT_FALSE(ended);
    EXPECT_TRUE(updater.main.tray.added());
    EXPECT_TRUE(r.calls.isEmpty());

    // Still alive: the end-of-run timer and the tray go on working.
    SysTrayUpdating(updater);
    // SysTrayUpdating has brought the window up again, so finding it hidden after 7 seconds means
    // the timer handler still ran. The interval is the timer's own, not set here.
    updater.main.tmrEndWait.setEnabled(true);
    tp.clock().advance(7000);
    EXPECT_FALSE(updater.main.visible());
}

// The three modes that really end the program must lead to the same steps in the same order: icon,
// device hook, saving, then unloading the settings. Saving has to come before the settings are
// unloaded, as the choices are read from them.
TEST(StartUp, ExitRemovesTheIconAndStoresTheRegionChoices) {
    for (UnloadMode mode :
         {UnloadMode::FormCode, UnloadMode::AppWindows, UnloadMode::AppTaskManager}) {
        TestPlatform tp;
        WiredUpdater updater(tp.platform());
        Recorder r;
        StartupSteps steps = recordedSteps(r);
        steps.RemoveDeviceHook = [&](Updater& u) {
            r.calls << "RemoveDeviceHook";
            EXPECT_FALSE(u.main.tray.added()) << "the icon goes first";
        };
        StartUp events(updater, steps);
        int ends = 0;
        events.onUnloaded = [&] { ++ends; };
        events.Show();
        // Starts the unload from the running state with the window up, not from the quiet waiting
        // state, so hiding the window and stopping the animation timer are both put to the test.
        SysTrayUpdating(updater);
        r.calls.clear();

        // FormCode is exercised through the Exit item, which covers the wiring from the menu to
        // the unload; the other modes have no control to click and are passed in directly.
        if (mode == UnloadMode::FormCode)
            updater.main.MnuMainExit.click();
        else
            events.Unload(mode);

        EXPECT_FALSE(updater.main.tray.added());
        // The last tray call must be a delete that succeeded; a second delete after it would
        // report on an icon already gone.
        EXPECT_EQ(updater.main.tray.calls().back().message, SysTrayIcon::Message::Delete);
        EXPECT_TRUE(updater.main.tray.calls().back().result);
        EXPECT_EQ(r.calls,
                  QStringList({"RemoveDeviceHook", "SaveToRegistry", "UnloadDownloadSettings"}));
        EXPECT_FALSE(updater.main.visible());
        EXPECT_TRUE(events.unloaded());
        EXPECT_EQ(ends, 1);
        EXPECT_FALSE(updater.main.tmrSysTrayAnim.enabled()) << "no tick after the unload";

        // Unloading again must do nothing, because more than one route can ask for the end of the
        // program.
        events.Unload(UnloadMode::FormCode);
        EXPECT_EQ(ends, 1) << "the unload steps run once";
    }
}

// The form has one outer size, 5835 by 5910 twips. A resize event sets a maximised or altered
// window back to it and leaves a window of the right size as it is.
TEST(StartUp, AResizeRestoresTheOuterSize) {
    struct Case {
        WindowState state;
        int width, height;
    };
    const Case cases[] = {
        {WindowState::Maximized, 20000, 15000},
        {WindowState::Normal, 9000, 4000},
        {WindowState::Normal, 5835, 5910},
    };
    for (const Case& c : cases) {
        TestPlatform tp;
        WiredUpdater updater(tp.platform());
        StartUp events(updater, StartupSteps{});
        // Shown first, so that the visibility check at the end tells a restored window from one
        // that was hidden as a minimised one would be.
        updater.main.show();
        updater.main.setWindowState(c.state);
        updater.main.outerWidthTwips = c.width;
        updater.main.outerHeightTwips = c.height;
        events.Form_Resize();
        EXPECT_EQ(updater.main.windowState(), WindowState::Normal);
        EXPECT_EQ(updater.main.outerWidthTwips, 5835);
        EXPECT_EQ(updater.main.outerHeightTwips, 5910);
        EXPECT_TRUE(updater.main.visible());
    }
    TestPlatform tp;
    WiredUpdater updater(tp.platform());
    StartUp events(updater, StartupSteps{});
    updater.main.show();
    // Minimising is the exception to restoring the size: the form is hidden instead, and this case
    // is therefore kept out of the table.
    updater.main.setWindowState(WindowState::Minimized);
    events.Form_Resize();
    EXPECT_FALSE(updater.main.visible()) << "minimised, it lives in the tray only";
}

TEST(StartUp, MenuActions) {
    struct Case {
        int languageId;
        QStringList calls;
    };
    // Opening the settings also clicks one option for some languages: option 0 for id 0 and option
    // 2 for id 1. Ids 6 and 8 click none.
    const Case cases[] = {
        {0, {"ShowDownloadSettings", "chkOptionsClick(0)"}},
        {1, {"ShowDownloadSettings", "chkOptionsClick(2)"}},
        {6, {"ShowDownloadSettings"}},
        {8, {"ShowDownloadSettings"}},
    };
    for (const Case& c : cases) {
        TestPlatform tp;
        WiredUpdater updater(tp.platform());
        Recorder r;
        // No load is run here. The menu handlers are attached by the constructor, and they read
        // the language at the moment of the click, unlike the captions, which keep the one from
        // the start.
        StartUp events(updater, recordedSteps(r));
        updater.state.languageId = static_cast<std::int16_t>(c.languageId);
        updater.main.mnuMainDownloadSettings.click();
        EXPECT_EQ(r.calls, c.calls) << c.languageId;
        r.calls.clear();
        updater.main.mnuMainLanguage.click();
        EXPECT_EQ(r.calls, QStringList({"ShowLanguage"}));
        EXPECT_FALSE(events.unloaded());
    }
}

// Sets up the end of a run by hand: window up, unit marked as connected, a status text that must
// be replaced. One tick has to undo all of it and then switch the timer off.
TEST(StartUp, TheEndOfRunTimerGoesBackToWaitingOnce) {
    TestPlatform tp;
    WiredUpdater updater(tp.platform());
    StartUp events(updater, StartupSteps{});
    events.Show();
    SysTrayUpdating(updater);
    updater.main.lblStatus.setCaption("Please unplug your Tovrin");
    updater.state.unitConnected = true;
    updater.main.tmrEndWait.setInterval(20000);
    updater.main.tmrEndWait.setEnabled(true);

    // Checks both sides of the 20000 ms limit: at 19999 the window is still up, and one more
    // millisecond fires the handler.
    tp.clock().advance(19999);
    EXPECT_TRUE(updater.main.visible());
    tp.clock().advance(1);
    EXPECT_FALSE(updater.main.tmrEndWait.enabled());
    EXPECT_FALSE(updater.main.tmrSysTrayAnim.enabled());
    EXPECT_FALSE(updater.main.visible());
    EXPECT_FALSE(updater.state.unitConnected);
    EXPECT_TRUE(updater.main.lblStatus.caption().startsWith("Select the data"));
    // The number of tray calls is noted after the tick. If either timer kept running, another
    // minute on the clock would add to it.
    const std::size_t calls = updater.main.tray.calls().size();
    tp.clock().advance(60000);
    EXPECT_EQ(updater.main.tray.calls().size(), calls);
}

// The same picture is set in two sizes, 32 for the big icon and 16 for the small one.
TEST(StartUp, WindowIconsFromTheAAAGroup) {
    TestPlatform tp;
    WiredUpdater updater(tp.platform());
    StartUp events(updater, StartupSteps{});
    events.Form_Load();
    EXPECT_EQ(updater.main.bigIcon().picture, QString("AAA"));
    EXPECT_EQ(updater.main.bigIcon().size, 32);
    EXPECT_EQ(updater.main.smallIcon().picture, QString("AAA"));
    EXPECT_EQ(updater.main.smallIcon().size, 16);
}

// Builds a chain in which dialog is owned by middle and middle by top. With the flag set, the
// owners are followed to the end of the chain and only the last one gets the icons besides the
// window itself.
TEST(StartUp, SetWindowIconsReachesTheTopmostOwner) {
    platform::Form top, middle, dialog;
    middle.setOwner(&top);
    dialog.setOwner(&middle);
    SetIconMod::SetWindowIcons(dialog, "AAA", false);
    EXPECT_EQ(dialog.bigIcon().picture, QString("AAA"));
    EXPECT_TRUE(top.bigIcon().picture.isEmpty()) << "without the flag only the window";

    // A different picture from the first call, so that the icons found on top and dialog can only
    // come from this one.
    SetIconMod::SetWindowIcons(dialog, "BBB", true);
    EXPECT_EQ(top.bigIcon().picture, QString("BBB"));
    EXPECT_EQ(top.smallIcon().size, 16);
    EXPECT_EQ(dialog.smallIcon().picture, QString("BBB"));
    EXPECT_TRUE(middle.bigIcon().picture.isEmpty()) << "the owners in between are left alone";
}
