/*
 * Checks the download settings dialog from end to end: which option each language forces, how the
 * total is added up, what is read from and written to the registry, and what OK, Cancel and the
 * close box leave behind. A fixture joins a test platform with an updater, and its modal hook
 * plays the user, so a dialog "runs" inside the call that opens it. Tests typically load the
 * settings, click or set check boxes, then compare captions and box values or look into the hive.
 * Whether the first-run marker is still in the hive when loading starts decides between the
 * message-and-dialog path and the silent one.
 */
#include "settings/DownloadSettings.h"
#include "core/Updater.h"
#include "core/frmDownloadSettings.h"
#include "platform/MessageBoxes.h"
#include "platform/Registry.h"
#include "settings/FrmLanguage.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <QStringList>
#include <functional>
#include <gtest/gtest.h>

using platform::RegType;
using platform::RegValue;
using testing_support::TestPlatform;

namespace {

// Twelve boxes, index 0 to 11, as the twelve-entry lists compared below require.
constexpr int kOptions = frmDownloadSettings::kOptionCount;

// Builds the value names of one row, without padding: word "Check" and index 11 give "Check11".
QString name(const char* word, int i) {
    return QString::fromLatin1(word) + QString::number(i);
}

// A fresh prefix: "FirstRun" is set, nothing is stored.
struct SettingsFixture : ::testing::Test {
    SettingsFixture() : updater(tp.platform()) {
        // Stands in for the modal loop: it shows the form, lets the scripted user act and returns,
        // so everything in "user" happens while LoadDownloadSettings is still running. The ASSERT
        // leaves only this lambda, not the test. Without a user the form is still visible when the
        // hook returns.
        updater.showModal = [this](platform::Form& form) {
            auto* dialog = dynamic_cast<frmDownloadSettings*>(&form);
            ASSERT_NE(dialog, nullptr);
            events << QStringLiteral("dialog");
            form.show();
            if (user)
                user(*dialog);
        };
        // Boxes and dialogs write into the same list, which is what makes their relative order
        // testable.
        tp.boxes().onShow = [this](const platform::MessageBoxRecord&) {
            events << QStringLiteral("message");
        };
    }
    platform::RegistryHive& hive() { return tp.platform().registry(); }
    frmDownloadSettings& form() { return updater.downloadSettings(); }
    // Call this before LoadDownloadSettings, since loading with the marker present shows the
    // message and opens the dialog.
    void notFirstRun() { hive().deleteValue(kTovrinKey, kFirstRunValue); }
    // Gives nullopt for a value that does not exist, so a test can tell "not stored" from a stored
    // 0.
    std::optional<RegValue> stored(const char* word, int i) {
        return hive().value(kDownloadsKey, name(word, i));
    }
    // Writes one complete row. Check and size come as whole registry values so that a test can
    // also store them with another type, such as the text "1" for a tick.
    void store(int i, const QString& caption, RegValue check, RegValue size) {
        hive().setValue(kDownloadsKey, name("Option", i), RegValue::sz(caption));
        hive().setValue(kDownloadsKey, name("Check", i), check);
        hive().setValue(kDownloadsKey, name("Size", i), size);
    }
    // Reads the state of all boxes in index order: 0 is unticked, 1 ticked and 2 greyed, the state
    // of the forced option.
    std::vector<int> values() {
        std::vector<int> v;
        for (const auto& c : form().chkOptions)
            v.push_back(c.value());
        return v;
    }

