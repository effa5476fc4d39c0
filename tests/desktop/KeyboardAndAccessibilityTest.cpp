// What a screen reader and a keyboard meet: Qt's accessibility tree of every window, the Tab
// order, Enter and Space, and the dialogs' title bars.
#include "core/Updater.h"
#include "core/frmDownloadSettings.h"
#include "settings/DownloadSettings.h"
#include "settings/FrmLanguage.h"
#include "settings/gui/DownloadSettingsDialog.h"
#include "settings/gui/LanguageDialog.h"
#include "settings/gui/SettingsWindows.h"
#include "shell/gui/MainWindow.h"
#include "support/GuiApp.h"
#include "support/SettingsWindowsFixture.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using testing_support::TestPlatform;
using testing_support::whenShown;
using testing_support::windowOf;

namespace {

// Qt makes the interface on demand and gives null for an object it has none for, so callers assert
// before using one they are unsure of.
QAccessibleInterface* accessible(QObject* o) {
    return QAccessible::queryAccessibleInterface(o);
}

// Every descendant of the window in the accessibility tree.
void collect(QAccessibleInterface* node, QList<QAccessibleInterface*>& out) {
    // Depth first, each parent before its own children, so a search through the list meets the
    // nodes in tree order. The node passed in must not be null; null children are skipped.
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (!child)
            continue;
        out << child;
        collect(child, out);
    }
}

// Sends the key straight to the target, whichever window is active, and returns once it has been
// handled. Both halves are needed: a button goes down on the press of Space and clicks on its
// release.
void press(QWidget* target, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &down);
    QCoreApplication::sendEvent(target, &up);
}

// The widgets in the order Tab visits them, from first, among those given.
QList<QWidget*> tabOrder(QWidget* first, const QList<QWidget*>& among) {
    QList<QWidget*> order;
    QWidget* w = first;
    // The focus chain is a ring, so the walk normally ends back at first. The limit of 200 steps
    // stops it if first is not met again.
    for (int i = 0; i < 200 && w; ++i) {
        // The chain also holds widgets that Tab does not stop at, such as labels; only those in
        // among are kept, each once.
        if (among.contains(w) && !order.contains(w))
            order << w;
        w = w->nextInFocusChain();
        if (w == first)
            break;
    }
    return order;
}

// Row by row, left to right: each next one is lower, or on the same row to the right.
bool readingOrder(const QList<QWidget*>& order) {
    for (int i = 1; i < order.size(); ++i) {
        const QRect a = order[i - 1]->geometry();
        const QRect b = order[i]->geometry();
        // Two widgets share a row when their tops differ by less than half the smaller height.
        // With heights 20 and 24 the limit is 10: tops at 100 and 108 are one row, 100 and 112 are
        // two. Geometry is relative to the parent, so the widgets compared need a common one.
        const bool sameRow = std::abs(a.y() - b.y()) < std::min(a.height(), b.height()) / 2;
        // Within a row x must grow, and an equal x fails too. Between rows only a step upwards
        // fails.
        if (sameRow ? b.x() <= a.x() : b.y() < a.y())
            return false;
    }
    return true;
}

using testing_support::WindowsFixture;

} // namespace

