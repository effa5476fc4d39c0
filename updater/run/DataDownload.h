#pragma once

#include "platform/Error.h"

#include <QString>
#include <cstdint>

struct Updater;

// Fetches the check script's answer at `address` into the file `target` (Windows paths),
// showing the progress in the main window. True when the file holds the answer and is not
// empty. A failure throws platform::Error with the number and the localised description the run
// shows: 520 no Internet session, 521 the address could not be opened (-2147220504 for both in
// French), 522 still empty after the second try, or a file operation's own error.
bool DownloadDataFile(Updater& updater, const QString& address, const QString& target);

// 522 and message Z: the answer held nothing.
platform::Error EmptyAnswerError(std::int16_t languageId);

// The agent name every request of the updater carries.
extern const QString kAgentName;
