// serial.inf comes from a device anyone may have written: its first line, within the limit.
#include "FuzzCheck.h"
#include "FuzzPlatform.h"

#include "device/Identification.h"
#include "platform/Error.h"
#include "platform/Files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::FuzzPlatform& fuzz = fuzzing::FuzzPlatform::instance();
    platform::Files& files = fuzz.platform().files();
    const QString file = fuzz.put(QStringLiteral("serial.inf"), data, size);
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QByteArray line;
    try {
        line = FirstLineOfSerialFile(files, file);
    } catch (const platform::Error&) {
        // put() wrote this file into the prefix just before the call, so a platform::Error cannot
        // be put down to the input: no content may make the reader throw.
        FUZZ_FAIL("a regular file could not be read");
    }
    FUZZ_CHECK(files.openCount() == 0);
    FUZZ_CHECK(line.size() <= kSerialFileLimit);
    FUZZ_CHECK(!line.contains('\r'));
    // An empty line is a prefix of any input, so an empty file passes here; a byte skipped,
    // changed or added does not.
    FUZZ_CHECK(input.startsWith(line));
    return 0;
}
