#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

namespace testing_support {

// The digest of the bytes worked out apart from the updater's own digest code, in the form the
// unit's information file writes it: lower-case hex, but a byte below 0x10 is "0" and its digit
// in upper case.
inline QString unitDigestText(const QByteArray& bytes) {
    QString text;
    for (const char c : QCryptographicHash::hash(bytes, QCryptographicHash::Md5)) {
        const auto b = static_cast<unsigned char>(c);
        text += b < 0x10 ? QStringLiteral("0") + QString::number(b, 16).toUpper()
                         : QString::number(b, 16);
    }
    return text;
}

} // namespace testing_support
