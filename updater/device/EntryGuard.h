#pragma once

#include <QString>
#include <functional>

struct Updater;

// The program's entry: refuses a second running copy of the updater, then shows the main
// window.
namespace CheckProcessRunning {

// The updater's executable name as the process list shows it, upper-case.
inline const QString kTargetName = QStringLiteral("TOVRINUPDATER.EXE");

// A process's name from the snapshot's 260-character name field: the text before the first
// NUL; a name that leaves no room for the NUL reads as empty.
QString ProcessName(const QString& exeFile);

// Whether a process of this name is a copy of the updater: its upper-cased name contains the
// beginning of the target name that is as long as the name itself.
bool IsUpdaterName(const QString& name);

// Lists the running processes into processList. False when a second copy of the updater runs;
// the listing stops at that process.
bool ListProcesses(Updater& updater);

// The entry procedure: ends the program silently when another copy runs, otherwise calls
// showMain (which shows frmMain modally and returns when it is unloaded).
void Main(Updater& updater, const std::function<void()>& showMain);

} // namespace CheckProcessRunning