TEST(MainWindowAccessibility, EveryControlHasANameAndItsRole) {
    testing_support::guiApp();
    TestPlatform tp;
    Updater updater(tp.platform());
    // Set before the window is built, so the checks below show that it takes over values already
    // there; the caption changed at the end shows that it also follows later ones.
    updater.main.lblStatus.setCaption(QStringLiteral("Updating Tovrin. Please Wait.."));
    updater.main.prgb1.setValue(40);
    MainWindow window(updater.main);

    QList<QAccessibleInterface*> all;
    collect(accessible(&window), all);
    // Gives the first node of that role which stands for a real widget, or null, which is why each
    // result is asserted before use.
    auto find = [&](QAccessible::Role role) -> QAccessibleInterface* {
        for (QAccessibleInterface* i : all)
            if (i->role() == role && i->object() && i->object()->isWidgetType())
                return i;
        return nullptr;
    };
    QAccessibleInterface* bar = find(QAccessible::ProgressBar);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(QAccessible::Name), QStringLiteral("Updating Tovrin. Please Wait.."));
    ASSERT_NE(bar->valueInterface(), nullptr);
    EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 40);
    QAccessibleInterface* banner = find(QAccessible::Graphic);
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->text(QAccessible::Name), QStringLiteral("Tovrin"));
    QAccessibleInterface* status = find(QAccessible::StaticText);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("Updating Tovrin. Please Wait.."));
    EXPECT_NE(find(QAccessible::MenuBar), nullptr);

    // The status follows: the bar is renamed with it.
    updater.main.lblStatus.setCaption(QStringLiteral("Download Complete."));
    EXPECT_EQ(bar->text(QAccessible::Name), QStringLiteral("Download Complete."));
}

TEST(MainWindowAccessibility, TheMenusItemsAreNamedWithTheirCheckMark) {
    testing_support::guiApp();
    TestPlatform tp;
    Updater updater(tp.platform());
    MainWindow window(updater.main);
    updater.main.mnuMainLogFile.setChecked(true);
    QAccessibleInterface* menu = accessible(window.mainMenu());
    ASSERT_NE(menu, nullptr);
    QStringList names;
    // Stays false when no item's name contains "Log", so the last check also fails if the item is
    // missing.
    bool logChecked = false;
    for (int i = 0; i < menu->childCount(); ++i) {
        QAccessibleInterface* item = menu->child(i);
        names << item->text(QAccessible::Name);
        if (item->text(QAccessible::Name).contains(QStringLiteral("Log")))
            logChecked = item->state().checked && item->state().checkable;
    }
    // Compares the whole list, so an extra, missing or reordered item fails.
    EXPECT_EQ(names, QStringList({QStringLiteral("Download Settings"), QStringLiteral("Language"),
                                  QStringLiteral("Create Log File"), QStringLiteral("Exit")}));
    EXPECT_TRUE(logChecked);
}

TEST_F(WindowsFixture, SettingsDialogReadsTheForcedRegionAsCheckedAndUnavailable) {
    LoadDownloadSettings(updater);
    ShowDownloadSettings(updater);
    // The settings window is looked up right after the call, which returns while the dialog is
    // still open.
    auto* w = windowOf<DownloadSettingsDialog>();
    ASSERT_NE(w, nullptr);

    struct Case {
        int option;
        bool checked, unavailable;
    };
    // English: the first region is the forced one; the second starts clear.
    for (const Case& c : {Case{0, true, true}, Case{1, false, false}}) {
        QAccessibleInterface* box = accessible(w->option(c.option));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->role(), QAccessible::CheckBox);
        EXPECT_EQ(box->text(QAccessible::Name), w->option(c.option)->text()) << c.option;
        EXPECT_TRUE(box->state().checkable) << c.option;
        // The state holds one-bit fields; the casts turn them into bool for the comparison.
        EXPECT_EQ(bool(box->state().checked), c.checked) << c.option;
        EXPECT_EQ(bool(box->state().disabled), c.unavailable) << c.option;
    }
    // A tick changes what is read out.
    w->option(1)->click();
    // state() returns a copy of the moment, so it has to be asked again after the click.
    EXPECT_TRUE(accessible(w->option(1))->state().checked);
    EXPECT_FALSE(accessible(w->option(1))->state().disabled);
    for (QPushButton* b : {w->okButton(), w->cancelButton()}) {
        EXPECT_EQ(accessible(b)->role(), QAccessible::Button);
        EXPECT_FALSE(accessible(b)->text(QAccessible::Name).isEmpty());
    }
    w->cancelButton()->click();
}

