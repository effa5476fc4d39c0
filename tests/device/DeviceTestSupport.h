/*
 * Gives the device tests one fixture: a simulated platform, an updater wired to it, and recorders
 * for what the window shows. Tests prepare volumes, drives and serial files through the helpers,
 * call the updater's functions, and then compare the recorded captions and counts with what they
 * expect. The recorders are filled by signal handlers connected in the constructor, so they cover
 * everything from the start of a test.
 */
#pragma once

#include "core/Updater.h"
#include "platform/MessageBoxes.h"
#include "platform/Volumes.h"
#include "platform/WaitWithEvents.h"
#include "platform/simulated/SimulatedPhysicalDrives.h"
#include "platform/simulated/SimulatedVolumes.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <QDir>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

// GoogleTest uses this when an assertion on a QString fails, so the message shows readable text in
// quotes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// A simulated machine with the updater on it, watching what the window shows.
class DeviceTest : public ::testing::Test {
protected:
    DeviceTest() {
        QObject::connect(&updater.main.lblStatus, &platform::Control::changed, [this] {
            const QString caption = updater.main.lblStatus.caption();
            // A signal that leaves the text as it was adds nothing, so A, A, B, A is recorded as
            // A, B, A.
            if (captions.empty() || captions.back() != caption)
                captions.push_back(caption);
        });
        QObject::connect(&updater.main, &platform::Form::focusRequested,
                         [this] { ++trayUpdatingCalls; });
        updater.main.windowsFamily = WindowsFamily::Windows2000;
    }

    platform::SimulatedVolumes& volumes() { return tp.volumes(); }
    platform::SimulatedPhysicalDrives& drives() { return tp.physicalDrives(); }
    platform::VirtualClock& clock() { return tp.clock(); }
    std::vector<platform::MessageBoxRecord>& boxes() { return tp.boxes().shown; }

    // A folder holding a serial file with this content (none for a null array).
    QString makeUnitFolder(const QString& name, const QByteArray& serialFile) {
        const QString folder = tp.dir() + QStringLiteral("/") + name;
        QDir().mkpath(folder);
        // An empty array that is not null still writes a file, an empty one.
        if (!serialFile.isNull())
            testing_support::writeHostFile(folder + QStringLiteral("/serial.inf"), serialFile);
        return folder;
    }
    // Drive E: with that serial file.
    void makeUnitOnE(const QByteArray& serialFile) {
        const QString folder = tp.makeDrive(QLatin1Char('E'));
        if (!serialFile.isNull())
            testing_support::writeHostFile(folder + QStringLiteral("/serial.inf"), serialFile);
        updater.state.unitDrive = QStringLiteral("E");
    }

    void runEvents(int ms) { WaitWithEvents(tp.platform().clock(), ms); }

    // Must stay above the updater, which is constructed from its platform and has to be destroyed
    // before it.
    testing_support::TestPlatform tp;
    WiredUpdater updater{tp.platform()};
    std::vector<QString> captions;
    int trayUpdatingCalls = 0;
};
