#pragma once

#include <QString>
#include <cstdint>

class CleanedAnswerFile;
struct RunSteps;
struct Updater;
namespace platform {
class Clock;
class Files;
} // namespace platform

// The update run: from the recognised unit to the server and back onto the unit's drive: the
// request and download, cleaning the answer, the server's error text or the data onto the unit,
// the information file, the region list, the finishing pause and the completion. Before each
// step events run and unitReady is read afresh: a unit pulled out in the middle makes the
// remaining steps that touch it or the downloaded files skip. Whatever way it ends, the run
// leaves none of its files in the temporary folder.
void RunUpdate(Updater& updater);

// The tick of tmrGo: disables the timer, then runs once.
void tmrGo_Timer(Updater& updater);
// Makes tmrGo's ticks reach tmrGo_Timer (done when the program is wired).
void connectRunTimer(Updater& updater);
// The real operations of the run.
RunSteps defaultRunSteps();

// Writes " Completion Code: " + the digest of the log file to the log.
void LogCompletionCode(Updater& updater);

// Cleaning the answer: every line of the answer (an open file number), made fit for the unit, into
// the processed file (open for output); empty lines are dropped. A line that cannot be read
// ends it, and what was written before that line stays. Events run on the way.
void CleanAnswerLines(platform::Files& files, platform::Clock& clock, int answer, int processed);
// The same into a file that digests what it is given on its way (the run's cleaning step).
void CleanAnswerLines(platform::Files& files, platform::Clock& clock, int answer,
                      CleanedAnswerFile& processed);

// How long a run's requests may take in all. A database of the usual few megabytes arrives in
// minutes even on a slow line; a server that keeps the run going ends it after an hour.
constexpr std::uint32_t kRunDeadlineMs = 60 * 60 * 1000;
