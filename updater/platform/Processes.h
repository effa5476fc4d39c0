#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

// Running programs, and starting one without waiting for it.
class Processes {
public:
    virtual ~Processes() = default;
    // The names of the running processes, in the order the system lists them.
    virtual QStringList runningNames() = 0;
    // Starts program (a host path) with exactly these arguments, never through a shell, and does
    // not wait. minimized is a window-state hint some systems ignore. False when it cannot start.
    virtual bool start(const QString& program, const QStringList& arguments, bool minimized) = 0;
};

// A configured process list; starts are recorded instead of run.
class SimulatedProcesses : public Processes {
public:
    struct Start {
        QString program;
        QStringList arguments;
        bool minimized;
    };
    QStringList runningNames() override { return names; }
    bool start(const QString& program, const QStringList& arguments, bool minimized) override {
        started.push_back({program, arguments, minimized});
        return startSucceeds;
    }
    QStringList names;
    std::vector<Start> started;
    bool startSucceeds = true;
};

// A simulated unit on the real desktop: the host's process list, in which other copies of this
// program do not show (a trial or the demo runs beside the copy in the tray, on a prefix of its
// own), and starts recorded, since no real eject tool may act on a folder standing for a unit.
class SimulatedUnitProcesses : public SimulatedProcesses {
public:
    SimulatedUnitProcesses(std::unique_ptr<Processes> host, QString ownName)
        : host_(std::move(host)), ownName_(std::move(ownName)) {}
    QStringList runningNames() override {
        QStringList names = host_->runningNames();
        bool seen = false;
        names.removeIf([&](const QString& name) {
            if (ownName_.isEmpty() || name != ownName_)
                return false;
            return std::exchange(seen, true);
        });
        return names;
    }

private:
    std::unique_ptr<Processes> host_;
    QString ownName_;
};

} // namespace platform
