#pragma once

#include "platform/Processes.h"

namespace platform {

// /proc/<pid>/comm for the names (in pid order); posix_spawn for starting.
class LinuxProcesses : public Processes {
public:
    explicit LinuxProcesses(QString procRoot = QStringLiteral("/proc"));
    QStringList runningNames() override;
    bool start(const QString& program, const QStringList& arguments, bool minimized) override;

    // Whether a process other than this one has hostPath open (deleting it is then refused).
    bool openElsewhere(const QString& hostPath) const;

private:
    QString procRoot_;
};

} // namespace platform
