/*
 * Checks how the interface language is chosen, stored and read back. On a first start loading asks
 * through a dialog, on later starts it takes the registry value, and the same dialog can be opened
 * again at any time. The fixture's modal hook notes the dialog's caption and then lets a scripted
 * user click a button or close it. A click changes the language id held by the updater and writes
 * it to the hive, so most tests compare those two places.
 */
#include "settings/FrmLanguage.h"
#include "core/Texts.h"
#include "core/Updater.h"
#include "platform/MessageBoxes.h"
#include "platform/Registry.h"
#include "settings/DownloadSettings.h"
#include "settings/basRegistry.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <functional>
#include <gtest/gtest.h>

using platform::RegValue;
using testing_support::TestPlatform;

namespace {

// A fresh prefix: the hive starts with "FirstRun", as on the first start.
struct LanguageFixture : ::testing::Test {
    LanguageFixture() : updater(tp.platform()) {
        // Runs in place of the modal loop and accepts only the language dialog; another form fails
        // the assertion. The caption is noted before the user acts, because a click changes the
        // current language.
        updater.showModal = [this](platform::Form& form) {
            auto* dialog = dynamic_cast<FrmLanguage*>(&form);
            ASSERT_NE(dialog, nullptr);
            captions.push_back(dialog->caption());
            if (user)
                user(*dialog);
        };
    }
    platform::RegistryHive& hive() { return tp.platform().registry(); }
    // Sets up a later start. The marker has to go as well, since with it LoadLanguage would ask
    // instead of reading the value.
    void setStored(const RegValue& v) {
        hive().deleteValue(kTovrinKey, kFirstRunValue);
        hive().setValue(kTovrinKey, kLanguageValue, v);
    }
    std::optional<RegValue> stored() { return hive().value(kTovrinKey, kLanguageValue); }