    // Must stay declared before the updater: members are built in declaration order and destroyed
    // in reverse, and the updater is constructed from this object's platform.
    TestPlatform tp;
    WiredUpdater updater;
    // Left empty, the dialog returns with no user action.
    std::function<void(frmDownloadSettings&)> user;
    QStringList events;
};

// The expected state when nothing but the forced option counts, for example onlyGreyed(3) is
// twelve zeros with a 2 at index 3. The index is not checked, so it must lie in 0 to 11.
std::vector<int> onlyGreyed(int option) {
    std::vector<int> v(kOptions, 0);
    v[option] = 2;
    return v;
}

TEST_F(SettingsFixture, FirstRunInEnglishShowsTheMessageThenTheDialogAndClearsTheMarker) {
    // Sampled from inside the dialog, because after loading the marker is gone either way. The two
    // checks together pin the order: the marker outlives the dialog and is removed only
    // afterwards.
    bool markerWhileShown = false;
    user = [&](frmDownloadSettings& d) {
        markerWhileShown = hive().value(kTovrinKey, kFirstRunValue).has_value();
        // The downloads key already exists while the dialog is open, before OK has written any
        // row.
        EXPECT_TRUE(hive().keyExists(kDownloadsKey));
        d.chkOptions[1].click();
        cmdOK_Click(updater);
    };
    LoadDownloadSettings(updater);

    EXPECT_EQ(events, (QStringList{QStringLiteral("message"), QStringLiteral("dialog")}));
    ASSERT_EQ(tp.boxes().shown.size(), 1u);
    const platform::MessageBoxRecord& box = tp.boxes().shown[0];
    EXPECT_EQ(box.title, QStringLiteral("Tovrin USB Updater"));
    EXPECT_EQ(box.text, QStringLiteral("Please select which safety camera data you wish to "
                                       "download onto your Tovrin on the next screen"));
    EXPECT_EQ(box.icon, platform::MsgIcon::Information);
    EXPECT_TRUE(markerWhileShown);
    EXPECT_FALSE(hive().value(kTovrinKey, kFirstRunValue).has_value());
    EXPECT_FALSE(form().visible());
    EXPECT_EQ(stored("Option", 1), RegValue::sz(QStringLiteral("UK Schools")));
    EXPECT_EQ(stored("Check", 1), RegValue::dword(1));
    // Saving does not keep the difference between greyed and ticked: the box value 2 is stored as
    // 1.
    EXPECT_EQ(stored("Check", 0), RegValue::dword(1)); // the forced option
    // 400 for the greyed option 0 plus 1400 for the ticked option 1.
    EXPECT_EQ(form().lblFileSize.caption(), QStringLiteral("1800 Kb"));
}

// Title and text are chosen by language id. An id without an entry of its own, here 42, gets the
// English pair. Strings are compared exactly, including the trailing spaces some of them have.
TEST_F(SettingsFixture, FirstRunMessageByLanguage) {
    const QString spanish = QString::fromUtf8(
        "Seleccione las descargas que necesita para su Tovrin en la siguiente pantalla. ");
    const struct {
        std::int16_t id;
        const char* title;
        QString text;
    } cases[] = {
        {1, "Tovrin USB Updater",
         QString::fromUtf8("Sélectionnez la ou les bases de données que vous souhaitez "
                           "télécharger sur la fenêtre suivante.")},
        {2, "Tovrin USB Updater",
         QString::fromUtf8(
             "Selecteer op het volgende scherm welke downloads u voor uw Tovrin nodig hebt. ")},
        {3, "Tovrin USB Päivitysohjelma",
         QString::fromUtf8("Valitse tarvitsemasi tiedostot seuraavalta ruudulta.")},
        {4, "Tovrin USB uppdateringsprogram",
         QString::fromUtf8("Välj filen, som du vill nedladda från nästa rutan. ")},
        {5, "Actualización de Tovrin", spanish},
        {6, "Tovrin USB Updater",
         QStringLiteral("Please select which safety camera data you wish to download onto "
                        "your Tovrin on the next screen")},
        {7, "Actualizador do Tovrin",
         QString::fromUtf8("Por favor, seleccione no próximo ecrã que elementos deseja "
                           "descarregar para o seu Tovrin.")},
        {8, "Tovrin USB Updater", spanish},
        {42, "Tovrin USB Updater",
         QStringLiteral("Please select which safety camera data you wish to download onto "
                        "your Tovrin on the next screen")},
    };
    // Each case needs its own platform, because loading removes the marker and a second load on
    // the same hive would show no message. The locals hide the fixture members of the same name,
    // so the fixture's hook is not installed on them.
    for (const auto& c : cases) {
        TestPlatform tp;
        WiredUpdater updater(tp.platform());
        updater.state.languageId = c.id;
        LoadDownloadSettings(updater);
        ASSERT_EQ(tp.boxes().shown.size(), 1u) << c.id;
        EXPECT_EQ(tp.boxes().shown[0].title, QString::fromUtf8(c.title)) << c.id;
        EXPECT_EQ(tp.boxes().shown[0].text, c.text) << c.id;
    }
}

TEST_F(SettingsFixture, EnglishWithNothingStoredGreysOnlyOptionZero) {
    notFirstRun();
    LoadDownloadSettings(updater);
    // Without the marker, loading is silent: neither the message nor the dialog appears.
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(values(), onlyGreyed(0));
    EXPECT_EQ(form().lblFileSize.caption(), QStringLiteral("400 Kb"));
    EXPECT_FALSE(form().visible());
    // The designed sizes, one for each option. Options 0 to 6 are visible; 7 to 11 are hidden
    // spares of size 0. The size labels themselves stay hidden, as they only carry the numbers
    // that the total is made from.
    const char* sizes[] = {"400", "1400", "100", "250", "250", "100", "0", "0", "0", "0", "0", "0"};
    for (int i = 0; i < kOptions; ++i) {
        EXPECT_EQ(form().chkOptions[i].visible(), i <= 6) << i;
        EXPECT_EQ(form().lblSize[i].caption(), QString::fromLatin1(sizes[i])) << i;
        EXPECT_FALSE(form().lblSize[i].visible()) << i;
    }
}

// Ids outside the known range, here 9, 42 and -3, fall back to option 0. The expected total is the
// designed size of the forced option alone: language 2 forces option 3, which gives 250, and
// language 6 forces option 6, whose size is 0.
TEST_F(SettingsFixture, TheForcedOptionByLanguage) {
    const struct {
        std::int16_t id;
        int option;
        const char* total;
    } cases[] = {
        {0, 0, "400 Kb"}, {1, 2, "100 Kb"}, {2, 3, "250 Kb"},  {3, 5, "100 Kb"},
        {4, 5, "100 Kb"}, {5, 2, "100 Kb"}, {6, 6, "0 Kb"},    {7, 2, "100 Kb"},
        {8, 4, "250 Kb"}, {9, 0, "400 Kb"}, {42, 0, "400 Kb"}, {-3, 0, "400 Kb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ForcedOption(c.id), c.option) << c.id;
        TestPlatform tp;
        // The marker goes before loading, so that no message or dialog comes into play in these
        // cases.
        tp.platform().registry().deleteValue(kTovrinKey, kFirstRunValue);
        WiredUpdater updater(tp.platform());
        updater.state.languageId = c.id;
        LoadDownloadSettings(updater);
        frmDownloadSettings& f = updater.downloadSettings();
        for (int i = 0; i < kOptions; ++i)
            EXPECT_EQ(f.chkOptions[i].value(), i == c.option ? 2 : 0) << c.id << " option " << i;
        EXPECT_EQ(f.lblFileSize.caption(), QString::fromLatin1(c.total)) << c.id;
        // A click cannot switch it off.
        f.chkOptions[c.option].click();
        EXPECT_EQ(f.chkOptions[c.option].value(), 2) << c.id;
        EXPECT_EQ(f.lblFileSize.caption(), QString::fromLatin1(c.total)) << c.id;
    }
}

TEST_F(SettingsFixture, GermanOptionFourStaysGreyedOnEveryClick) {
    notFirstRun();
    updater.state.languageId = 8;
    LoadDownloadSettings(updater);
    // Repeated clicks matter, as a box that toggled or cycled through its states could come back
    // to 2 after some number of clicks. The value is therefore checked after each one.
    for (int click = 0; click < 3; ++click) {
        form().chkOptions[4].click();
        EXPECT_EQ(form().chkOptions[4].value(), 2);
    }
    // Option 0 has no special role when the language forces another option: it stays unticked and
    // its 400 is missing from the total of 250.
    EXPECT_EQ(form().chkOptions[0].value(), 0);
    EXPECT_EQ(form().lblFileSize.caption(), QStringLiteral("250 Kb"));
}

TEST_F(SettingsFixture, ClicksTickAndUntickAndTheTotalFollows) {
    notFirstRun();
    LoadDownloadSettings(updater);
    form().chkOptions[1].click();
    EXPECT_EQ(form().chkOptions[1].value(), 1);
    // 400 + 1400. The next steps add 250 for option 3 (2050), then take the 1400 away again (650).
    EXPECT_EQ(form().lblFileSize.caption(), QStringLiteral("1800 Kb"));
    form().chkOptions[3].click();
    EXPECT_EQ(form().lblFileSize.caption(), QStringLiteral("2050 Kb"));
    form().chkOptions[1].click();
    EXPECT_EQ(form().chkOptions[1].value(), 0);
    EXPECT_EQ(form().lblFileSize.caption(), QStringLiteral("650 Kb"));
}

TEST_F(SettingsFixture, UntickingEverythingStillCountsAndStoresTheForcedOption) {
    notFirstRun();
    updater.state.languageId = 2;
    LoadDownloadSettings(updater);
    // Option 3 is clicked in both rounds too, and must come out greyed each time. Option 6 is left
    // out of the loops and stays at 0 throughout.
    for (int i = 0; i < 6; ++i)
        form().chkOptions[i].click(); // ticks all but the forced 3
    for (int i = 0; i < 6; ++i)
        form().chkOptions[i].click(); // and unticks them again
    EXPECT_EQ(values(), onlyGreyed(3));
    EXPECT_EQ(form().lblFileSize.caption(), QStringLiteral("250 Kb"));
    SaveToRegistry(updater);
    EXPECT_EQ(stored("Check", 3), RegValue::dword(1));
    // An unticked option with a caption is stored with an explicit 0, not left out.
    for (int i : {0, 1, 2, 4, 5, 6})
        EXPECT_EQ(stored("Check", i), RegValue::dword(0)) << i;
}

TEST_F(SettingsFixture, TheTotalCountsTickedAndGreyedNumericSizesInThirtyTwoBits) {
    notFirstRun();
    LoadDownloadSettings(updater);
    frmDownloadSettings& f = form();
    // The sum is a 32-bit number, rounded to even after each addition: 400 + 0.5 gives 400, then
    // 400 + 1.5 = 401.5 gives 402, where rounding halves up would end at 403. A sum above
    // 2147483647 is held there, while a single size beyond 32 bits, like a text that is no number,
    // counts as nothing.
    const struct {
        const char* name;
        std::vector<std::pair<int, const char*>> ticked; // option, size; option 0 stays 400
        const char* total;
    } cases[] = {
        {"beyond 16 bits", {{1, "30000"}, {2, "30000"}}, "60400 Kb"},
        {"not numeric, empty", {{1, "lots"}, {2, ""}}, "400 Kb"},
        {"halves to even after each addition", {{1, "0.5"}, {2, "1.5"}}, "402 Kb"},
        {"spaces and exponent", {{1, " 100 "}, {2, "1e3"}}, "1500 Kb"},
        {"negative", {{1, "-100"}}, "300 Kb"},
        {"held at the top", {{1, "2147483647"}, {2, "2147483647"}}, "2147483647 Kb"},
        {"beyond 32 bits is no size", {{1, "99999999999"}}, "400 Kb"},
    };
    for (const auto& c : cases) {
        for (int i = 1; i < kOptions; ++i) {
            // Clears what the previous case left. The 5 in each unticked row would show up in the
            // total if unticked sizes were counted. Option 0 is skipped, so it stays greyed at
            // 400.
            f.chkOptions[i].setValue(0);
            f.lblSize[i].setCaption(QStringLiteral("5"));
        }
        for (const auto& [option, size] : c.ticked) {
            f.chkOptions[option].setValue(1);
            f.lblSize[option].setCaption(QString::fromLatin1(size));
        }
        // Calls the handler directly, without changing a box. Index 11 is unticked in each case,
        // so the right total shows that the handler adds up all options and not just the one it is
        // called for.
        chkOptions_Click(updater, 11);
        EXPECT_EQ(f.lblFileSize.caption(), QString::fromLatin1(c.total)) << c.name;
    }
    // Hidden options count too, as they are requested.
    f.chkOptions[9].setValue(1);
    // Option 1 is still ticked from the last case, but its oversized number adds nothing, which
    // leaves 400 + 7 = 407.
    f.lblSize[9].setCaption(QStringLiteral("7"));
    chkOptions_Click(updater, 9);
    EXPECT_EQ(f.lblFileSize.caption(), QStringLiteral("407 Kb"));
}

TEST_F(SettingsFixture, TextsByLanguage) {
    const QString english = QStringLiteral(
        "Tick the downloads you want to receive the next time you update your Tovrin. Note: "
        "This download is for Safety Camera or UK Schools data only and does not contain any "
        "mapping data.");
    // Languages 0 and 6 share the English texts except for the size label: "Download Size :"
    // against "Download Size: ". The unknown id 42 follows 0, not 6.
    const struct {
        std::int16_t id;
        QString caption, label1, label3;
    } cases[] = {
        {0, QStringLiteral("Tovrin USB Safety Camera Download Settings"), english,
         QStringLiteral("Download Size :")},
        {6, QStringLiteral("Tovrin USB Safety Camera Download Settings"), english,
         QStringLiteral("Download Size: ")},
        {2, QStringLiteral("Downloadinstellingen Tovrin-flitscamera's."),
         QStringLiteral(
             "Kruis aan welke downloads u wilt ontvangen bij de volgende update van de Tovrin. "),
         QStringLiteral("Downloadgrootte: ")},
        {3, QStringLiteral("Tovrin turvakameralatausten asetukset."),
         QString::fromUtf8(
             "Merkitse valintaruutu niiden vaihtoehtojen kohdalla, jotka haluat ladata "
             "päivittäessäsi Tovrin seuraavan kerran.Huomio: Tämä päivitys on ainoastaan "
             "turvallisuuskamera- sekä Ison-Britannian koulutietokanta eikä sisällä "
             "karttatietoja."),
         QStringLiteral("Ladattavien tiedostojen koko: ")},
        {8, QString::fromUtf8("Tovrin-Radargeräte - Download-Einstellungen"),
         QString::fromUtf8(
             "Wählen Sie die Downloads aus, die Sie bei der nächsten Aktualisierung von Tovrin "
             "empfangen möchten. Hinweis: Dieser Download ist ausschließlich für Radargeräte "
             "oder Schulen in Deutschland, Österreich und der Schweiz und enthält keine "
             "Kartendaten."),
         QString::fromUtf8("Download-Größe: ")},
        {42, QStringLiteral("Tovrin USB Safety Camera Download Settings"), english,
         QStringLiteral("Download Size :")},
    };
    for (const auto& c : cases) {
        TestPlatform tp;
        WiredUpdater updater(tp.platform());
        updater.state.languageId = c.id;
        // Asking for the form is enough to get its texts; LoadDownloadSettings is not called here.
        // The language id has to be set before this line.
        frmDownloadSettings& f = updater.downloadSettings();
        EXPECT_EQ(f.caption(), c.caption) << c.id;
        EXPECT_EQ(f.Label1.caption(), c.label1) << c.id;
        EXPECT_EQ(f.Label3.caption(), c.label3) << c.id;
        EXPECT_EQ(f.bigIcon().picture, QStringLiteral("AAA")) << c.id;
        EXPECT_EQ(f.owner(), &updater.main) << c.id;
    }
}

// Checks the first and sixth names by language. The comparison is exact, so the space before the
// comma in the sixth name of languages 7 and 8 counts.
TEST_F(SettingsFixture, RegionNamesByLanguage) {
    const struct {
        std::int16_t id;
        const char* first;
        const char* sixth;
    } cases[] = {
        {0, "UK Cameras, Eire", "Finland, Denmark, Sweden, Norway"},
        {1, "Le Royaume-Uni", "Finlande, Danemark, Suède, Norvège"},
        {2, "Engeland", "Finland, Denemarken, Zweden, Noorwegen"},
        {3, "Britannian kamerat", "Suomi, Tanska, Ruotsi, Norja"},
        {4, "Engelska kameror", "Finland, Danmark, Sverige, Norge"},
        {5, "Inglaterra", "Finlandia, Dinamarca, Suecia, Noruega"},
        {6, "UK Cameras, Eire", "Finland, Denmark, Sweden, Norway"},
        {7, "Inglaterra", "Finlandia , Dinamarca, Suecia, Noruega"},
        {8, "England", "Finnland , Dänemark, Schweden, Norwegen"},
        {42, "UK Cameras, Eire", "Finland, Denmark, Sweden, Norway"},
    };
    for (const auto& c : cases) {
        TestPlatform tp;
        WiredUpdater updater(tp.platform());
        updater.state.languageId = c.id;
        frmDownloadSettings& f = updater.downloadSettings();
        EXPECT_EQ(f.chkOptions[0].caption(), QString::fromUtf8(c.first)) << c.id;
        EXPECT_EQ(f.chkOptions[5].caption(), QString::fromUtf8(c.sixth)) << c.id;
        // This name is the same in each language listed, and the box is visible whether or not the
        // language forces it.
        EXPECT_EQ(f.chkOptions[6].caption(), QStringLiteral("South Africa")) << c.id;
        EXPECT_TRUE(f.chkOptions[6].visible()) << c.id;
        // Option 7 is the first spare and has no caption until a stored row gives it one.
        EXPECT_EQ(f.chkOptions[7].caption(), QString()) << c.id;
    }
}

TEST_F(SettingsFixture, LanguageSixForcesSouthAfrica) {
    notFirstRun();
    updater.state.languageId = 6;
    LoadDownloadSettings(updater);
    EXPECT_EQ(values(), onlyGreyed(6));
    EXPECT_EQ(form().chkOptions[6].caption(), QStringLiteral("South Africa"));
    EXPECT_EQ(form().Label3.caption(), QStringLiteral("Download Size: "));
    SaveToRegistry(updater);
    // The forced option is stored like the others, although its designed size is 0.
    EXPECT_EQ(stored("Option", 6), RegValue::sz(QStringLiteral("South Africa")));
    EXPECT_EQ(stored("Check", 6), RegValue::dword(1));
}

// Rows are read upwards from index 0, and reading ends at the first index without a stored
// caption. Rows after the gap are ignored and those boxes keep their designed caption and size.
TEST_F(SettingsFixture, ReadingTakesTheStoredCopyAndStopsAtTheFirstGap) {
    notFirstRun();
    store(0, QStringLiteral("UK Cameras"), RegValue::dword(1), RegValue::dword(450));
    // The trailing space has to survive reading, as captions are taken without trimming.
    store(1, QStringLiteral("Corsica "), RegValue::dword(0), RegValue::dword(90));
    // A tick stored as the text "1" counts like the number 1.
    store(2, QStringLiteral("Malta"), RegValue::sz(QStringLiteral("1")), RegValue::dword(12));
    // Only the caption is stored here, so the row is still read: the missing check gives an
    // unticked box and the missing size an empty label, not the designed 250.
    hive().setValue(kDownloadsKey, name("Option", 3), RegValue::sz(QStringLiteral("Ireland")));
    // 4 is missing: 5 is not read
    store(5, QStringLiteral("Iceland"), RegValue::dword(1), RegValue::dword(77));
    LoadDownloadSettings(updater);
    frmDownloadSettings& f = form();
    EXPECT_EQ(f.chkOptions[0].caption(), QStringLiteral("UK Cameras"));
    EXPECT_EQ(f.chkOptions[1].caption(), QStringLiteral("Corsica "));
    EXPECT_EQ(f.chkOptions[2].caption(), QStringLiteral("Malta"));
    EXPECT_EQ(f.chkOptions[3].caption(), QStringLiteral("Ireland"));
    EXPECT_EQ(f.chkOptions[4].caption(), QStringLiteral("Germany, Austria, Switzerland"));
    EXPECT_EQ(f.chkOptions[5].caption(), QStringLiteral("Finland, Denmark, Sweden, Norway"));
    // Option 0 was stored as 1 but shows 2, because the language's forced option is applied on top
    // of the stored ticks. Option 5 is 0 although a tick is stored for it, as it lies behind the
    // gap.
    EXPECT_EQ(values(), (std::vector<int>{2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(f.lblSize[0].caption(), QStringLiteral("450"));
    EXPECT_EQ(f.lblSize[1].caption(), QStringLiteral("90"));
    EXPECT_EQ(f.lblSize[3].caption(), QString()); // no size stored
    EXPECT_EQ(f.lblSize[5].caption(), QStringLiteral("100"));
    // 450 + 12. Option 1 is unticked, so its 90 is left out.
    EXPECT_EQ(f.lblFileSize.caption(), QStringLiteral("462 Kb"));
}

TEST_F(SettingsFixture, ReadingShowsStoredOptionsBeyondTheDesignedOnes) {
    notFirstRun();
    // Thirteen rows, one more than there are boxes, so index 12 must be ignored without harm. Only
    // row 9 is stored as ticked, and row i has size 10 + i.
    for (int i = 0; i < 13; ++i)
        store(i, QStringLiteral("Region %1").arg(i), RegValue::dword(i == 9),
              RegValue::dword(10 + i));
    LoadDownloadSettings(updater);
    for (int i = 0; i < kOptions; ++i) {
        // Options 7 to 11 are hidden by design; a stored row makes them visible.
        EXPECT_TRUE(form().chkOptions[i].visible()) << i;
        EXPECT_EQ(form().chkOptions[i].caption(), QStringLiteral("Region %1").arg(i));
    }
    EXPECT_EQ(form().chkOptions[9].value(), 1);
    // 10 for the forced option 0, whose stored check is 0, plus 19 for option 9.
    EXPECT_EQ(form().lblFileSize.caption(), QStringLiteral("29 Kb"));
}

TEST_F(SettingsFixture, SavingStoresOnlyCaptionsLongerThanTwoAndNumericSizes) {
    notFirstRun();
    LoadDownloadSettings(updater);
    frmDownloadSettings& f = form();
    f.chkOptions[1].setCaption(QString()); // emptied by a refresh
    // Two characters is the longest caption that is not saved; "Eire" with four is. The empty
    // caption of option 1 fails the same rule.
    f.chkOptions[2].setCaption(QStringLiteral("UK"));
    f.chkOptions[3].setCaption(QStringLiteral("Eire"));
    // An empty size and one that is not a number are both replaced by 100 on saving. For option 3
    // that differs from the designed 250, so the check below cannot pass by accident.
    f.lblSize[3].setCaption(QString());
    f.lblSize[4].setCaption(QStringLiteral("many"));
    f.chkOptions[4].click();
    SaveToRegistry(updater);

    // A row is written whole or not at all: without the caption there is no check and no size
    // either.
    EXPECT_FALSE(stored("Option", 1).has_value());
    EXPECT_FALSE(stored("Check", 1).has_value());
    EXPECT_FALSE(stored("Size", 1).has_value());
    EXPECT_FALSE(stored("Option", 2).has_value());
    EXPECT_EQ(stored("Option", 3), RegValue::sz(QStringLiteral("Eire")));
    EXPECT_EQ(stored("Size", 3), RegValue::dword(100));
    // Saving also puts the replacement size back into the label, so form and registry agree
    // afterwards.
    EXPECT_EQ(f.lblSize[3].caption(), QStringLiteral("100"));
    EXPECT_EQ(stored("Size", 4), RegValue::dword(100));
    EXPECT_EQ(stored("Check", 4), RegValue::dword(1));
    EXPECT_EQ(stored("Size", 0), RegValue::dword(400));
    // Options 7 to 11 have no caption.
    for (int i = 7; i < kOptions; ++i)
        EXPECT_FALSE(stored("Option", i).has_value()) << i;

    // The next start reads up to the gap at 1 only.
    WiredUpdater next(tp.platform());
    // Same hive, new updater. Rows 0, 3 and 4 are stored, but 1 is not, so only row 0 is read and
    // option 3 shows its designed name instead of the stored "Eire".
    LoadDownloadSettings(next);
    EXPECT_EQ(next.downloadSettings().chkOptions[0].caption(), QStringLiteral("UK Cameras, Eire"));
    EXPECT_EQ(next.downloadSettings().chkOptions[3].caption(),
              QStringLiteral("Holland, Belgium, Luxembourg"));
}

TEST_F(SettingsFixture, SavingRemovesWhatWasStoredBefore) {
    notFirstRun();
    // This row lies behind a gap and is never read, yet saving has to remove it; otherwise it
    // could return once the rows before it are filled.
    store(11, QStringLiteral("Old region"), RegValue::dword(1), RegValue::dword(5));
    // A value that is not part of a row. It must survive, so saving may not simply delete the
    // whole key.
    hive().setValue(kDownloadsKey, QStringLiteral("Other"), RegValue::dword(3));
    LoadDownloadSettings(updater); // reading stops at the gap at 0
    SaveToRegistry(updater);
    EXPECT_FALSE(stored("Option", 11).has_value());
    EXPECT_FALSE(stored("Check", 11).has_value());
    EXPECT_FALSE(stored("Size", 11).has_value());
    EXPECT_EQ(hive().value(kDownloadsKey, QStringLiteral("Other")), RegValue::dword(3));
    EXPECT_EQ(stored("Option", 6), RegValue::sz(QStringLiteral("South Africa")));
    // A size of 0 is a valid number and is stored as it is; the replacement by 100 applies only to
    // text that is no number.
    EXPECT_EQ(stored("Size", 6), RegValue::dword(0));
}

TEST_F(SettingsFixture, CancelOnlyHidesAndKeepsTheTicks) {
    notFirstRun();
    LoadDownloadSettings(updater);
    ShowDownloadSettings(updater);
    EXPECT_TRUE(form().visible());
    form().chkOptions[2].click();
    cmdCancel_Click(updater);
    EXPECT_FALSE(form().visible());
    EXPECT_EQ(form().chkOptions[2].value(), 1);
    // Cancel writes nothing, not even the row of the forced option.
    EXPECT_FALSE(stored("Option", 0).has_value());
    ShowDownloadSettings(updater);
    cmdOK_Click(updater);
    EXPECT_FALSE(form().visible());
    // The tick was made before Cancel. It stayed in the hidden form, so a later OK stores it.
    EXPECT_EQ(stored("Check", 2), RegValue::dword(1));
}

TEST_F(SettingsFixture, TheCloseBoxIsCancelAndKeepsEverything) {
    notFirstRun();
    updater.state.languageId = 8;
    // Language 8 forces option 4, so the stored tick of option 0 is an ordinary one and reads back
    // as 1, not 2.
    store(0, QStringLiteral("Stored region"), RegValue::dword(1), RegValue::dword(999));
    LoadDownloadSettings(updater);
    ShowDownloadSettings(updater);
    // Kept to compare addresses later: the close box must hide this form and not replace it with a
    // newly loaded one.
    frmDownloadSettings* before = &form();
    form().chkOptions[1].click();
    // A changed size and a changed caption on unticked options would be lost by a reload, which
    // makes them good witnesses that none happens.
    form().lblSize[2].setCaption(QStringLiteral("7"));
    form().chkOptions[3].setCaption(QStringLiteral("From the list"));

    DownloadSettingsCloseBox(updater);

    ASSERT_TRUE(updater.downloadSettingsLoaded());
    frmDownloadSettings& f = form();
    EXPECT_EQ(&f, before) << "nothing is reloaded";
    EXPECT_FALSE(f.visible());
    EXPECT_EQ(f.chkOptions[0].caption(), QStringLiteral("Stored region"));
    EXPECT_EQ(f.chkOptions[0].value(), 1);
    EXPECT_EQ(f.chkOptions[1].value(), 1);
    EXPECT_EQ(f.chkOptions[4].value(), 2);
    EXPECT_EQ(f.chkOptions[3].caption(), QStringLiteral("From the list"));
    EXPECT_EQ(f.lblSize[2].caption(), QStringLiteral("7"));
    // 999 for the stored option 0, 1400 for the clicked option 1 and 250 for the greyed option 4.
    // The 7 of option 2 is not counted, as that box is unticked.
    EXPECT_EQ(f.lblFileSize.caption(), QStringLiteral("2649 Kb"));
    EXPECT_EQ(stored("Check", 1), std::nullopt) << "as Cancel: nothing stored yet";
    EXPECT_EQ(stored("Option", 0), RegValue::sz(QStringLiteral("Stored region")));
}

TEST_F(SettingsFixture, TheCloseBoxOnTheFirstRunDialogEndsTheFirstRunAndKeepsTheTicks) {
    // Closes the dialog from within the modal hook, so the form must still be loaded when the hook
    // returns and LoadDownloadSettings goes on.
    user = [this](frmDownloadSettings& d) {
        d.chkOptions[1].click();
        DownloadSettingsCloseBox(updater);
    };
    LoadDownloadSettings(updater);
    // The first run ends however the dialog is left. With OK the ticks are also stored, whereas
    // here they live only in the form.
    EXPECT_FALSE(hive().value(kTovrinKey, kFirstRunValue).has_value());
    EXPECT_TRUE(updater.downloadSettingsLoaded());
    EXPECT_FALSE(form().visible());
    std::vector<int> ticked = onlyGreyed(0);
    ticked[1] = 1;
    EXPECT_EQ(values(), ticked);
    EXPECT_EQ(form().lblFileSize.caption(), QStringLiteral("1800 Kb"));
    EXPECT_FALSE(stored("Option", 0).has_value());
}

// The first-run dialog opens with the total of what is ticked: the language's forced option.
TEST_F(SettingsFixture, TheFirstRunDialogOpensWithTheForcedOptionsTotal) {
    const struct {
        std::int16_t id;
        const char* total;
    } cases[] = {{0, "400 Kb"}, {1, "100 Kb"}, {2, "250 Kb"},
                 {3, "100 Kb"}, {6, "0 Kb"},   {8, "250 Kb"}};
    for (const auto& c : cases) {
        TestPlatform tp;
        WiredUpdater updater(tp.platform());
        updater.state.languageId = c.id;
        QString shown;
        // Records the total at the moment of opening, before any click could have recalculated it.
        // The cast is unchecked and relies on LoadDownloadSettings opening no other kind of form.
        updater.showModal = [&](platform::Form& form) {
            shown = static_cast<frmDownloadSettings&>(form).lblFileSize.caption();
        };
        LoadDownloadSettings(updater);
        EXPECT_EQ(shown, QString::fromLatin1(c.total)) << c.id;
    }
}

// A size or a tick changed by the program (the region list refresh, the stored copy) shows in
// the total at once, without waiting for a click.
TEST_F(SettingsFixture, TheTotalFollowsEveryTickAndSize) {
    notFirstRun();
    LoadDownloadSettings(updater);
    frmDownloadSettings& f = form();
    // No click handler is called in this test; setting a caption or a value is itself enough to
    // recalculate the total.
    f.lblSize[0].setCaption(QStringLiteral("450"));
    EXPECT_EQ(f.lblFileSize.caption(), QStringLiteral("450 Kb"));
    f.chkOptions[3].setValue(1);
    EXPECT_EQ(f.lblFileSize.caption(), QStringLiteral("700 Kb"));
    // 700 falls back to 450: the box stays ticked, but a size that is no number adds nothing.
    f.lblSize[3].setCaption(QStringLiteral("not a size"));
    EXPECT_EQ(f.lblFileSize.caption(), QStringLiteral("450 Kb"));
}

TEST_F(SettingsFixture, UnloadingAtExitStoresFirst) {
    notFirstRun();
    LoadDownloadSettings(updater);
    form().chkOptions[5].click();
    // Saving reads the boxes of the form, so it has to come before the unload. The stored tick
    // must then outlive the form.
    SaveToRegistry(updater);
    UnloadDownloadSettings(updater);
    EXPECT_FALSE(updater.downloadSettingsLoaded());
    EXPECT_EQ(stored("Check", 5), RegValue::dword(1));
}

} // namespace
