#include "platform/Config.h"

#include <QFile>
#include <QStringList>

namespace platform {

namespace {
// "WindowsVersion=5.0      ; a note": a ";" or "#" after a space or tab begins a comment. One
// without a space before it is part of the value (a token text or an address may hold one), as
// is anything between double quotes.
QString withoutComment(const QString& value) {
    bool quoted = false;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && (c == QLatin1Char(';') || c == QLatin1Char('#')) && i > 0 &&
                 (value[i - 1] == QLatin1Char(' ') || value[i - 1] == QLatin1Char('\t')))
            return value.left(i);
    }
    return value;
}
} // namespace

Config::Config(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return;
    QByteArray text = f.readAll();
    // Editors on Windows like to start a UTF-8 file with a byte order mark: the first section
    // would be lost behind it.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    QString section;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        QString v = withoutComment(line.mid(eq + 1)).trimmed();
        if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
            v = v.mid(1, v.size() - 2);
        values_[slot(section, line.left(eq).trimmed())] = v;
    }
}

QString Config::slot(const QString& section, const QString& key) {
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
