#include "core/LogFile.h"

#include "core/Updater.h"
#include "platform/Ansi.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Platform.h"

#include <QLocale>
#include <QtGlobal>
#include <ctime>

namespace {

// Windows' long time has no time zone; Qt's long time format ends with one ("t", or "(t)" in
// Spanish, whose brackets would otherwise stay behind empty).
QString withoutTimeZone(const QString& format) {
    const auto zoneAt = [&format](int i) {
        while (i < format.size() && format[i] == QLatin1Char('t'))
            ++i;
        return i;
    };
    QString out;
    bool quoted = false;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        const int bracketedEnd = c == QLatin1Char('(') ? zoneAt(i + 1) : i;
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            out += c;
        } else if (!quoted && bracketedEnd > i + 1 && bracketedEnd < format.size() &&
                   format[bracketedEnd] == QLatin1Char(')')) {
            i = bracketedEnd;
        } else if (!quoted && c == QLatin1Char('t')) {
            while (i + 1 < format.size() && format[i + 1] == QLatin1Char('t'))
                ++i;
        } else {
            out += c;
        }
    }
    return out.trimmed();
}

// The date and time that begin a log line, in Windows-1252. Working out the locale's format
// and the local time costs more than writing the line, so it is done again only when the
// second changes.
const QByteArray& stampNow() {
    static std::int64_t second = -1;
    static QByteArray stamp;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != second) {
        second = now.tv_sec;
        stamp = platform::toAnsi(GeneralDateText(QDateTime::fromSecsSinceEpoch(second)));
    }
    return stamp;
}

enum class Opening { Append, Replace };

// One opening of the log: opens, writes one line, closes. Failures skip the line.
void writeLogLine(Updater& updater, const QString& text, Opening how) {
    platform::Files& files = updater.platform.files();
    int number = 0;
    try {
        number = files.nextFileNumber();
        files.open(updater.state.logFilePath,
                   how == Opening::Append ? platform::OpenMode::Append : platform::OpenMode::Output,
                   number);
        updater.state.logFileNumber = static_cast<std::int16_t>(number);
        files.write(number, stampNow());
        files.writeLine(number, platform::toAnsi(text));
        files.close(number);
    } catch (const platform::Error& e) {
        if (number > 0) {
            try {
                files.close(number);
            } catch (const platform::Error&) {
            }
        }
        qWarning("TovrinUpdater: a log line was skipped: %d %s", e.number,
                 qUtf8Printable(e.description));
    }
}

} // namespace

QString GeneralDateText(const QDateTime& when) {
    return GeneralDateText(when, QLocale::system());
}

QString GeneralDateText(const QDateTime& when, const QLocale& locale) {
    const QString format = locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') +
                           withoutTimeZone(locale.timeFormat(QLocale::LongFormat));
    QString text = locale.toString(when, format);
    // Newer locale data puts a narrow no-break space before AM/PM; Windows-1252 has none.
    text.replace(QChar(0x202F), QLatin1Char(' '));
    // The log is Windows-1252: a locale whose digits or words have no code there (Arabic,
    // Japanese...) would leave only question marks, so such a stamp is written the ISO way.
    if (platform::fromAnsi(platform::toAnsi(text)) != text)
        return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return text;
}

QString ShownAddress(const QString& address) {
    const int scheme = address.indexOf(QStringLiteral("://"));
    const int start = scheme < 0 ? 0 : scheme + 3;
    int end = address.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const int at = address.indexOf(stop, start);
        if (at >= 0 && at < end)
            end = at;
    }
    // The host follows the last "@" of the authority: a password may hold an unescaped "@".
    const int at = end > start ? address.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
    if (at < start)
        return address;
    const int colon = address.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon > at)
        return address;
    return address.left(colon + 1) + QStringLiteral("****") + address.mid(at);
}

int NextFileNumber(Updater& updater) {
    return updater.platform.files().nextFileNumber();
}

QString FileSizeText(Updater& updater, const QString& path, SizeText variant) {
    try {
        return QString::number(updater.platform.files().fileLength(path)) +
               (variant == SizeText::Plain ? QStringLiteral(" bytes") : QStringLiteral(" bytes "));
    } catch (const platform::Error&) {
        return QStringLiteral("NO FILE");
    }
}

void AppendLogLine(Updater& updater, const QString& text) {
    if (!updater.main.mnuMainLogFile.checked())
        return;
    writeLogLine(updater, text, Opening::Append);
}

void AppendLogLineAlways(Updater& updater, const QString& text) {
    writeLogLine(updater, text, Opening::Append);
}

void StartLogFile(Updater& updater) {
    platform::Files& files = updater.platform.files();
    try {
        if (files.exists(updater.state.logFilePath))
            files.remove(updater.state.logFilePath);
    } catch (const platform::Error&) {
    }
    writeLogLine(updater, QStringLiteral(" Updater Ready"), Opening::Replace);
    writeLogLine(updater, QStringLiteral(" List: ") + updater.state.processList, Opening::Append);
}
