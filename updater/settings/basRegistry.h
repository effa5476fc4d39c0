#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace platform {
class RegistryHive;
}

// The settings store: five operations on the HKEY_LOCAL_MACHINE hive that hide the handles and
// turn every value into a text or a number. None reports a failure: a value that cannot be read
// is the empty text, a write that fails is lost (callers that care read back).
namespace basRegistry {

// A value read from or written to the registry: a text or a number.
class RegistryValue {
public:
    RegistryValue() = default; // the empty text
    RegistryValue(const QString& text) : text_(text) {}
    RegistryValue(const char* text) : text_(QString::fromUtf8(text)) {}
    RegistryValue(std::int32_t number) : number_(number) {}

    bool holdsNumber() const { return number_.has_value(); }
    // The value as text: a number in decimal.
    QString text() const;
    // The test callers use for "present": the text's length is greater than 0 (a number always
    // passes, 0 included).
    bool hasText() const { return !text().isEmpty(); }
    // A number, or a text that reads as one (spaces around it allowed, a fraction rounded half
    // to even), within 32 bits.
    bool isNumeric() const { return numeric().has_value(); }
    // The number; 0 when the value is not numeric.
    std::int32_t toNumber() const { return numeric().value_or(0); }

    bool operator==(const RegistryValue& o) const {
        return holdsNumber() == o.holdsNumber() && text() == o.text();
    }

private:
    std::optional<std::int32_t> numeric() const;
    QString text_;
    std::optional<std::int32_t> number_;
};

// Key paths lie below HKEY_LOCAL_MACHINE, e.g. "Software\Quillmoor Devices Ltd\Tovrin".
bool RegistryKeyExists(const platform::RegistryHive& hive, const QString& path);
// REG_DWORD reads as a number; REG_SZ as its text up to the first NUL; anything else, and a
// missing key or value, as the empty text.
RegistryValue ReadRegistryValue(const platform::RegistryHive& hive, const QString& path,
                                const QString& name);
// Creates the key and its parents. A numeric value is stored as REG_DWORD; any other as REG_SZ,
// trimmed of spaces, with its NUL.
void WriteRegistryValue(platform::RegistryHive& hive, const QString& path, const QString& name,
                        const RegistryValue& value);
void CreateRegistryKey(platform::RegistryHive& hive, const QString& path);
// Does nothing when the key does not exist.
void DeleteRegistryValue(platform::RegistryHive& hive, const QString& path, const QString& name);

} // namespace basRegistry
