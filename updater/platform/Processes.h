#pragma once

#include <QString>
#include <QStringList>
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

} // namespace platform