    // Declared before the updater, which is constructed from its platform.
    TestPlatform tp;
    WiredUpdater updater;
    std::function<void(FrmLanguage&)> user; // what the user does while the dialog is up
    std::vector<QString> captions;          // of every dialog shown
};

TEST_F(LanguageFixture, FirstStartChoosingGermanStoresEight) {
    // The button index is the language id, so button 8 stores 8.
    user = [](FrmLanguage& d) { d.cmdLanguage[8].click(); };
    LoadLanguage(updater);
    ASSERT_EQ(captions.size(), 1u);
    EXPECT_EQ(captions[0], QStringLiteral("Please select language"));
    EXPECT_EQ(updater.state.languageId, 8);
    EXPECT_EQ(stored(), RegValue::dword(8));
    // The download settings take the marker away later.
    EXPECT_TRUE(hive().value(kTovrinKey, kFirstRunValue).has_value());
    EXPECT_TRUE(tp.boxes().shown.empty());
}

TEST_F(LanguageFixture, FirstStartClosedWithoutChoosingStoresEnglish) {
    updater.state.languageId = 3; // whatever it was, the first start begins in English
    // Closing makes no choice, so the 0 that ends up in the hive is written without any button
    // click.
    user = [](FrmLanguage& d) { d.Unload(); };
    LoadLanguage(updater);
    EXPECT_EQ(updater.state.languageId, 0);
    EXPECT_EQ(stored(), RegValue::dword(0));
}

TEST_F(LanguageFixture, FirstStartWithoutAnyoneToAskStoresEnglish) {
    // An empty hook means no dialog can be shown. The first start must cope with that and still
    // store a language.
    updater.showModal = nullptr;
    LoadLanguage(updater);
    EXPECT_EQ(updater.state.languageId, 0);
    EXPECT_EQ(stored(), RegValue::dword(0));
}

TEST_F(LanguageFixture, AFirstRunMarkerOfDwordZeroCountsAndAnEmptyTextDoesNot) {
    // Overwrites the marker with an empty text. The value still exists, but it no longer counts as
    // a first start, so its mere presence is not the test.
    hive().setValue(kTovrinKey, kFirstRunValue, RegValue::sz(QString()));
    LoadLanguage(updater);
    EXPECT_TRUE(captions.empty());

    // The number 0 does count as a marker, and the dialog appears.
    hive().setValue(kTovrinKey, kFirstRunValue, RegValue::dword(0));
    user = [](FrmLanguage& d) { d.cmdLanguage[5].click(); };
    LoadLanguage(updater);
    EXPECT_EQ(captions.size(), 1u);
    EXPECT_EQ(stored(), RegValue::dword(5));
}

TEST_F(LanguageFixture, LaterStartsUseTheStoredValueWithoutAsking) {
    // The stored number is read as signed and must fit 16 bits: 70000 and -40000 lie outside
    // -32768 to 32767 and give 0, while 32767 and -1 are kept. A number stored as text is
    // accepted, but binary data is not, even when its byte is 8.
    const struct {
        const char* name;
        RegValue stored;
        std::int16_t expected;
    } cases[] = {
        {"Portuguese", RegValue::dword(7), 7},
        {"six", RegValue::dword(6), 6},
        {"German", RegValue::dword(8), 8},
        {"text number", RegValue::sz(QStringLiteral("4")), 4},
        {"not a number", RegValue::sz(QStringLiteral("Deutsch")), 0},
        {"empty text", RegValue::sz(QString()), 0},
        {"binary", RegValue{platform::RegType::Binary, QByteArray("\x08", 1)}, 0},
        {"forty-two", RegValue::dword(42), 42},
        {"beyond 16 bits", RegValue::dword(70000), 0},
        {"below 16 bits", RegValue::dword(static_cast<quint32>(-40000)), 0},
        {"16-bit limit", RegValue::dword(32767), 32767},
        {"negative", RegValue::dword(static_cast<quint32>(-1)), -1},
    };
    for (const auto& c : cases) {
        // Wipes the previous case's result, so that an expected 0 cannot fail because of an older
        // id.
        updater.state.languageId = 0;
        setStored(c.stored);
        LoadLanguage(updater);
        EXPECT_EQ(updater.state.languageId, c.expected) << c.name;
    }
    EXPECT_TRUE(captions.empty());
}

TEST_F(LanguageFixture, NothingStoredKeepsTheLanguage) {
    hive().deleteValue(kTovrinKey, kFirstRunValue);
    updater.state.languageId = 0;
    // Unlike a first start, this one neither asks nor writes a default: the value is still missing
    // afterwards.
    LoadLanguage(updater);
    EXPECT_EQ(updater.state.languageId, 0);
    EXPECT_FALSE(stored().has_value());
}

TEST_F(LanguageFixture, FortyTwoTakesTheEnglishTextsAndForcesOptionZero) {
    // 42 fits 16 bits, so it is kept as the id and not corrected to 0. Each lookup by language
    // then has to fall back to English on its own.
    setStored(RegValue::dword(42));
    LoadLanguage(updater);
    ASSERT_EQ(updater.state.languageId, 42);
    EXPECT_EQ(errorTitle(updater.state.languageId), QStringLiteral("Tovrin Updater Error"));
    EXPECT_EQ(LanguageDialogCaption(updater.state.languageId),
              QStringLiteral("Please select language"));
    EXPECT_EQ(ForcedOption(updater.state.languageId), 0);
    // The marker is gone, so this opens no dialog. That matters here, because the fixture's hook
    // would reject the settings form.
    LoadDownloadSettings(updater);
    EXPECT_EQ(updater.downloadSettings().chkOptions[0].value(), 2);
    EXPECT_EQ(updater.downloadSettings().chkOptions[0].caption(),
              QStringLiteral("UK Cameras, Eire"));
}

TEST_F(LanguageFixture, AButtonStoresAndAppliesItsLanguage) {
    setStored(RegValue::dword(0));
    // Covers buttons 6 and 7 too, which are hidden in the layout but still work when clicked.
    for (int index = 0; index < FrmLanguage::kButtonCount; ++index) {
        user = [index](FrmLanguage& d) { d.cmdLanguage[index].click(); };
        ShowLanguageDialog(updater);
        EXPECT_EQ(updater.state.languageId, index);
        EXPECT_EQ(stored(), RegValue::dword(index));
    }
    EXPECT_TRUE(tp.boxes().shown.empty());
}

TEST_F(LanguageFixture, TheMenuDialogSpeaksTheCurrentLanguageAndItsCloseBoxChangesNothing) {
    setStored(RegValue::dword(8));
    // Loads German first, so that the dialog opens with "Sprache" and not with the English caption
    // of a first start.
    LoadLanguage(updater);
    user = [](FrmLanguage& d) { d.Unload(); };
    ShowLanguageDialog(updater);
    ASSERT_EQ(captions.size(), 1u);
    EXPECT_EQ(captions[0], QStringLiteral("Sprache"));
    EXPECT_EQ(updater.state.languageId, 8);
    EXPECT_EQ(stored(), RegValue::dword(8));
}

TEST_F(LanguageFixture, ARegistryThatRefusesTheWriteIsReportedAndTheLanguageStillChanges) {
    setStored(RegValue::dword(0));
    // Must follow setStored, which itself needs to write to the hive.
    hive().setWritable(false);
    user = [](FrmLanguage& d) { d.cmdLanguage[1].click(); };
    ShowLanguageDialog(updater);
    ASSERT_EQ(tp.boxes().shown.size(), 1u);
    const platform::MessageBoxRecord& box = tp.boxes().shown[0];
    EXPECT_EQ(box.text, QStringLiteral("The language could not be stored in the registry"));
    EXPECT_EQ(box.title, QStringLiteral("Tovrin Updater Error"));
    EXPECT_EQ(box.icon, platform::MsgIcon::None);
    // The choice holds for the running program although the registry keeps the old 0, so the two
    // differ until a later write succeeds.
    EXPECT_EQ(updater.state.languageId, 1);
    EXPECT_EQ(stored(), RegValue::dword(0));
}

TEST_F(LanguageFixture, ARefusedWriteOnTheFirstStartIsReportedOnce) {
    hive().setWritable(false);
    user = [](FrmLanguage& d) { d.cmdLanguage[8].click(); };
    LoadLanguage(updater);
    // One box for the whole start: a failed write must not be reported a second time on the way
    // out of LoadLanguage.
    EXPECT_EQ(tp.boxes().shown.size(), 1u);
    EXPECT_EQ(updater.state.languageId, 8);
}

TEST_F(LanguageFixture, TheDialogIsUnloadedByItsButtonAndTakesNoSecondChoice) {
    setStored(RegValue::dword(0));
    // The checks run inside the hook, while the dialog object certainly still exists. The first
    // click unloads it, and from then on clicks must be ignored, so 3 stays and 4 is never stored.
    user = [](FrmLanguage& d) {
        EXPECT_FALSE(d.unloaded());
        d.cmdLanguage[3].click();
        EXPECT_TRUE(d.unloaded());
        EXPECT_FALSE(d.visible());
        d.cmdLanguage[4].click(); // a late click on a window that is going away
    };
    ShowLanguageDialog(updater);
    EXPECT_EQ(updater.state.languageId, 3);
    EXPECT_EQ(stored(), RegValue::dword(3));
}

TEST(FrmLanguage, ButtonsAsDesigned) {
    TestPlatform tp;
    WiredUpdater updater(tp.platform());
    FrmLanguage d(updater);
    // Listed by place on the form, row by row, which is not the order of the ids: the third row
    // holds 2 and 8. Positions are in twips, with columns 2400 and rows 1440 apart.
    const struct {
        int index;
        const char* toolTip;
        int left, top;
        bool shown;
    } cases[] = {
        {0, "English", 360, 360, true},      {1, "French", 2760, 360, true},
        {3, "Finnish", 360, 1800, true},     {4, "Swedish", 2760, 1800, true},
        {2, "Dutch", 360, 3240, true},       {8, "German", 2760, 3240, true},
        {5, "Spanish", 360, 4680, true},     {6, "French", 5160, 3240, false},
        {7, "Portugese", 5160, 1800, false},
    };
    for (const auto& c : cases) {
        const LanguageButton& b = d.cmdLanguage[c.index];
        EXPECT_EQ(b.toolTip, QString::fromUtf8(c.toolTip)) << c.index;
        EXPECT_EQ(b.leftTwips, c.left) << c.index;
        EXPECT_EQ(b.topTwips, c.top) << c.index;
        EXPECT_EQ(b.visible(), c.shown) << c.index;
        // The hidden ones also stand outside the client area.
        EXPECT_EQ(b.leftTwips + FrmLanguage::kButtonWidthTwips <= FrmLanguage::kClientWidthTwips,
                  c.shown)
            << c.index;
    }
    EXPECT_FALSE(d.visible());
    EXPECT_EQ(d.bigIcon().picture, QStringLiteral("AAA"));
    EXPECT_EQ(d.owner(), &updater.main);
    EXPECT_EQ(updater.main.bigIcon().picture, QStringLiteral("AAA"));
}

TEST(FrmLanguage, CaptionByLanguage) {
    const struct {
        std::int16_t id;
        const char* caption;
    } cases[] = {
        {0, "Please select language"},
        {1, "Langue"},
        {2, "Taal"},
        {3, "Kieli"},
        {4, "Språk"},
        {5, "Idioma"},
        {6, "Please select language"},
        {7, "língua"},
        {8, "Sprache"},
        {9, "Please select language"},
        {-1, "Please select language"},
    };
    for (const auto& c : cases) {
        TestPlatform tp;
        WiredUpdater updater(tp.platform());
        // Has to come before the dialog is built, because the caption is already in place after
        // construction. Ids without a caption of their own, such as 9 and -1, get the English one.
        updater.state.languageId = c.id;
        FrmLanguage d(updater);
        EXPECT_EQ(d.caption(), QString::fromUtf8(c.caption)) << c.id;
    }
}

} // namespace
