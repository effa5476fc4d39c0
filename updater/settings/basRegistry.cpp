/*
 * Reads and writes registry values as either text or a 32-bit number, on top of the platform's
 * hive. Failures are silent: a read gives an empty value and a write does nothing, so a caller
 * that must know reads the value back, as SaveLanguage does.
 */
#include "settings/basRegistry.h"

#include "core/Texts.h"

#include "platform/Ansi.h"
#include "platform/Registry.h"

#include <QRegularExpression>
#include <cmath>

namespace basRegistry {

QString RegistryValue::text() const {
    return number_ ? QString::number(*number_) : text_;
}

// Text counts as a number if it fits 32 bits after rounding: "2.5" gives 2 and "3.5" gives 4. The
// range is tested before the cast, which would otherwise be undefined.
std::optional<std::int32_t> RegistryValue::numeric() const {
    if (number_)
        return number_;
    static const QRegularExpression kNumber(
        QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
    if (!kNumber.match(text_).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double d = text_.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    const double r = std::nearbyint(d); // the default rounding mode: half to even
    if (r < -2147483648.0 || r > 2147483647.0)
        return std::nullopt;
    return static_cast<std::int32_t>(r);
}

bool RegistryKeyExists(const platform::RegistryHive& hive, const QString& path) {
    return hive.keyExists(path);
}

// A missing key, a missing value, another type and a DWORD of the wrong length all look the same
// to the caller.
RegistryValue ReadRegistryValue(const platform::RegistryHive& hive, const QString& path,
                                const QString& name) {
    if (!hive.keyExists(path))
        return {};
    const std::optional<platform::RegValue> v = hive.value(path, name);
    if (!v)
        return {};
    switch (v->type) {
    case platform::RegType::Sz: {
        const int nul = v->data.indexOf('\0');
        return RegistryValue(platform::fromAnsi(nul >= 0 ? v->data.left(nul) : v->data));
    }
    case platform::RegType::Dword: {
        if (v->data.size() != 4)
            return {};
        quint32 n = 0;
        // The lowest byte comes first: 2C 01 00 00 gives 44 + 256 = 300. The unsigned char cast
        // stops bytes from 80 up from spreading their sign.
        for (int i = 0; i < 4; ++i)
            n |= static_cast<quint32>(static_cast<unsigned char>(v->data[i])) << (8 * i);
        return RegistryValue(static_cast<std::int32_t>(n));
    }
    default:
        return {};
    }
}

void WriteRegistryValue(platform::RegistryHive& hive, const QString& path, const QString& name,
                        const RegistryValue& value) {
    if (!hive.createKey(path))
        return;
    // Negative numbers keep their bit pattern as a DWORD, and ReadRegistryValue turns it back.
    if (value.isNumeric())
        hive.setValue(path, name,
                      platform::RegValue::dword(static_cast<quint32>(value.toNumber())));
    else
        hive.setValue(path, name, platform::RegValue::sz(TrimSpaces(value.text())));
}

void CreateRegistryKey(platform::RegistryHive& hive, const QString& path) {
    hive.createKey(path);
}

void DeleteRegistryValue(platform::RegistryHive& hive, const QString& path, const QString& name) {
    if (!RegistryKeyExists(hive, path))
        return;
    hive.deleteValue(path, name);
}

} // namespace basRegistry
