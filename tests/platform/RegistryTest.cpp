/*
 * Tests RegistryHive, which holds registry keys and values in memory and stores them in a text
 * file in the format of regedit. A change is written when its call returns, unless a Batch is
 * open, which puts off storing until the outermost one ends. Cases write through one hive and read
 * the file back through another, or write the file by hand and load it. setWritable(false) makes
 * storing fail, to show that memory then goes back to what the file holds.
 */
#include "platform/Registry.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::RegistryHive;
using platform::RegType;
using platform::RegValue;
using testing_support::readHostFile;
using testing_support::writeHostFile;

namespace {
// Paths are given to the hive without HKEY_LOCAL_MACHINE; that root appears only in the file's
// section lines.
const QString kTovrin = QStringLiteral("Software\\Quillmoor Devices Ltd\\Tovrin");
}

TEST(Registry, MissingFileStartsWithTheFirstRunMarker) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/system.reg";
    {
        RegistryHive hive(file);
        EXPECT_EQ(hive.value(kTovrin, "FirstRun"), RegValue::sz("1"));
    }
    EXPECT_TRUE(QFile::exists(file));
    // The file exists by now, and an existing file is not given the marker, so it can only have
    // come from what the first hive stored.
    RegistryHive again(file);
    EXPECT_EQ(again.value(kTovrin, "firstrun"), RegValue::sz("1")) << "names ignore case";
}

TEST(Registry, EveryTypeSurvivesARoundTripThroughTheFile) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/system.reg";
    // Written as hex with commas, 300 bytes make 899 characters, which covers a value far longer
    // than the others.
    const QByteArray longBinary(300, '\x7f');
    struct Case {
        const char* name;
        RegValue value;
    };
    // Names need escaping as much as values do, hence the quotes and backslashes in the second
    // name. The last row has an empty name, which is the key's default value. Expand gives its
    // length, eight characters and a closing NUL, because a literal alone would end at the NUL.
    const Case cases[] = {
        {"Plain", RegValue::sz("UK Schools")},
        {"Quotes \"and\" \\slashes", RegValue::sz("a \"quoted\" C:\\path\\")},
        {"Accents", RegValue::sz(QString::fromUtf8("Täby, Sverige €"))},
        {"Empty", RegValue::sz("")},
        {"NoNul", RegValue{RegType::Sz, "abc"}},
        {"LineBreaks", RegValue::sz("two\r\nlines\nand\r")},
        {"Dword", RegValue::dword(8)},
        {"Big", RegValue::dword(0xFFFFFFFFu)},
        {"Expand", RegValue{RegType::ExpandSz, QByteArray("%TEMP%\\x\0", 9)}},
        {"Binary", RegValue{RegType::Binary, QByteArray("\x00\x01\xfe\xff", 4)}},
        {"LongBinary", RegValue{RegType::Binary, longBinary}},
        {"", RegValue::sz("the default value")},
    };
    {
        RegistryHive hive(file);
        for (const Case& c : cases)
            ASSERT_TRUE(hive.setValue(kTovrin + "\\Downloads", c.name, c.value)) << c.name;
        EXPECT_TRUE(hive.createKey("Software\\Quillmoor Devices Ltd\\Kerrow"));
    }
    RegistryHive back(file);
    // The key is asked for as "downloads" though it was created as "Downloads", so the stored
    // spelling does not matter for finding it.
    for (const Case& c : cases)
        EXPECT_EQ(back.value(kTovrin + "\\downloads", c.name), c.value) << c.name;
    EXPECT_TRUE(back.keyExists("Software\\Quillmoor Devices Ltd\\Kerrow"));
    EXPECT_TRUE(back.keyExists("Software\\Quillmoor Devices Ltd")) << "parents exist";
    EXPECT_FALSE(back.keyExists("Software\\Other"));
    // Two hives read from one file must produce the same text, so the output depends on the
    // content alone.
    EXPECT_EQ(back.serialize(), RegistryHive(file).serialize());
}

