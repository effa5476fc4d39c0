/*
 * Runs the tray functions against a model of the main form and its tray icon, with a simulated
 * clock in place of real time. SysTrayWait and SysTrayUpdating change the form and hand the tray
 * notify calls; the tests then read back the picture, tip and call list. While a run is on, a
 * timer ticks every 800 ms of simulated time, so advancing the clock is what makes the icon blink
 * or the window return. Tests that need the start-up state call Form_Load or Show first, and each
 * test builds its own fixture so that nothing carries over.
 */
#include "shell/SysTray.h"
#include "core/StatusReport.h"
#include "core/Updater.h"
#include "shell/StartUp.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <gtest/gtest.h>

using testing_support::TestPlatform;
using Message = SysTrayIcon::Message;
using WindowState = platform::Form::WindowState;

namespace {

// An updater whose main window has its event procedures but none of the other forms.
struct Fixture {
    // Declaration order matters here: the updater is built from tp's platform, and events, main
    // and tray all refer into the updater, so each must come after what it uses.
    TestPlatform tp;
    WiredUpdater updater{tp.platform()};
    StartUp events{updater, StartupSteps{}};
    frmMain& main = updater.main;
    SysTrayIcon& tray = updater.main.tray;

    // Counts only the adds that the tray accepted; a refused add stays out of the total. The call
    // list is bounded by kCallHistory, so the count covers a whole session only while that session
    // is short.
    int successfulAdds() const {
        int n = 0;
        for (const auto& c : tray.calls())
            n += c.message == Message::Add && c.result;
        return n;
    }
};

const QString kEnglishWaiting =
    QStringLiteral("Select the data you want to download from the menu and then connect your "
                   "Tovrin. ");

} // namespace

// The icon is added once at load. The run and the two waits after it must all go through Modify,
// including the second wait, which starts from a form that is already waiting.
TEST(SysTray, StartUpAddsOneIconAndLaterWaitsOnlyUpdateIt) {
    Fixture f;
    f.events.Form_Load();
    ASSERT_TRUE(f.tray.added());
    EXPECT_EQ(f.successfulAdds(), 1);

    SysTrayUpdating(f.updater);
    SysTrayWait(f.updater);
    SysTrayWait(f.updater);
    EXPECT_EQ(f.successfulAdds(), 1) << "a later wait never adds a second icon";
    const auto& last = f.tray.calls().back();
    EXPECT_EQ(last.message, Message::Modify);
    EXPECT_TRUE(last.result);
    EXPECT_EQ(f.tray.picture(), QString("tray-waiting"));
    EXPECT_EQ(f.tray.tip(), QString("Waiting for Tovrin.."));
}

// Form_Load is left out on purpose of the sequence: the first SysTrayWait has to add the icon by
// itself, which is why call 0 is an Add and call 1 already a Modify.
TEST(SysTray, EveryCallCarriesTheWholeRecord) {
    Fixture f;
    SysTrayWait(f.updater);
    SysTrayUpdating(f.updater);
    f.tp.clock().advance(800);
    // An ASSERT, because calls 0 and 1 are indexed below and a shorter list must end the test
    // before that.
    ASSERT_GE(f.tray.calls().size(), 4u);
    for (const auto& c : f.tray.calls()) {
        EXPECT_EQ(c.record.cbSize, 88);
        EXPECT_EQ(c.record.hWnd, &f.main);
        EXPECT_EQ(c.record.uID, 1);
        EXPECT_EQ(c.record.uFlags, 7);
        EXPECT_EQ(c.record.uCallbackMessage, 0x0200);
    }
    EXPECT_EQ(f.tray.calls()[0].message, Message::Add);
    EXPECT_EQ(f.tray.calls()[1].message, Message::Modify);
}

TEST(SysTray, ALongSessionKeepsOnlyTheLatestCalls) {
    Fixture f;
    f.events.Form_Load();
    // Every run animates the icon; a program left running for months must not keep each frame.
    SysTrayUpdating(f.updater);
    // Three ticks for every slot in the history, so the list must have dropped old entries by now.
    f.tp.clock().advance(800 * 3 * SysTrayIcon::kCallHistory);
    SysTrayWait(f.updater);
    EXPECT_LE(f.tray.calls().size(), SysTrayIcon::kCallHistory);
    EXPECT_EQ(f.tray.calls().back().message, Message::Modify);
    EXPECT_TRUE(f.tray.calls().back().result);
    // The Add from Form_Load is long gone from the bounded list, so whether the icon is present
    // has to be remembered apart from the recorded calls.
    EXPECT_TRUE(f.tray.added());
    EXPECT_EQ(f.tray.picture(), QString("tray-waiting"));
}

