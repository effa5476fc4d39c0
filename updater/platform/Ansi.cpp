/*
 * Converts between QString and Windows-1252 bytes, one character at a time.
 */
#include "platform/Ansi.h"

#include "common/Windows1252.h"

namespace platform {

QChar fromAnsiChar(char c) {
    // Through unsigned char first: where char is signed, byte 0x80 would otherwise reach the table
    // as a negative number.
    return QChar(
        static_cast<char16_t>(common::windows1252::toCodePoint(static_cast<unsigned char>(c))));
}

char toAnsiChar(QChar c) {
    return static_cast<char>(common::windows1252::fromCodePoint(c.unicode()).value_or('?'));
}

QByteArray toAnsi(const QString& text) {
    // One byte per UTF-16 unit is the upper bound; low surrogates write nothing, so the surplus is
    // cut off at the end.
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
