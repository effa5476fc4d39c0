/*
 * Builds the set of platform pieces for the chosen backend and clock, and hands out those a script
 * may drive. The constructor works in dependency order: the clock and the prefix come first,
 * because files, downloads and volumes are built on them. Platform owns each piece, and the
 * caller's ScriptablePieces holds plain pointers to the same objects. After construction only the
 * message boxes and the Internet piece can be replaced, and closing a handle is passed to the
 * drive and volume pieces in turn.
 */
#include "platform/Platform.h"

#include "platform/Clock.h"
#include "platform/Config.h"
#include "platform/Files.h"
#include "platform/Internet.h"
#include "platform/MessageBoxes.h"
#include "platform/PhysicalDrives.h"
#include "platform/Prefix.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "platform/VolumeHandles.h"
#include "platform/Volumes.h"
#include "platform/linux/CurlInternet.h"
#include "platform/linux/LinuxProcesses.h"
#include "platform/linux/LinuxVolumeHandles.h"
#include "platform/linux/MountWatcher.h"
#include "platform/linux/RealClock.h"
#include "platform/linux/SysfsPhysicalDrives.h"
#include "platform/simulated/SimulatedPhysicalDrives.h"
#include "platform/simulated/SimulatedVolumeHandles.h"
#include "platform/simulated/SimulatedVolumes.h"
#include "platform/simulated/VirtualClock.h"

#include <QByteArray>
#include <QFile>

namespace platform {

namespace {
QString procRoot() {
    return environmentPath("TOVRIN_PROC_ROOT", QStringLiteral("/proc"));
}

// The kernel ends comm with a newline, which trimmed() removes. The name is empty when the file
// cannot be opened.
QString ownProcessName() {
    QFile comm(procRoot() + QStringLiteral("/self/comm"));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll().trimmed());
}
} // namespace

Platform::Platform(const PlatformOptions& options, ScriptablePieces* pieces)
    : options_(options), pieces_(pieces) {
    ScriptablePieces made;
    // The default is stored back into the options, so options() reports the folder really used.
    if (options_.prefixRoot.isEmpty())
        options_.prefixRoot = Prefix::defaultRoot();
    if (options_.clock == ClockKind::Virtual) {
        auto clock = std::make_unique<VirtualClock>();
        made.clock = clock.get();
        clock_ = std::move(clock);
    } else {
        clock_ = std::make_unique<RealClock>();
    }

    prefix_ = std::make_unique<Prefix>(options_.prefixRoot);
    // The folders and links are made before the pieces below receive paths inside the prefix.
    prefix_->ensureCreated(options_.binaryFolder);
    config_ = std::make_unique<Config>(prefix_->configFile());
    files_ = std::make_unique<Files>(*prefix_);
    // The callback holds a bare pointer to the clock, which works because clock_ is declared
    // before files_ and so is destroyed after it.
    files_->setDeviceWait([clock = clock_.get()](const std::function<void()>& call,
                                                 const std::function<void()>& whileWaiting) {
        clock->waitFor(call, whileWaiting);
    });
    registry_ = std::make_unique<RegistryHive>(prefix_->registryFile());
    // The simulated backend talks to a server on this machine through the same code.
    internet_ = std::make_unique<CurlInternet>(*clock_, *prefix_);

    // The GUI installs its own boxes.
    auto boxes = std::make_unique<ScriptedMessageBoxes>();
    made.messageBoxes = boxes.get();
    messageBoxes_ = std::move(boxes);
    // Only the fully simulated backend enters here. SimulatedUnit takes the other branch and works
    // with the real process list and host.
    if (simulated()) {
        auto processes = std::make_unique<SimulatedProcesses>();
        processes->names = {QStringLiteral("systemd"), QStringLiteral("TovrinUpdater")};
        made.processes = processes.get();
        processes_ = std::move(processes);
        auto system = std::make_unique<SimulatedSystemInfo>();
        system->version = WindowsVersion::fromConfig(*config_);
        made.system = system.get();
        system_ = std::move(system);
    } else {
        auto processes = std::make_unique<LinuxProcesses>(procRoot());
        auto* raw = processes.get();
        // Moving the unique_ptr below changes the owner but not the object's address, so raw still
        // points at the same LinuxProcesses. Whoever holds the processes must keep them for as
        // long as files_ may call this check.
        files_->setOpenElsewhereCheck(
            [raw](const QString& path) { return raw->openElsewhere(path); });
        if (simulatedUnit()) {
            auto unitProcesses =
                std::make_unique<SimulatedUnitProcesses>(std::move(processes), ownProcessName());
            made.processes = unitProcesses.get();
            processes_ = std::move(unitProcesses);
        } else {
            processes_ = std::move(processes);
        }
        system_ = std::make_unique<HostSystemInfo>(WindowsVersion::fromConfig(*config_));
    }
    // simulatedUnit() is true for both Simulated and SimulatedUnit, so the two share these fake
    // devices. Only the Linux backend goes on to the mounts and sysfs.
    if (simulatedUnit()) {
        auto volumes = std::make_unique<SimulatedVolumes>(*clock_, *prefix_);
        auto physicalDrives = std::make_unique<SimulatedPhysicalDrives>();
        auto volumeHandles = std::make_unique<SimulatedVolumeHandles>(*clock_, *prefix_);
        made.volumes = volumes.get();
        made.physicalDrives = physicalDrives.get();
        made.volumeHandles = volumeHandles.get();
        volumes_ = std::move(volumes);
        physicalDrives_ = std::move(physicalDrives);
        volumeHandles_ = std::move(volumeHandles);
    } else {
        volumes_ =
            std::make_unique<MountWatcher>(*clock_, *prefix_, MountWatcher::rootsFromEnvironment());
        physicalDrives_ =
            std::make_unique<SysfsPhysicalDrives>(SysfsPhysicalDrives::rootsFromEnvironment());
        LinuxVolumeHandles::Options volumeOptions;
        volumeOptions.procRoot = procRoot();
        volumeHandles_ = std::make_unique<LinuxVolumeHandles>(*prefix_, volumeOptions);
    }
    // The struct is copied once, as a whole, after all pieces exist. Pointers the chosen backend
    // did not fill overwrite the caller's old values with null.
    if (pieces_)
        *pieces_ = made;
}

Platform::~Platform() = default;

// The previous boxes are destroyed here, so a reference taken earlier from messageBoxes() must not
// be used afterwards. The caller's pointer to them is cleared for the same reason.
void Platform::setMessageBoxes(std::unique_ptr<MessageBoxes> boxes) {
    messageBoxes_ = std::move(boxes);
    if (pieces_)
        pieces_->messageBoxes = nullptr;
}

// This destroys the previous Internet piece, so references from internet() have to be fetched
// again.
void Platform::setInternet(std::unique_ptr<Internet> internet) {
    internet_ = std::move(internet);
}

bool Platform::closeHandle(std::intptr_t handle) {
    // A physical drive's handle lies in a range of its own; the simulated volume piece records
    // even a close it refuses, so it is asked last.
    if (physicalDrives_ && physicalDrives_->close(handle))
        return true;
    return volumeHandles_ && volumeHandles_->close(handle);
}

} // namespace platform