// Everything a run can leave behind is first set to the opposite of its waiting value, so each
// check below fails if BackToWaiting skips that item.
TEST(SysTray, WaitingClearsTheRunAndHidesTheWindow) {
    Fixture f;
    f.main.show();
    f.main.prgb1.setValue(95);
    f.updater.state.unitReady = f.updater.state.unitConnected = true;
    f.updater.state.ejectStarted = f.updater.state.serverError = true;
    f.main.tmrSysTrayAnim.setEnabled(true);

    BackToWaiting(f.updater);

    EXPECT_EQ(f.main.lblStatus.caption(), kEnglishWaiting);
    EXPECT_EQ(f.main.prgb1.value(), 0);
    EXPECT_FALSE(f.updater.state.unitReady);
    EXPECT_FALSE(f.updater.state.unitConnected);
    EXPECT_FALSE(f.updater.state.ejectStarted);
    EXPECT_FALSE(f.updater.state.serverError);
    EXPECT_FALSE(f.main.tmrSysTrayAnim.enabled());
    EXPECT_EQ(f.main.windowState(), WindowState::Minimized);
    EXPECT_FALSE(f.main.visible());
}

// Ids without a translation fall back to English, whether they lie between known ones (6) or far
// outside them (42). Ids 5 and 7 share one status text but have different tips, so status and tip
// must be chosen separately.
TEST(SysTray, WaitingTextsByLanguage) {
    const QString spanish =
        QStringLiteral("Seleccione los datos que desea descargar del menú y luego conecte el "
                       "dispositivo Tovrin.");
    struct Case {
        int languageId;
        QString status;
        QString tip;
    };
    const Case cases[] = {
        {0, kEnglishWaiting, "Waiting for Tovrin.."},
        {6, kEnglishWaiting, "Waiting for Tovrin.."},
        {42, kEnglishWaiting, "Waiting for Tovrin.."},
        {1, "Sélectionnez les données à télécharger puis connectez votre Tovrin. ",
         "En attente du Tovrin.."},
        {3, "Valitse tiedot valikosta jotka haluat  ladata ja sitten yhdistä Tovrin. ",
         "Odottaa Tovrinta.."},
        {5, spanish, "A la espera del dispositivo Tovrin.."},
        {7, spanish, "À espera do Tovrin.."},
        {8,
         "Wählen Sie die Daten die Sie herunterladen möchtenaus dem Menü und verbinden Sie danach "
         "Ihr Tovrin",
         "Warten auf Tovrin .."},
    };
    for (const Case& c : cases) {
        // A new fixture for each row, so a text left over from the previous language cannot
        // satisfy the check.
        Fixture f;
        f.updater.state.languageId = static_cast<std::int16_t>(c.languageId);
        SysTrayWait(f.updater);
        EXPECT_EQ(f.main.lblStatus.caption(), c.status) << c.languageId;
        EXPECT_EQ(f.tray.tip(), c.tip) << c.languageId;
    }
    EXPECT_TRUE(WaitingStatusText(8).contains(QStringLiteral("möchtenaus")));
}

TEST(SysTray, UpdatingShowsTheWindowAndBlinks) {
    Fixture f;
    SysTrayWait(f.updater);
    // Taken before the run starts, since in English the run must leave this label text as it is.
    const QString waitingStatus = f.main.lblStatus.caption();

    SysTrayUpdating(f.updater);
    EXPECT_EQ(f.tray.picture(), QString("tray-updating"));
    EXPECT_EQ(f.tray.tip(), QString("Updating Tovrin. Please Wait.."));
    EXPECT_EQ(f.main.lblStatus.caption(), waitingStatus) << "English keeps the label";
    EXPECT_EQ(f.main.windowState(), WindowState::Normal);
    EXPECT_TRUE(f.main.visible());
    EXPECT_TRUE(f.main.hasFocus());
    EXPECT_TRUE(f.main.tmrSysTrayAnim.enabled());

    // The run starts on the updating picture, so the first tick switches to the waiting one and
    // four ticks end on updating again.
    QStringList pictures;
    for (int tick = 0; tick < 4; ++tick) {
        f.tp.clock().advance(800);
        pictures << f.tray.picture();
    }
    EXPECT_EQ(pictures,
              QStringList({"tray-waiting", "tray-updating", "tray-waiting", "tray-updating"}));

    // The phase is never reset: the next run goes on where this one stopped.
    f.tp.clock().advance(800);
    SysTrayWait(f.updater);
    f.tp.clock().advance(5000);
    EXPECT_EQ(f.tray.picture(), QString("tray-waiting")) << "no blinking while waiting";
    // The fifth tick above showed the waiting picture, so the first tick of this run must show
    // updating. Had the phase been reset, it would show waiting, as the first tick of the first
    // run did.
    SysTrayUpdating(f.updater);
    f.tp.clock().advance(800);
    EXPECT_EQ(f.tray.picture(), QString("tray-updating"));
}

