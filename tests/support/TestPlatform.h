#pragma once

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MessageBoxes.h"
#include "platform/Platform.h"
#include "platform/Prefix.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "platform/simulated/SimulatedPhysicalDrives.h"
#include "platform/simulated/SimulatedVolumeHandles.h"
#include "platform/simulated/SimulatedVolumes.h"
#include "platform/simulated/VirtualClock.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace testing_support {

// A simulated platform on the virtual clock, in a temporary prefix that disappears with it.
// Tests reach the simulated pieces through the accessors.
class TestPlatform {
public:
    explicit TestPlatform(platform::ClockKind clock = platform::ClockKind::Virtual);

    platform::Platform& platform() { return *platform_; }
    platform::VirtualClock& clock() { return *pieces_.clock; }
    platform::ScriptedMessageBoxes& boxes() { return *pieces_.messageBoxes; }
    platform::SimulatedProcesses& processes() { return *pieces_.processes; }
    platform::SimulatedSystemInfo& system() { return *pieces_.system; }
    platform::SimulatedVolumes& volumes() { return *pieces_.volumes; }
    platform::SimulatedPhysicalDrives& physicalDrives() { return *pieces_.physicalDrives; }
    platform::SimulatedVolumeHandles& volumeHandles() { return *pieces_.volumeHandles; }
    // All of them, for what takes them together (the command-line session).
    const platform::ScriptablePieces& pieces() const { return pieces_; }
    platform::Files& files() { return platform_->files(); }
    platform::Prefix& prefix() { return platform_->prefix(); }

    // The temporary directory everything lives in; host paths below it for fixtures.
    QString dir() const { return dir_.path(); }
    QString hostPath(const QString& windowsPath) const {
        return platform_->prefix().hostPath(windowsPath);
    }

    // A folder outside the prefix mapped as a drive (for example a unit as E:).
    QString makeDrive(QChar letter);

private:
    QTemporaryDir dir_;
    platform::ScriptablePieces pieces_;
    std::unique_ptr<platform::Platform> platform_;
};

// Whole-file helpers on host paths.
QByteArray readHostFile(const QString& hostPath);
void writeHostFile(const QString& hostPath, const QByteArray& bytes);

} // namespace testing_support
