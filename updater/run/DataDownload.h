#pragma once

#include "platform/Error.h"

#include <QString>
#include <cstdint>

struct Updater;

// A data answer may be this many times the size its regions announce: room for an answer
// written less tightly than the sizes were counted and for regions grown since the list was
// fetched, while an endless answer still ends after a bounded amount.
constexpr std::int64_t kDataAnswerLimitFactor = 4;
// The least bound, for answers whose regions announce little or no size.
constexpr std::int64_t kDataAnswerLimitFloor = 16 * 1024 * 1024;
// The most bytes a data answer may have when its regions announce expectedBytes.
std::int64_t DataAnswerLimit(std::int64_t expectedBytes);

// Fetches the check script's answer at `address` into the file `target` (Windows paths),
// showing the progress in the main window. True when the file holds the answer and is not
// empty. When the run asks for it (state.cleanAnswerInto), the answer is cleaned into that
// file as it arrives instead, digested on the way and described in state.cleanedAnswer, and
// target is not written (but for an answer only the second try brought, which the cleaning
// step cleans from target); a download that fails then leaves no cleaned file behind. A failure
// throws platform::Error with the number and the localised description the run shows: 520 no
// Internet session, 521 the address could not be opened or the answer broke off or outgrew
// DataAnswerLimit (-2147220504 for both in French), 522 still empty after the second try, 61 no
// room in the target's folder for twice the expected size, or a file operation's own error.
bool DownloadDataFile(Updater& updater, const QString& address, const QString& target);

// 522 and its message: the answer held nothing.
platform::Error EmptyAnswerError(std::int16_t languageId);

// The agent name every request of the updater carries.
extern const QString kAgentName;
