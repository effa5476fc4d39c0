#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <xxhash.h>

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

// The quick hash the copy on the unit is checked with, taken straight from the library in one
// call: 128 bits, high half first, lower-case hex.
inline QString copyCheckText(const QByteArray& bytes) {
    const XXH128_hash_t h = XXH3_128bits(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return QStringLiteral("%1%2")
        .arg(h.high64, 16, 16, QLatin1Char('0'))
        .arg(h.low64, 16, 16, QLatin1Char('0'));
}

} // namespace testing_support