// A run sets its texts in two steps, at the start and again on the first tick, and the languages
// differ in which step changes what.
TEST(SysTray, UpdatingTextsByLanguage) {
    struct Case {
        int languageId;
        QString label;     // empty: the label keeps the waiting text
        QString tipBefore; // the tip before the first tick
        QString tipAfter;  // after it
    };
    // For 0, 2, 3 and 4 the tip changes at once and the label stays. For 5, 7 and 8 the label
    // changes at once, while the tip still shows the waiting text until the tick. Ids 2, 3 and 4
    // also have slightly different tips before and after, so the tick writes its own text and does
    // not just repeat the first.
    const Case cases[] = {
        {0, "", "Updating Tovrin. Please Wait..", "Updating Tovrin. Please Wait.."},
        {2, "", "De Tovrin wordt geüpdate. Geduld alstublieft.. ",
         "De Tovrin wordt geüpdate. Geduld alstublieft.."},
        {3, "", "Tovrinn päivitys. Odota..", "Kerrown päivitys. Odota.."},
        {4, "", "Tovrin uppdatering.Vänta..", "Tovrin uppdatering. Vänta.."},
        {5, "Actualizando Tovrin. Espere un momento..", "A la espera del dispositivo Tovrin..",
         "Actualizando Tovrin. Espere un momento.."},
        {7, "Actualizar o Tovrin. Aguarde, por favor..", "À espera do Tovrin..",
         "Actualizar o Tovrin. Aguarde, por favor.."},
        {8, "Tovrin wird aktualisiert. Bitte warten..", "Warten auf Tovrin ..",
         "Tovrin wird aktualisiert. Bitte warten.."},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.updater.state.languageId = static_cast<std::int16_t>(c.languageId);
        SysTrayWait(f.updater);
        const QString waiting = f.main.lblStatus.caption();
        SysTrayUpdating(f.updater);
        EXPECT_EQ(f.main.lblStatus.caption(), c.label.isEmpty() ? waiting : c.label)
            << c.languageId;
        EXPECT_EQ(f.tray.tip(), c.tipBefore) << c.languageId;
        f.tp.clock().advance(800);
        EXPECT_EQ(f.tray.tip(), c.tipAfter) << c.languageId;
    }
}

// The same message shows or hides the window depending on its current state. Loading leaves it
// hidden, so the first double-click must show, restore and focus it, and the second must hide it
// without removing the icon.
TEST(SysTray, DoubleClickTogglesTheWindow) {
    Fixture f;
    f.events.Form_Load();
    ASSERT_FALSE(f.main.visible());

    f.tray.mouseMessage(SysTrayIcon::WM_LBUTTONDBLCLK);
    EXPECT_TRUE(f.main.visible());
    EXPECT_EQ(f.main.windowState(), WindowState::Normal);
    EXPECT_TRUE(f.main.hasFocus());

    f.tray.mouseMessage(SysTrayIcon::WM_LBUTTONDBLCLK);
    EXPECT_FALSE(f.main.visible());
    EXPECT_TRUE(f.tray.added()) << "the program keeps running in the tray";
}

TEST(SysTray, DuringARunTheWindowComesBackWithinOneTick) {
    Fixture f;
    f.events.Form_Load();
    SysTrayUpdating(f.updater);
    // Puts the double-click in the middle of a tick: 100 + 699 = 799 ms is still too early, and
    // one more millisecond reaches 800. Hiding the window therefore must not restart the timer.
    f.tp.clock().advance(100);

    f.tray.mouseMessage(SysTrayIcon::WM_LBUTTONDBLCLK);
    ASSERT_FALSE(f.main.visible());
    f.tp.clock().advance(699);
    EXPECT_FALSE(f.main.visible());
    f.tp.clock().advance(1);
    EXPECT_TRUE(f.main.visible());
    EXPECT_EQ(f.main.windowState(), WindowState::Normal);

    f.main.setWindowState(WindowState::Minimized); // minimised from outside
    // The resize handler is what turns a minimised form into a hidden one; the state change alone
    // is not enough to test that path.
    f.events.Form_Resize();
    ASSERT_FALSE(f.main.visible());
    f.tp.clock().advance(800);
    EXPECT_TRUE(f.main.visible());
    EXPECT_EQ(f.main.windowState(), WindowState::Normal);
}

