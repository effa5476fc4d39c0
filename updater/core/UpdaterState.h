#pragma once

#include <QString>
#include <cstdint>

// The cleaned answer of the run under way, left by the step that wrote it for the steps after
// it: its digests were taken while it was written, so no later step reads the file for them.
struct CleanedAnswer {
    QString path;                 // the processed file described; empty: none this run
    std::int64_t answerBytes = 0; // the server's answer as it arrived
    QString copyCheck;            // the file's bytes' CopyCheck text
    QString serialNumber;         // the serial number digestWithSerial was taken with
    QString digestWithSerial;     // of the file's bytes followed by that serial number
};

// The program-wide state of the updater: one instance, alive as long as the program.
struct UpdaterState {
    using Handle = std::intptr_t;
    static constexpr Handle InvalidHandle = -1;

    std::int16_t languageId = 0; // chooses every user-visible text
    QString tempFolder;          // ends with a backslash
    QString logFilePath;
    std::int16_t logFileNumber = 0; // the number the log got at its latest opening
    QString processList;            // every running program's name followed by ", "
    QString unitDrive;              // one upper-case letter, no colon
    QString serialNumber;
    bool unitConnected = false; // from recognition until the eject starts or the run is reset
    bool unitReady = false;     // every run stage that touches the unit is skipped while false
    bool ejectStarted = false;  // the completion step opened and closed the unit's volume
    bool serverError = false;   // the server answered with an error text
    // The run's outcome: its unit received a database and the information file that certifies
    // it, and the completion ended in success. Cleared when a run starts.
    bool unitUpdated = false;
    // RunUpdate is under way (a unit that arrives meanwhile waits for it to end).
    bool runActive = false;
    // The letter of a plain volume that arrived while a run was under way; it is announced again
    // once the run is over.
    QString heldArrival;
    Handle physicalDriveHandle = InvalidHandle;
    std::int32_t expectedDownloadBytes = 0;
    // While the run's data download is under way: the processed file it cleans the answer
    // into as the blocks arrive. Empty: the download stores the answer as it comes.
    QString cleanAnswerInto;
    CleanedAnswer cleanedAnswer;

    // The flags of a run that is over, cleared when the program waits for a unit again.
    void clearRun() { unitReady = unitConnected = ejectStarted = serverError = false; }
};
