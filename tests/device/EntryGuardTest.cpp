/*
 * Tests the guard at the start of the program, which lists the running processes, counts the names
 * that look like the updater's, and either ends the program or lets the window be shown. The cases
 * put process names into the simulated platform and go through runEntry, which turns the two ways
 * out into a plain record. The matching of names, their cutting at a NUL and the list kept in the
 * state are also tested on their own.
 */
#include "device/EntryGuard.h"
#include "core/Updater.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <gtest/gtest.h>

using testing_support::TestPlatform;

namespace {

// The code stays -1 unless the program ended, so an exit with code 0 can be told from no exit at
// all.
struct Outcome {
    bool shown = false;
    bool ended = false;
    int code = -1;
};

// Main ends the program by throwing ProgramEnded. It is caught here so that the test process goes
// on, and the callback only notes that the window would have been shown.
Outcome runEntry(Updater& updater) {
    Outcome out;
    try {
        CheckProcessRunning::Main(updater, [&] { out.shown = true; });
    } catch (const ProgramEnded& e) {
        out.ended = true;
        out.code = e.code;
    }
    return out;
}

} // namespace

// Case and folder do not matter, and a shorter name matches when the target begins with it: TOVRIN
// and even t do, while Tovrinx differs at the seventh character. An empty name is refused,
// although every text begins with it.
TEST(EntryGuard, MatchesNamesByTheBeginningOfTheTarget) {
    struct Case {
        const char* name;
        bool copy;
    };
    const Case cases[] = {
        {"TovrinUpdater", true}, // what /proc/<pid>/comm shows for the updater itself
        {"TOVRINUPDATER.EXE", true},
        {"tovrinupdater.exe", true},
        {"TOVRINUPDATER", true},
        {"TOVRIN", true},
        {"t", true},
        {"C:\\Program Files\\Quillmoor\\tovrinupdater.exe", true},
        {"tovrinupdater.exe.old", true},
        {"UPDATER.EXE", false},
        {"Tovrinx", false},
        {"TovrinUpdateServer", false},
        {"KerrowRmv", false},
        {"systemd", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckProcessRunning::IsUpdaterName(QString::fromUtf8(c.name)), c.copy) << c.name;
}

TEST(EntryGuard, TakesTheNameBeforeTheFirstNul) {
    EXPECT_EQ(CheckProcessRunning::ProcessName(QString("bash")), QString("bash"));
    // The length 11 brings the NUL and the text behind it into the string. Without it the
    // conversion would stop after Tovrin and the cut would go untested.
    EXPECT_EQ(CheckProcessRunning::ProcessName(QString::fromUtf8("Tovrin\0junk", 11)),
              QString("Tovrin"));
    // With 259 characters there is still room for the NUL in a field of 260, so the name comes
    // back whole.
    EXPECT_EQ(CheckProcessRunning::ProcessName(QString(259, QChar('a'))), QString(259, 'a'));
    EXPECT_EQ(CheckProcessRunning::ProcessName(QString(260, QChar('a'))), QString())
        << "a name that fills the field has no NUL and reads as empty";
}

TEST(EntryGuard, EndsSilentlyAtTheSecondCopyAndShowsTheWindowOtherwise) {
    struct Case {
        const char* what;
        QStringList running;
        bool ends;
        // The names seen up to the decision, each followed by a comma and a space. The walk stops
        // at the second match, so "late" is missing in the second case.
        QString processList;
    };
    // Matches are counted without asking which process is the caller's own. When the own name is
    // updater-bin, one match is still allowed, and it takes two others to end the program.
    const Case cases[] = {
        {"a single copy",
         {"systemd", "bash", "TovrinUpdater"},
         false,
         "systemd, bash, TovrinUpdater, "},
        {"a second copy",
         {"systemd", "TovrinUpdater", "bash", "TovrinUpdater", "late"},
         true,
         "systemd, TovrinUpdater, bash, TovrinUpdater, "},
        {"a process named TOVRIN", {"TovrinUpdater", "TOVRIN"}, true, "TovrinUpdater, TOVRIN, "},
        {"the name in lower case in a longer path",
         {"TovrinUpdater", "/opt/quillmoor/tovrinupdater.exe"},
         true,
         "TovrinUpdater, /opt/quillmoor/tovrinupdater.exe, "},
        {"UPDATER.EXE", {"TovrinUpdater", "UPDATER.EXE"}, false, "TovrinUpdater, UPDATER.EXE, "},
        {"own name does not match, one other matches",
         {"updater-bin", "TOVRIN"},
         false,
         "updater-bin, TOVRIN, "},
        {"own name does not match, two others match",
         {"updater-bin", "TOVRIN", "TovrinUpdater"},
         true,
         "updater-bin, TOVRIN, TovrinUpdater, "},
        {"empty names never count", {"", "TovrinUpdater", ""}, false, ", TovrinUpdater, , "},
        {"no processes listed (the snapshot failed)", {}, false, ""},
    };
    for (const Case& c : cases) {
        // Each case gets a new machine, so no process list or state is carried over.
        TestPlatform tp;
        tp.processes().names = c.running;
        WiredUpdater updater(tp.platform());
        const Outcome out = runEntry(updater);
        EXPECT_EQ(out.ended, c.ends) << c.what;
        EXPECT_EQ(out.shown, !c.ends) << c.what;
        if (c.ends) {
            EXPECT_EQ(out.code, 0) << c.what;
        }
        EXPECT_EQ(updater.state.processList, c.processList) << c.what;
        EXPECT_TRUE(tp.boxes().shown.empty()) << c.what << ": the end is silent";
        EXPECT_FALSE(updater.main.visible()) << c.what;
        EXPECT_FALSE(updater.main.tray.added()) << c.what;
    }
}

TEST(EntryGuard, ListsIntoTheStateForTheLog) {
    TestPlatform tp;
    tp.processes().names = {"init", "Xorg", "TovrinUpdater"};
    WiredUpdater updater(tp.platform());
    // With a single match the call returns true and the list holds every name, the last one with
    // its separator too.
    EXPECT_TRUE(CheckProcessRunning::ListProcesses(updater));
    EXPECT_EQ(updater.state.processList, QString("init, Xorg, TovrinUpdater, "));
}
