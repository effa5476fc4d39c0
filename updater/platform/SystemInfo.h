#pragma once

#include <QString>

namespace platform {

class Config;

// The Windows version the updater believes it runs on, as GetVersionExA reports it.
struct WindowsVersion {
    bool available = true; // false: the version query fails
    int platformId = 2;    // 1 = the 9x family, 2 = NT
    int major = 5;
    int minor = 0;

    // From the configuration's [System] section: WindowsVersion=major.minor (default 5.0, the
    // NT 5.0 family, so that every run ends with flush, dismount and eject) and
    // WindowsPlatform=NT or 9x (default NT).
    static WindowsVersion fromConfig(const Config& config);
};

// Facts about the desktop the program runs on.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    virtual WindowsVersion windowsVersion() const = 0;
    // The user's desktop folder as a host path; empty when it cannot be determined.
    virtual QString desktopFolder() const = 0;
};

// The real desktop: XDG's desktop directory; the version from the configuration.
class HostSystemInfo : public SystemInfo {
public:
    explicit HostSystemInfo(WindowsVersion version) : version_(version) {}
    WindowsVersion windowsVersion() const override { return version_; }
    QString desktopFolder() const override;

private:
    WindowsVersion version_;
};

// Configured facts for tests and the demo.
class SimulatedSystemInfo : public SystemInfo {
public:
    WindowsVersion windowsVersion() const override { return version; }
    QString desktopFolder() const override { return desktop; }
    WindowsVersion version;
    QString desktop;
};

} // namespace platform
