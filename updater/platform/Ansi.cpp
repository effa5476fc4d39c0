#include "platform/Ansi.h"

#include <array>

namespace platform {
namespace {

// 0x80..0x9F; 0 marks the five codes Windows-1252 leaves undefined (they map to C1 controls).
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

} // namespace

QChar fromAnsiChar(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 && b <= 0x9F && kHigh[b - 0x80] != 0)
        return QChar(kHigh[b - 0x80]);
    return QChar(static_cast<char16_t>(b));
}

char toAnsiChar(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return static_cast<char>(u);
    if (u >= 0x80 && u <= 0x9F) // an undefined code round-trips as itself
        return kHigh[u - 0x80] == 0 ? static_cast<char>(u) : '?';
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == u)
            return static_cast<char>(0x80 + i);
    return '?';
}

QByteArray toAnsi(const QString& text) {
    QByteArray out(text.size(), Qt::Uninitialized);
    char* to = out.data();
    for (QChar c : text) {
        if (c.unicode() < 0x80)
            *to++ = static_cast<char>(c.unicode());
        else if (!c.isLowSurrogate()) // one character outside the BMP gives one "?"
            *to++ = c.isHighSurrogate() ? '?' : toAnsiChar(c);
    }
    out.truncate(to - out.constData());
    return out;
}

QString fromAnsi(const QByteArray& bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* to = out.data();
    for (char c : bytes)
        *to++ = fromAnsiChar(c);
    return out;
}

} // namespace platform
