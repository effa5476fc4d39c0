#pragma once

#include <QString>
#include <cstdint>
#include <memory>

namespace platform {

class Clock;
class Config;
class Files;
class MessageBoxes;
class Prefix;
class Processes;
class RegistryHive;
class SystemInfo;
class VirtualClock;
class ScriptedMessageBoxes;
class SimulatedProcesses;
class SimulatedSystemInfo;
class SimulatedVolumes;
class SimulatedPhysicalDrives;
class SimulatedVolumeHandles;
// Pieces that later work adds keep their slot below; each is null until its backend exists.
class Internet;
class Volumes;
class VolumeHandles;
class PhysicalDrives;

// Which backend serves the devices, and which clock runs time. SimulatedUnit fakes only the unit
// (volumes, physical drives, volume handles, the eject tool's start) on an otherwise real desktop.
enum class Backend { Linux, Simulated, SimulatedUnit };
enum class ClockKind { Real, Virtual };

// The pieces the platform made that tests and the demo script and read, as their concrete
// classes: handed to whoever makes the platform, so that nothing has to cast the platform's
// pieces back. A piece the chosen backend does not have stays null.
struct ScriptablePieces {
    VirtualClock* clock = nullptr;
    ScriptedMessageBoxes* messageBoxes = nullptr; // null again once setMessageBoxes replaces them
    SimulatedProcesses* processes = nullptr;
    SimulatedSystemInfo* system = nullptr;
    SimulatedVolumes* volumes = nullptr;
    SimulatedPhysicalDrives* physicalDrives = nullptr;
    SimulatedVolumeHandles* volumeHandles = nullptr;
};

struct PlatformOptions {
    Backend backend = Backend::Linux;
    ClockKind clock = ClockKind::Real;
    QString prefixRoot;   // empty: Prefix::defaultRoot()
    QString binaryFolder; // the folder C:\TovrinUpdater links to
};

// Every Windows-shaped operation the updater's procedures use, chosen once at start-up. The
// procedures reach the host only through here.
class Platform {
public:
    // pieces, when given, receives the scriptable pieces and must outlive the platform.
    explicit Platform(const PlatformOptions& options, ScriptablePieces* pieces = nullptr);
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    const PlatformOptions& options() const { return options_; }
    bool simulated() const { return options_.backend == Backend::Simulated; }
    bool simulatedUnit() const { return options_.backend != Backend::Linux; }

    Clock& clock() { return *clock_; }
    Prefix& prefix() { return *prefix_; }
    Files& files() { return *files_; }
    RegistryHive& registry() { return *registry_; }
    MessageBoxes& messageBoxes() { return *messageBoxes_; }
    Processes& processes() { return *processes_; }
    SystemInfo& system() { return *system_; }
    Config& config() { return *config_; }
    Internet& internet() { return *internet_; }
    Volumes* volumes() { return volumes_.get(); }
    VolumeHandles* volumeHandles() { return volumeHandles_.get(); }
    PhysicalDrives* physicalDrives() { return physicalDrives_.get(); }

    // CloseHandle: closes a handle any piece gave out (a volume's, a physical drive's). False
    // when it is not open. Handles are numbers unique across the pieces.
    bool closeHandle(std::intptr_t handle);

    // The GUI installs its own boxes (Qt dialogs, or printed ones when headless).
    void setMessageBoxes(std::unique_ptr<MessageBoxes> boxes);
    // A test may put a failing or counting Internet in the layer's place.
    void setInternet(std::unique_ptr<Internet> internet);

private:
    PlatformOptions options_;
    ScriptablePieces* pieces_;
    std::unique_ptr<Clock> clock_;
    std::unique_ptr<Prefix> prefix_;
    std::unique_ptr<Config> config_;
    std::unique_ptr<Files> files_;
    std::unique_ptr<RegistryHive> registry_;
    std::unique_ptr<MessageBoxes> messageBoxes_;
    std::unique_ptr<Processes> processes_;
    std::unique_ptr<SystemInfo> system_;
    std::unique_ptr<Internet> internet_;
    std::unique_ptr<Volumes> volumes_;
    std::unique_ptr<VolumeHandles> volumeHandles_;
    std::unique_ptr<PhysicalDrives> physicalDrives_;
};

} // namespace platform
