#pragma once

#include <QString>
#include <cstdint>

struct Updater;
namespace platform {
class Prefix;
}

// The end of every update run: on the NT 4.0 and 2000 families the unit's volume is locked and
// dismounted and the eject tool is started; then the closing text, how long it stays
// (tmrEndWait) and ResetRunState.
void CompleteUpdate(Updater& updater);

// Clears unitConnected and unitReady, lets tmrEndWait run and prepares the temporary folder.
// Also called when the unit's drive disappears during a run.
void ResetRunState(Updater& updater);

// The closing texts, by language: A the volume could not be opened, B the lock, dismount or
// unlock failed, C success on the Me family, D success elsewhere.
QString VolumeOpenFailedText(std::int16_t languageId);
QString DisconnectFailedText(std::int16_t languageId);
QString EjectByHotplugText(std::int16_t languageId);
QString DisconnectUnitText(std::int16_t languageId);

// The eject tool in the program folder, as a Windows path. A folder that is a drive root
// ("C:\") already ends with its backslash and gets no second one.
QString EjectToolPath(const QString& programFolder);
// The host program behind that path. This is the one place that knows the Linux build of the
// tool is named "KerrowRmv", without ".exe". Throws platform::Error for a path the prefix cannot
// resolve.
QString EjectToolHostProgram(const platform::Prefix& prefix, const QString& windowsPath);

constexpr int kVolumeAttempts = 5;
constexpr int kVolumeRetryMs = 1000;
constexpr int kClosingPauseMs = 4000;
constexpr int kEndWaitMs = 7000;
constexpr int kEndWaitAfterFailureMs = 20000;
