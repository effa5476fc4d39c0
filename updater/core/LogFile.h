#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

struct Updater;

// The desktop log of one run of the program: "TovrinUSBLog.txt", Windows-1252 text, CR LF,
// one line per write (date and time followed directly by the caller's text). A line that
// cannot be written is skipped: the log never ends a run or the program.

// The lowest file number no open file holds; a caller whose log line quotes the log's number
// takes it just before AppendLogLine.
int NextFileNumber(Updater& updater);

// Appends date-time + text when the check mark of mnuMainLogFile is on.
void AppendLogLine(Updater& updater, const QString& text);
// Appends date-time + text whether or not logging is on.
void AppendLogLineAlways(Updater& updater, const QString& text);

// The size of a file as log lines quote it: its length followed by " bytes" (Plain) or " bytes "
// (SpaceAfter, where more follows on the line), or "NO FILE" when it cannot be read.
enum class SizeText { Plain, SpaceAfter };
QString FileSizeText(Updater& updater, const QString& path, SizeText variant);

// Replaces the log with a new one holding " Updater Ready" and " List: " + processList.
void StartLogFile(Updater& updater);

// The system's general date format: the locale's short date, a space, its long time (without
// a time zone); "yyyy-MM-dd HH:mm:ss" where that cannot be written in Windows-1252.
QString GeneralDateText(const QDateTime& when);
// The same in a given locale.
QString GeneralDateText(const QDateTime& when, const QLocale& locale);

// An address as the log and the console show it: a password in it (http://user:pass@host/)
// becomes "****", everything else is kept character for character. Requests use the real one.
QString ShownAddress(const QString& address);
