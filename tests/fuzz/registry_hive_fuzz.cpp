// The registry hive's reader: any file parses or is refused with a ParseError, and what it
// parses it writes back as text that reads back to the same hive.
#include "FuzzCheck.h"

#include "platform/Registry.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    platform::RegistryHive hive;
    try {
        hive.parse(text);
    } catch (const platform::RegistryHive::ParseError& e) {
        FUZZ_CHECK(e.line >= 1);
        FUZZ_CHECK(!e.message.isEmpty());
        return 0;
    }
    const QByteArray written = hive.serialize();
    platform::RegistryHive again;
    try {
        again.parse(written);
    } catch (const platform::RegistryHive::ParseError&) {
        FUZZ_FAIL("the hive's own text does not parse");
    }
    FUZZ_CHECK(again.serialize() == written);
    return 0;
}