TEST(SysTray, RightButtonUpAsksForTheMenuAndOtherMessagesAreIgnored) {
    Fixture f;
    f.events.Form_Load();
    int menus = 0;
    QObject::connect(&f.tray, &SysTrayIcon::menuRequested, [&] { ++menus; });
    const std::size_t callsBefore = f.tray.calls().size();
    // The list leaves out 0x0203 and 0x0205, the Win32 values of the two messages that the tray
    // does react to.
    for (int message : {0x0200, 0x0201, 0x0202, 0x0204, 0x0206, 0x0207, 0x0208})
        f.tray.mouseMessage(message);
    EXPECT_EQ(menus, 0);
    EXPECT_FALSE(f.main.visible());
    // An ignored message must not reach the tray as a notify call either.
    EXPECT_EQ(f.tray.calls().size(), callsBefore);

    f.tray.mouseMessage(SysTrayIcon::WM_RBUTTONUP);
    EXPECT_EQ(menus, 1);
    EXPECT_FALSE(f.main.visible()) << "the menu does not bring up the window";
}

// Uses a bare SysTrayIcon to pin the rules of notify: Modify and Delete need an existing icon, Add
// needs there to be none, and a refused call returns false.
TEST(SysTray, TheShellKeepsOneIconAndCutsTheTip) {
    SysTrayIcon tray;
    SysTrayIcon::Record r;
    r.hIcon = "tray-waiting";
    r.szTip = QString(70, QChar(0x00e9)); // é, one byte each in the ANSI code page
    EXPECT_FALSE(tray.notify(Message::Modify, r)) << "nothing to change yet";
    EXPECT_FALSE(tray.notify(Message::Delete, r));
    EXPECT_FALSE(tray.added());
    EXPECT_TRUE(tray.notify(Message::Add, r));
    // 70 characters went in and 63 come back; the tip is cut, and the Add still succeeds.
    EXPECT_EQ(tray.tip(), QString(63, QChar(0x00e9)));
    // The picture is changed before the second Add, so a refused call that still stored its record
    // would show up in the next check.
    r.hIcon = "tray-updating";
    EXPECT_FALSE(tray.notify(Message::Add, r)) << "a second add fails";
    EXPECT_EQ(tray.picture(), QString("tray-waiting")) << "and changes nothing";
    EXPECT_TRUE(tray.notify(Message::Modify, r));
    EXPECT_EQ(tray.picture(), QString("tray-updating"));
    EXPECT_TRUE(tray.notify(Message::Delete, r));
    EXPECT_FALSE(tray.added());
    EXPECT_FALSE(tray.notify(Message::Delete, r));
}

TEST(SysTray, WithoutANotificationAreaTheWindowWaitsOnTheTaskbar) {
    Fixture f;
    // Must come before Show, which decides between hiding the window and leaving it minimised on
    // the taskbar.
    f.tray.setAvailable(false);
    f.events.Show();
    EXPECT_TRUE(f.main.visible());
    EXPECT_EQ(f.main.windowState(), WindowState::Minimized);
    EXPECT_TRUE(f.main.taskVisible) << "the taskbar is the way back to the window";

    // With no icon to return by, closing from the window's own menu must neither unload the
    // program nor hide the window.
    f.events.Unload(UnloadMode::FormControlMenu);
    EXPECT_FALSE(f.events.unloaded());
    EXPECT_TRUE(f.main.visible()) << "the close box minimises instead of hiding";
    EXPECT_EQ(f.main.windowState(), WindowState::Minimized);

    SysTrayUpdating(f.updater);
    f.events.Form_Resize(); // restored from the taskbar
    EXPECT_EQ(f.main.windowState(), WindowState::Normal);
    // With a tray, this minimise and resize would hide the form. Here it stays visible and
    // minimised until the next tick of the run restores it.
    f.updater.main.setWindowState(WindowState::Minimized);
    f.events.Form_Resize();
    EXPECT_TRUE(f.main.visible());
    f.tp.clock().advance(800);
    EXPECT_EQ(f.main.windowState(), WindowState::Normal);
}
