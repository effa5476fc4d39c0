#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// The ANSI code page is Windows-1252 (common/Windows1252.h, the server's table too): files,
// answers and digests are 8-bit text in it. A character without a code there becomes "?".
QByteArray toAnsi(const QString& text);
QString fromAnsi(const QByteArray& bytes);
char toAnsiChar(QChar c);
QChar fromAnsiChar(char c);

} // namespace platform
