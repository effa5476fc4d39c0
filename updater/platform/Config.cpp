/*
 * Keeps settings in one map, filled from an INI file and overwritten by set(). Reads and writes
 * both go through slot(), so section and key are matched without regard to case.
 */
#include "platform/Config.h"

#include "common/IniFile.h"

#include <QFile>
#include <cstdio>

namespace platform {

Config::Config(const QString& file) {
    std::string error;
    const auto ini = common::IniFile::read(QFile::encodeName(file).toStdString(), &error);
    // No result without an error text is passed over silently; with one it is reported on stderr.
    // Either way the map stays empty and value() returns the fallbacks.
    if (!ini) {
        if (!error.empty())
            std::fprintf(stderr, "TovrinUpdater: the settings file %s is ignored: %s\n",
                         qPrintable(file), error.c_str());
        return;
    }
    for (const common::IniFile::Entry& entry : ini->entries())
        values_[slot(QString::fromStdString(entry.section), QString::fromStdString(entry.key))] =
            QString::fromStdString(entry.value);
}

QString Config::slot(const QString& section, const QString& key) {
    // Section "Server" with key "Port" becomes "server/port".
    return (section + QLatin1Char('/') + key).toCaseFolded();
}

QString Config::value(const QString& section, const QString& key, const QString& fallback) const {
    const auto it = values_.find(slot(section, key));
    return it == values_.end() ? fallback : it->second;
}

void Config::set(const QString& section, const QString& key, const QString& value) {
    values_[slot(section, key)] = value;
}

bool Config::contains(const QString& section, const QString& key) const {
    return values_.count(slot(section, key)) > 0;
}

} // namespace platform
