#pragma once

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MessageBoxes.h"
#include "platform/Platform.h"
#include "platform/Prefix.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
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
    platform::VirtualClock& clock() { return *platform_->virtualClock(); }
    platform::ScriptedMessageBoxes& boxes() { return *platform_->scriptedMessageBoxes(); }
    platform::SimulatedProcesses& processes() { return *platform_->simulatedProcesses(); }
    platform::SimulatedSystemInfo& system() { return *platform_->simulatedSystem(); }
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
    std::unique_ptr<platform::Platform> platform_;
};

// Whole-file helpers on host paths.
QByteArray readHostFile(const QString& hostPath);
void writeHostFile(const QString& hostPath, const QByteArray& bytes);

} // namespace testing_support
