#pragma once

#include <QDate>
#include <QString>
#include <functional>

struct Updater;

// Writes the unit's information file "warn.inf" next to the database the run has just copied:
// the database version from today's local date and the digest over the processed file and the
// serial number (the one the run took while it wrote the processed file, when it left one in
// state.cleanedAnswer for that file and serial number). A failure clears unitReady and leaves
// no warn.inf. The closing log line is written whether or not logging is on.
void CreateInf(Updater& updater);
// The same with the local date taken from today (tests fix the day).
void CreateInf(Updater& updater, const std::function<QDate()>& today);

// The information file while it is written, in the unit's root (an 8.3 name, as a FAT unit
// wants); renamed to warn.inf once it is complete and on the device.
inline const char* const kInfoTempName = "warninf.tmp";

// "1." + the year's last two digits + "." + month + "." + day: 15 March 2006 is 1.06.3.15.
QString DatabaseVersion(const QDate& date);
