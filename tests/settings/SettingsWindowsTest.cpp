#include "settings/gui/SettingsWindows.h"
#include "core/Updater.h"
#include "core/frmDownloadSettings.h"
#include "settings/DownloadSettings.h"
#include "settings/FrmLanguage.h"
#include "settings/gui/DownloadSettingsDialog.h"
#include "settings/gui/LanguageDialog.h"
#include "shell/gui/MainWindow.h"
#include "support/GuiApp.h"
#include "support/SettingsWindowsFixture.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using testing_support::TestPlatform;
using testing_support::whenShown;
using testing_support::windowOf;

namespace {

using testing_support::WindowsFixture;

TEST_F(WindowsFixture, TheSettingsWindowShowsTheFormAsDesigned) {
    LoadDownloadSettings(updater);
    frmDownloadSettings& f = updater.downloadSettings();
    auto* w = windowOf<DownloadSettingsDialog>();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->isVisible());
    // The design's arrangement, at least as large as designed, scaled for the font.
    const TwipsScale& s = w->scale();
    EXPECT_GE(s.pixelsPerTwipX(), TwipsScale::kDesignPixelsPerTwip);
    EXPECT_GE(s.pixelsPerTwipY(), TwipsScale::kDesignPixelsPerTwip);
    EXPECT_EQ(w->size(), s.size(6270, 4020));
    EXPECT_EQ(w->option(3)->geometry(), s.rect(3240, 1470, 2655, 375));
    EXPECT_EQ(w->option(8)->geometry().topLeft(), s.rect(360, 2580, 1, 1).topLeft());
    EXPECT_EQ(w->okButton()->geometry(), s.rect(3840, 3465, 975, 375));
    EXPECT_EQ(w->cancelButton()->text(), QStringLiteral("Cancel"));

    ShowDownloadSettings(updater);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isModal());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Tovrin USB Safety Camera Download Settings"));
    EXPECT_EQ(w->option(0)->text(), QStringLiteral("UK Cameras, Eire"));
    EXPECT_EQ(w->option(0)->checkState(), Qt::Checked) << "the forced option is drawn ticked";
    EXPECT_FALSE(w->option(7)->isVisible());
    EXPECT_EQ(w->fileSize()->text(), QStringLiteral("400 Kb"));
    EXPECT_EQ(w->label3()->text(), QStringLiteral("Download Size :"));

    // Clicks go through the form: the forced option stays greyed, others tick and count.
    w->option(0)->click();
    EXPECT_EQ(w->option(0)->checkState(), Qt::Checked);
    EXPECT_EQ(f.chkOptions[0].value(), 2);
    w->option(1)->click();
    EXPECT_EQ(f.chkOptions[1].value(), 1);
    EXPECT_EQ(w->option(1)->checkState(), Qt::Checked);
    EXPECT_EQ(w->fileSize()->text(), QStringLiteral("1800 Kb"));
    w->option(1)->click();
    EXPECT_EQ(w->option(1)->checkState(), Qt::Unchecked);

    w->cancelButton()->click();
    EXPECT_FALSE(f.visible());
    EXPECT_FALSE(w->isVisible());
}

// Greyed is drawn as a tick box that is ticked and disabled, not as the partly-ticked square,
// and the box still takes clicks (the form keeps the forced one greyed).
TEST_F(WindowsFixture, TheForcedOptionIsDrawnTickedAndDimmed) {
    LoadDownloadSettings(updater);
    ShowDownloadSettings(updater);
    auto* w = windowOf<DownloadSettingsDialog>();
    ASSERT_NE(w, nullptr);
    QCheckBox* forced = w->option(0);
    auto drawnAs = [&](Qt::CheckState state, bool enabled) {
        QCheckBox reference(forced->text(), w);
        reference.setPalette(forced->palette());
        reference.setGeometry(forced->geometry());
        reference.setCheckState(state);
        reference.setEnabled(enabled);
        return reference.grab().toImage();
    };
    const QImage shown = forced->grab().toImage();
    EXPECT_EQ(shown, drawnAs(Qt::Checked, false));
    EXPECT_NE(shown, drawnAs(Qt::PartiallyChecked, true));
    EXPECT_NE(w->option(1)->grab().toImage(), drawnAs(Qt::Unchecked, false));
    EXPECT_TRUE(forced->isEnabled());
    forced->click();
    EXPECT_EQ(updater.downloadSettings().chkOptions[0].value(), 2);
    EXPECT_EQ(forced->grab().toImage(), drawnAs(Qt::Checked, false));
}

