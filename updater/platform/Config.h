#pragma once

#include <QString>
#include <map>

namespace platform {

// The program's own settings that are not registry values: $TOVRIN_PREFIX/TovrinUpdater.conf,
// an INI file read by the rules of common::IniFile, which the eject tool and the server follow
// too. Command-line options override values with set(). Secrets read from here are never logged
// or shown.
class Config {
public:
    Config() = default;
    // Reads the file; a missing file leaves every key at its default.
    explicit Config(const QString& file);

    QString value(const QString& section, const QString& key, const QString& fallback = {}) const;
    void set(const QString& section, const QString& key, const QString& value);
    bool contains(const QString& section, const QString& key) const;

private:
    static QString slot(const QString& section, const QString& key);
    std::map<QString, QString> values_; // "section/key" folded -> value
};

} // namespace platform
