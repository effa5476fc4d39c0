// Windows-1252 on both sides of the wire: the server's conversions round-trip, and the server
// and the updater read every byte as the same character.
#include "FuzzCheck.h"

#include "Codepage.h"
#include "platform/Ansi.h"

#include <QByteArray>
#include <QString>
#include <string>

using updateserver::Codepage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const QByteArray qbytes(bytes.data(), static_cast<qsizetype>(bytes.size()));

    // Bytes to text and back, on each side.
    const std::string utf8 = Codepage::windows1252ToUtf8(bytes);
    FUZZ_CHECK(Codepage::isValidUtf8(utf8));
    FUZZ_CHECK(Codepage::utf8ToWindows1252(utf8) == bytes);
    FUZZ_CHECK(platform::toAnsi(platform::fromAnsi(qbytes)) == qbytes);
    FUZZ_CHECK(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())) ==
               platform::fromAnsi(qbytes));

    // The same bytes as UTF-8 text: what converts comes back unchanged.
    if (const auto ansi = Codepage::utf8ToWindows1252(bytes)) {
        FUZZ_CHECK(Codepage::isValidUtf8(bytes));
        FUZZ_CHECK(Codepage::windows1252ToUtf8(*ansi) == bytes);
        const QString text = QString::fromUtf8(qbytes);
        FUZZ_CHECK(platform::toAnsi(text) ==
                   QByteArray(ansi->data(), static_cast<qsizetype>(ansi->size())));
    }
    FUZZ_CHECK(Codepage::isValidUtf8(Codepage::guessToUtf8(bytes)));
    FUZZ_CHECK(Codepage::isAscii(bytes) == (Codepage::windows1252ToUtf8(bytes) == bytes));
    return 0;
}