TEST_F(WindowsFixture, CaptionsFromTheServerShowAsPlainText) {
    LoadDownloadSettings(updater);
    frmDownloadSettings& f = updater.downloadSettings();
    f.chkOptions[2].setCaption(QStringLiteral("Holland & <b>Belgium</b>"));
    f.Label1.setCaption(QStringLiteral("<i>not italic</i>"));
    auto* w = windowOf<DownloadSettingsDialog>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->option(2)->text(), QStringLiteral("Holland && <b>Belgium</b>"));
    EXPECT_EQ(w->label1()->textFormat(), Qt::PlainText);
    EXPECT_EQ(w->fileSize()->textFormat(), Qt::PlainText);
    EXPECT_EQ(w->label1()->text(), QStringLiteral("<i>not italic</i>"));
}

TEST_F(WindowsFixture, TheCloseBoxHidesTheWindowAndKeepsTheTicks) {
    LoadDownloadSettings(updater);
    ShowDownloadSettings(updater);
    QPointer<DownloadSettingsDialog> w = windowOf<DownloadSettingsDialog>();
    ASSERT_TRUE(w);
    w->option(3)->click();
    w->close();
    EXPECT_TRUE(updater.downloadSettingsLoaded());
    EXPECT_FALSE(updater.downloadSettings().visible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(w.isNull()) << "the same window comes back";
    EXPECT_FALSE(w->isVisible());
    ShowDownloadSettings(updater);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->option(3)->checkState(), Qt::Checked);
    EXPECT_EQ(w->fileSize()->text(), QStringLiteral("650 Kb"));
}

TEST_F(WindowsFixture, TheFirstRunDialogIsModalUntilOK) {
    tp.platform().registry().setValue(kTovrinKey, kFirstRunValue,
                                      platform::RegValue::sz(QStringLiteral("1")));
    bool wasModal = false;
    whenShown([&] {
        auto* w = windowOf<DownloadSettingsDialog>();
        ASSERT_NE(w, nullptr);
        wasModal = w->isVisible() && w->windowModality() == Qt::ApplicationModal;
        w->option(5)->click();
        w->okButton()->click();
    });
    LoadDownloadSettings(updater);
    EXPECT_TRUE(wasModal);
    auto* w = windowOf<DownloadSettingsDialog>();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->windowModality(), Qt::NonModal);
    EXPECT_EQ(tp.platform().registry().value(kDownloadsKey, QStringLiteral("Check5")),
              platform::RegValue::dword(1));
}

TEST_F(WindowsFixture, TheFirstRunDialogClosedWithItsCloseBoxEndsTheModalDisplay) {
    tp.platform().registry().setValue(kTovrinKey, kFirstRunValue,
                                      platform::RegValue::sz(QStringLiteral("1")));
    whenShown([] { windowOf<DownloadSettingsDialog>()->close(); });
    LoadDownloadSettings(updater);
    EXPECT_TRUE(updater.downloadSettingsLoaded());
    EXPECT_EQ(updater.downloadSettings().lblFileSize.caption(), QStringLiteral("400 Kb"));
}

TEST_F(WindowsFixture, TheLanguageWindowHasItsFlagsAndAButtonEndsIt) {
    updater.state.languageId = 4;
    bool checked = false;
    whenShown([&] {
        auto* w = windowOf<LanguageDialog>();
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Språk"));
        const TwipsScale& s = w->scale();
        EXPECT_GE(s.pixelsPerTwipX(), TwipsScale::kDesignPixelsPerTwip);
        EXPECT_EQ(s.pixelsPerTwipX(), s.pixelsPerTwipY()) << "the flags keep their shape";
        EXPECT_EQ(w->size(), s.size(5175, 6240));
        EXPECT_EQ(w->button(8)->geometry(), s.rect(2760, 3240, 2295, 1335));
        EXPECT_EQ(w->button(8)->toolTip(), QStringLiteral("German"));
        EXPECT_EQ(w->button(7)->toolTip(), QStringLiteral("Portugese"));
        EXPECT_FALSE(w->button(7)->isVisible());
        EXPECT_FALSE(w->button(6)->isVisible());
        for (int i : {0, 1, 2, 3, 4, 5, 8})
            EXPECT_TRUE(w->button(i)->isVisible()) << i;
        if (LanguageDialog::flagPicturesAvailable())
            EXPECT_FALSE(w->button(8)->icon().isNull());
        else
            EXPECT_EQ(w->button(8)->text(), QStringLiteral("German"));
        checked = true;
        w->button(8)->click();
    });
    ShowLanguageDialog(updater);
    EXPECT_TRUE(checked);
    EXPECT_EQ(updater.state.languageId, 8);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(windowOf<LanguageDialog>(), nullptr);
}

TEST_F(WindowsFixture, TheLanguageWindowsCloseBoxChangesNothing) {
    updater.state.languageId = 2;
    whenShown([] { windowOf<LanguageDialog>()->close(); });
    ShowLanguageDialog(updater);
    EXPECT_EQ(updater.state.languageId, 2);
    EXPECT_FALSE(tp.platform().registry().value(kTovrinKey, kLanguageValue).has_value());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(windowOf<LanguageDialog>(), nullptr);
}

} // namespace