TEST(Registry, ReadsWhatAPersonWritesByHand) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/system.reg";
    // Forms a person or another tool may write: a byte order mark, comments, blank lines, a dword
    // of one digit, blanks around names and the equals sign, and a hex value carried over to the
    // next line. The order counts as well: "Gone" is set first, and the line with the minus sign
    // then deletes it.
    writeHostFile(file, "\xef\xbb\xbfREGEDIT4\r\n"
                        "; settings for the updater\r\n"
                        "\r\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Quillmoor Devices Ltd\\Tovrin]\r\n"
                        "\"Language\"=dword:8\r\n"
                        "@=\"default\"\r\n"
                        "  \"Spaced\" = \"value with \\\"quotes\\\"\"\r\n"
                        "\"Bytes\"=hex:01,02,\\\r\n"
                        "    03,04\r\n"
                        "\"Gone\"=\"x\"\r\n"
                        "\"Gone\"=-\r\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Quillmoor Devices Ltd\\Kerrow]\r\n"
                        "\"LogFile\"=dword:00000001\r\n");
    RegistryHive hive(file);
    EXPECT_TRUE(hive.setAside().isEmpty());
    EXPECT_EQ(hive.value(kTovrin, "Language"), RegValue::dword(8));
    EXPECT_EQ(hive.value(kTovrin, ""), RegValue::sz("default"));
    EXPECT_EQ(hive.value(kTovrin, "Spaced"), RegValue::sz("value with \"quotes\""));
    // The backslash joins the two lines into 01,02,03,04. None of the four bytes is a NUL, so the
    // plain literal has the right length.
    EXPECT_EQ(hive.value(kTovrin, "Bytes"), (RegValue{RegType::Binary, "\x01\x02\x03\x04"}));
    EXPECT_FALSE(hive.value(kTovrin, "Gone").has_value());
    EXPECT_EQ(hive.value("Software\\Quillmoor Devices Ltd\\Kerrow", "LogFile"), RegValue::dword(1));
    EXPECT_FALSE(hive.value(kTovrin, "FirstRun").has_value())
        << "an existing file is not a first run";
}

TEST(Registry, ReadsTheUnicodeExportFormat) {
    RegistryHive hive;
    // In this format the text types are hex in UTF-16, low byte first: 41,00 is A, 42,00 is B and
    // 00,00 is the closing NUL. The hive keeps them as the three bytes compared below, one per
    // character.
    hive.parse("Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\X]\n"
               "\"Exp\"=hex(2):41,00,42,00,00,00\n");
    EXPECT_EQ(hive.value("Software\\X", "Exp"),
              (RegValue{RegType::ExpandSz, QByteArray("AB\0", 3)}));
}

TEST(Registry, CorruptFileIsKeptAsideAndTheProgramGoesOn) {
    // Each text breaks one rule: no header, a value before any key, a dword that is not hex, a
    // section line without its closing bracket, a name without its closing quote, and a root other
    // than HKEY_LOCAL_MACHINE.
    const char* corrupt[] = {
        "not a registry\n",
        "REGEDIT4\n\"Orphan\"=\"x\"\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\X]\n\"Bad\"=dword:xyz\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\X\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\X]\n\"Open=\"x\"\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\X]\n",
    };
    for (const char* text : corrupt) {
        QTemporaryDir dir;
        const QString file = dir.path() + "/system.reg";
        writeHostFile(file, text);
        RegistryHive hive(file);
        EXPECT_FALSE(hive.setAside().isEmpty()) << text;
        EXPECT_EQ(readHostFile(hive.setAside()), QByteArray(text)) << "kept unchanged";
        // In some of the texts the line that opens this key is well formed and comes before the
        // bad one. Nothing read up to the error may remain, so the key must not exist.
        EXPECT_FALSE(hive.keyExists("Software\\X"));
        EXPECT_FALSE(hive.value(kTovrin, "FirstRun").has_value()) << "an empty hive";
        // The hive stays usable, and its next write must not touch the copy that was set aside.
        EXPECT_TRUE(hive.setValue("Software\\Y", "v", RegValue::dword(1)));
        EXPECT_EQ(readHostFile(hive.setAside()), QByteArray(text)) << "never overwritten";
    }
}