TEST_F(WindowsFixture, SettingsDialogWorksFromTheKeyboard) {
    LoadDownloadSettings(updater);
    ShowDownloadSettings(updater);
    auto* w = windowOf<DownloadSettingsDialog>();
    ASSERT_NE(w, nullptr);
    frmDownloadSettings& f = updater.downloadSettings();

    // No minimise, no maximise: a fixed dialog.
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    // Equal minimum and maximum sizes leave nothing to resize.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());

    // Tab goes through the visible regions row by row, then OK, then Cancel.
    QList<QWidget*> focusable;
    // Hidden boxes are left out, since they cannot take the focus and would make the expected
    // count too high.
    for (int i = 0; i < frmDownloadSettings::kOptionCount; ++i)
        if (w->option(i)->isVisible())
            focusable << w->option(i);
    focusable << w->okButton() << w->cancelButton();
    const QList<QWidget*> order = tabOrder(w->option(0), focusable);
    // A widget missing from the focus chain shows up here as a shorter list. The last two entries
    // are the buttons: of 10 widgets, the first 8 are checked for reading order.
    EXPECT_EQ(order.size(), focusable.size());
    EXPECT_TRUE(readingOrder(order.mid(0, order.size() - 2)));
    EXPECT_EQ(order.mid(order.size() - 2), QList<QWidget*>({w->okButton(), w->cancelButton()}));

    // Space ticks the focused box; Enter on a box presses OK.
    w->option(1)->setFocus();
    // The box starts clear, so one Space must bring the form's own value to 1, not just the tick
    // on the screen.
    press(w->option(1), Qt::Key_Space);
    EXPECT_EQ(f.chkOptions[1].value(), 1);
    EXPECT_TRUE(w->okButton()->isDefault());
    // A check box does not act on Return itself, so the key goes on to the dialog, which presses
    // its default button; hence the check of isDefault() just before.
    press(w->option(1), Qt::Key_Return);
    EXPECT_FALSE(f.visible()) << "Enter did not press OK";
}

TEST_F(WindowsFixture, LanguageDialogNamesItsFlagsAndWorksFromTheKeyboard) {
    // Starts from another language, so the 8 checked at the end has to come from the key press.
    updater.state.languageId = 0;
    // Shows that the callback ran through to its key press. Without it, a callback that never ran
    // would leave its checks silently undone, and a failed ASSERT inside leaves only the lambda.
    bool checked = false;
    whenShown([&] {
        auto* w = windowOf<LanguageDialog>();
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
        QList<QWidget*> flags;
        // Hidden buttons are checked for role, name and focus policy too; only the visible ones
        // join the Tab order.
        for (int i = 0; i < FrmLanguage::kButtonCount; ++i) {
            QToolButton* b = w->button(i);
            QAccessibleInterface* a = accessible(b);
            EXPECT_EQ(a->role(), QAccessible::Button) << i;
            // The tool tip doubles as the name that is read out, so a button without one would
            // fail the next check.
            EXPECT_EQ(a->text(QAccessible::Name), b->toolTip()) << i;
            EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << i;
            EXPECT_NE(b->focusPolicy() & Qt::TabFocus, 0) << i;
            if (b->isVisible())
                flags << b;
        }
        EXPECT_EQ(accessible(w->button(8))->text(QAccessible::Name), QStringLiteral("German"));
        // Tab follows the grid of flags, not the languages' numbers.
        const QList<QWidget*> order = tabOrder(flags.first(), flags);
        EXPECT_EQ(order.size(), flags.size());
        EXPECT_TRUE(readingOrder(order));
        // Enter picks the focused flag (Space does as for every button).
        w->button(8)->setFocus();
        checked = true;
        press(w->button(8), Qt::Key_Return);
    });
    // The callback has to be in place before this call, as the dialog has already been dealt with
    // when it returns.
    ShowLanguageDialog(updater);
    EXPECT_TRUE(checked);
    EXPECT_EQ(updater.state.languageId, 8) << "Enter on the German flag did not pick it";
    // Carries out pending deleteLater() calls now; with no event loop running here, those objects
    // would otherwise outlive the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
