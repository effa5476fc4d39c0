#pragma once

#include <QString>
#include <cstdint>

struct RunSteps;
struct Updater;
namespace platform {
class Clock;
class Files;
} // namespace platform

// The update run: from the recognised unit to the server and back onto the unit's drive, in
// seven stages. Before each stage events run and unitReady is read afresh: a unit pulled out
// in the middle makes the remaining stages that touch it or the downloaded files skip.
void RunUpdate(Updater& updater);

// The tick of tmrGo: disables the timer, then runs once.
void tmrGo_Timer(Updater& updater);
// Makes tmrGo's ticks reach tmrGo_Timer (done when the program is wired).
void connectRunTimer(Updater& updater);
// The real operations of the run.
RunSteps defaultRunSteps();

// Writes " Completion Code: " + the digest of the log file to the log.
void LogCompletionCode(Updater& updater);

// The size of a file for the log: "NO FILE", or its length followed by " bytes" (variant A)
// or " bytes " (variant B).
enum class SizeText { A, B };
QString FileSizeText(Updater& updater, const QString& path, SizeText variant);

// Stage 2's loop: every line of the answer (an open file number), made fit for the unit, into
// the processed file (open for output); empty lines are dropped. A line that cannot be read
// ends it, and what was written before that line stays. Events run on the way.
void CleanAnswerLines(platform::Files& files, platform::Clock& clock, int answer, int processed);

// The temporary files of a run.
inline const char* const kDownloadFileName = "temptovu.qd";
inline const char* const kProcessedFileName = "temptovuz.qd";
