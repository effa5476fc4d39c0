#include "settings/basRegistry.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

using basRegistry::RegistryValue;
using platform::RegType;
using platform::RegValue;

namespace basRegistry {
void PrintTo(const RegistryValue& v, std::ostream* os) {
    *os << (v.holdsNumber() ? "number " : "text \"") << v.text().toStdString()
        << (v.holdsNumber() ? "" : "\"");
}
} // namespace basRegistry

namespace {
const QString kKey = QStringLiteral("Software\\Quillmoor Devices Ltd\\Tovrin");
}

TEST(basRegistry, ReadConvertsByType) {
    platform::RegistryHive hive;
    hive.setValue(kKey, QStringLiteral("FirstRun"), RegValue::dword(0));
    hive.setValue(kKey, QStringLiteral("Big"), RegValue::dword(0xFFFFFFFFu));
    hive.setValue(kKey, QStringLiteral("Sz"), RegValue::sz(QStringLiteral("UK Schools")));
    hive.setValue(kKey, QStringLiteral("EmptySz"), RegValue::sz(QString()));
    hive.setValue(kKey, QStringLiteral("NoNul"), RegValue{RegType::Sz, QByteArray("abc")});
    hive.setValue(kKey, QStringLiteral("Inner"), RegValue{RegType::Sz, QByteArray("ab\0cd\0", 6)});
    hive.setValue(kKey, QStringLiteral("Expand"),
                  RegValue{RegType::ExpandSz, QByteArray("x\0", 2)});
    hive.setValue(kKey, QStringLiteral("Binary"), RegValue{RegType::Binary, QByteArray("\1\2", 2)});
    hive.setValue(kKey, QStringLiteral("ShortDword"),
                  RegValue{RegType::Dword, QByteArray("\1", 1)});
    hive.setValue(kKey, QStringLiteral("Latin"),
                  RegValue{RegType::Sz, QByteArray("Espa\xf1"
                                                   "a\0",
                                                   7)});

    const struct {
        const char* name;
        RegistryValue expected;
        bool present;
    } cases[] = {
        {"FirstRun", RegistryValue(0), true}, // REG_DWORD 0 counts as present
        {"Big", RegistryValue(-1), true},
        {"Sz", RegistryValue("UK Schools"), true},
        {"EmptySz", RegistryValue(), false}, // an empty REG_SZ counts as missing
        {"NoNul", RegistryValue("abc"), true},
        {"Inner", RegistryValue("ab"), true},
        {"Expand", RegistryValue(), false},
        {"Binary", RegistryValue(), false},
        {"ShortDword", RegistryValue(), false},
        {"Latin", RegistryValue(QStringLiteral("Espa\u00f1a")), true},
        {"Missing", RegistryValue(), false},
    };
    for (const auto& c : cases) {
        const RegistryValue v = basRegistry::ReadRegistryValue(hive, kKey, c.name);
        EXPECT_EQ(v, c.expected) << c.name;
        EXPECT_EQ(v.hasText(), c.present) << c.name;
    }
    EXPECT_FALSE(basRegistry::ReadRegistryValue(hive, QStringLiteral("Software\\None"),
                                                QStringLiteral("FirstRun"))
                     .hasText());
}

TEST(basRegistry, WriteStoresNumbersAsDwordAndTextTrimmedWithItsNul) {
    platform::RegistryHive hive;
    const QString key = kKey + QStringLiteral("\\Downloads");
    const struct {
        const char* name;
        RegistryValue written;
        RegValue stored;
    } cases[] = {
        {"Check0", RegistryValue("1"), RegValue::dword(1)},
        {"Size0", RegistryValue(2500), RegValue::dword(2500)},
        {"Spaced", RegistryValue(" 7 "), RegValue::dword(7)},
        {"Negative", RegistryValue("-3"), RegValue::dword(0xFFFFFFFDu)},
        {"Half", RegistryValue("2.5"), RegValue::dword(2)}, // rounded half to even
        {"Option0", RegistryValue(" UK Schools "),
         RegValue{RegType::Sz, QByteArray("UK Schools\0", 11)}},
        {"Tabbed", RegistryValue("\tA "), RegValue{RegType::Sz, QByteArray("\tA\0", 3)}},
        {"Empty", RegistryValue(""), RegValue{RegType::Sz, QByteArray("\0", 1)}},
        {"Huge", RegistryValue("99999999999"),
         RegValue{RegType::Sz, QByteArray("99999999999\0", 12)}},
        {"Words", RegistryValue("1 2"), RegValue{RegType::Sz, QByteArray("1 2\0", 4)}},
    };
    for (const auto& c : cases) {
        basRegistry::WriteRegistryValue(hive, key, c.name, c.written);
        EXPECT_EQ(hive.value(key, c.name), std::optional<RegValue>(c.stored)) << c.name;
    }
    EXPECT_TRUE(basRegistry::RegistryKeyExists(hive, kKey)) << "parents are created";
}

TEST(basRegistry, CreateAndDelete) {
    platform::RegistryHive hive;
    const QString key = QStringLiteral("Software\\Quillmoor Devices Ltd\\Kerrow");
    EXPECT_FALSE(basRegistry::RegistryKeyExists(hive, key));
    basRegistry::DeleteRegistryValue(hive, key, QStringLiteral("LogFile"));
    EXPECT_FALSE(basRegistry::RegistryKeyExists(hive, key)) << "deleting creates nothing";

    basRegistry::CreateRegistryKey(hive, key);
    EXPECT_TRUE(basRegistry::RegistryKeyExists(hive, key));
    basRegistry::WriteRegistryValue(hive, key, QStringLiteral("LogFile"), 1);
    basRegistry::DeleteRegistryValue(hive, key, QStringLiteral("logfile"));
    EXPECT_FALSE(hive.value(key, QStringLiteral("LogFile")).has_value());
    EXPECT_TRUE(basRegistry::RegistryKeyExists(hive, key));
}

TEST(basRegistry, AWriteThatFailsIsLostSilently) {
    platform::RegistryHive hive;
    hive.setWritable(false);
    basRegistry::WriteRegistryValue(hive, kKey, QStringLiteral("Language"), 3);
    EXPECT_FALSE(basRegistry::ReadRegistryValue(hive, kKey, QStringLiteral("Language")).hasText());
}

TEST(basRegistry, ValueHelpers) {
    EXPECT_EQ(RegistryValue(0).text(), QStringLiteral("0"));
    EXPECT_TRUE(RegistryValue(0).hasText());
    EXPECT_FALSE(RegistryValue().hasText());
    EXPECT_FALSE(RegistryValue().isNumeric());
    EXPECT_FALSE(RegistryValue("abc").isNumeric());
    EXPECT_FALSE(RegistryValue("nan").isNumeric());
    EXPECT_TRUE(RegistryValue("1e2").isNumeric());
    EXPECT_EQ(RegistryValue("1e2").toNumber(), 100);
    EXPECT_EQ(RegistryValue("3.5").toNumber(), 4);
}