TEST(Registry, ARefusedWriteIsNotSeenByTheNextRead) {
    QTemporaryDir dir;
    RegistryHive hive(dir.path() + "/system.reg");
    ASSERT_TRUE(hive.setValue(kTovrin, "Language", RegValue::dword(1)));
    // From here on storing fails. Each call has to answer false and take its change back, or reads
    // would show something the file does not hold.
    hive.setWritable(false);
    EXPECT_FALSE(hive.setValue(kTovrin, "Language", RegValue::dword(8)));
    EXPECT_FALSE(hive.createKey("Software\\New"));
    EXPECT_FALSE(hive.deleteValue(kTovrin, "Language"));
    EXPECT_EQ(hive.value(kTovrin, "Language"), RegValue::dword(1));
    EXPECT_FALSE(hive.keyExists("Software\\New"));
}

TEST(Registry, ChangesAreWrittenAtomically) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/system.reg";
    RegistryHive hive(file);
    hive.setValue(kTovrin, "Language", RegValue::dword(3));
    EXPECT_FALSE(QFile::exists(file + ".tmp")) << "no temporary file is left behind";
    // The hive is still open here, so the change was stored by the call itself and not on
    // destruction. A dword is written as eight hex digits, 3 as 00000003.
    EXPECT_TRUE(readHostFile(file).contains("\"Language\"=dword:00000003"));
    EXPECT_TRUE(hive.deleteValue(kTovrin, "Language"));
    EXPECT_FALSE(readHostFile(file).contains("Language"));
}

// A batch's changes reach the file together when it ends, and are undone together when they
// cannot be stored; reads within the batch see them.
TEST(Registry, ABatchIsStoredOnceAtItsEnd) {
    // The same steps run with storing allowed and with it refused; only what follows the end of
    // the batch differs.
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable);
        QTemporaryDir dir;
        const QString file = dir.path() + "/system.reg";
        RegistryHive hive(file);
        ASSERT_TRUE(hive.setValue(kTovrin, "Language", RegValue::dword(1)));
        const QByteArray before = readHostFile(file);
        // Storing is switched off only after Language has reached the file, so there is a known
        // content to fall back to.
        hive.setWritable(writable);
        {
            RegistryHive::Batch batch(hive);
            // This succeeds even when the hive cannot store: within a batch a change is made in
            // memory, and a refusal has its effect only at the end.
            EXPECT_TRUE(hive.setValue(kTovrin, "Option0", RegValue::sz("UK Cameras")));
            {
                // The inner batch ends before the outer one and must not store anything, which the
                // comparison with the earlier file content shows.
                RegistryHive::Batch inner(hive);
                EXPECT_TRUE(hive.deleteValue(kTovrin, "Language"));
            }
            EXPECT_EQ(readHostFile(file), before) << "nothing stored before the batch ends";
            EXPECT_EQ(hive.value(kTovrin, "Option0"), RegValue::sz("UK Cameras"));
            EXPECT_FALSE(hive.value(kTovrin, "Language").has_value());
        }
        if (writable) {
            EXPECT_TRUE(readHostFile(file).contains("\"Option0\"=\"UK Cameras\""));
            EXPECT_FALSE(readHostFile(file).contains("Language"));
        } else {
            // The undo works both ways: the added Option0 is gone again, and the deleted Language
            // is back with its value 1.
            EXPECT_EQ(readHostFile(file), before);
            EXPECT_FALSE(hive.value(kTovrin, "Option0").has_value());
            EXPECT_EQ(hive.value(kTovrin, "Language"), RegValue::dword(1));
        }
    }
}
